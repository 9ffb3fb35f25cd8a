/*
 * Exercises the host's log end to end: the tests switch logging on through CHostConfig, write with
 * LogToFile, then read the file back and compare its lines. Logging is off after the reset in the
 * base fixture, so a test calls EnableLog, SetLog or loads a configuration before it expects
 * output. StripLogPrefix checks and removes the changing time and thread id, which lets the
 * remaining text be compared exactly. CHostConfig and CHostLog are process-wide, so the
 * formatted-line count is compared with a value taken beforehand, not with zero.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "host/HostLog.h"
#include "host/LoginData.h"
#include "host/NoRealStat.h"
#include "host/tests/HostTestSupport.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/Thread.h"

namespace {

using HostTest::CHostTest;

// Splits "YYYY-MM-DD hh:mm:ss.mmm [tid N] text" into the text; false when the prefix is wrong.
bool StripLogPrefix(const std::string& strLine, std::string* pText) {
  // A '0' in the mask accepts any decimal digit and every other character must match itself. This
  // checks the shape alone: month 99 would pass.
  const std::string strMask = "0000-00-00 00:00:00.000 [tid ";
  if (strLine.size() < strMask.size()) return false;
  for (std::size_t i = 0; i < strMask.size(); ++i) {
    const bool bDigit = strLine[i] >= '0' && strLine[i] <= '9';
    if (strMask[i] == '0' ? !bDigit : strLine[i] != strMask[i]) return false;
  }
  std::size_t nPos = strMask.size();
  // Keeps where the thread id starts while nPos moves past its digits; if both are still equal
  // afterwards there was no digit, so "[tid ] x" is refused.
  const std::size_t nDigits = nPos;
  while (nPos < strLine.size() && strLine[nPos] >= '0' && strLine[nPos] <= '9') ++nPos;
  // nPos may have reached the end of the line. compare accepts that position and sees an empty
  // remainder, which does not match.
  if (nPos == nDigits || strLine.compare(nPos, 2, "] ") != 0) return false;
  *pText = strLine.substr(nPos + 2);
  return true;
}

class HostLogTest : public CHostTest {
 protected:
  // The base SetUp has to run first: Path() builds on the folder name that it fills in.
  void SetUp() override {
    CHostTest::SetUp();
    m_strLog = Path("logs/tarvex.log");
  }
  void EnableLog() { Host::CHostConfig::Instance().SetLog(true, m_strLog); }

  std::string m_strLog;
};

TEST_F(HostLogTest, LinesCarryTimestampThreadIdAndText) {
  EnableLog();
  ASSERT_TRUE(IsDoLog());
  LogToFile(OLESTR("[info][%s] iTaskId=%d"), OLESTR("CUploadModel::StartTask"), 7);
  LogToFile(OLESTR("two\nlines"));
  const std::vector<std::string> lines = Lines(ReadFile(m_strLog));
  // A newline written through from the second message would make this three lines.
  ASSERT_EQ(lines.size(), 2u);
  std::string strText;
  ASSERT_TRUE(StripLogPrefix(lines[0], &strText)) << lines[0];
  EXPECT_EQ(strText, "[info][CUploadModel::StartTask] iTaskId=7");
  EXPECT_NE(lines[1].find("two lines"), std::string::npos);  // still one line
}

// Eight threads writing at once: every line arrives whole, exactly once.
TEST_F(HostLogTest, LinesStayWholeUnderEightThreads) {
  EnableLog();
  constexpr int kThreads = 8;
  constexpr int kLines = 400;
  // Output mixed from two threads would break this long run or the text around it, which the full
  // comparison below detects.
  const std::string strPayload(120, 'x');
  std::vector<std::unique_ptr<Platform::CNativeThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<Platform::CNativeThread>());
    // The writer number is captured by value because the loop goes on changing t. The payload is
    // captured by reference and has to outlive the threads, which are joined below.
    ASSERT_TRUE(threads.back()->Start([t, &strPayload] {
      for (int n = 0; n < kLines; ++n) {
        if (IsDoLog()) LogToFile(OLESTR("writer=%d line=%d %s end"), t, n, strPayload.c_str());
      }
    }));
  }
  // Reading starts once all writers have ended, so the line count below is final.
  for (auto& pThread : threads) ASSERT_TRUE(pThread->Join(30000));

  std::set<std::pair<int, int>> seen;
  for (const std::string& strLine : Lines(ReadFile(m_strLog))) {
    std::string strText;
    ASSERT_TRUE(StripLogPrefix(strLine, &strText)) << strLine;
    int nWriter = -1;
    int nLine = -1;
    ASSERT_EQ(std::sscanf(strText.c_str(), "writer=%d line=%d", &nWriter, &nLine), 2) << strLine;
    // sscanf ignores whatever follows the second number, so the whole text is rebuilt from the
    // parsed pair and compared.
    EXPECT_EQ(strText, "writer=" + std::to_string(nWriter) + " line=" + std::to_string(nLine) +
                           " " + strPayload + " end");
    // second is false for a pair already present, which catches a duplicated line. A lost line
    // shows in the final size, 8 * 400 = 3200.
    EXPECT_TRUE(seen.emplace(nWriter, nLine).second) << strLine;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

// While off, LogToFile neither formats nor writes: an invalid template is never examined.
TEST_F(HostLogTest, NothingIsFormattedWhileLoggingIsOff) {
  Host::CHostLog& log = Host::CHostLog::Instance();
  ASSERT_FALSE(IsDoLog());
  const std::uint64_t nBefore = log.FormattedLineCount();
  // With logging on, this template would produce a mismatch marker, since three conversions face a
  // single integer.
  LogToFile(OLESTR("%s %s %n"), 5);
  LogToFile(OLESTR("[info][%s] fine"), OLESTR("X"));
  EXPECT_EQ(log.FormattedLineCount(), nBefore);
  // Not even an empty file may appear while logging is off.
  EXPECT_FALSE(Platform::FileExists(Platform::Utf8ToUtf16(m_strLog)));

  EnableLog();
  LogToFile(OLESTR("[info][%s] fine"), OLESTR("X"));
  // Shows that the counter does move by one for a written line; without this the unchanged counts
  // before and after would prove nothing.
  EXPECT_EQ(log.FormattedLineCount(), nBefore + 1);
  Host::CHostConfig::Instance().SetLog(false, m_strLog);
  LogToFile(OLESTR("[info][%s] after"), OLESTR("X"));
  EXPECT_EQ(log.FormattedLineCount(), nBefore + 1);
  EXPECT_EQ(Lines(ReadFile(m_strLog)).size(), 1u);
}

// A template that does not fit its values writes a marker naming the template, not the values.
TEST_F(HostLogTest, MismatchedTemplateWritesMarkerWithoutValues) {
  EnableLog();
  // The four calls cover a missing value, a surplus value, a value of the wrong type and an
  // unsupported conversion.
  LogToFile(OLESTR("too many %s %d"), "value-one");
  LogToFile(OLESTR("too few %d"), 1, "value-two");
  LogToFile(OLESTR("wrong kind %s"), 12345);
  LogToFile(OLESTR("unknown %n"), 1);
  const std::string strText = ReadFile(m_strLog);
  const std::vector<std::string> lines = Lines(strText);
  ASSERT_EQ(lines.size(), 4u);
  // Same order as the calls above, since lines[i] is matched with templates[i].
  const char* templates[] = {"too many %s %d", "too few %d", "wrong kind %s", "unknown %n"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(std::string("[LOGFORMAT] template does not match its values: ") +
                            templates[i]),
              std::string::npos)
        << lines[i];
  }
  // Both string values begin with "value-", so one search covers them.
  EXPECT_EQ(strText.find("value-"), std::string::npos);
  EXPECT_EQ(strText.find("12345"), std::string::npos);
}

#if !defined(_WIN32)
TEST_F(HostLogTest, LogFileIsTheOwnersAlone) {
  // The log names accounts and uploads; one left by an older run is narrowed too.
  namespace fs = std::filesystem;
  const std::string strOld = WriteFile("old.log", "earlier line\n");
  // Permissions are set explicitly so the starting state does not depend on the process umask.
  fs::permissions(strOld, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  // The first path does not exist yet and tests creation; the second tests a file that is already
  // there with wider permissions.
  for (const std::string& strFile : {m_strLog, strOld}) {
    SCOPED_TRACE(strFile);
    Host::CHostConfig::Instance().SetLog(true, strFile);
    ASSERT_TRUE(IsDoLog());
    LogToFile(OLESTR("[info][%s] Enter"), OLESTR("CUploadModel::StartTask"));
    EXPECT_EQ(fs::status(strFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // rfind limited to position 0 is a prefix test: the old content must survive, so opening appends
  // and does not truncate.
  EXPECT_EQ(ReadFile(strOld).rfind("earlier line\n", 0), 0u);
}
#endif

// The login key reaches only its rightful caller: nothing the host does puts it in the log or
// the report file.
TEST_F(HostLogTest, LoginKeyNeverReachesLogOrReports) {
  const std::string strSecret = "Sk-secret-4711";
  const std::string strReports = Path("reports.txt");
  // The key is supplied through the environment as well as the configuration file, so both sources
  // are present while the log is searched.
  ASSERT_TRUE(Platform::SetEnv("TARVEX_SKEY", strSecret));
  // The paths go into the JSON unescaped, which works because the fixture uses forward slashes.
  // The text value of Setup.Bad is there to provoke a log line naming that setting.
  const std::string strConfig =
      WriteFile("config.json", R"({"login": {"uin": 424242, "skey": ")" + strSecret +
                                   R"(", "login_type": ""}, "log": {"enabled": true, "file": ")" +
                                   m_strLog + R"("}, "report": {"file": ")" + strReports +
                                   R"("}, "config": {"Setup": {"Bad": "x"}}})");
  Host::CHostConfig& config = Host::CHostConfig::Instance();
  ASSERT_TRUE(config.LoadFile(strConfig));
  ASSERT_TRUE(IsDoLog());
  // The comma between the two members is missing, so parsing fails right after the key. The
  // resulting log line must report this without quoting the text.
  EXPECT_FALSE(config.LoadText(R"({"login": {"skey": ")" + strSecret + R"(" "uin": 1}})"));
  // Loaded again so that the steps below run on the full configuration, whatever the refused text
  // left behind.
  ASSERT_TRUE(config.LoadFile(strConfig));

  CComPtr<ILoginData> spLogin;
  ASSERT_EQ(FileCoCreateInstance(Host::kPelloxModule, Host::CLSID_LoginData, nullptr, 0x17,
                                 IidOf<ILoginData>(), reinterpret_cast<void**>(&spLogin)),
            S_OK);
  CComBSTR skey;
  CComBSTR uin;
  ASSERT_EQ(spLogin->GetSkey(&skey), S_OK);
  ASSERT_EQ(spLogin->GetUinText(&uin), S_OK);
  // The key must really be in use and readable here, otherwise its absence from the files would
  // mean nothing.
  EXPECT_EQ(Platform::Utf16ToUtf8(skey.View()), strSecret);
  EXPECT_EQ(uin.View(), OLESTR("424242"));

  CComPtr<INoRealStat> spStat;
  ASSERT_EQ(GetNoRealStatInst(&spStat, 0), S_OK);
  CComBSTR text(OLESTR("biz=100&hc_zm=424242"));
  spStat->ReportText(8, text);
  CheckAdvise(OLESTR("CUploadListManger::CKestrinEvent"));
  CheckUnadvise(OLESTR("CUploadListManger::CKestrinEvent"));
  LogToFile(OLESTR("[info][%s] Enter"), OLESTR("CRequestUploadInfo::StartRequest"));

  const std::string strLog = ReadFile(m_strLog);
  // These three searches show that the ordinary line, the parse failure and the bad setting were
  // all logged before the key is searched for.
  EXPECT_NE(strLog.find("CRequestUploadInfo::StartRequest"), std::string::npos);
  EXPECT_NE(strLog.find("is malformed"), std::string::npos);
  EXPECT_NE(strLog.find("config.Setup.Bad"), std::string::npos);
  EXPECT_EQ(strLog.find(strSecret), std::string::npos) << strLog;
  const std::string strReportText = ReadFile(strReports);
  // Likewise proves that the report was written to this file before checking that the key is
  // absent.
  EXPECT_NE(strReportText.find("hc_zm=424242"), std::string::npos);
  EXPECT_EQ(strReportText.find(strSecret), std::string::npos);
}

}  // namespace
