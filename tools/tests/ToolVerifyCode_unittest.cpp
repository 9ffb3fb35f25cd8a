// A verification code the service demands and nobody gives: the run fails, the list keeps the
// upload as failed, and --retry-failed with the code uploads it.
#include <gtest/gtest.h>

#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;

// Runs the tool four times against one CTestService, where each run builds on the upload list that
// the run before it left behind: fail, list, retry, list again.
class ToolVerifyCodeTest : public CToolFolderTest {
 protected:
  ToolVerifyCodeTest() : CToolFolderTest(OLESTR("tarvex-code-")) {}
};

TEST_F(ToolVerifyCodeTest, AnUnansweredCodeIsAFailureThatRetryFailedTakesUp) {
  CTestService service([](auto& options) {
    options.bDemandVerifyCode = true;
    options.strVerifyCode = "4711";
  });
  ASSERT_TRUE(service.IsStarted());
  const std::string strFile = MakeFile("coded.bin", 3000, 91);
  // The prompt callback returns an empty optional, which is how a prompt that nobody answers looks
  // to the tool.
  const SRun first = RunTool({"--config", service.ConfigPath(), strFile},
                             [](const std::string&) -> std::optional<std::string> { return {}; });
  ASSERT_EQ(first.nStatus, TarvexTool::kExitFailed) << first.strOut << first.strErr;
  EXPECT_NE(first.strErr.find("verification code"), std::string::npos) << first.strErr;

  const SRun list = RunTool({"--config", service.ConfigPath(), "--list"});
  EXPECT_EQ(list.nStatus, TarvexTool::kExitComplete) << list.strErr;
  EXPECT_NE(list.strOut.find("coded.bin: failed"), std::string::npos) << list.strOut;

  // No file is named here, so the upload can only come from the list kept for this configuration.
  const SRun retry =
      RunTool({"--config", service.ConfigPath(), "--retry-failed", "--code", "4711"});
  EXPECT_EQ(retry.nStatus, TarvexTool::kExitComplete) << retry.strOut << retry.strErr;
  EXPECT_EQ(retry.strOut.find("Nothing to retry"), std::string::npos) << retry.strOut;
  const SRun after = RunTool({"--config", service.ConfigPath(), "--list"});
  // Searches for the bare word, so an entry of any name still marked failed would be caught.
  EXPECT_EQ(after.strOut.find("failed"), std::string::npos) << after.strOut;
}

}  // namespace
