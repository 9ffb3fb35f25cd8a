// The desktop's opener, stood in for by a script of the test's own found first on PATH.
#include "platform/Desktop.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/tests/TestSupport.h"

namespace {

using Platform::Testing::CTempFolder;
using Platform::Testing::U;

// Each case gets a folder of its own with a fake xdg-open that writes its first argument to the
// "seen" file; its exit status, 0 or 3, decides what OpenInDesktop must return.
TEST(OpenInDesktopTest, HandsTheAddressToTheOpenerAndReportsWhetherItTookIt) {
  CTempFolder folder;
  const std::string strFolder = U(folder.Path());
  const std::string strSeen = strFolder + "/seen";
  const std::optional<std::string> oldPath = Platform::GetEnv("PATH");
  const struct {
    const char* name;
    std::string script;  // empty: no opener at all
    bool bTaken;
  } kCases[] = {
      {"opener takes it", "#!/bin/sh\nprintf '%s' \"$1\" > '" + strSeen + "'\n", true},
      {"opener refuses", "#!/bin/sh\nprintf '%s' \"$1\" > '" + strSeen + "'\nexit 3\n", false},
      {"no opener", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string strBin = strFolder + "/" + c.name;
    ASSERT_EQ(mkdir(strBin.c_str(), 0700), 0);
    if (!c.script.empty()) {
      const std::string strOpener = strBin + "/xdg-open";
      std::ofstream(strOpener) << c.script;
      ASSERT_EQ(chmod(strOpener.c_str(), 0700), 0);
    }
    // Otherwise the address seen in the case before would still be there, and "no opener" expects
    // nothing.
    std::remove(strSeen.c_str());
    // Only the case's folder is on PATH, so a real opener on the machine cannot answer.
    ASSERT_TRUE(Platform::SetEnv("PATH", strBin));
    // The '&' and '?' would be split or expanded if the address went through a shell unquoted.
    const std::string strUrl = "http://127.0.0.1:8181/?t=abc&x=1";
    const bool bTaken = Platform::OpenInDesktop(strUrl);
    // Restored before the checks, so that a failing one leaves no changed PATH behind.
    ASSERT_TRUE(Platform::SetEnv("PATH", oldPath.value_or("/usr/bin:/bin")));
    EXPECT_EQ(bTaken, c.bTaken);
    std::stringstream seen;
    seen << std::ifstream(strSeen).rdbuf();
    EXPECT_EQ(seen.str(), c.script.empty() ? "" : strUrl) << "one argument, unchanged";
  }
}

}  // namespace
#endif
