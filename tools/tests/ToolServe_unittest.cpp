// tarvex-upload serve end to end: the tool signs in, serves the page's interface on loopback and
// reaches the manager on its own thread; Ctrl-C ends it with the list saved.
#include <gtest/gtest.h>
#include <json/json.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "service/tests/ServiceTestClient.h"
#include "tools/tests/ServeSession.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;

class ToolServeTest : public CToolFolderTest {
 protected:
  ToolServeTest() : CToolFolderTest(OLESTR("tarvex-serve-")) {}
  void SetUp() override {
    // serve runs until Ctrl-C: without one to send, it could not be ended.
    if (!CanInterrupt()) GTEST_SKIP() << "this process has no console to send Ctrl-C to";
  }
};

TEST_F(ToolServeTest, ServesTheQueueAndItsCallsByItemIdUntilInterrupted) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strFile = PathIn(m_folder, "clip.bin");
  ASSERT_TRUE(WriteFile(strFile, MakeContent(3 * kBlock + 5, 7)));

  CServeSession run(service.ConfigPath());
  ASSERT_TRUE(run.IsServing()) << run.Why();
  EXPECT_EQ(run.Token().size(), 32u);
  const std::string strHead = run.Head();

  // A page listening meanwhile hears the manager's events about the new item.
  Platform::CSocket events;
  ASSERT_TRUE(events.Connect(Platform::kLoopbackAddress, run.Port(), 5000));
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
  // The snapshot: the empty queue, the account and the settings the run began with.
  ASSERT_TRUE(hear(
      "event: snapshot\ndata: {\"account\":\"" + std::to_string(kUin) +
      "\",\"queue\":[],\"settings\":{\"bandwidthCap\":0,\"changeable\":true,\"runningLimit\":3}}"
      "\n\n"))
      << strHeard;

  const auto added = run.Call("AddUploadFile", Args({strFile}));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200) << added->body;

  const Json::Value json = run.State();
  ASSERT_EQ(json["queue"].size(), 1u) << json;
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
  const auto refused = run.Call("RemoveUploadFile", Args({"no-such-item"}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_NE(refused->body.find("no item"), std::string::npos) << refused->body;
  const auto removed = run.Call("RemoveUploadFile", Args({strId}));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 200) << removed->body;
  EXPECT_EQ(run.State()["queue"].size(), 0u);

  // The settings change for the run, and every page hears of it.
  const auto limited = run.Call("SetRunningLimit", Args({5}));
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 200) << limited->body;
  const auto capped = run.Call("SetBandwidthCap", Args({819200}));
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->status, 200) << capped->body;
  const Json::Value settings = run.State()["settings"];
  EXPECT_EQ(settings["runningLimit"], 5) << settings;
  EXPECT_EQ(settings["bandwidthCap"], 819200) << settings;
  ASSERT_TRUE(
      hear("event: settings\ndata: {\"settings\":{\"bandwidthCap\":819200,"
           "\"changeable\":true,\"runningLimit\":5}}\n\n"))
      << strHeard;

  run.Stop();
  ASSERT_TRUE(run.WasInterrupted());
  EXPECT_EQ(run.Status(), TarvexTool::kExitInterrupted) << run.Why();
  TarvexService::Testing::CTestConnection late;
  EXPECT_FALSE(late.Connect(run.Port())) << "still served after the end";
}

TEST_F(ToolServeTest, APathTypedInIsCheckedAsAFileArgumentAndADroppedFileIsStagedAndQueued) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strEmpty = PathIn(m_folder, "empty.bin");
  ASSERT_TRUE(WriteFile(strEmpty, ""));
  CServeSession run(
      std::vector<std::string>{"--config", service.ConfigPath(), "serve", "--max-file-size", "1M"});
  ASSERT_TRUE(run.IsServing()) << run.Why();

  // The words the tool uses for its FILE arguments.
  const struct {
    const char* name;
    std::string path;
    const char* words;
  } kCases[] = {
      {"a folder", PathIn(m_folder, ""), "is a folder, not a regular file"},
      {"nothing", PathIn(m_folder, "missing.bin"), "no such file"},
      {"an empty file", strEmpty, "is empty: nothing to upload"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto reply = run.Call("AddUploadFile", Args({c.path}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 409);
    EXPECT_EQ(TarvexService::Testing::ParseJson(reply->body)["error"], c.path + ": " + c.words);
  }
  EXPECT_EQ(run.State()["queue"].size(), 0u);

  // Beyond --max-file-size: refused from the head.
  const std::string strPut = "PUT /api/files/drop%20me.bin HTTP/1.1\r\n" + run.Head() +
                             run.Origin() + "Content-Type: application/octet-stream\r\n";
  const auto tooLarge =
      run.Exchange(strPut + "Content-Length: " + std::to_string((1 << 20) + 1) + "\r\n\r\n");
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->status, 413) << tooLarge->body;

  const std::string strContent = MakeContent(kBlock + 11, 3);
  const auto dropped = run.Exchange(
      strPut + "Content-Length: " + std::to_string(strContent.size()) + "\r\n\r\n" + strContent);
  ASSERT_TRUE(dropped);
  ASSERT_EQ(dropped->status, 200) << dropped->body;
  // Kept in the account's staging folder, under its own name.
  const std::string strStaged =
      service.AppDataPath() + "staging/" + std::to_string(kUin) + "/drop me.bin";
  EXPECT_EQ(TarvexService::Testing::ParseJson(dropped->body)["path"], strStaged);
  EXPECT_EQ(ReadFile(strStaged), strContent);
  const Json::Value queue = run.State()["queue"];
  ASSERT_EQ(queue.size(), 1u) << queue;
  EXPECT_EQ(queue[0]["path"], strStaged);
  EXPECT_EQ(queue[0]["name"], "drop me.bin");

  run.Stop();
  EXPECT_EQ(run.Status(), TarvexTool::kExitInterrupted) << run.Why();
}

}  // namespace
