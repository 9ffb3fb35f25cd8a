// The service's HTTP server under clients that hold connections without finishing requests.
#include "service/HttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "service/tests/ServiceTestClient.h"

namespace TarvexService {
namespace {

using Testing::CTestConnection;

class HttpServerTest : public ::testing::Test {
 protected:
  void Start(int maxConnections, int requestTimeoutMs) {
    CHttpServer::Options options;
    options.maxConnections = maxConnections;
    options.requestTimeoutMs = requestTimeoutMs;
    options.idleTimeoutMs = Testing::kWaitMs;
    ASSERT_TRUE(m_server.Start(
        0,
        [this](const CHttpRequest& request, int, CHttpReply& reply, SendPlan&) {
          if (request.path == "/hold") {
            m_entered.Set();
            m_release.Wait(Platform::kInfinite);
          }
          reply.body = "served " + request.path;
        },
        [](int status, CHttpReply& reply) { reply.body = "refused " + std::to_string(status); },
        options));
  }

  static std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  // Whether |connection| still gets its requests answered.
  static bool Served(CTestConnection& connection, const std::string& path = "/") {
    const auto reply = connection.Exchange(Get(path));
    return reply && reply->status == 200 && reply->body == "served " + path;
  }

  void Connect(CTestConnection& connection) { ASSERT_TRUE(connection.Connect(m_server.Port())); }

  Platform::CEvent m_entered{true};
  Platform::CEvent m_release{true};
  CHttpServer m_server;
};

TEST_F(HttpServerTest, ARequestTrickledInIsCutAtItsWholeDeadline) {
  // Each byte comes well inside the time-out of one receive; only a deadline for the whole
  // request ends it.
  constexpr int kDeadlineMs = 300;
  Start(8, kDeadlineMs);
  const struct {
    const char* name;
    std::string sent;     // at once
    std::string trickle;  // a byte every 20 ms
  } kCases[] = {
      {"head", "GET / HTTP/1.1\r\n", "X-Slow: " + std::string(400, 'a')},
      {"body", "POST / HTTP/1.1\r\nContent-Length: 400\r\n\r\n", std::string(400, 'b')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CTestConnection connection;
    Connect(connection);
    ASSERT_TRUE(connection.Send(c.sent));
    const std::int64_t llStart = Platform::MonotonicMicros();
    bool bAnswered = false;
    for (std::size_t i = 0; i < c.trickle.size() && !bAnswered; ++i) {
      connection.Send(c.trickle.substr(i, 1));  // may fail once the server has closed
      Platform::SleepMs(20);
      bAnswered = connection.HasInput();
    }
    const std::int64_t llElapsedMs = (Platform::MonotonicMicros() - llStart) / 1000;
    ASSERT_TRUE(bAnswered) << "still open after " << llElapsedMs << " ms";
    EXPECT_GE(llElapsedMs, kDeadlineMs - 50);
    const auto reply = connection.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408);
    EXPECT_EQ(reply->body, "refused 408");
    EXPECT_TRUE(connection.PeerClosed());
  }
  // A prompt request on a connection that idled before it is not held to the deadline.
  CTestConnection connection;
  Connect(connection);
  Platform::SleepMs(2 * kDeadlineMs);
  EXPECT_TRUE(Served(connection));
}

TEST_F(HttpServerTest, AFullTableEvictsTheLongestIdleConnectionForANewcomer) {
  Start(3, Testing::kWaitMs);
  CTestConnection a, b, c;
  Connect(a);  // never says anything
  Connect(b);
  ASSERT_TRUE(Served(b));
  Connect(c);
  ASSERT_TRUE(Served(c));

  CTestConnection d;
  Connect(d);
  EXPECT_TRUE(Served(d));
  EXPECT_TRUE(a.PeerClosed());

  // Now b idles longest.
  ASSERT_TRUE(Served(c));
  CTestConnection e;
  Connect(e);
  EXPECT_TRUE(Served(e));
  EXPECT_TRUE(b.PeerClosed());
  EXPECT_TRUE(Served(c));
  EXPECT_TRUE(Served(d));
}

TEST_F(HttpServerTest, AConnectionAtWorkOnARequestIsNotEvicted) {
  Start(2, Testing::kWaitMs);
  CTestConnection busy, idle;
  Connect(busy);
  ASSERT_TRUE(busy.Send(Get("/hold")));
  ASSERT_TRUE(m_entered.Wait(Testing::kWaitMs));
  Connect(idle);  // never says anything

  // The busy one idles longest by its last bytes, but it is still being answered.
  CTestConnection newcomer;
  Connect(newcomer);
  EXPECT_TRUE(Served(newcomer));
  EXPECT_TRUE(idle.PeerClosed());
  m_release.Set();
  const auto reply = busy.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "served /hold");
}

// What the taken bodies of a test went through, read by the test's thread.
struct STakenBodies {
  std::atomic<std::int64_t> llBytes{0};
  std::atomic<int> nEnded{0};
  std::atomic<int> nEndedWhole{0};
  std::atomic<int> nDropped{0};  // destroyed without End
  Platform::CEvent gone{true};   // a body was destroyed
};

class CCountingBody final : public IRequestBody {
 public:
  CCountingBody(STakenBodies& bodies, std::int64_t llRefuseAfter)
      : m_bodies(bodies), m_llRefuseAfter(llRefuseAfter) {}
  ~CCountingBody() override {
    if (!m_bEnded) ++m_bodies.nDropped;
    m_bodies.gone.Set();
  }
  bool Take(std::string_view bytes) override {
    for (char c : bytes) {
      // The bytes come in order: byte n of the body is n % 251.
      if (static_cast<unsigned char>(c) != m_llTaken % 251) m_bInOrder = false;
      ++m_llTaken;
    }
    m_bodies.llBytes += static_cast<std::int64_t>(bytes.size());
    return m_llRefuseAfter < 0 || m_llTaken <= m_llRefuseAfter;
  }
  void End(bool bWhole, CHttpReply& reply) override {
    m_bEnded = true;
    ++m_bodies.nEnded;
    if (bWhole) ++m_bodies.nEndedWhole;
    reply.status = bWhole ? 200 : 507;
    reply.body = "took " + std::to_string(m_llTaken) + (m_bInOrder ? " in order" : " mixed");
  }

 private:
  STakenBodies& m_bodies;
  std::int64_t m_llRefuseAfter;
  std::int64_t m_llTaken = 0;
  bool m_bInOrder = true;
  bool m_bEnded = false;
};

std::string OrderedBytes(std::size_t nBytes) {
  std::string strBytes(nBytes, '\0');
  for (std::size_t i = 0; i < nBytes; ++i) strBytes[i] = static_cast<char>(i % 251);
  return strBytes;
}

class HttpServerBodyTest : public ::testing::Test {
 protected:
  // Bodies of PUT /take go to a taker that refuses a piece once |llRefuseAfter| bytes came
  // (-1: never); everything else is read whole within 1 KiB.
  void Start(std::int64_t llRefuseAfter = -1) {
    CHttpServer::Options options;
    options.idleTimeoutMs = Testing::kWaitMs;
    options.limits.maxBodyBytes = 1024;
    options.bodyStallTimeoutMs = 300;
    options.bodyTaker = [this, llRefuseAfter](const CHttpRequest& head) {
      return head.path == "/take" ? std::make_unique<CCountingBody>(m_bodies, llRefuseAfter)
                                  : nullptr;
    };
    ASSERT_TRUE(m_server.Start(
        0,
        [](const CHttpRequest& request, int, CHttpReply& reply, SendPlan&) {
          reply.body = "served " + request.path + " " + std::to_string(request.body.size());
        },
        [](int status, CHttpReply& reply) { reply.body = "refused " + std::to_string(status); },
        options));
  }
  static std::string Head(const std::string& strPath, std::size_t nBytes) {
    return "PUT " + strPath +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(nBytes) + "\r\n\r\n";
  }

  STakenBodies m_bodies;
  CHttpServer m_server;
};

TEST_F(HttpServerBodyTest, ATakenBodyOfAnyLengthComesInOrderAndTheConnectionGoesOn) {
  Start();
  const std::size_t kBytes = std::size_t{3} << 20;  // far above the 1 KiB read whole
  const std::string strBody = OrderedBytes(kBytes);
  CTestConnection connection;
  ASSERT_TRUE(connection.Connect(m_server.Port()));
  // The head with the first bytes, the middle alone, the end with the next request behind it.
  ASSERT_TRUE(connection.Send(Head("/take", kBytes) + strBody.substr(0, 1000)));
  ASSERT_TRUE(connection.Send(strBody.substr(1000, kBytes - 2000)));
  ASSERT_TRUE(connection.Send(strBody.substr(kBytes - 1000) +
                              "GET /after HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const auto taken = connection.ReadReply();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 200);
  EXPECT_EQ(taken->body, "took " + std::to_string(kBytes) + " in order");
  const auto after = connection.ReadReply();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "served /after 0");
  EXPECT_EQ(m_bodies.nEndedWhole.load(), 1);

  // A body nobody takes is still held to the limit of bodies read whole.
  const auto tooLong = connection.Exchange(Head("/other", 2000) + std::string(2000, 'x'));
  ASSERT_TRUE(tooLong);
  EXPECT_EQ(tooLong->status, 413);
  EXPECT_EQ(m_bodies.llBytes.load(), static_cast<std::int64_t>(kBytes));
}

TEST_F(HttpServerBodyTest, ABodyThatStallsOrEndsEarlyIsDroppedWithoutAnEnd) {
  Start();
  {
    CTestConnection stalled;
    ASSERT_TRUE(stalled.Connect(m_server.Port()));
    ASSERT_TRUE(stalled.Send(Head("/take", 5000) + OrderedBytes(100)));
    // Nothing more comes: the stall time-out, not the whole-request deadline, ends it.
    const auto reply = stalled.ReadReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408);
    EXPECT_TRUE(stalled.PeerClosed());
  }
  ASSERT_TRUE(m_bodies.gone.Wait(Testing::kWaitMs));
  m_bodies.gone.Reset();
  {
    CTestConnection cut;
    ASSERT_TRUE(cut.Connect(m_server.Port()));
    ASSERT_TRUE(cut.Send(Head("/take", 5000) + OrderedBytes(100)));
  }  // closed with 4900 bytes unsent
  ASSERT_TRUE(m_bodies.gone.Wait(Testing::kWaitMs));
  EXPECT_EQ(m_bodies.nDropped.load(), 2);
  EXPECT_EQ(m_bodies.nEnded.load(), 0);
}

TEST_F(HttpServerBodyTest, ARefusedPieceEndsTheBodyAndClosesTheConnectionUnread) {
  // Refused with the last byte sent, so that none is left unread to turn the close into a reset.
  Start(3999);
  CTestConnection connection;
  ASSERT_TRUE(connection.Connect(m_server.Port()));
  ASSERT_TRUE(connection.Send(Head("/take", 1 << 20) + OrderedBytes(4000)));
  const auto reply = connection.ReadReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 507);
  EXPECT_EQ(reply->body, "took 4000 in order");
  EXPECT_NE(reply->head.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(connection.PeerClosed());
  EXPECT_EQ(m_bodies.nEnded.load(), 1);
  EXPECT_EQ(m_bodies.nEndedWhole.load(), 0);
}

TEST(HttpServerHeadCheckTest, ARefusedHeadIsAnsweredBeforeItsBodyAndClosesTheConnection) {
  std::atomic<int> nHandled{0};
  CHttpServer::Options options;
  options.idleTimeoutMs = Testing::kWaitMs;
  options.headCheck = [](const CHttpRequest& head, CHttpReply& reply) {
    if (!head.body.empty()) return true;  // a head never carries its body: fails below
    if (head.path != "/refused") return true;
    reply.status = 403;
    reply.body = "refused head";
    return false;
  };
  CHttpServer server;
  ASSERT_TRUE(server.Start(
      0,
      [&nHandled](const CHttpRequest& request, int, CHttpReply& reply, SendPlan&) {
        ++nHandled;
        reply.body = "served " + request.path + " " + request.body;
      },
      [](int, CHttpReply&) {}, options));
  const std::string kBody(1000, 'x');
  const struct {
    const char* path;
    bool bRefused;
  } kCases[] = {{"/refused", true}, {"/allowed", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    CTestConnection connection;
    ASSERT_TRUE(connection.Connect(server.Port()));
    // Only the head: a refusal must come without waiting for the body.
    ASSERT_TRUE(connection.Send(std::string("PUT ") + c.path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n"));
    if (c.bRefused) {
      const auto reply = connection.ReadReply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 403);
      EXPECT_EQ(reply->body, "refused head");
      EXPECT_NE(reply->head.find("Connection: close"), std::string::npos);
      EXPECT_TRUE(connection.PeerClosed());
    } else {
      ASSERT_TRUE(connection.Send(kBody));
      const auto reply = connection.ReadReply();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->body, std::string("served /allowed ") + kBody);
    }
  }
  // A request that arrives whole in one piece is checked too.
  CTestConnection whole;
  ASSERT_TRUE(whole.Connect(server.Port()));
  const auto reply =
      whole.Exchange("POST /refused HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\nab");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(nHandled.load(), 1);
}

}  // namespace
}  // namespace TarvexService
