// Uploads that fail in a way that may heal come back by themselves (--retries, on by default):
// a transfer whose connections the service keeps dropping completes without a second digest;
// with --retries 0, and for a refusal, the run fails.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Environment.h"
#include "platform/Signal.h"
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
      EXPECT_EQ(line["retry_explanation"].asString(), "the upload server stopped answering");
      EXPECT_GE(line["retry_in_seconds"].asInt(), 1);
    }
  }
  EXPECT_EQ(nMd5Begins, 1);
  EXPECT_EQ(nRetryPhases, 1);
}

struct SHealing {
  int nMd5Begins = 0;
  int nRetryPhases = 0;
  std::vector<std::string> vecRetryErrors;
};

SHealing ReadHealing(const std::string& strOut) {
  SHealing healing;
  for (const Json::Value& line : ParseJsonLines(strOut)) {
    if (line["kind"] == "event" && line["event"].asInt() == EVENT_UPLOAD_MD5_BEGIN) {
      ++healing.nMd5Begins;
    }
    if (line["kind"] == "phase" && line.isMember("retry_attempt")) {
      ++healing.nRetryPhases;
      healing.vecRetryErrors.push_back(line["retry_error"].asString());
    }
  }
  return healing;
}

// The service goes away in the middle of a transfer and comes back a few seconds later over
// the same data folder: the upload waits, tries again while the service is still down, and then
// goes on at the service's offset. With the whole file in flight the first service may hold all
// of it while no reply came back: the status poll then ends the wait.
TEST_F(ToolRetryTest, AServiceRestartedMidTransferIsWaitedForWithoutDigestingAgain) {
  const struct {
    const char* pszName;
    int nWindow;
    std::uint64_t ullBlocks;
    bool bGoesOnAtOffset;
  } kCases[] = {
      {"one block at a time", 0, 16, true},
      {"the whole file in flight", 8, 8, false},
  };
  std::uint32_t seed = 40;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    CTestService service([&](auto& options) { options.nWindow = c.nWindow; });
    ASSERT_TRUE(service.IsStarted());
    std::atomic<bool> bRunEnded{false};
    std::atomic<int> nRestart{0};  // 1: restarted, -1: not started again, 0: never stopped
    std::thread restarter([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
      while (!bRunEnded && std::chrono::steady_clock::now() < deadline) {
        if (nRestart == 0 && service.Service().RecentBlockHeaders().size() >= 2) {
          nRestart = service.Restart(4000) ? 1 : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // A run that never ends is the fault under test: end it, so that its output can be read.
      if (!bRunEnded) Platform::RaiseInterrupt();
    });
    ++seed;
    const std::string strPath =
        MakeFile("restart" + std::to_string(seed) + ".bin", c.ullBlocks * kBlock, seed);
    // Slow enough that the service is stopped long before the last block.
    const SRun run =
        RunTool({"--config", service.ConfigPath(), "--json", "--bwlimit", "4M", strPath});
    bRunEnded = true;
    restarter.join();
    ASSERT_EQ(nRestart, 1);
    EXPECT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strOut << run.strErr;
    const SHealing healing = ReadHealing(run.strOut);
    EXPECT_EQ(healing.nMd5Begins, 1);
    // At least one attempt met the service still down.
    EXPECT_GE(healing.nRetryPhases, 1) << run.strOut;
    for (const std::string& strCode : healing.vecRetryErrors) {
      EXPECT_TRUE(strCode == "1.100002" || strCode == "1.100005" || strCode == "1.100006" ||
                  strCode == "1.100007" || strCode == "1.100009")
          << strCode;
    }
    std::string strVid;
    for (const Json::Value& line : ParseJsonLines(run.strOut)) {
      if (line["kind"] == "summary" && line["vid"].isString()) strVid = line["vid"].asString();
    }
    ASSERT_FALSE(strVid.empty()) << run.strOut;
    const TarvexService::SVerdict verdict = service.Service().UploadVerdict(strVid);
    EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
    if (c.bGoesOnAtOffset) {
      // The restarted service got the rest, from where the first one had stopped.
      const std::vector<TarvexService::SBlockRecord> blocks =
          service.Service().RecentBlockHeaders();
      ASSERT_FALSE(blocks.empty());
      std::string strOffsets;
      for (const auto& block : blocks) strOffsets += std::to_string(block.ullOffset / kBlock) + " ";
      EXPECT_LT(blocks.size(), c.ullBlocks) << strOffsets;
    }
  }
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

namespace {

using namespace ToolTest;

// Sets an environment variable for one scope and puts back what was there.
class CScopedEnv {
 public:
  CScopedEnv(const char* pszName, const char* pszValue) : m_pszName(pszName) {
    m_strSaved = Platform::GetEnv(pszName);
    if (pszValue != nullptr) Platform::SetEnv(pszName, pszValue);
  }
  ~CScopedEnv() {
    if (m_strSaved) {
      Platform::SetEnv(m_pszName, *m_strSaved);
    } else {
      Platform::UnsetEnv(m_pszName);
    }
  }
  CScopedEnv(const CScopedEnv&) = delete;
  CScopedEnv& operator=(const CScopedEnv&) = delete;

 private:
  const char* m_pszName;
  std::optional<std::string> m_strSaved;
};

// A refusal would be refused again: the run fails after one request of each kind, whatever the
// retries left. Each fault fires at every chance, so a second try would be seen.
TEST_F(ToolRetryTest, ARefusalIsNeverTriedAgain) {
  const struct {
    const char* pszName;
    const char* pszLoginKey;  // TARVEX_SKEY, null: the configured one
    std::function<void(TarvexService::CLocalService::SOptions&)> configure;
    const char* pszShown;  // in the run's output
  } kCases[] = {
      {"wrong login key", "not-the-key", {}, "\"code\":\"4.2001\""},
      {"refused upload info", nullptr,
       [](auto& options) { options.faults.refuse.nTimes = TarvexService::SFaults::kAlways; },
       "\"code\":\"2.2005\""},
      {"account full", nullptr, [](auto& options) { options.limits.nMaxUploads = 0; },
       "\"code\":\"2.2007\""},
      {"demanded verification code", nullptr,
       [](auto& options) {
         options.bDemandVerifyCode = true;
         options.strVerifyCode = "4711";
       },
       "(pass --code)"},
  };
  std::uint32_t seed = 60;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    CTestService service(c.configure);
    ASSERT_TRUE(service.IsStarted());
    const CScopedEnv key("TARVEX_SKEY", c.pszLoginKey);
    ++seed;
    const SRun run = RunTool({"--config", service.ConfigPath(), "--json", "--retries", "5",
                              MakeFile("refused" + std::to_string(seed) + ".bin", 2048, seed)});
    EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed) << run.strOut << run.strErr;
    EXPECT_NE(run.strOut.find(c.pszShown), std::string::npos) << run.strOut;
    EXPECT_EQ(ReadHealing(run.strOut).nRetryPhases, 0) << run.strOut;
    EXPECT_EQ(service.Service().RecentVerifyRequests().size(), 1U);
    EXPECT_LE(service.Service().RecentUploadInfoRequests().size(), 1U);
  }
}

}  // namespace
