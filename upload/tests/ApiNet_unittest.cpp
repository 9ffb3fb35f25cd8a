#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "platform/tests/TestSupport.h"
#include "upload/ApiNet.h"
#include "upload/HexDecode.h"

namespace {

using Platform::CEvent;
using Platform::CNativeThread;
using Platform::CSocket;
using Platform::kLoopbackAddress;
using TarvexUpload::ApiNet;

constexpr int kBoundMs = 10000;  // no wait in these tests may take longer

// Most significant byte first, whatever the machine's own order: 367 is 0x16F and becomes 00 00 01
// 6F.
std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A block reply body: ReplyHeader (result code at 4, length 9 at 12), done flag, next offset.
std::string BlockBody(std::uint32_t nResult, std::int8_t nDone, std::uint64_t ullNext) {
  // 25 bytes in all: four header words, the done flag at 16, then the next offset with its low
  // word at 17 and its high word at 21. An offset of 0x0000000100000006 therefore goes out as 00
  // 00 00 06 00 00 00 01. Tests that cut replies count back from this size.
  return Be32(0x11111111) + Be32(nResult) + Be32(0x22222222) + Be32(9) +
         std::string(1, static_cast<char>(nDone)) + Be32(static_cast<std::uint32_t>(ullNext)) +
         Be32(static_cast<std::uint32_t>(ullNext >> 32));
}

std::string HttpReply(const std::string& strStatus, const std::string& strBody,
                      bool bContentLength = true) {
  // With |bContentLength| false nothing in the headers tells the client where the body ends, which
  // is the case several tests are about.
  std::string reply = "HTTP/1.1 " + strStatus + "\r\nServer: fake\r\n";
  if (bContentLength) reply += "Content-Length: " + std::to_string(strBody.size()) + "\r\n";
  return reply + "\r\n" + strBody;
}

// What the fake server does with one request.
struct SExchange {
  std::vector<std::string> pieces;  // sent in order, each after a short pause
  bool bCloseAfter = false;         // close the connection after the reply
  bool bNoReply = false;            // read the request and answer nothing until stopped
};

// A loopback block server that plays a script of exchanges, one per request, and records the
// raw requests and the faults it injected.
class CFakeBlockServer {
 public:
  explicit CFakeBlockServer(std::vector<SExchange> script)
      : m_script(script.begin(), script.end()) {
    // Port 0 lets the system pick a free port, so tests do not collide. The thread starts last,
    // when the socket already listens and the port is known, so a client may connect as soon as
    // the constructor returns.
    EXPECT_TRUE(m_listener.Bind(kLoopbackAddress, 0));
    EXPECT_TRUE(m_listener.Listen());
    m_nPort = m_listener.LocalPort();
    EXPECT_TRUE(m_thread.Start([this] { _Serve(); }));
  }
  ~CFakeBlockServer() {
    // The flag must be set before the sockets are shut down: the serving thread, woken from Accept
    // or Recv, looks at it to decide whether to go on. Shutting down first could send it into
    // another wait of up to |kBoundMs|.
    m_bStop = true;
    m_listener.Shutdown();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_conn.Shutdown();
    }
    EXPECT_TRUE(m_thread.Join(kBoundMs));
  }

  std::uint16_t Port() const { return m_nPort; }
  int Connections() const { return m_nConnections; }
  int SplitReplies() const { return m_nSplitReplies; }
  int Closes() const { return m_nCloses; }
  std::vector<std::string> Requests() {
    // Hands out a copy under the lock, as the serving thread may still be adding requests.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  // Set once per request read, before the reply goes out.
  CEvent& RequestSeen() { return m_requestSeen; }

 private:
  void _Serve() {
    while (!m_bStop) {
      CSocket conn = m_listener.Accept(kBoundMs);
      if (!conn.IsOpen()) continue;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_conn = std::move(conn);
        if (m_bStop) break;
      }
      ++m_nConnections;
      m_strAhead.clear();
      m_conn.SetRecvTimeout(kBoundMs);
      while (!m_bStop) {
        std::string request;
        if (!_ReadRequest(request)) break;
        SExchange exchange;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_requests.push_back(request);
          if (!m_script.empty()) {
            exchange = m_script.front();
            m_script.pop_front();
          } else {
            exchange.bCloseAfter = true;
          }
        }
        m_requestSeen.Set();
        if (exchange.bNoReply) {
          char ch;
          while (!m_bStop && m_conn.Recv(&ch, 1) > 0) {
          }
          break;
        }
        if (exchange.pieces.size() > 1) ++m_nSplitReplies;
        for (const std::string& piece : exchange.pieces) {
          m_conn.SendAll(piece.data(), piece.size());
          Platform::SleepMs(20);  // lets each piece arrive on its own
        }
        if (exchange.bCloseAfter) {
          ++m_nCloses;
          break;
        }
      }
      std::lock_guard<std::mutex> lock(m_mutex);
      m_conn.Close();
    }
  }

  // One request: headers up to the empty line, then Content-Length bytes. What follows it is
  // the next request, sent ahead of this one's reply.
  bool _ReadRequest(std::string& request) {
    char buffer[65536];
    request.swap(m_strAhead);
    m_strAhead.clear();
    std::size_t nTotal = 0;
    for (;;) {
      const std::size_t nEnd = request.find("\r\n\r\n");
      if (nTotal == 0 && nEnd != std::string::npos) {
        const std::size_t nLen = request.find("Content-Length: ");
        if (nLen == std::string::npos || nLen > nEnd) return false;
        nTotal = nEnd + 4 + std::stoul(request.substr(nLen + 16));
      }
      if (nTotal != 0 && request.size() >= nTotal) break;
      const int n = m_conn.Recv(buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    m_strAhead = request.substr(nTotal);
    request.resize(nTotal);
    return true;
  }

  CSocket m_listener;
  std::uint16_t m_nPort = 0;
  std::mutex m_mutex;  // m_conn's replacement against Shutdown, the script and the requests
  CSocket m_conn;
  std::deque<SExchange> m_script;
  std::vector<std::string> m_requests;
  std::string m_strAhead;  // bytes read past the request before
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nConnections{0};
  std::atomic<int> m_nSplitReplies{0};
  std::atomic<int> m_nCloses{0};
  CEvent m_requestSeen{false};
  // Declared last, so the members that _Serve uses exist before the thread and outlive it.
  CNativeThread m_thread;
};

// One call of the client with a small block of a small file.
struct SCall {
  int nResult = -1;
  // 0xDEAD here and 7 below are values the scripted replies do not carry, so a test can tell an
  // output the client left alone from one it wrote.
  std::uint64_t ullNext = 0xDEAD;
  int nDone = 7;
};

class ApiNetTest : public ::testing::Test {
 protected:
  // The fixture's members describe the block to send, by default the first 6 bytes of a 100-byte
  // file; a test changes them before the call. The host is given as a numeric address because the
  // client does not resolve names.
  SCall Send(ApiNet& net, std::uint16_t nPort, std::uint64_t ullOffset = 0,
             const std::string& strHost = "127.0.0.1") {
    SCall call;
    call.nResult =
        net.UploadFileToHttpSvr(strHost, nPort, m_strSha1, m_strKey, m_ullFileSize, m_data.data(),
                                m_nLength, ullOffset, call.ullNext, call.nDone);
    return call;
  }

  std::string m_strSha1 = std::string(20, '\x5a');
  std::string m_strKey = std::string(304, '\x33');
  std::string m_data = "abcdef";
  std::uint32_t m_nLength = 6;
  std::uint64_t m_ullFileSize = 100;
};

TEST_F(ApiNetTest, RequestMatchesTheWireFormatByteForByte) {
  CFakeBlockServer server({{{HttpReply("200 OK", BlockBody(0, 0, 3))}}});
  ApiNet net;
  // Above 4 GiB, so that the high words are exercised.
  m_ullFileSize = 0x0000000123456789;
  m_data = "abc";
  m_nLength = 3;
  // Three bytes from the text, 0A FF 10, then 301 zero bytes up to the key's 304.
  m_strKey = TarvexUpload::DecodeHexPadded(OLESTR("0aFF10"), 304);
  std::string sha1;
  for (int i = 0; i < 20; ++i) sha1 += static_cast<char>(0xA0 + i);
  m_strSha1 = sha1;
  const SCall call = Send(net, server.Port(), 0x0000000123456700);
  ASSERT_EQ(call.nResult, TarvexUpload::UPLOAD_BLOCK_OK);

  // The client is called on this very thread, so the ids added here are the ones it puts into the
  // request.
  const std::uint32_t nTag =
      static_cast<std::uint32_t>(Platform::CurrentThreadId() + Platform::CurrentProcessId());
  // 367 is the sum of a 16-byte header, 2 + 304 for the key, 2 + 20 for the digest, five words of
  // 4 and 3 data bytes. The header's last word, 0x15F or 351, is the same without the header
  // itself. The strings below are built with explicit lengths because they contain zero bytes.
  std::string golden = "POST /bzt_handler HTTP/1.1\r\nContent-Length: 367\r\n\r\n";
  golden += std::string("\xAB\xCD\x98\x76\x00\x00\x03\xEF", 8) + Be32(nTag) +
            std::string("\x00\x00\x01\x5F", 4);
  golden += std::string("\x01\x30\x0a\xff\x10", 5) + std::string(301, '\0');
  golden += std::string("\x00\x14", 2) + sha1;
  golden += std::string("\x23\x45\x67\x89", 4);  // file size, low
  golden += std::string("\x23\x45\x67\x00", 4);  // offset, low
  golden += std::string("\x00\x00\x00\x03", 4);  // data length
  golden += std::string("\x00\x00\x00\x01", 4);  // file size, high
  golden += std::string("\x00\x00\x00\x01", 4);  // offset, high
  golden += "abc";
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size(), golden.size());
  EXPECT_EQ(requests[0], golden);
}

// A block's last segment must not wait for the acknowledgement of the one before it.
TEST_F(ApiNetTest, ConnectionSendsEachWriteAtOnce) {
  CFakeBlockServer server({{{HttpReply("200 OK", BlockBody(0, 0, 6))}}});
  ApiNet net;
  EXPECT_FALSE(net.SendsWithoutDelay());  // no connection yet
  ASSERT_EQ(Send(net, server.Port()).nResult, TarvexUpload::UPLOAD_BLOCK_OK);
  ASSERT_TRUE(net.IsConnected());
  EXPECT_TRUE(net.SendsWithoutDelay());
}

// Requests sent ahead of their replies are answered in order on the one connection, also when
// two replies come in one piece.
TEST_F(ApiNetTest, RequestsSentAheadAreAnsweredInOrder) {
  CFakeBlockServer server(
      {{{HttpReply("200 OK", BlockBody(0, 0, 2)) + HttpReply("200 OK", BlockBody(0, 0, 4))}},
       {},
       {{HttpReply("503 Busy", BlockBody(30099, 0, 0))}}});
  ApiNet net;
  m_nLength = 2;
  for (std::uint64_t ullOffset : {0, 2, 4}) {
    ASSERT_EQ(net.SendBlock("127.0.0.1", server.Port(), m_strSha1, m_strKey, m_ullFileSize,
                            m_data.data(), m_nLength, ullOffset),
              TarvexUpload::UPLOAD_BLOCK_OK);
  }
  EXPECT_FALSE(net.LastResultIsReply());
  std::uint64_t ullNext = 0;
  int nDone = 0;
  EXPECT_EQ(net.RecvBlockReply(ullNext, nDone), TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(ullNext, 2u);
  EXPECT_EQ(net.RecvBlockReply(ullNext, nDone), TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(ullNext, 4u);
  EXPECT_EQ(net.RecvBlockReply(ullNext, nDone), 30099);
  EXPECT_TRUE(net.LastResultIsReply());
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST(ApiNetParseTest, ParsesRepliesAsTabled) {
  struct Case {
    const char* name;
    std::string reply;
    int nResult;
    std::uint32_t nLow, nHigh;  // 0xEEEE: left as it was
    int nDone;                  // 9: left as it was
  };
  // The result code 4242 cannot be mistaken for the status 200, and both words of the next offset
  // are nonzero, so swapped or skipped words would show.
  const std::string body = BlockBody(4242, 1, 0x00000002000000F0);
  // In the last row the whole reply counts as body: the word at 12 is " OK" and a CR, so not 0;
  // the done flag at 16 is the LF, 0x0A; the low word at 17 is "X: 1", 0x583A2031; and the high
  // word at 21 has just CR and LF left, so 0x0D0A0000. The short body works alike: its word at 4
  // has the bytes 00 01 and reads as 0x00010000.
  const Case cases[] = {
      {"200 with a block body", HttpReply("200 OK", body), 200, 0xF0, 2, 1},
      {"200 with an empty body", HttpReply("200 OK", ""), 200, 0xEEEE, 0xEEEE, 9},
      {"non-200 with a body returns its result code", HttpReply("500 Oops", body), 4242, 0xF0, 2,
       1},
      {"non-200 without a body returns 0", HttpReply("404 Not Found", ""), 0, 0xEEEE, 0xEEEE, 9},
      {"length word 0 carries no offset",
       HttpReply("200 OK", Be32(0) + Be32(5) + Be32(0) + Be32(0) + "\x01zzzzzzzz"), 200, 0xEEEE,
       0xEEEE, 9},
      {"done flag is sign-extended", HttpReply("200 OK", BlockBody(0, -1, 7)), 200, 7, 0, -1},
      {"fields past the body's end read as 0",
       HttpReply("200 OK", Be32(0) + Be32(1) + Be32(0) + Be32(9) + std::string("\x01\x00\x00", 3)),
       200, 0, 0, 1},
      {"short body: result code from the bytes there are",
       HttpReply("503 Busy", std::string("\0\0\0\0\0\x01", 6)), 0x00010000, 0xEEEE, 0xEEEE, 9},
      {"status line without a space is not 200", "HTTP/1.1\r\n\r\n" + body, 4242, 0xF0, 2, 1},
      {"status is read from three characters", HttpReply("2001 Odd", body), 200, 0xF0, 2, 1},
      {"status with letters is not 200", HttpReply("2x0 Odd", body), 4242, 0xF0, 2, 1},
      {"no empty line: all of it is body", "HTTP/1.1 200 OK\r\nX: 1\r\n", 200, 0x583A2031,
       0x0D0A0000, 0x0A},
  };
  for (const Case& c : cases) {
    std::uint32_t nLow = 0xEEEE;
    std::uint32_t nHigh = 0xEEEE;
    int nDone = 9;
    EXPECT_EQ(ApiNet::ParseReply(c.reply.data(), c.reply.size(), nLow, nHigh, nDone), c.nResult)
        << c.name;
    EXPECT_EQ(nLow, c.nLow) << c.name;
    EXPECT_EQ(nHigh, c.nHigh) << c.name;
    EXPECT_EQ(nDone, c.nDone) << c.name;
  }
  std::uint32_t nLow = 0;
  std::uint32_t nHigh = 0;
  int nDone = 0;
  // No bytes at all give -1, which keeps this case apart from the 0 of a non-200 reply without a
  // body.
  EXPECT_EQ(ApiNet::ParseReply(nullptr, 0, nLow, nHigh, nDone), -1);
}

TEST(ApiNetParseTest, ReplyLengthWaitsForTheHeadersAndCountsTheBody) {
  const std::string full = HttpReply("200 OK", "0123456789");
  EXPECT_EQ(ApiNet::ReplyLength(full.data(), 10), 0u) << "headers not complete";
  // The 10 body bytes are left off, so the headers are just complete: the full length is known
  // before any of the body is there.
  EXPECT_EQ(ApiNet::ReplyLength(full.data(), full.size() - 10), full.size());
  EXPECT_EQ(ApiNet::ReplyLength(full.data(), full.size()), full.size());
  // The header name counts in any case, here all lower, and more than one space may precede the
  // number.
  const std::string lower = "HTTP/1.1 200 OK\r\ncontent-length:  4\r\n\r\nabcd";
  EXPECT_EQ(ApiNet::ReplyLength(lower.data(), lower.size()), lower.size());
  const std::string none = HttpReply("200 OK", "abc", false);
  EXPECT_EQ(ApiNet::ReplyLength(none.data(), none.size()), ApiNet::kNoContentLength);
}

TEST_F(ApiNetTest, ReplyInPiecesGivesTheSameResultAsOneAtOnce) {
  const std::string reply = HttpReply("200 OK", BlockBody(0, 0, 0x0000000100000006));
  // Start of the 25-byte body. The cuts below fall after 7 bytes, before the last LF of the empty
  // line, and after the first byte of the next offset's low word, at 18 in the body.
  const std::size_t nBody = reply.size() - 25;
  // Cut inside the status line, inside the empty line, and inside the next-offset words.
  std::vector<std::string> pieces = {reply.substr(0, 7), reply.substr(7, nBody - 8),
                                     reply.substr(nBody - 1, 19), reply.substr(nBody + 18)};
  CFakeBlockServer server({{{reply}}, {pieces}});
  ApiNet net;
  const SCall whole = Send(net, server.Port());
  const SCall split = Send(net, server.Port());
  EXPECT_EQ(server.SplitReplies(), 1);
  EXPECT_EQ(whole.nResult, TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(whole.ullNext, 0x0000000100000006u);
  EXPECT_EQ(whole.nDone, 0);
  EXPECT_EQ(split.nResult, whole.nResult);
  EXPECT_EQ(split.ullNext, whole.ullNext);
  EXPECT_EQ(split.nDone, whole.nDone);
  EXPECT_EQ(server.Connections(), 1) << "the connection is kept between blocks";
}

TEST_F(ApiNetTest, ReplyWithoutContentLengthEndsAtThePeersClose) {
  const std::string reply = HttpReply("200 OK", BlockBody(0, 1, 50), false);
  // The cut at 30 falls between the CR and the LF of the Server line, so the client also has to
  // join a line end from two reads.
  SExchange closeDelimited{{reply.substr(0, 30), reply.substr(30)}, true};
  CFakeBlockServer server({closeDelimited, {{HttpReply("200 OK", BlockBody(0, 0, 56))}}});
  ApiNet net;
  const SCall first = Send(net, server.Port());
  EXPECT_EQ(first.nResult, TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(first.ullNext, 50u);
  EXPECT_EQ(first.nDone, 1);
  const SCall second = Send(net, server.Port(), 50);
  EXPECT_EQ(second.nResult, TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(second.ullNext, 56u);
  EXPECT_EQ(server.Closes(), 1);
  EXPECT_EQ(server.Connections(), 2) << "the next exchange reconnects";
}

// A server that names no length and keeps the connection open: the reply is complete once its
// headers have ended and its body holds the fields it carries, long before the deadline.
TEST_F(ApiNetTest, ReplyWithoutLengthOnAKeptConnectionEndsWithItsFields) {
  constexpr int kDeadlineMs = 3000;
  const std::string withFields = HttpReply("200 OK", BlockBody(0, 1, 0x0000000300000007), false);
  // The first piece ends inside the next offset: that is not yet the end.
  const std::size_t nCut = withFields.size() - 5;
  const std::string noFields =
      HttpReply("503 Busy", Be32(0) + Be32(4711) + Be32(0) + Be32(0), false);
  CFakeBlockServer server({{{withFields.substr(0, nCut), withFields.substr(nCut)}}, {{noFields}}});
  ApiNet net(kDeadlineMs);
  for (int i = 0; i < 2; ++i) {
    const std::int64_t llStart = Platform::MonotonicMicros();
    const SCall call = Send(net, server.Port());
    const std::int64_t llElapsedMs = (Platform::MonotonicMicros() - llStart) / 1000;
    // Half the deadline leaves ample room for the server's 20 ms pauses and still shows that the
    // client did not sit the deadline out.
    EXPECT_LT(llElapsedMs, kDeadlineMs / 2) << "exchange " << i << " waited for the deadline";
    if (i == 0) {
      EXPECT_EQ(call.nResult, TarvexUpload::UPLOAD_BLOCK_OK);
      EXPECT_EQ(call.ullNext, 0x0000000300000007u);
      EXPECT_EQ(call.nDone, 1);
    } else {
      EXPECT_EQ(call.nResult, 4711) << "16 bytes with a length word of 0 are the whole body";
      EXPECT_EQ(call.ullNext, 0u);
      EXPECT_EQ(call.nDone, 7);
    }
  }
  EXPECT_EQ(server.SplitReplies(), 1);
  // Whatever such a server sends after the fields would be read as the next reply.
  EXPECT_EQ(server.Connections(), 2) << "a reply without a length is not followed on its stream";
}

TEST_F(ApiNetTest, AtTheDeadlineWhatArrivedOfAReplyWithoutLengthIsParsed) {
  constexpr int kDeadlineMs = 300;
  // Cut after the first byte of the next offset's high word: the rest reads as 0.
  const std::string full = HttpReply("200 OK", BlockBody(0, 0, 0x0A0B0C0D00000006), false);
  // Of the high word 0A 0B 0C 0D only 0A is left, which reads as 0x0A000000 and gives the next
  // offset 0x0A00000000000006 below.
  const std::string cut = full.substr(0, full.size() - 3);
  const std::string headless = "HTTP/1.1 200 OK\r\nServer: fake\r\n";
  const std::string longer = HttpReply("200 OK", BlockBody(0, 0, 6));
  // None of these exchanges closes the connection, so only the client's own deadline ends the
  // wait. Each call then needs a new connection, as late bytes on the old one would be taken for
  // the next reply; hence the count of 3.
  CFakeBlockServer server({{{cut}}, {{headless}}, {{longer.substr(0, longer.size() - 5)}}});
  ApiNet net(kDeadlineMs);
  const SCall parsed = Send(net, server.Port());
  EXPECT_EQ(parsed.nResult, TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(parsed.ullNext, 0x0A00000000000006u);
  EXPECT_EQ(parsed.nDone, 0);
  const SCall noHeaderEnd = Send(net, server.Port());
  EXPECT_EQ(noHeaderEnd.nResult, TarvexUpload::UPLOAD_ERR_RECV) << "the headers never ended";
  EXPECT_EQ(noHeaderEnd.ullNext, 0xDEADu);
  EXPECT_EQ(Send(net, server.Port()).nResult, TarvexUpload::UPLOAD_ERR_RECV)
      << "a reply short of its Content-Length";
  EXPECT_EQ(server.Connections(), 3);
}

TEST_F(ApiNetTest, NonOkStatusReturnsTheResultCodeAndKeepsTheConnection) {
  // Each reply names its length, even if it is 0, so its end is known and the same connection can
  // serve the next call whatever the status was.
  CFakeBlockServer server({{{HttpReply("500 Internal", BlockBody(77, 0, 0))}},
                           {{HttpReply("403 Forbidden", "")}},
                           {{HttpReply("200 OK", "")}}});
  ApiNet net;
  const SCall refused = Send(net, server.Port());
  EXPECT_EQ(refused.nResult, 77);
  EXPECT_EQ(refused.ullNext, 0u) << "a parsed reply always writes the next offset";
  EXPECT_EQ(refused.nDone, 0);
  const SCall bare = Send(net, server.Port());
  EXPECT_EQ(bare.nResult, 0);
  EXPECT_EQ(bare.ullNext, 0u);
  EXPECT_EQ(bare.nDone, 7) << "no fields: the done flag keeps the caller's value";
  const SCall ok = Send(net, server.Port());
  EXPECT_EQ(ok.nResult, TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(ok.ullNext, 0u);
  EXPECT_EQ(ok.nDone, 7);
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ApiNetTest, ServerMayNameAnyOffsetBackOrFarAhead) {
  // The first offset lies far beyond the 100-byte file, the second before the block's own start at
  // 10. The client passes both on as they are.
  CFakeBlockServer server({{{HttpReply("200 OK", BlockBody(0, 0, 0x0000000500000000))}},
                           {{HttpReply("200 OK", BlockBody(0, 0, 1))}}});
  ApiNet net;
  EXPECT_EQ(Send(net, server.Port(), 10).ullNext, 0x0000000500000000u);
  EXPECT_EQ(Send(net, server.Port(), 10).ullNext, 1u);
}

TEST_F(ApiNetTest, PeerClosingWithoutReplyIsAReceiveFailureAndTheNextCallReconnects) {
  // The headers take 53 bytes, so 60 keeps them whole with 7 of the 25 body bytes: enough to know
  // the length and to see that the reply falls short of it.
  SExchange cutShort{{HttpReply("200 OK", BlockBody(0, 0, 6)).substr(0, 60)}, true};
  CFakeBlockServer server({{{}, true}, cutShort, {{HttpReply("200 OK", BlockBody(0, 0, 6))}}});
  ApiNet net;
  const SCall nothing = Send(net, server.Port());
  EXPECT_EQ(nothing.nResult, TarvexUpload::UPLOAD_ERR_RECV);
  EXPECT_EQ(nothing.ullNext, 0xDEADu) << "no reply: outputs untouched";
  EXPECT_EQ(nothing.nDone, 7);
  EXPECT_EQ(Send(net, server.Port()).nResult, TarvexUpload::UPLOAD_ERR_RECV)
      << "a reply cut short of its Content-Length";
  const SCall ok = Send(net, server.Port());
  EXPECT_EQ(ok.nResult, TarvexUpload::UPLOAD_BLOCK_OK);
  EXPECT_EQ(ok.ullNext, 6u);
  EXPECT_EQ(server.Connections(), 3);
}

TEST_F(ApiNetTest, ConnectFailuresGiveTheConnectResult) {
  // Held bound but never listening: refused, and never handed to another test's server.
  CSocket probe;
  ASSERT_TRUE(probe.Bind(kLoopbackAddress, 0));
  const std::uint16_t nClosedPort = probe.LocalPort();
  ApiNet net;
  SCall refused = Send(net, nClosedPort);
  EXPECT_EQ(refused.nResult, TarvexUpload::UPLOAD_ERR_CONNECT);
  EXPECT_EQ(refused.ullNext, 0xDEADu);
  EXPECT_EQ(refused.nDone, 7);
  CFakeBlockServer server({{{HttpReply("200 OK", "")}}});
  EXPECT_EQ(Send(net, server.Port(), 0, "localhost").nResult, TarvexUpload::UPLOAD_ERR_CONNECT)
      << "names are not resolved";
  EXPECT_EQ(net.UploadFileToHttpSvr("127.0.0.1", 0x10000 + server.Port(), m_strSha1, m_strKey,
                                    m_ullFileSize, m_data.data(), m_nLength, 0, refused.ullNext,
                                    refused.nDone),
            TarvexUpload::UPLOAD_ERR_CONNECT)
      << "a port beyond 16 bits";
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(ApiNetTest, BlockThatIsNotTheFilesOwnIsRefusedWithoutSending) {
  CFakeBlockServer server({});
  ApiNet net;
  struct Case {
    const char* name;
    const void* pData;
    std::uint32_t nLength;
    std::uint64_t ullOffset;
  };
  // The third row ends at 95 + 6 = 101, one byte past a 100-byte file. The last row gets a file of
  // 0x2000000 bytes instead, so that its block lies within the file and only the limit on one
  // request can refuse it. |m_data| holds just 6 bytes, so the refusal must come before any data
  // is read.
  const Case cases[] = {
      {"no bytes read", m_data.data(), 0, 0},
      {"no data", nullptr, 6, 0},
      {"reaches past the end", m_data.data(), 6, 95},
      {"starts past the end", m_data.data(), 6, 101},
      {"too large for one request", m_data.data(), 0x1000000, 0},
  };
  m_ullFileSize = 0x2000000;
  for (const Case& c : cases) {
    std::uint64_t ullNext = 0xDEAD;
    int nDone = 7;
    const std::uint64_t ullSize = c.nLength == 0x1000000 ? m_ullFileSize : 100;
    EXPECT_EQ(net.UploadFileToHttpSvr("127.0.0.1", server.Port(), m_strSha1, m_strKey, ullSize,
                                      c.pData, c.nLength, c.ullOffset, ullNext, nDone),
              TarvexUpload::UPLOAD_ERR_FILE_OPEN)
        << c.name;
    EXPECT_EQ(ullNext, 0xDEADu) << c.name;
    EXPECT_EQ(nDone, 7) << c.name;
  }
  // Not even a connection was made: the block is checked before the client touches the network.
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(ApiNetTest, AbortFromAnotherThreadWakesABlockedReceive) {
  CFakeBlockServer server({{{}, false, true}});
  ApiNet net;
  SCall call;
  CNativeThread sender;
  ASSERT_TRUE(sender.Start([&] { call = Send(net, server.Port()); }));
  // Once the server has read the request, the sender has nothing left to do but wait for the
  // reply, so the Abort meets the receive. |call| is read only after the join, as the sender
  // thread writes it.
  ASSERT_TRUE(server.RequestSeen().Wait(kBoundMs));
  net.Abort();
  // The receive time-out is 30 s; coming back within the bound proves the wake-up.
  ASSERT_TRUE(sender.Join(kBoundMs)) << "Abort did not wake the receive";
  EXPECT_EQ(call.nResult, TarvexUpload::UPLOAD_ERR_RECV);
  EXPECT_TRUE(net.IsAborted());
  EXPECT_EQ(Send(net, server.Port()).nResult, TarvexUpload::UPLOAD_ERR_CONNECT)
      << "an aborted client stays aborted";
  EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ApiNetTest, AbortFromAnotherThreadWakesABlockedConnect) {
  // A listener with a full accept queue drops further handshakes, so a connect to it waits.
  const Platform::Testing::CFullListener full;
  ASSERT_TRUE(full.IsListening());
  if (!full.Blocks()) GTEST_SKIP() << "this kernel completes every loopback handshake";
  ApiNet net;
  SCall call;
  std::atomic<bool> bEntered{false};
  CNativeThread sender;
  ASSERT_TRUE(sender.Start([&] {
    bEntered = true;
    call = Send(net, full.Port());
  }));
  while (!bEntered) Platform::SleepMs(1);
  // An Abort that comes before the connect gives the same result, as a client once aborted refuses
  // to connect, so the length of this pause does not decide the outcome.
  Platform::SleepMs(50);  // most likely inside the connect by now; either way it must end
  net.Abort();
  ASSERT_TRUE(sender.Join(kBoundMs)) << "Abort did not wake the connect";
  EXPECT_EQ(call.nResult, TarvexUpload::UPLOAD_ERR_CONNECT);
}

TEST(HexDecodeTest, DecodesPairsAndStopsWithinTheBuffer) {
  struct Case {
    const OLECHAR* text;
    std::size_t nCapacity;
    std::vector<std::uint8_t> expected;
  };
  // Decoding ends at the first pair that is not hex and does not pick up again: "0a0bzz0c" gives
  // 0A 0B and never 0C. A single digit at the end, the "c" of "abc", is dropped.
  const Case cases[] = {
      {OLESTR("00ff7Fa0"), 8, {0x00, 0xFF, 0x7F, 0xA0}},
      {OLESTR("0a0bzz0c"), 8, {0x0A, 0x0B}},
      {OLESTR("abc"), 8, {0xAB}},
      {OLESTR(""), 8, {}},
      {OLESTR("0102030405"), 3, {0x01, 0x02, 0x03}},
      {OLESTR("x1"), 8, {}},
  };
  for (const Case& c : cases) {
    std::uint8_t buffer[12];
    // The buffer is larger than any capacity in the table and filled with a marker, so a write
    // past the decoded bytes, or past the capacity, shows up in the loop below.
    std::memset(buffer, 0xCC, sizeof buffer);
    const std::size_t n = TarvexUpload::DecodeHex(c.text, buffer, c.nCapacity);
    ASSERT_EQ(n, c.expected.size()) << Platform::WString(c.text).size();
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + n), c.expected);
    for (std::size_t i = n; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xCC) << "byte " << i;
  }
}

TEST(HexDecodeTest, OverlongKeyAndDigestTextsAreCutToTheirFields) {
  // 1000 digits would make 500 bytes; the field takes the first 304. The digest below is the
  // opposite case, 2 bytes filled up with 18 zeros to 20.
  const Platform::WString longKey(1000, OLESTR('e'));
  const std::string key = TarvexUpload::DecodeHexPadded(longKey, ApiNet::kCheckKeySize);
  EXPECT_EQ(key, std::string(304, '\xee'));
  const std::string sha1 = TarvexUpload::DecodeHexPadded(OLESTR("0102"), ApiNet::kSha1Size);
  EXPECT_EQ(sha1, std::string("\x01\x02", 2) + std::string(18, '\0'));
}

}  // namespace
