// The loopback peer is cpp-httplib, which the native build has and the Windows build lacks.
#if !defined(_WIN32)

#include "host/DownloadMgrProxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpTransport.h"
#include "platform/MessageLoop.h"
#include "platform/ModuleLock.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#if defined(__SANITIZE_THREAD__)
// The test peer library is built without ThreadSanitizer: its function-local statics (shared by
// its worker threads) are guarded by code the sanitizer cannot see, which it reports as races.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
#endif

namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

constexpr int kWaitMs = 10000;  // upper bound of every wait; met only when something is broken
constexpr int kShortTimeoutMs = 300;

Platform::WString Wide(const std::string& text) {
  return Platform::WString(text.begin(), text.end());
}

// zlib with |nWindowBits| 15 + 16 writes gzip, 15 the zlib stream HTTP calls deflate.
std::string Compress(const std::string& text, int nWindowBits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, nWindowBits, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct SeenRecord {
  int nTaskId = 0;
  int nEventKind = 0;
  std::string strBody;
  int nErrorCode = 0;
  Platform::WString strUrl;
  std::thread::id threadId;
};

// Copies each record (valid only during the call) and notes the thread it arrived on.
class CRecordingCallback : public IHttpEventWndCallback {
 public:
  void OnHttpEventWndCallback(HttpEventRecord* pData) override {
    ASSERT_NE(pData, nullptr);
    SeenRecord seen;
    seen.nTaskId = pData->nTaskId;
    seen.nEventKind = pData->nEventKind;
    seen.strBody.assign(pData->pBody, pData->nBodyLength);
    seen.nErrorCode = pData->nErrorCode;
    seen.strUrl = pData->strUrl;
    seen.threadId = std::this_thread::get_id();
    m_vecRecords.push_back(std::move(seen));
  }

  bool WaitFor(std::size_t nCount) {
    return Platform::RunMessagesUntil([&] { return m_vecRecords.size() >= nCount; }, kWaitMs);
  }

  std::vector<SeenRecord> m_vecRecords;
};

// Pumps for a while to let a second (wrong) delivery show up.
void PumpBriefly() {
  Platform::RunMessagesUntil([] { return false; }, 200);
}

// What the server saw of one request.
struct SeenRequest {
  std::string strMethod;
  std::string strBody;
  httplib::Headers headers;
};

// A loopback server on an ephemeral port. /stall holds its reply until the test ends and counts
// the requests it stalled, so a time-out test cannot pass without meeting one.
class CTestServer {
 public:
  CTestServer() {
    m_server.set_keep_alive_timeout(1);
    m_server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello body", "text/plain");
    });
    m_server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("n=" + req.get_param_value("n"), "text/plain");
    });
    // The client's end of the connection the request came on.
    m_server.Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    // A status below 100 would read as a transport code.
    m_server.Get("/odd-status", [](const httplib::Request&, httplib::Response& res) {
      res.status = 42;
      res.set_content("odd", "text/plain");
    });
    m_server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    m_server.Get("/encoded", [this](const httplib::Request& req, httplib::Response& res) {
      _Note(req);
      const std::string strCoding = req.get_param_value("coding");
      std::string strBody = kEncodedText;
      if (strCoding == "gzip") strBody = Compress(kEncodedText, 15 + 16);
      if (strCoding == "deflate") strBody = Compress(kEncodedText, 15);
      if (!strCoding.empty()) res.set_header("Content-Encoding", strCoding);
      // Not a text type, so the server library leaves the body as given.
      res.set_content(strBody, "application/octet-stream");
    });
    m_server.Post("/form", [this](const httplib::Request& req, httplib::Response& res) {
      _Note(req);
      res.set_content("frameElement.callback({\"s\":\"o\"});", "text/html");
    });
    // A body that never ends: chunks until the client gives up. Bounded here too, so that a
    // client without a limit cannot take the machine's memory.
    m_server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
            const std::string strChunk(std::size_t{64} * 1024, 'e');
            if (m_nEndlessBytes >= kEndlessBound || !sink.write(strChunk.data(), strChunk.size())) {
              return false;  // drops the connection: no proper end of the body
            }
            m_nEndlessBytes += strChunk.size();
            return true;
          });
    });
    // A small gzip body that decodes to kBombBytes.
    m_server.Get("/bomb", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(Bomb(), "application/octet-stream");
    });
    // A plain body of n bytes.
    m_server.Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 's'),
                      "application/octet-stream");
    });
    // Headers at once, then a byte every 50 ms: each read is quick, the whole reply is not.
    m_server.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t nOffset, httplib::DataSink& sink) {
            {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (nOffset == 0) ++m_nTrickled;
              if (m_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_bRelease; }) ||
                  nOffset >= 200) {
                sink.done();
                return true;
              }
            }
            return sink.write("t", 1);
          });
    });
    m_server.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(m_mutex);
      ++m_nStalled;
      m_cv.notify_all();
      m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_bRelease; });
      res.set_content("late", "text/plain");
    });
    m_nPort = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
  }

  ~CTestServer() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_bRelease = true;
    }
    m_cv.notify_all();
    m_server.stop();
    m_thread.join();
  }

  std::string Url(const std::string& strPath) const {
    return "http://127.0.0.1:" + std::to_string(m_nPort) + strPath;
  }
  bool IsListening() const { return m_nPort > 0; }

  bool WaitForStalled(int nCount) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                         [&] { return m_nStalled >= nCount; });
  }
  int Stalled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nStalled;
  }
  int Trickled() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nTrickled;
  }
  std::size_t EndlessBytes() const { return m_nEndlessBytes; }

  static constexpr std::size_t kEndlessBound = std::size_t{64} << 20;
  static constexpr std::size_t kBombBytes = std::size_t{16} << 20;
  static const std::string& Bomb() {
    static const std::string s_strBomb = Compress(std::string(kBombBytes, '\0'), 15 + 16);
    return s_strBomb;
  }
  std::vector<SeenRequest> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecSeen;
  }

  static constexpr const char* kEncodedText =
      "{\"vid\":\"v1\",\"msg\":\"\xE4\xB8\xAD\xE6\x96\x87 repeated repeated repeated repeated\"}";

 private:
  void _Note(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecSeen.push_back({req.method, req.body, req.headers});
  }

  httplib::Server m_server;
  int m_nPort = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_nStalled = 0;
  int m_nTrickled = 0;
  bool m_bRelease = false;
  std::atomic<std::size_t> m_nEndlessBytes{0};
  std::vector<SeenRequest> m_vecSeen;
};

std::string HeaderOf(const SeenRequest& seen, const std::string& strName) {
  auto it = seen.headers.find(strName);
  return it == seen.headers.end() ? std::string("<absent>") : it->second;
}

int StartGet(CDownloadMgrProxy& proxy, IHttpEventWndCallback* pCallback, const std::string& url) {
  const int nTaskId = proxy.AddTask(pCallback, Wide(url), OLESTR(""), 2, 0xE0, 0);
  if (nTaskId <= 0) return nTaskId;
  proxy.AddHttpRequestFlag(nTaskId, 0x400000);
  proxy.SetHttpMethod(nTaskId, HTTP_VERB_GET);
  return proxy.StartTask(nTaskId) != 0 ? nTaskId : 0;
}

class DownloadMgrProxyTest : public ::testing::Test {
 protected:
  // Each test starts with no worker left idle by another one on this thread.
  void SetUp() override {
    CDownloadMgrProxy::EndIdleWorkers();
    ASSERT_TRUE(m_server.IsListening());
  }
  void TearDown() override { CDownloadMgrProxy::EndIdleWorkers(); }

  CTestServer m_server;
  CRecordingCallback m_callback;
};

TEST_F(DownloadMgrProxyTest, GetDeliversBodyOnceOnCreatingThread) {
  CDownloadMgrProxy proxy;
  const std::string strUrl = m_server.Url("/hello");
  const int nTaskId = StartGet(proxy, &m_callback, strUrl);
  ASSERT_GT(nTaskId, 0);

  ASSERT_TRUE(m_callback.WaitFor(1));
  PumpBriefly();
  ASSERT_THAT(m_callback.m_vecRecords, SizeIs(1));
  const SeenRecord& seen = m_callback.m_vecRecords[0];
  EXPECT_EQ(seen.nTaskId, nTaskId);
  EXPECT_EQ(seen.nEventKind, HTTP_EVENT_DONE);
  EXPECT_EQ(seen.strBody, "hello body");  // the server compresses text when offered; decoded here
  EXPECT_EQ(seen.nErrorCode, 0);
  EXPECT_EQ(seen.strUrl, Wide(strUrl));
  EXPECT_EQ(seen.threadId, std::this_thread::get_id());
}

TEST_F(DownloadMgrProxyTest, ConcurrentTasksEachReportTheirOwnId) {
  CDownloadMgrProxy proxy;
  std::map<int, std::string> mapExpected;  // task id -> its reply
  int nLastId = 0;
  for (int n = 1; n <= 3; ++n) {
    const int nTaskId = StartGet(proxy, &m_callback, m_server.Url("/echo?n=" + std::to_string(n)));
    ASSERT_GT(nTaskId, nLastId);
    nLastId = nTaskId;
    mapExpected[nTaskId] = "n=" + std::to_string(n);
  }

  ASSERT_TRUE(m_callback.WaitFor(3));
  PumpBriefly();
  std::map<int, std::string> mapSeen;
  for (const SeenRecord& seen : m_callback.m_vecRecords) mapSeen[seen.nTaskId] = seen.strBody;
  EXPECT_THAT(m_callback.m_vecRecords, SizeIs(3));
  EXPECT_EQ(mapSeen, mapExpected);
}

// The upload-info request's sequence of calls; the server must see the form as sent.
TEST_F(DownloadMgrProxyTest, FormPostReachesServerAsSent) {
  CDownloadMgrProxy proxy;
  // Several kilobytes (the server takes forms up to 8 KiB), so more than one write on the wire.
  std::string strForm = "size=1048576&md5=0123&orifname=a%26b%3D%E4%B8%AD.mp4&pad=";
  strForm.append(6000, 'x');

  const int nTaskId =
      proxy.AddTask(&m_callback, Wide(m_server.Url("/form")), OLESTR(""), 2, 0xE0, 0);
  ASSERT_GT(nTaskId, 0);
  EXPECT_EQ(proxy.AddHttpHeader(nTaskId, OLESTR("Content-Type"),
                                OLESTR("application/x-www-form-urlencoded")),
            1);
  EXPECT_EQ(proxy.AddHttpRequestFlag(nTaskId, 0x480000), 1);
  EXPECT_EQ(proxy.AddHttpHeader(nTaskId, OLESTR("Cookie"), OLESTR("skey=@k1; uin=o10001")), 1);
  EXPECT_EQ(proxy.AddHttpHeader(nTaskId, OLESTR("X-Forged"), OLESTR("a\r\nX-Injected: 1")), 0);
  EXPECT_EQ(proxy.SetHttpMethod(nTaskId, HTTP_VERB_POST), 1);
  EXPECT_EQ(proxy.AddPostData(nTaskId, strForm.data(), static_cast<std::uint32_t>(strForm.size())),
            1);
  ASSERT_NE(proxy.StartTask(nTaskId), 0);
  ASSERT_TRUE(m_callback.WaitFor(1));
  ASSERT_THAT(m_callback.m_vecRecords, SizeIs(1));
  EXPECT_EQ(m_callback.m_vecRecords[0].nEventKind, HTTP_EVENT_DONE)
      << m_callback.m_vecRecords[0].nErrorCode << " " << m_callback.m_vecRecords[0].strBody;

  ASSERT_THAT(m_server.Seen(), SizeIs(1));
  const SeenRequest seen = m_server.Seen()[0];
  EXPECT_EQ(seen.strMethod, "POST");
  EXPECT_EQ(seen.strBody, strForm);
  EXPECT_EQ(HeaderOf(seen, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(HeaderOf(seen, "Cookie"), "skey=@k1; uin=o10001");
  EXPECT_EQ(HeaderOf(seen, "Content-Length"), std::to_string(strForm.size()));
  EXPECT_EQ(HeaderOf(seen, "X-Forged"), "<absent>");
  EXPECT_EQ(HeaderOf(seen, "X-Injected"), "<absent>");
  EXPECT_EQ(m_callback.m_vecRecords[0].strBody, "frameElement.callback({\"s\":\"o\"});");
}

// Replies arrive decoded whatever the coding, also when the caller advertises its own list (as
// the manager's requests do) instead of the transport's.
TEST_F(DownloadMgrProxyTest, EncodedRepliesArriveDecoded) {
  struct Case {
    const char* pszCoding;
    const OLECHAR* pszCallerAcceptEncoding;  // null: none added
  };
  const Case kCases[] = {
      {"gzip", nullptr},
      {"gzip", OLESTR("gzip,deflate,sdch")},
      {"deflate", nullptr},
      {"deflate", OLESTR("gzip,deflate,sdch")},
      {"", OLESTR("gzip,deflate,sdch")},
  };
  CDownloadMgrProxy proxy;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("coding=") + c.pszCoding +
                 (c.pszCallerAcceptEncoding ? " with caller's header" : ""));
    CRecordingCallback callback;
    const int nTaskId =
        proxy.AddTask(&callback, Wide(m_server.Url(std::string("/encoded?coding=") + c.pszCoding)),
                      OLESTR(""), 2, 0xE0, 0);
    ASSERT_GT(nTaskId, 0);
    if (c.pszCallerAcceptEncoding != nullptr) {
      proxy.AddHttpHeader(nTaskId, OLESTR("Accept-Encoding"), c.pszCallerAcceptEncoding);
    }
    ASSERT_NE(proxy.StartTask(nTaskId), 0);
    ASSERT_TRUE(callback.WaitFor(1));
    ASSERT_THAT(callback.m_vecRecords, SizeIs(1));
    EXPECT_EQ(callback.m_vecRecords[0].nEventKind, HTTP_EVENT_DONE);
    EXPECT_EQ(callback.m_vecRecords[0].strBody, CTestServer::kEncodedText);
    if (c.pszCallerAcceptEncoding != nullptr) {
      EXPECT_EQ(HeaderOf(m_server.Seen().back(), "Accept-Encoding"), "gzip,deflate,sdch");
    }
  }
  EXPECT_THAT(m_server.Seen(), SizeIs(std::size(kCases)));
}

// Each failure reaches the requester as one FAILED record with a code and the address.
TEST_F(DownloadMgrProxyTest, FailuresArriveAsFailedRecords) {
  // A port held bound but never listening: connections are refused, and no other server (of a
  // test running beside this one) can be handed the port while the probe holds it.
  Platform::CSocket probe;
  ASSERT_TRUE(probe.Bind(Platform::kLoopbackAddress, 0));
  const int nClosedPort = probe.LocalPort();
  ASSERT_GT(nClosedPort, 0);

  struct Case {
    const char* pszName;
    std::string strUrl;
    int nExpectedCode;
    const char* pszBody;
  };
  const Case kCases[] = {
      {"http status", m_server.Url("/missing"), 404, "not here"},
      {"status below 100", m_server.Url("/odd-status"), HTTP_ERROR_BAD_REPLY, ""},
      {"refused", "http://127.0.0.1:" + std::to_string(nClosedPort) + "/x", HTTP_ERROR_CONNECT, ""},
      {"no answer in time", m_server.Url("/stall"), HTTP_ERROR_TIMEOUT, ""},
      // Each byte comes well within the time-out; the whole reply does not.
      {"reply trickling in", m_server.Url("/trickle"), HTTP_ERROR_TIMEOUT, ""},
  };
  CDownloadMgrProxy proxy;
  proxy.SetTimeouts(kShortTimeoutMs, kShortTimeoutMs);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszName);
    CRecordingCallback callback;
    const int nTaskId = StartGet(proxy, &callback, c.strUrl);
    ASSERT_GT(nTaskId, 0);
    ASSERT_TRUE(callback.WaitFor(1));
    ASSERT_THAT(callback.m_vecRecords, SizeIs(1));
    const SeenRecord& seen = callback.m_vecRecords[0];
    EXPECT_EQ(seen.nTaskId, nTaskId);
    EXPECT_EQ(seen.nEventKind, HTTP_EVENT_FAILED);
    EXPECT_EQ(seen.strUrl, Wide(c.strUrl));
    EXPECT_EQ(seen.strBody, c.pszBody);
    EXPECT_EQ(seen.nErrorCode, c.nExpectedCode);
  }
  EXPECT_EQ(m_server.Stalled(), 1);
  EXPECT_EQ(m_server.Trickled(), 1);
}

// A reply may not grow without bound, neither on the wire nor when decoded: past 1 MiB the task
// fails as a transport error, and the body is dropped.
TEST_F(DownloadMgrProxyTest, RepliesBeyondTheLimitFail) {
  struct Case {
    const char* pszName;
    std::string strUrl;
    bool bSucceeds;
  };
  const Case kCases[] = {
      {"endless body", m_server.Url("/endless"), false},
      {"gzip decoding to 16 MiB", m_server.Url("/bomb"), false},
      {"one byte over", m_server.Url("/sized?n=" + std::to_string(kMaxHttpReplyBytes + 1)), false},
      {"exactly the limit", m_server.Url("/sized?n=" + std::to_string(kMaxHttpReplyBytes)), true},
  };
  ASSERT_LT(CTestServer::Bomb().size(), std::size_t{64} * 1024);
  CDownloadMgrProxy proxy;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pszName);
    CRecordingCallback callback;
    const int nTaskId = StartGet(proxy, &callback, c.strUrl);
    ASSERT_GT(nTaskId, 0);
    ASSERT_TRUE(callback.WaitFor(1));
    ASSERT_THAT(callback.m_vecRecords, SizeIs(1));
    const SeenRecord& seen = callback.m_vecRecords[0];
    if (c.bSucceeds) {
      EXPECT_EQ(seen.nEventKind, HTTP_EVENT_DONE);
      EXPECT_EQ(seen.strBody.size(), kMaxHttpReplyBytes);
    } else {
      EXPECT_EQ(seen.nEventKind, HTTP_EVENT_FAILED);
      EXPECT_EQ(seen.nErrorCode, HTTP_ERROR_REPLY_TOO_LARGE);
      EXPECT_TRUE(seen.strBody.empty());
    }
  }
  // The client stopped reading soon after the limit.
  EXPECT_GT(m_server.EndlessBytes(), std::size_t{kMaxHttpReplyBytes});
  EXPECT_LT(m_server.EndlessBytes(), CTestServer::kEndlessBound);
}

// Fails every post of a task's end, as a full queue of the owner does, and counts them.
std::atomic<int> g_nRefusedPosts{0};
bool RefusePost(Platform::WindowHandle, UINT, WPARAM, LPARAM) {
  ++g_nRefusedPosts;
  return false;
}

class CRefusedPosts {
 public:
  CRefusedPosts() {
    g_nRefusedPosts = 0;
    Platform::SetTaskEndedPosterForTest(&RefusePost);
  }
  ~CRefusedPosts() { Platform::SetTaskEndedPosterForTest(nullptr); }
};

// The owner could not be told: each record still arrives, once.
TEST_F(DownloadMgrProxyTest, RecordsWhoseMessageWasLostStillArriveOnce) {
  CRefusedPosts refused;
  CDownloadMgrProxy proxy;
  std::map<int, std::string> mapExpected;
  for (int n = 1; n <= 3; ++n) {
    const int nTaskId = StartGet(proxy, &m_callback, m_server.Url("/echo?n=" + std::to_string(n)));
    ASSERT_GT(nTaskId, 0);
    mapExpected[nTaskId] = "n=" + std::to_string(n);
  }
  ASSERT_TRUE(m_callback.WaitFor(3));
  PumpBriefly();
  EXPECT_EQ(g_nRefusedPosts, 3);
  std::map<int, std::string> mapSeen;
  for (const SeenRecord& seen : m_callback.m_vecRecords) {
    EXPECT_EQ(seen.nEventKind, HTTP_EVENT_DONE);
    EXPECT_EQ(seen.threadId, std::this_thread::get_id());
    mapSeen[seen.nTaskId] = seen.strBody;
  }
  EXPECT_THAT(m_callback.m_vecRecords, SizeIs(3));
  EXPECT_EQ(mapSeen, mapExpected);
  EXPECT_EQ(proxy.TaskCount(), 0u);
}

// A task added and never started does not stay for the proxy's life; started ones are kept.
TEST_F(DownloadMgrProxyTest, TasksLeftUnstartedAreDropped) {
  CDownloadMgrProxy proxy;
  const int nForgotten =
      proxy.AddTask(&m_callback, Wide(m_server.Url("/hello")), OLESTR(""), 2, 0xE0, 0);
  ASSERT_GT(nForgotten, 0);
  ASSERT_GT(StartGet(proxy, &m_callback, m_server.Url("/stall")), 0);
  EXPECT_EQ(proxy.TaskCount(), 2u);
  ASSERT_TRUE(m_server.WaitForStalled(1));
  Platform::RunMessagesUntil([&] { return proxy.TaskCount() < 2; },
                             CDownloadMgrProxy::kUnstartedTaskLifetimeMs * 3);
  EXPECT_EQ(proxy.TaskCount(), 1u);
  EXPECT_EQ(proxy.StartTask(nForgotten), 0);
  EXPECT_EQ(proxy.AddHttpHeader(nForgotten, OLESTR("Cookie"), OLESTR("x")), 0);
  EXPECT_THAT(m_callback.m_vecRecords, SizeIs(0));
}

TEST_F(DownloadMgrProxyTest, UnusableTasksAreRefused) {
  CDownloadMgrProxy proxy;
  for (const OLECHAR* pszUrl :
       {OLESTR(""), OLESTR("not an address"), OLESTR("ftp://127.0.0.1/file"), OLESTR("file:///x"),
        OLESTR("http://"), OLESTR("http://127.0.0.1/a\r\nHost: elsewhere")}) {
    SCOPED_TRACE(
        std::string(Platform::WStringView(pszUrl).begin(), Platform::WStringView(pszUrl).end()));
    EXPECT_LE(proxy.AddTask(&m_callback, pszUrl, OLESTR(""), 2, 0xE0, 0), 0);
  }
  EXPECT_LE(proxy.AddTask(nullptr, Wide(m_server.Url("/hello")), OLESTR(""), 2, 0xE0, 0), 0);

  EXPECT_EQ(proxy.StartTask(12345), 0);
  EXPECT_EQ(proxy.AddHttpHeader(12345, OLESTR("Cookie"), OLESTR("x")), 0);
  const int nTaskId =
      proxy.AddTask(&m_callback, Wide(m_server.Url("/hello")), OLESTR(""), 2, 0xE0, 0);
  ASSERT_GT(nTaskId, 0);
  EXPECT_EQ(proxy.SetHttpMethod(nTaskId, static_cast<E_HTTP_VERB>(7)), 0);
  EXPECT_EQ(proxy.AddPostData(nTaskId, nullptr, 4), 0);
  ASSERT_NE(proxy.StartTask(nTaskId), 0);
  // A started task can be neither changed nor started again.
  EXPECT_EQ(proxy.StartTask(nTaskId), 0);
  EXPECT_EQ(proxy.AddHttpHeader(nTaskId, OLESTR("Cookie"), OLESTR("x")), 0);
  EXPECT_EQ(proxy.SetHttpMethod(nTaskId, HTTP_VERB_POST), 0);

  ASSERT_TRUE(m_callback.WaitFor(1));
  PumpBriefly();
  EXPECT_THAT(m_callback.m_vecRecords, SizeIs(1));
}

// A proxy that ends idle leaves its worker, and the connection it keeps, to the next proxy on
// its thread, which hears only its own replies.
TEST_F(DownloadMgrProxyTest, AnIdleProxysWorkerServesTheNextProxy) {
  if (!Platform::CanJoinAtThreadExit()) {
    GTEST_SKIP() << "no worker is kept idle where a thread's end may not join one";
  }
  std::string strFirstPort;
  {
    CDownloadMgrProxy proxy;
    CRecordingCallback first;
    ASSERT_GT(StartGet(proxy, &first, m_server.Url("/port")), 0);
    ASSERT_TRUE(first.WaitFor(1));
    strFirstPort = first.m_vecRecords[0].strBody;
  }
  CDownloadMgrProxy proxy;
  const int nTaskId = StartGet(proxy, &m_callback, m_server.Url("/port"));
  EXPECT_EQ(nTaskId, 1);  // a proxy's ids are its own
  ASSERT_TRUE(m_callback.WaitFor(1));
  PumpBriefly();
  ASSERT_THAT(m_callback.m_vecRecords, SizeIs(1));
  EXPECT_EQ(m_callback.m_vecRecords[0].nTaskId, nTaskId);
  // The first connection is still open, so no other one can have its port.
  EXPECT_EQ(m_callback.m_vecRecords[0].strBody, strFirstPort);
}

// Kept idle, a worker still keeps the module loaded: it ends on its own soon after.
TEST_F(DownloadMgrProxyTest, AnIdleWorkerEndsSoonAfterItsProxy) {
  const LONG nLocksBefore = ModuleLockCount();
  {
    CDownloadMgrProxy proxy;
    ASSERT_GT(StartGet(proxy, &m_callback, m_server.Url("/hello")), 0);
    ASSERT_TRUE(m_callback.WaitFor(1));
    EXPECT_GT(ModuleLockCount(), nLocksBefore);
  }
  EXPECT_TRUE(
      Platform::RunMessagesUntil([&] { return ModuleLockCount() == nLocksBefore; }, kWaitMs));
}

// A requester destroys its proxy while a reply is on its way: it must hear nothing afterwards,
// whether the reply is still on the network or already queued for the owner thread.
TEST_F(DownloadMgrProxyTest, DestroyedProxyDeliversNothing) {
  {
    auto spProxy = std::make_unique<CDownloadMgrProxy>();
    ASSERT_GT(StartGet(*spProxy, &m_callback, m_server.Url("/stall")), 0);
    ASSERT_TRUE(m_server.WaitForStalled(1));
    spProxy.reset();
  }
  {
    auto spProxy = std::make_unique<CDownloadMgrProxy>();
    ASSERT_GT(StartGet(*spProxy, &m_callback, m_server.Url("/hello")), 0);
    // Let the reply arrive without pumping this thread's messages.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    spProxy.reset();
  }
  PumpBriefly();
  EXPECT_THAT(m_callback.m_vecRecords, SizeIs(0));
}

// Handlers may start the next request from inside the callback, or drop the proxy there.
TEST_F(DownloadMgrProxyTest, CallbackMayStartTasksOrDestroyProxy) {
  class CChaining : public IHttpEventWndCallback {
   public:
    CChaining(CTestServer& server) : m_server(server) {}
    void OnHttpEventWndCallback(HttpEventRecord* pData) override {
      m_vecBodies.emplace_back(pData->pBody, pData->nBodyLength);
      if (m_vecBodies.size() == 1) {
        EXPECT_GT(StartGet(*m_spProxy, this, m_server.Url("/echo?n=2")), 0);
        EXPECT_GT(StartGet(*m_spProxy, this, m_server.Url("/stall")), 0);
      } else {
        m_spProxy.reset();  // the stalled task is still running
      }
    }
    CTestServer& m_server;
    std::unique_ptr<CDownloadMgrProxy> m_spProxy = std::make_unique<CDownloadMgrProxy>();
    std::vector<std::string> m_vecBodies;
  };

  CChaining chaining(m_server);
  ASSERT_GT(StartGet(*chaining.m_spProxy, &chaining, m_server.Url("/echo?n=1")), 0);
  ASSERT_TRUE(Platform::RunMessagesUntil([&] { return !chaining.m_spProxy; }, kWaitMs));
  PumpBriefly();
  EXPECT_THAT(chaining.m_vecBodies, ElementsAre("n=1", "n=2"));
}

TEST_F(DownloadMgrProxyTest, ProxiesOnTwoOwnerThreadsAnswerTheirOwn) {
  struct Outcome {
    std::thread::id ownerId;
    std::vector<SeenRecord> vecRecords;
  };
  Outcome outcomes[2];
  auto run = [&](int nIndex) {
    outcomes[nIndex].ownerId = std::this_thread::get_id();
    CDownloadMgrProxy proxy;
    CRecordingCallback callback;
    if (StartGet(proxy, &callback, m_server.Url("/echo?n=" + std::to_string(nIndex))) > 0) {
      callback.WaitFor(1);
      PumpBriefly();
    }
    outcomes[nIndex].vecRecords = callback.m_vecRecords;
  };
  std::thread first(run, 0);
  std::thread second(run, 1);
  first.join();
  second.join();

  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    ASSERT_THAT(outcomes[n].vecRecords, SizeIs(1));
    EXPECT_EQ(outcomes[n].vecRecords[0].strBody, "n=" + std::to_string(n));
    EXPECT_EQ(outcomes[n].vecRecords[0].threadId, outcomes[n].ownerId);
  }
  EXPECT_NE(outcomes[0].ownerId, outcomes[1].ownerId);
}

}  // namespace

#endif  // !defined(_WIN32)
