// A tiny client of the local service for its tests: raw HTTP requests and block requests built
// byte by byte here, independently of the service's own encoders.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "platform/FileSystem.h"
#include "platform/Socket.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"
#include "service/LocalService.h"

namespace TarvexService::Testing {

// Used for connecting, sending and receiving, so a service that hangs makes a test fail after ten
// seconds on a call instead of blocking the run.
constexpr int kWaitMs = 10000;

// A JSON text, or null when it does not parse.
inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Returns a fresh null value and not the one being filled, which may hold part of the document
  // when parsing stops halfway.
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return {};
  return value;
}

struct RawReply {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  // Counts the receive calls that brought bytes for this reply. It stays 0 when an earlier call
  // had already fetched the whole reply into the buffer.
  int recvCalls = 0;
};

class CTestConnection {
 public:
  bool Connect(std::uint16_t port) {
    if (!m_socket.Connect(Platform::kLoopbackAddress, port, kWaitMs)) return false;
    m_socket.SetRecvTimeout(kWaitMs);
    m_socket.SetSendTimeout(kWaitMs);
    return true;
  }
  bool Send(std::string_view bytes) { return m_socket.SendAll(bytes.data(), bytes.size()); }

  // Reads one reply framed by its Content-Length; nothing when the connection ends first.
  std::optional<RawReply> ReadReply() {
    RawReply reply;
    // Stays npos until the blank line has arrived, so the head is parsed once, however many pieces
    // the reply comes in.
    std::size_t headEnd = std::string::npos;
    std::size_t bodyLength = 0;
    while (true) {
      if (headEnd == std::string::npos) {
        headEnd = m_buffer.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          reply.head = m_buffer.substr(0, headEnd);
          const std::size_t space = reply.head.find(' ');
          // In "HTTP/1.1 200 OK" the first space is at 8, so the three characters from 9 on are
          // the status.
          reply.status = std::stoi(reply.head.substr(space + 1, 3));
          const std::size_t length = reply.head.find("Content-Length: ");
          // 16 is the length of "Content-Length: ", and the number ends at the line break. Without
          // the header the body counts as empty and the reply is complete at the blank line.
          bodyLength = length == std::string::npos ? 0 : std::stoul(reply.head.substr(length + 16));
        }
      }
      // The 4 is the blank line's "\r\n\r\n". With a head of 40 bytes and a body of 10 the reply
      // is complete at 54.
      if (headEnd != std::string::npos && m_buffer.size() >= headEnd + 4 + bodyLength) {
        reply.body = m_buffer.substr(headEnd + 4, bodyLength);
        // Takes out just this reply. Bytes beyond it belong to the next one and have to stay for
        // the next ReadReply.
        m_buffer.erase(0, headEnd + 4 + bodyLength);
        return reply;
      }
      char chunk[65536];
      const int n = m_socket.Recv(chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      ++reply.recvCalls;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::optional<RawReply> Exchange(std::string_view request) {
    if (!Send(request)) return std::nullopt;
    return ReadReply();
  }

  // Whether reply bytes or the end of the connection are waiting, without waiting for them.
  bool HasInput() {
    char c;
    // A peek of 0 means the connection has ended, which counts as input too, and so does an error
    // other than WouldBlock. The order matters, since LastError has to be read after the peek.
    return !m_buffer.empty() || m_socket.PeekNonBlocking(&c, 1) >= 0 ||
           m_socket.LastError() != Platform::SocketError::WouldBlock;
  }

  // Whether the service closed the connection (waits for it, bounded).
  bool PeerClosed() {
    char c;
    // Bytes still in the buffer give false at once. A byte received here is not put back, so this
    // belongs after the last reply has been read.
    return m_buffer.empty() && m_socket.Recv(&c, 1) <= 0;
  }

 private:
  Platform::CSocket m_socket;
  std::string m_buffer;
};

inline std::string PercentEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that bytes from 0x80 up give an index from 0 to 15: 0xE4 becomes "%E4".
  // With a signed char the shift would give a negative index.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

inline int Djb2Token(Platform::WStringView key) {
  std::uint32_t h = 5381;
  // Unsigned arithmetic wraps at 32 bits by definition, which the hash needs. The mask then clears
  // the top bit, so the token is not negative as an int. An empty key gives 5381 here.
  for (OLECHAR c : key) h = h * 33u + c;
  return static_cast<int>(h & 0x7FFFFFFFu);
}

inline std::string HexDecode(std::string_view hex) {
  std::string out;
  // Takes two digits at a time and drops an odd one at the end. Text that does not start with a
  // hex digit makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

inline void Put32(std::string& out, std::uint32_t v) {
  // Highest byte first: 1007 is 0x3EF and comes out as 00 00 03 EF. The cast keeps the lowest
  // eight bits of each shift.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

inline std::uint32_t Get32(std::string_view bytes, std::size_t at) {
  // A body too short for the field reads as 0, so callers can read a cut-off reply without
  // checking its length first.
  if (at + 4 > bytes.size()) return 0;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// One block request as the engine sends it; the fields may be spoilt for refusal tests.
struct BlockSpec {
  std::string checkKeyHex;
  std::string sha1Raw;  // 20 bytes
  std::uint64_t fileSize = 0;
  std::uint64_t offset = 0;
  std::string data;
  std::uint32_t magic = 0xABCD9876;
  std::uint32_t command = 1007;
  // These are the lengths written into the block, not the lengths used: the key still fills 304
  // bytes and the digest 20, so a wrong value spoils the field without moving the ones after it.
  std::uint16_t checkKeyLength = 304;
  std::uint16_t sha1Length = 20;
  // The three differences are added to the lengths the request states, while the bytes sent stay
  // the same. That makes a request that contradicts itself.
  int headerLengthDelta = 0;
  int dataLengthDelta = 0;
  int contentLengthDelta = 0;
  std::string path = "/bzt_handler";
};

inline std::string BlockRequestBytes(const BlockSpec& spec) {
  std::string block;
  block += static_cast<char>(spec.checkKeyLength >> 8);
  block += static_cast<char>(spec.checkKeyLength & 0xff);
  std::string key = HexDecode(spec.checkKeyHex);
  // Cuts or pads with zero bytes to the fixed width, so a shorter key leaves the later fields in
  // their places.
  key.resize(304, '\0');
  block += key;
  block += static_cast<char>(spec.sha1Length >> 8);
  block += static_cast<char>(spec.sha1Length & 0xff);
  std::string sha = spec.sha1Raw;
  sha.resize(20, '\0');
  block += sha;
  Put32(block, static_cast<std::uint32_t>(spec.fileSize));
  Put32(block, static_cast<std::uint32_t>(spec.offset));
  Put32(block, static_cast<std::uint32_t>(spec.data.size() + spec.dataLengthDelta));
  // The upper halves follow after the data length, apart from the lower ones. A file of
  // 0x140000000 bytes is sent as 0x40000000 above and 1 here.
  Put32(block, static_cast<std::uint32_t>(spec.fileSize >> 32));
  Put32(block, static_cast<std::uint32_t>(spec.offset >> 32));
  // 2 + 304 + 2 + 20 for the key and digest with their lengths, and five numbers of 4 bytes, make
  // 348. The total below relies on it.
  EXPECT_EQ(block.size(), 348u);
  std::string body;
  Put32(body, spec.magic);
  Put32(body, spec.command);
  Put32(body, 4242);
  // Counts the block header and the data but not the 16 bytes of this prefix: 1000 bytes of data
  // give 1348 here and a Content-Length of 1364.
  Put32(body, static_cast<std::uint32_t>(348 + spec.data.size() + spec.headerLengthDelta));
  body += block;
  body += spec.data;
  return "POST " + spec.path +
         " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size() + spec.contentLengthDelta) +
         "\r\n\r\n" + body;
}

// The reply fields as the engine reads them.
struct BlockAnswer {
  int status = 0;
  std::uint32_t result = 0;
  bool hasFields = false;
  bool done = false;
  std::uint64_t next = 0;
};

inline BlockAnswer ReadBlockAnswer(const RawReply& reply) {
  BlockAnswer answer;
  answer.status = reply.status;
  answer.result = Get32(reply.body, 4);
  answer.hasFields = Get32(reply.body, 12) != 0;
  // The flag at 16 is read directly, without the length check in Get32, so the size is tested
  // first. Two numbers of 4 bytes after it, lower half first, end at 25.
  if (answer.hasFields && reply.body.size() >= 25) {
    answer.done = reply.body[16] != 0;
    answer.next = (static_cast<std::uint64_t>(Get32(reply.body, 21)) << 32) | Get32(reply.body, 17);
  }
  return answer;
}

// AskUploadInfo sends this key and account, so a service set up with a login of its own needs the
// same two values.
constexpr char kTestKey[] = "k3y-for-tests";
constexpr std::uint32_t kTestUin = 10001;

// What the upload-info reply handed out for a file.
struct Ticket {
  std::string vid;
  std::string checkKey;
  std::string sha1Raw;
  std::uint64_t size = 0;
};

// Asks for the upload info of |content| as the engine would, declaring |declared|'s digests.
inline std::optional<Ticket> AskUploadInfo(std::uint16_t port, const std::string& content,
                                           const std::string* declared = nullptr) {
  // The digests come from the declared text but the size from the real content, so a test can
  // announce a file whose bytes will not match its digests.
  const std::string& digested = declared ? *declared : content;
  const std::string md5 = TarvexUpload::CMd5::HexOf(digested.data(), digested.size());
  const std::string sha = TarvexUpload::CSha1::HexOf(digested.data(), digested.size());
  const std::string body = "size=" + std::to_string(content.size()) +
                           "&continue=1&type=3&md5=" + md5 + "&sha=" + sha +
                           "&uptype=5&upload_platfrom=2&bid=lumo&orifname=clip.mp4";
  Platform::WString key16;
  for (char c : std::string_view(kTestKey)) key16 += static_cast<OLECHAR>(c);
  const std::string request =
      "POST /upload/info?g_tk=" + std::to_string(Djb2Token(key16)) +
      "&ver=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: skey=" +
      kTestKey + "; uin=" + std::to_string(kTestUin) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  CTestConnection connection;
  if (!connection.Connect(port)) return std::nullopt;
  const auto reply = connection.Exchange(request);
  if (!reply) return std::nullopt;
  // Plain text search is enough for the two string fields of our own reply.
  auto field = [&reply](const std::string& name) {
    // Matches compact JSON with a text value, with no space after the colon. A field that is
    // absent gives an empty text.
    const std::string marker = "\"" + name + "\":\"";
    const std::size_t at = reply->body.find(marker);
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + marker.size();
    return reply->body.substr(start, reply->body.find('"', start) - start);
  };
  Ticket ticket{field("vid"), field("checkkey"), HexDecode(sha), content.size()};
  // A refusal carries no check key, so it ends up here and the caller gets nothing instead of a
  // half-filled ticket.
  if (ticket.vid.empty() || ticket.checkKey.empty()) return std::nullopt;
  return ticket;
}

// A block of |ticket|'s file at |offset|.
inline BlockSpec BlockOf(const Ticket& ticket, const std::string& content, std::uint64_t offset,
                         std::size_t length) {
  BlockSpec spec;
  spec.checkKeyHex = ticket.checkKey;
  spec.sha1Raw = ticket.sha1Raw;
  spec.fileSize = ticket.size;
  spec.offset = offset;
  // The last block may come out shorter: 1000 bytes of content with offset 900 and length 200 give
  // 100. An offset beyond the end makes substr throw.
  spec.data = content.substr(static_cast<std::size_t>(offset), length);
  return spec;
}

// Bytes that differ from file to file and from block to block.
inline std::string TestContent(std::size_t size, std::uint32_t seed) {
  std::string content(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : content) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat quickly, the lowest byte
    // after 256 steps, which would make blocks look alike. The same size and seed give the same
    // bytes again.
    c = static_cast<char>(x >> 24);
  }
  return content;
}

using Platform::Testing::CTempFolder;

}  // namespace TarvexService::Testing
