// tarvex-upload serve end to end: the tool signs in, serves the page's interface on loopback and
// reaches the manager on its own thread; Ctrl-C ends it with the list saved.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "platform/Signal.h"
#include "platform/Thread.h"
#include "service/tests/ServiceTestClient.h"
#include "tools/tests/ServeSession.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;

class ToolServeTest : public CToolFolderTest {
 protected:
  ToolServeTest() : CToolFolderTest(OLESTR("tarvex-serve-")) {}
};

TEST_F(ToolServeTest, ServesTheQueueAndItsCallsByItemIdUntilInterrupted) {
  // serve runs until Ctrl-C: without one to send, it could not be ended.
  if (!CanInterrupt()) GTEST_SKIP() << "this process has no console to send Ctrl-C to";
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strFile = PathIn(m_folder, "clip.bin");
  ASSERT_TRUE(WriteFile(strFile, MakeContent(3 * kBlock + 5, 7)));

  CSharedOut outBuffer;
  std::ostream out(&outBuffer);
  std::ostringstream err;
  std::atomic<int> nStatus{-1};
  std::thread tool([&] {
    TarvexTool::SToolStreams streams;
    streams.pOut = &out;
    streams.pErr = &err;
    nStatus.store(
        TarvexTool::RunTarvexUpload({"--config", service.ConfigPath(), "serve"}, streams));
  });
  // The address comes first, on a line of its own.
  std::string strUrl;
  const std::int64_t llEnd = Platform::MonotonicMicros() + 20'000'000;
  while (nStatus.load() == -1 && Platform::MonotonicMicros() < llEnd) {
    const std::string strOut = outBuffer.Text();
    if (const std::size_t nEnd = strOut.find('\n'); nEnd != std::string::npos) {
      strUrl = strOut.substr(0, nEnd);
      break;
    }
    Platform::SleepMs(10);
  }
  bool bRaised = false;
  auto stop = [&] {
    // Only while serve runs: its watch takes the interrupt, nothing else would.
    if (!bRaised && nStatus.load() == -1) bRaised = Platform::RaiseInterrupt();
    if (tool.joinable()) tool.join();
  };
  // Ends serve on every way out of the test, a failed assertion too.
  struct SStopGuard {
    std::function<void()> stop;
    ~SStopGuard() { stop(); }
  } guard{stop};
  const std::string kPrefix = "http://127.0.0.1:";
  if (strUrl.rfind(kPrefix, 0) != 0) {
    stop();
    FAIL() << "no address: " << outBuffer.Text() << err.str();
  }
  const std::size_t nSlash = strUrl.find('/', kPrefix.size());
  const std::string strHost = strUrl.substr(7, nSlash - 7);
  const auto nPort = static_cast<std::uint16_t>(std::stoi(strHost.substr(10)));
  const std::string strToken = strUrl.substr(strUrl.find("?t=") + 3);
  EXPECT_EQ(strToken.size(), 32u);
  const std::string strHead = "Host: " + strHost + "\r\nX-Tvx-Token: " + strToken + "\r\n";

  auto exchange = [&](const std::string& strRequest) {
    TarvexService::Testing::CTestConnection connection;
    EXPECT_TRUE(connection.Connect(nPort));
    return connection.Exchange(strRequest);
  };
  auto call = [&](const Json::Value& body) {
    const std::string strBody = Json::FastWriter().write(body);
    return exchange("POST /api/call HTTP/1.1\r\n" + strHead + "Origin: http://" + strHost +
                    "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(strBody.size()) + "\r\n\r\n" + strBody);
  };

  // A page listening meanwhile hears the manager's events about the new item.
  Platform::CSocket events;
  ASSERT_TRUE(events.Connect(Platform::kLoopbackAddress, nPort, 5000));
  events.SetRecvTimeout(10000);
  const std::string strListen = "GET /api/events HTTP/1.1\r\n" + strHead + "\r\n";
  ASSERT_TRUE(events.SendAll(strListen.data(), strListen.size()));
  std::string strHeard;
  // Progress samples keep the stream busy: the wait is bounded by a deadline of its own.
  auto hear = [&](const std::string& strWanted) {
    char buffer[4096];
    const std::int64_t llUntil = Platform::MonotonicMicros() + 10'000'000;
    while (strHeard.find(strWanted) == std::string::npos) {
      if (Platform::MonotonicMicros() > llUntil) return false;
      const int nRead = events.Recv(buffer, sizeof buffer);
      if (nRead <= 0) return false;
      strHeard.append(buffer, static_cast<std::size_t>(nRead));
    }
    return true;
  };
  ASSERT_TRUE(hear("event: snapshot\ndata: {\"queue\":[]}\n\n")) << strHeard;

  Json::Value add;
  add["method"] = "AddUploadFile";
  add["args"].append(strFile);
  const auto added = call(add);
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200) << added->body;

  const auto state = exchange("GET /api/state HTTP/1.1\r\n" + strHead + "\r\n");
  ASSERT_TRUE(state);
  ASSERT_EQ(state->status, 200) << state->body;
  const Json::Value json = TarvexService::Testing::ParseJson(state->body);
  ASSERT_EQ(json["queue"].size(), 1u) << state->body;
  const Json::Value& item = json["queue"][0];
  EXPECT_EQ(item["name"], "clip.bin");
  EXPECT_EQ(item["path"], strFile);
  EXPECT_FALSE(item["statusText"].asString().empty());
  const std::string strId = item["id"].asString();
  ASSERT_FALSE(strId.empty());
  ASSERT_TRUE(hear("event: OnUploadFileStart\ndata: ")) << strHeard;
  const std::size_t nStart = strHeard.find("event: OnUploadFileStart\ndata: ");
  ASSERT_TRUE(hear("\n\n")) << strHeard;
  const std::string strStart = strHeard.substr(nStart, strHeard.find("\n\n", nStart) - nStart);
  EXPECT_NE(strStart.find("\"id\":\"" + strId + "\""), std::string::npos) << strStart;

  // The item is named by its id; an id that names none is refused, not guessed at.
  Json::Value remove;
  remove["method"] = "RemoveUploadFile";
  remove["args"].append("no-such-item");
  const auto refused = call(remove);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_NE(refused->body.find("no item"), std::string::npos) << refused->body;
  remove["args"][0] = strId;
  const auto removed = call(remove);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 200) << removed->body;
  const auto after = exchange("GET /api/state HTTP/1.1\r\n" + strHead + "\r\n");
  ASSERT_TRUE(after);
  EXPECT_EQ(TarvexService::Testing::ParseJson(after->body)["queue"].size(), 0u) << after->body;

  stop();
  ASSERT_TRUE(bRaised);
  EXPECT_EQ(nStatus.load(), TarvexTool::kExitInterrupted) << err.str();
  TarvexService::Testing::CTestConnection late;
  EXPECT_FALSE(late.Connect(nPort)) << "still served after the end";
}

}  // namespace
