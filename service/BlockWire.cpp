/*
 * Decodes the body of an upload request into a BlockRequest and encodes the reply, shifting
 * integers byte by byte so that the host's byte order does not matter. The readers do not check
 * their offsets; ParseBlockRequest tests the body's size before it reads each header.
 */
#include "service/BlockWire.h"

#include "service/LocalService.h"

namespace TarvexService {

namespace {

std::uint16_t GetBigEndian16(std::string_view bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[offset]) << 8) |
                                    static_cast<unsigned char>(bytes[offset + 1]));
}

std::uint64_t Join64(std::uint32_t high, std::uint32_t low) {
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

void PutBigEndian32(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

std::uint32_t GetBigEndian32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The cast stops a byte such as 0xF0 from being sign-extended where char is signed. The bytes
    // 00 00 03 EF give 1007.
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

std::uint32_t ParseBlockRequest(std::string_view body, BlockRequest& out) {
  if (body.size() < kTransferHeaderSize) return kBlockErrLength;
  out.magic = GetBigEndian32(body, 0);
  out.command = GetBigEndian32(body, 4);
  out.senderTag = GetBigEndian32(body, 8);
  out.headerLength = GetBigEndian32(body, 12);
  if (out.magic != kTransferMagic) return kBlockErrMagic;
  if (out.command != kBlockCommand) return kBlockErrCommand;
  // The length counts all that follows the transfer header: with 100 bytes of data the body has
  // 464 and this must be 448.
  if (out.headerLength != body.size() - kTransferHeaderSize) return kBlockErrLength;
  if (body.size() < kTransferHeaderSize + kBlockHeaderSize) return kBlockErrLength;

  const std::string_view block = body.substr(kTransferHeaderSize);
  out.checkKeyLength = GetBigEndian16(block, 0);
  out.checkKey = block.substr(2, kCheckKeySize);
  out.sha1Length = GetBigEndian16(block, 306);
  out.sha1 = block.substr(308, kSha1Size);
  // The high words do not stand beside the low ones. A high word of 1 and a low word of 0x10 give
  // 0x100000010.
  out.fileSize = Join64(GetBigEndian32(block, 340), GetBigEndian32(block, 328));
  out.offset = Join64(GetBigEndian32(block, 344), GetBigEndian32(block, 332));
  out.dataLength = GetBigEndian32(block, 336);
  out.data = block.substr(kBlockHeaderSize);
  // The fields sit at fixed offsets, so the stated lengths steer no read and can be checked
  // afterwards.
  if (out.checkKeyLength != kCheckKeySize || out.sha1Length != kSha1Size) return kBlockErrLength;
  if (out.dataLength != out.data.size()) return kBlockErrLength;
  return 0;
}

std::string BuildBlockReplyBody(std::uint32_t result, bool withFields, bool done,
                                std::uint64_t nextOffset) {
  std::string body;
  body.reserve(kReplyHeaderSize + kReplyFieldsSize);
  PutBigEndian32(body, kTransferMagic);
  PutBigEndian32(body, result);
  PutBigEndian32(body, kBlockCommand);
  PutBigEndian32(body, withFields ? static_cast<std::uint32_t>(kReplyFieldsSize) : 0);
  if (withFields) {
    body += static_cast<char>(done ? 1 : 0);
    // The low word goes first, unlike the order within each word.
    PutBigEndian32(body, static_cast<std::uint32_t>(nextOffset));
    PutBigEndian32(body, static_cast<std::uint32_t>(nextOffset >> 32));
  }
  return body;
}

}  // namespace TarvexService
