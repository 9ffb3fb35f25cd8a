/*
 * Tests the text conversion, URL formatting, file, path and advise-count helpers, and the
 * TimeTicks clock. Helpers that work on their arguments alone run as plain tests; those that touch
 * files or host state use a fixture built on CHostTest, which supplies paths and file contents.
 * Configuration and advise counts live outside the tests, so a test sets the value it needs first,
 * or leaves the counts balanced when it ends.
 */
#include <gtest/gtest.h>

#include "host/Basalt.h"
#include "host/TimeTicks.h"
#include "host/tests/HostTestSupport.h"
#include "platform/Thread.h"

namespace {

using HostTest::CHostTest;

class BasaltTest : public CHostTest {};

TEST(BasaltTextTest, Utf8ToWSHonoursLengthNullAndInvalidBytes) {
  struct SCase {
    const char* name;
    const char* bytes;
    int length;
    Platform::WString expected;
  };
  // A negative length means zero-terminated, so -7 reads "abc" just as -1 does. A count of 3
  // carries the embedded NUL along, which is why the expected string is also built with an
  // explicit length. E6 opens a three-byte sequence; with only 96 after it, the two bytes together
  // become one U+FFFD. A null pointer gives an empty string even with a length of 5.
  const SCase cases[] = {
      {"zero-terminated", "abc", -1, OLESTR("abc")},
      {"any negative length", "abc", -7, OLESTR("abc")},
      {"counted with NUL", "a\0b", 3, Platform::WString(OLESTR("a\0b"), 3)},
      {"counted prefix", "abcdef", 2, OLESTR("ab")},
      {"two-byte", "\xC3\xA9t\xC3\xA9", -1, OLESTR("\u00E9t\u00E9")},
      {"four-byte", "\xF0\x9F\x98\x80", -1, OLESTR("\U0001F600")},
      {"truncated sequence", "a\xE6\x96", -1, OLESTR("a\uFFFD")},
      {"null", nullptr, 5, OLESTR("")},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToWS(c.bytes, c.length), c.expected);
  }
  // Starting from "old" shows that this overload replaces the output instead of appending to it.
  Platform::WString out(OLESTR("old"));
  Utf8ToWS(std::string("\xE4\xB8\x8A\xE4\xBC\xA0"), out);
  EXPECT_EQ(out, OLESTR("\u4E0A\u4F20"));
}

// Templates come from configuration; values the template does not reach are left out, values it
// lacks or of another kind refuse it.
TEST(BasaltUrlTest, FormatLiveServerUrlUsesLeadingValuesOnly) {
  struct SCase {
    const OLECHAR* tmpl;
    bool bAccepted;
    Platform::WString expected;
  };
  // Every row is formatted with -7 and 42. One %d takes -7 and drops 42; three %d ask for a value
  // that is not there, so the template is refused. "%%" prints a percent sign and uses up no
  // value.
  const SCase cases[] = {
      {OLESTR("http://h/i?g_tk=%d&ver=%d"), true, OLESTR("http://h/i?g_tk=-7&ver=42")},
      {OLESTR("http://h/i?g_tk=%d"), true, OLESTR("http://h/i?g_tk=-7")},
      {OLESTR("http://h/i?p=100%%"), true, OLESTR("http://h/i?p=100%")},
      {OLESTR(""), true, OLESTR("")},
      {OLESTR("http://h/%d/%d/%d"), false, OLESTR("")},
      {OLESTR("http://h/%s"), false, OLESTR("")},
      {OLESTR("http://h/%d/%s"), false, OLESTR("")},
      {OLESTR("http://h/%c"), false, OLESTR("")},
      {OLESTR("http://h/%n"), false, OLESTR("")},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.tmpl));
    // The old content must go even on refusal: a rejected template leaves an empty string, not a
    // stale or half-built URL.
    Platform::WString out(OLESTR("old"));
    EXPECT_EQ(FormatLiveServerUrl(out, c.tmpl, -7, 42), c.bAccepted);
    EXPECT_EQ(out, c.expected);
  }
  Platform::WString out;
  EXPECT_TRUE(FormatLiveServerUrl(out, OLESTR("http://h/v")));
  EXPECT_EQ(out, OLESTR("http://h/v"));
}

TEST(BasaltTextTest, Utf8FromWSRoundTripsAndReplacesLoneSurrogates) {
  EXPECT_EQ(Utf8FromWS(OLESTR("\u4E0A\u4F20.mp4")), "\xE4\xB8\x8A\xE4\xBC\xA0.mp4");
  EXPECT_EQ(Utf8FromWS(OLESTR("abcdef"), 3), "abc");
  EXPECT_EQ(Utf8FromWS(nullptr), "");
  // D800 is a high surrogate that needs a low one after it; 'b' is not one, so D800 alone turns
  // into U+FFFD (EF BF BD) and 'b' survives.
  const OLECHAR lone[] = {u'a', 0xD800, u'b', 0};
  // The literal is split because "\xBDb" would be read as one longer hex escape.
  EXPECT_EQ(Utf8FromWS(lone),
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(BasaltTest, FileHelpersReportWhatIsThere) {
  const Platform::WString dir = Platform::Utf8ToUtf16(Path("a/b/c/"));
  EXPECT_TRUE(CreateAllDirectory(dir.c_str()));
  EXPECT_TRUE(CreateAllDirectory(dir.c_str()));  // already there
  EXPECT_FALSE(CheckFileExist(dir.c_str()));     // a folder is not a file
  EXPECT_FALSE(CreateAllDirectory(OLESTR("")));

  const Platform::WString empty = Platform::Utf8ToUtf16(WriteFile("a/b/c/empty.bin", ""));
  const Platform::WString full = Platform::Utf8ToUtf16(WriteFile("a/b/c/full.bin", "12345"));
  const Platform::WString missing = Platform::Utf8ToUtf16(Path("a/missing.bin"));
  EXPECT_TRUE(CheckFileExist(full.c_str()));
  EXPECT_FALSE(CheckFileExist(missing.c_str()));
  // Size 0 is ambiguous: an empty file, a missing one, a folder and a null path all report it.
  // Only CheckFileExist tells the empty file from the rest.
  EXPECT_EQ(ZM_GetFileSize(full.c_str()), 5);
  EXPECT_EQ(ZM_GetFileSize(empty.c_str()), 0);
  EXPECT_EQ(ZM_GetFileSize(missing.c_str()), 0);
  EXPECT_EQ(ZM_GetFileSize(dir.c_str()), 0);
  EXPECT_EQ(ZM_GetFileSize(nullptr), 0);
  EXPECT_FALSE(CheckFileExist(nullptr));
}

TEST_F(BasaltTest, AppDataPathAlwaysEndsWithSeparator) {
  // The path is set without a trailing slash, so the one expected below must come from
  // GetAppDataPath.
  Host::CHostConfig::Instance().SetAppDataPath(Path("no-slash"));
  const Platform::WString appData = GetAppDataPath();
  EXPECT_EQ(appData, Platform::Utf8ToUtf16(Path("no-slash/")));
  // Callers append their folders directly.
  const Platform::WString xmlDir = appData + OLESTR("xml/0/");
  EXPECT_TRUE(CreateAllDirectory(xmlDir.c_str()));
}

TEST_F(BasaltTest, OnlineStateFollowsConfiguration) {
  Host::CHostConfig::Instance().SetOnline(false);
  EXPECT_FALSE(GetOnLine());
  Host::CHostConfig::Instance().SetOnline(true);
  EXPECT_TRUE(GetOnLine());
}

TEST_F(BasaltTest, AdviseBalanceCountsPerName) {
  const OLECHAR* pszTimer = OLESTR("Test::CTimerSink");
  const OLECHAR* pszOther = OLESTR("Test::COtherSink");
  // The count for a name outlives a single test, so the checks compare with this starting value:
  // two advises and one unadvise give nTimer + 1, and the last unadvise returns to nTimer.
  const int nTimer = Host::AdviseBalance(pszTimer);
  CheckAdvise(pszTimer);
  CheckAdvise(pszTimer);
  CheckAdvise(pszOther);
  CheckUnadvise(pszTimer);
  EXPECT_EQ(Host::AdviseBalance(pszTimer), nTimer + 1);
  CheckUnadvise(pszTimer);
  CheckUnadvise(pszOther);
  EXPECT_EQ(Host::AdviseBalance(pszTimer), nTimer);
  EXPECT_EQ(Host::AdviseBalance(pszOther), 0);
}

TEST_F(BasaltTest, UnadviseWithoutAdviseIsLogged) {
  const std::string strLog = Path("advise.log");
  // Logging goes to a file of this test, so that the message can be read back and searched for.
  Host::CHostConfig::Instance().SetLog(true, strLog);
  CheckUnadvise(OLESTR("Test::CNeverAdvised"));
  EXPECT_NE(ReadFile(strLog).find("[ERROR][CheckUnadvise] Test::CNeverAdvised was not advised"),
            std::string::npos);
  CheckAdvise(OLESTR("Test::CNeverAdvised"));  // back to balance for later tests
}

TEST(TimeTicksTest, NowIsMonotonicInMicroseconds) {
  const Tavrik::TimeTicks start = Tavrik::TimeTicks::Now();
  Platform::SleepMs(3);
  const Tavrik::TimeTicks later = Tavrik::TimeTicks::Now();
  EXPECT_FALSE(start.IsNull());
  // The clock counts microseconds, so 3 ms is 3000. There is no upper bound, as a sleep may last
  // longer than asked.
  EXPECT_GE(later - start, 3000);  // slept at least 3 ms
  EXPECT_LT(start, later);
  EXPECT_EQ(
      Tavrik::TimeTicks::FromInternalValue(1500000) - Tavrik::TimeTicks::FromInternalValue(500000),
      1000000);
}

}  // namespace
