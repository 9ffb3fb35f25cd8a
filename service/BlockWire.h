// The block upload protocol as the server reads and answers it. A request is HTTP framed
// ("POST /bzt_handler", Content-Length); its body is a 16-byte transfer header, a 348-byte block
// header and the block's data, integers big-endian. A reply body is a 16-byte reply header,
// optionally followed by the done flag and the next offset the server wants.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace TarvexService {

constexpr std::uint32_t kTransferMagic = 0xABCD9876;
constexpr std::uint32_t kBlockCommand = 1007;
constexpr std::size_t kTransferHeaderSize = 16;
constexpr std::size_t kBlockHeaderSize = 348;
constexpr std::size_t kCheckKeySize = 304;
constexpr std::size_t kSha1Size = 20;
constexpr std::size_t kReplyHeaderSize = 16;
constexpr std::size_t kReplyFieldsSize = 9;  // done flag and the next offset's two words
constexpr std::string_view kBlockPath = "/bzt_handler";

struct BlockRequest {
  std::uint32_t magic = 0, command = 0, senderTag = 0, headerLength = 0;
  std::uint16_t checkKeyLength = 0;
  std::string checkKey;  // kCheckKeySize raw bytes
  std::uint16_t sha1Length = 0;
  std::string sha1;  // kSha1Size raw bytes
  std::uint64_t fileSize = 0, offset = 0;
  std::uint32_t dataLength = 0;
  std::string_view data;  // into the parsed body
};

// Reads |body| into |out| as far as it goes, so that a refused request can still be logged.
// 0 when the framing is sound, else kBlockErrMagic, kBlockErrCommand or kBlockErrLength.
std::uint32_t ParseBlockRequest(std::string_view body, BlockRequest& out);

// A reply body with |result| in word 1; with |withFields| it also names |nextOffset| and |done|.
std::string BuildBlockReplyBody(std::uint32_t result, bool withFields, bool done,
                                std::uint64_t nextOffset);

void PutBigEndian32(std::string& out, std::uint32_t value);
std::uint32_t GetBigEndian32(std::string_view bytes, std::size_t offset);

}  // namespace TarvexService
