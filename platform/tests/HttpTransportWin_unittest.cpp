// The WinHTTP transport against a loopback peer written on the platform's own sockets (the
// native tests' cpp-httplib does not cross-build).
#if defined(_WIN32)

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/HttpTransport.h"
#include "platform/Lock.h"
#include "platform/MessageLoop.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

namespace {

constexpr int kBoundMs = 10000;
constexpr UINT kDoneMessage = 0x8001;

// "decoded reply text", gzip-compressed.
const unsigned char kGzipReply[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03,
                                    0x4b, 0x49, 0x4d, 0xce, 0x4f, 0x49, 0x4d, 0x51, 0x28, 0x4a,
                                    0x2d, 0xc8, 0xa9, 0x54, 0x28, 0x49, 0xad, 0x28, 0x01, 0x00,
                                    0xd4, 0x48, 0x44, 0xd2, 0x12, 0x00, 0x00, 0x00};

// Answers each connection with one reply chosen by the request line, then closes it. Counts
// what it served, so a test cannot pass without reaching it.
class CLoopbackServer {
 public:
  CLoopbackServer() {
    EXPECT_TRUE(m_listener.Bind(Platform::kLoopbackAddress, 0));
    EXPECT_TRUE(m_listener.Listen());
    EXPECT_TRUE(m_thread.Start([this] { _Serve(); }));
  }
  ~CLoopbackServer() {
    m_release.Set();
    m_listener.Shutdown();
    {
      Platform::CAutoLock lock(m_cs);
      if (m_pPeer != nullptr) m_pPeer->Shutdown();  // a connection the client left open
    }
    m_thread.Join(kBoundMs);
  }
  std::string Url(const char* pszPath) const {
    return "http://127.0.0.1:" + std::to_string(m_listener.LocalPort()) + pszPath;
  }
  int Served() const { return m_nServed; }
  // Waits for a whole request to arrive, or for a reply to have gone out.
  bool WaitReceived() { return m_received.Wait(kBoundMs); }
  bool WaitServed() { return m_served.Wait(kBoundMs); }
  void Release() { m_release.Set(); }
  std::string LastRequest() const {
    Platform::CAutoLock lock(m_cs);
    return m_strLastRequest;
  }

 private:
  void _Serve() {
    for (;;) {
      Platform::CSocket peer = m_listener.Accept(kBoundMs);
      if (!peer.IsOpen()) return;
      {
        Platform::CAutoLock lock(m_cs);
        m_pPeer = &peer;
      }
      peer.SetRecvTimeout(kBoundMs);
      std::string strRequest;
      char buffer[4096];
      // Headers, then a body as long as Content-Length says.
      std::size_t nEnd = std::string::npos;
      std::size_t nWant = 0;
      for (;;) {
        if (nEnd == std::string::npos) {
          nEnd = strRequest.find("\r\n\r\n");
          if (nEnd != std::string::npos) {
            const std::size_t nLen = strRequest.find("Content-Length: ");
            nWant =
                nEnd + 4 +
                (nLen != std::string::npos && nLen < nEnd ? std::stoul(strRequest.substr(nLen + 16))
                                                          : 0);
          }
        }
        if (nEnd != std::string::npos && strRequest.size() >= nWant) break;
        const int n = peer.Recv(buffer, sizeof buffer);
        if (n <= 0) break;
        strRequest.append(buffer, static_cast<std::size_t>(n));
      }
      if (nEnd == std::string::npos) {  // the client gave up, or the server is going
        Platform::CAutoLock lock(m_cs);
        m_pPeer = nullptr;
        continue;
      }
      {
        Platform::CAutoLock lock(m_cs);
        m_strLastRequest = strRequest;
      }
      m_received.Set();
      // Held until the server goes, so that the client has to give up first.
      if (strRequest.rfind("GET /hold", 0) == 0) m_release.Wait(kBoundMs);
      if (strRequest.rfind("GET /endless", 0) == 0 || strRequest.rfind("GET /trickle", 0) == 0) {
        _Stream(peer, strRequest.rfind("GET /trickle", 0) == 0);
        continue;
      }
      std::string strStatus = "200 OK";
      std::string strExtra;
      std::string strBody = "hello";
      if (strRequest.rfind("GET /missing", 0) == 0) {
        strStatus = "404 Not Found";
        strBody = "gone";
      } else if (strRequest.rfind("GET /odd-status", 0) == 0) {
        strStatus = "042 Odd";  // would read as a transport code
        strBody = "odd";
      } else if (strRequest.rfind("GET /encoded", 0) == 0) {
        strExtra = "Content-Encoding: gzip\r\n";
        strBody.assign(reinterpret_cast<const char*>(kGzipReply), sizeof kGzipReply);
      } else if (strRequest.rfind("GET /bomb", 0) == 0) {
        strExtra = "Content-Encoding: gzip\r\n";
        strBody = Bomb();
      } else if (strRequest.rfind("GET /sized?n=", 0) == 0) {
        strBody.assign(std::stoul(strRequest.substr(13)), 's');
      } else if (strRequest.rfind("POST /form", 0) == 0) {
        strBody = strRequest.substr(nEnd + 4);
      }
      const std::string strReply = "HTTP/1.1 " + strStatus +
                                   "\r\nContent-Length: " + std::to_string(strBody.size()) +
                                   "\r\n" + strExtra + "Connection: close\r\n\r\n" + strBody;
      // Counted before it goes: the client may have the reply, and the test its result, before
      // this thread runs again.
      ++m_nServed;
      peer.SendAll(strReply.data(), strReply.size());
      m_served.Set();
      Platform::CAutoLock lock(m_cs);
      m_pPeer = nullptr;
    }
  }

  // A body without a length, until the client closes: 64 KiB blocks at once (bounded, so that
  // a client without a limit cannot take the machine's memory), or a byte every 50 ms.
  void _Stream(Platform::CSocket& peer, bool bTrickle) {
    const std::string strHead = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    bool bOk = peer.SendAll(strHead.data(), strHead.size());
    const std::string strBlock(bTrickle ? 1 : 64 * 1024, 'e');
    const std::size_t nBound = bTrickle ? 100 : kEndlessBound;
    std::size_t nSent = 0;
    while (bOk && nSent < nBound && !(bTrickle && m_release.Wait(50))) {
      bOk = peer.SendAll(strBlock.data(), strBlock.size());
      if (bOk) nSent += strBlock.size();
    }
    m_nStreamed = nSent;
    ++m_nServed;
    m_served.Set();
    Platform::CAutoLock lock(m_cs);
    m_pPeer = nullptr;
  }

 public:
  static constexpr std::size_t kEndlessBound = std::size_t{64} << 20;
  static constexpr std::size_t kBombBytes = std::size_t{16} << 20;
  // A small gzip body that decodes to kBombBytes zero bytes.
  static const std::string& Bomb() {
    static const std::string s_strBomb = [] {
      const std::string strZeros(kBombBytes, '\0');
      z_stream zs{};
      deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
      std::string strOut(deflateBound(&zs, strZeros.size()), '\0');
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strZeros.data()));
      zs.avail_in = static_cast<uInt>(strZeros.size());
      zs.next_out = reinterpret_cast<Bytef*>(strOut.data());
      zs.avail_out = static_cast<uInt>(strOut.size());
      deflate(&zs, Z_FINISH);
      strOut.resize(zs.total_out);
      deflateEnd(&zs);
      return strOut;
    }();
    return s_strBomb;
  }
  std::size_t Streamed() const { return m_nStreamed; }

 private:
  Platform::CSocketsScope m_scope;
  std::atomic<std::size_t> m_nStreamed{0};
  Platform::CSocket m_listener;
  std::atomic<int> m_nServed{0};
  Platform::CEvent m_received{false};
  Platform::CEvent m_served{false};
  Platform::CEvent m_release{true};
  mutable Platform::CCriticalSection m_cs;
  std::string m_strLastRequest;
  Platform::CSocket* m_pPeer = nullptr;  // the connection being served
  Platform::CNativeThread m_thread;      // last: joined first
};

class CDoneSink : public Platform::IMessageSink {
 public:
  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM) override {
    if (uMsg == kDoneMessage) m_vecDone.push_back(static_cast<int>(wParam));
    return 0;
  }
  std::vector<int> m_vecDone;
};

class HttpTransportWinTest : public ::testing::Test {
 protected:
  Platform::HttpTransportResult Run(Platform::HttpTransportRequest request) {
    const int nTaskId = request.nTaskId;
    EXPECT_TRUE(m_spTransport->Start(std::move(request)));
    EXPECT_TRUE(Platform::RunMessagesUntil([&] { return !m_sink.m_vecDone.empty(); }, kBoundMs));
    Platform::HttpTransportResult result;
    EXPECT_EQ(m_sink.m_vecDone, std::vector<int>{nTaskId});
    EXPECT_TRUE(m_spTransport->TakeResult(nTaskId, &result));
    EXPECT_FALSE(m_spTransport->TakeResult(nTaskId, &result)) << "a result is handed out once";
    m_sink.m_vecDone.clear();
    return result;
  }
  static Platform::HttpTransportRequest Get(int nTaskId, const std::string& strUrl) {
    Platform::HttpTransportRequest request;
    request.nTaskId = nTaskId;
    request.strUrl = strUrl;
    request.nConnectTimeoutMs = kBoundMs;
    request.nRequestTimeoutMs = kBoundMs;
    return request;
  }

  CLoopbackServer m_server;
  CDoneSink m_sink;
  Platform::CMessageWindow m_window{&m_sink};
  std::unique_ptr<Platform::IHttpTransport> m_spTransport =
      Platform::CreateHttpTransport(m_window.Handle(), kDoneMessage);
};

TEST_F(HttpTransportWinTest, RepliesArriveOnTheOwnerThreadWithStatusAndDecodedBody) {
  ASSERT_TRUE(m_spTransport);
  struct Case {
    const char* path;
    bool bSucceeded;
    int nErrorCode;
    const char* body;
  };
  const Case cases[] = {
      {"/hello", true, 0, "hello"},
      {"/missing", false, 404, "gone"},
      {"/encoded", true, 0, "decoded reply text"},
      {"/odd-status", false, Platform::kHttpErrorBadReply, ""},
  };
  int nTaskId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Platform::HttpTransportResult result = Run(Get(++nTaskId, m_server.Url(c.path)));
    EXPECT_EQ(result.bSucceeded, c.bSucceeded);
    EXPECT_EQ(result.nErrorCode, c.nErrorCode);
    EXPECT_EQ(result.strBody, c.body);
  }
  EXPECT_EQ(m_server.Served(), 4);
}

TEST_F(HttpTransportWinTest, PostSendsHeadersAndBody) {
  ASSERT_TRUE(m_spTransport);
  Platform::HttpTransportRequest request = Get(7, m_server.Url("/form"));
  request.eVerb = Platform::HttpVerb::Post;
  request.vecHeaders = {"Cookie: uin=1", "X-Probe: 42"};
  request.strBody = "a=1&b=%E4%BD%A0";
  const Platform::HttpTransportResult result = Run(std::move(request));
  EXPECT_TRUE(result.bSucceeded);
  EXPECT_EQ(result.strBody, "a=1&b=%E4%BD%A0");
  const std::string strSeen = m_server.LastRequest();
  EXPECT_NE(strSeen.find("X-Probe: 42\r\n"), std::string::npos) << strSeen;
  EXPECT_NE(strSeen.find("Cookie: uin=1\r\n"), std::string::npos) << strSeen;
  EXPECT_NE(strSeen.find("Accept-Encoding: gzip, deflate\r\n"), std::string::npos)
      << "the codings the transport decodes are offered";
}

TEST_F(HttpTransportWinTest, UnreachablePeerFailsWithTheTransportsCode) {
  ASSERT_TRUE(m_spTransport);
  Platform::CSocketsScope scope;
  // Held bound but never listening: refused, and never handed to another test's server.
  Platform::CSocket probe;
  ASSERT_TRUE(probe.Bind(Platform::kLoopbackAddress, 0));
  const std::uint16_t nPort = probe.LocalPort();
  const Platform::HttpTransportResult result =
      Run(Get(3, "http://127.0.0.1:" + std::to_string(nPort) + "/x"));
  EXPECT_FALSE(result.bSucceeded);
  EXPECT_EQ(result.nErrorCode, Platform::kHttpErrorConnect)
      << "a transport code, never an HTTP status";
  EXPECT_NE(result.nSystemCode, 0);
  EXPECT_TRUE(result.strBody.empty());
}

// Past 1 MiB, on the wire or decoded, the request fails as a transport error without its body.
TEST_F(HttpTransportWinTest, RepliesBeyondTheLimitFail) {
  ASSERT_TRUE(m_spTransport);
  struct Case {
    const char* pszName;
    std::string strPath;
    bool bSucceeds;
  };
  const Case cases[] = {
      {"endless body", "/endless", false},
      {"gzip decoding to 16 MiB", "/bomb", false},
      {"one byte over", "/sized?n=" + std::to_string(Platform::kMaxHttpReplyBytes + 1), false},
      {"exactly the limit", "/sized?n=" + std::to_string(Platform::kMaxHttpReplyBytes), true},
  };
  ASSERT_LT(CLoopbackServer::Bomb().size(), std::size_t{64} * 1024);
  int nTaskId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pszName);
    const Platform::HttpTransportResult result =
        Run(Get(++nTaskId, m_server.Url(c.strPath.c_str())));
    EXPECT_EQ(result.bSucceeded, c.bSucceeds);
    if (c.bSucceeds) {
      EXPECT_EQ(result.strBody.size(), Platform::kMaxHttpReplyBytes);
    } else {
      EXPECT_EQ(result.nErrorCode, Platform::kHttpErrorReplyTooLarge);
      EXPECT_TRUE(result.strBody.empty());
    }
    if (c.strPath == "/endless") {
      ASSERT_TRUE(m_server.WaitServed());
      EXPECT_GT(m_server.Streamed(), std::size_t{Platform::kMaxHttpReplyBytes});
      EXPECT_LT(m_server.Streamed(), CLoopbackServer::kEndlessBound);
    }
  }
}

// WinHTTP's own time-outs apply to each read; a reply trickling in must still end at the
// request's whole time-out, as on Linux.
TEST_F(HttpTransportWinTest, TricklingReplyEndsAtTheWholeRequestTimeout) {
  ASSERT_TRUE(m_spTransport);
  Platform::HttpTransportRequest request = Get(4, m_server.Url("/trickle"));
  request.nRequestTimeoutMs = 500;  // ten times the pause between bytes
  const Platform::HttpTransportResult result = Run(std::move(request));
  EXPECT_FALSE(result.bSucceeded);
  EXPECT_EQ(result.nErrorCode, Platform::kHttpErrorTimeout);
  EXPECT_TRUE(result.strBody.empty());
  ASSERT_TRUE(m_server.WaitServed());
  EXPECT_LT(m_server.Streamed(), 100u) << "the client gave up before the server ended";
}

// A task's end that could not be posted (a full queue) stays kept for the owner to collect.
std::atomic<int> g_nRefusedPosts{0};
bool RefusePost(Platform::WindowHandle hWnd, UINT, WPARAM, LPARAM) {
  ++g_nRefusedPosts;
  Platform::WakeWindowOwner(hWnd);  // so that the test looks again
  return false;
}

TEST_F(HttpTransportWinTest, ResultWhoseMessageWasRefusedIsKept) {
  ASSERT_TRUE(m_spTransport);
  g_nRefusedPosts = 0;
  Platform::SetTaskEndedPosterForTest(&RefusePost);
  ASSERT_TRUE(m_spTransport->Start(Get(6, m_server.Url("/hello"))));
  const bool bKept =
      Platform::RunMessagesUntil([&] { return !m_spTransport->FinishedTasks().empty(); }, kBoundMs);
  Platform::SetTaskEndedPosterForTest(nullptr);
  ASSERT_TRUE(bKept);
  EXPECT_EQ(g_nRefusedPosts, 1);
  EXPECT_EQ(m_spTransport->FinishedTasks(), std::vector<int>{6});
  EXPECT_TRUE(m_sink.m_vecDone.empty());
  Platform::HttpTransportResult result;
  ASSERT_TRUE(m_spTransport->TakeResult(6, &result));
  EXPECT_TRUE(result.bSucceeded);
  EXPECT_EQ(result.strBody, "hello");
  EXPECT_TRUE(m_spTransport->FinishedTasks().empty());
}

TEST_F(HttpTransportWinTest, FailedStartLeavesNoLiveRequest) {
  ASSERT_TRUE(m_spTransport);
  EXPECT_FALSE(m_spTransport->Start(Get(8, "ftp://127.0.0.1/x")));
  EXPECT_EQ(m_spTransport->LiveRequests(), 0);
  ASSERT_TRUE(m_spTransport->Start(Get(9, m_server.Url("/hold"))));
  ASSERT_TRUE(m_server.WaitReceived());
  EXPECT_EQ(m_spTransport->LiveRequests(), 1);
  m_server.Release();
  ASSERT_TRUE(Platform::RunMessagesUntil([&] { return !m_sink.m_vecDone.empty(); }, kBoundMs));
  ASSERT_TRUE(
      Platform::RunMessagesUntil([&] { return m_spTransport->LiveRequests() == 0; }, kBoundMs));
}

TEST_F(HttpTransportWinTest, DestroyingTheTransportCancelsWhatStillRuns) {
  ASSERT_TRUE(m_spTransport);
  ASSERT_TRUE(m_spTransport->Start(Get(9, m_server.Url("/hold"))));
  ASSERT_TRUE(m_server.WaitReceived());
  // Windows cancels at once; Wine's WinHTTP lets the request run on, and the transport waits
  // for it only a bounded while.
  m_spTransport.reset();
  m_server.Release();  // a reply arriving now reaches a stopped transport
  ASSERT_TRUE(m_server.WaitServed());
  Platform::RunMessagesUntil([] { return false; }, 50);  // where a stray result would arrive
  EXPECT_TRUE(m_sink.m_vecDone.empty()) << "a cancelled request posts nothing";
}

TEST(HttpUrlWinTest, OnlyHttpAndHttpsWithAHostAreUsable) {
  EXPECT_TRUE(Platform::IsUsableHttpUrl("http://127.0.0.1:8080/upload/info?g_tk=1"));
  EXPECT_TRUE(Platform::IsUsableHttpUrl("https://example.invalid/"));
  EXPECT_FALSE(Platform::IsUsableHttpUrl("ftp://example.invalid/"));
  EXPECT_FALSE(Platform::IsUsableHttpUrl("http:///path"));
  EXPECT_FALSE(Platform::IsUsableHttpUrl(""));
}

}  // namespace

#endif  // _WIN32
