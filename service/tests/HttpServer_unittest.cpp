// The service's HTTP server under clients that hold connections without finishing requests.
#include "service/HttpServer.h"

#include <gtest/gtest.h>

#include <atomic>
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
