// Uploads that fail in a way that may heal come back by themselves (--retries, on by default):
// a transfer whose connections the service keeps dropping completes without a second digest;
// with --retries 0, and for a refusal, the run fails.
#include <gtest/gtest.h>
#include <json/json.h>

#include "tools/tests/ToolTestSupport.h"
#include "upload/IUploadModel.h"

namespace {

using namespace ToolTest;

class ToolRetryTest : public CToolFolderTest {
 protected:
  ToolRetryTest() : CToolFolderTest(OLESTR("tarvex-retry-")) {}
};

// More closed block connections than the transfer's own attempts at a block (10).
constexpr int kDroppedConnections = 12;

TEST_F(ToolRetryTest, ADroppedTransferGoesOnByItselfWithoutDigestingAgain) {
  CTestService service([](auto& options) {
    options.faults.close.nTimes = kDroppedConnections;
    options.faults.close.nAfterBlocks = 1;
  });
  ASSERT_TRUE(service.IsStarted());
  const SRun run =
      RunTool({"--config", service.ConfigPath(), "--json", MakeFile("heal.bin", 3072, 17)});
  EXPECT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strOut << run.strErr;
  EXPECT_EQ(service.Service().GetFaultCounts().nClosedConnections, kDroppedConnections);
  int nMd5Begins = 0;
  int nRetryPhases = 0;
  for (const Json::Value& line : ParseJsonLines(run.strOut)) {
    if (line["kind"] == "event" && line["event"].asInt() == EVENT_UPLOAD_MD5_BEGIN) ++nMd5Begins;
    if (line["kind"] == "phase" && line.isMember("retry_attempt")) {
      ++nRetryPhases;
      EXPECT_EQ(line["retry_attempt"].asInt(), 1);
      EXPECT_EQ(line["retry_error"].asString(), "1.100007");
      EXPECT_GE(line["retry_in_seconds"].asInt(), 1);
    }
  }
  EXPECT_EQ(nMd5Begins, 1);
  EXPECT_EQ(nRetryPhases, 1);
}

TEST_F(ToolRetryTest, NoRetriesOrARefusalFailTheRun) {
  const struct {
    const char* pszName;
    bool bRefuse;  // else connections dropped
    std::vector<std::string> extra;
  } kCases[] = {
      {"dropped, --retries 0", false, {"--retries", "0"}},
      {"refused upload info", true, {}},
  };
  std::uint32_t seed = 30;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    CTestService service([&](auto& options) {
      if (c.bRefuse) {
        options.faults.refuse.nTimes = 1;
      } else {
        options.faults.close.nTimes = kDroppedConnections;
      }
    });
    ASSERT_TRUE(service.IsStarted());
    std::vector<std::string> args = {"--config", service.ConfigPath()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ++seed;
    args.push_back(MakeFile("once" + std::to_string(seed) + ".bin", 2048, seed));
    const SRun run = RunTool(args);
    EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed) << run.strOut << run.strErr;
    // A second try would have gone through: the fault fires only so often.
    if (c.bRefuse) {
      EXPECT_EQ(service.Service().GetFaultCounts().nRefusedUploadInfos, 1);
    } else {
      EXPECT_LT(service.Service().GetFaultCounts().nClosedConnections, kDroppedConnections);
    }
  }
}

}  // namespace
