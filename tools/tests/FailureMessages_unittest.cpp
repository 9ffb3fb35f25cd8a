// The words of failures: every code the tool can meet has a row that says what happened and
// what to do, and the line keeps the code and the component's text after the words.
#include "tools/tarvex-upload/FailureMessages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "service/LocalService.h"
#include "tools/tests/ToolTestSupport.h"
#include "upload/UploadErrors.h"

namespace {

using TarvexTool::ExplainFailure;
using TarvexTool::FailureReport;
using TarvexTool::FailureRowOf;
using TarvexTool::SFailureContext;

std::string CodeText(int nType, int nCode) {
  return std::to_string(nType) + "." + std::to_string(nCode);
}

TEST(FailureMessagesTest, EachRowAnswersItsOwnCodeWithWordsAndAnAction) {
  std::size_t nRows = 0;
  const TarvexTool::SFailureRow* pRows = TarvexTool::FailureRows(&nRows);
  ASSERT_GT(nRows, 0U);
  std::set<std::pair<int, int>> setSeen;
  for (std::size_t i = 0; i < nRows; ++i) {
    const TarvexTool::SFailureRow& row = pRows[i];
    SCOPED_TRACE(CodeText(row.nType, row.nCode));
    EXPECT_TRUE(setSeen.insert({row.nType, row.nCode}).second) << "one row per code";
    EXPECT_FALSE(std::string(row.pszWhat).empty());
    EXPECT_FALSE(std::string(row.pszDo).empty());
    // A catch-all row is met by a code of its type that no row names.
    const std::string strCode = CodeText(row.nType, row.nCode >= 0 ? row.nCode : 987654);
    const auto found = FailureRowOf(strCode);
    ASSERT_TRUE(found.has_value());
    EXPECT_STREQ(found->pszWhat, row.pszWhat);
    const std::string strWords =
        ExplainFailure(strCode, {"127.0.0.1:8080", "tarvex-upload --resume"});
    EXPECT_EQ(strWords.find('{'), std::string::npos) << "every mark filled: " << strWords;
    EXPECT_NE(strWords.find(": "), std::string::npos) << strWords;
  }
}

TEST(FailureMessagesTest, EveryCodeOfTheEngineAndOfTheLocalServiceHasWordsOfItsOwn) {
  // The engine's own codes, each with its own row rather than a catch-all.
  for (int nCode = 100000; nCode <= 100009; ++nCode) {
    const auto row = FailureRowOf(CodeText(1, nCode));
    ASSERT_TRUE(row.has_value()) << nCode;
    EXPECT_EQ(row->nCode, nCode);
    // The engine's message of the code is the component's own text kept after the words.
    EXPECT_FALSE(Platform::Utf16ToUtf8(GetUploadErrorMessage(1, nCode, nullptr)).empty()) << nCode;
  }
  using namespace TarvexService;
  for (const int nEm :
       {kInfoErrNoLogin, kInfoErrBadToken, kInfoErrBadField, kInfoErrVidMismatch, kInfoErrRefused,
        kInfoErrStorage, kInfoErrTooMany, kInfoErrNoRoom, kInfoErrVerifyCode}) {
    const auto row = FailureRowOf(CodeText(2, nEm));
    ASSERT_TRUE(row.has_value()) << nEm;
    EXPECT_EQ(row->nCode, nEm);
  }
  for (const int nResult :
       {kBlockErrCheckKey, kBlockErrFileSize, kBlockErrStorage, kBlockErrDigest}) {
    const auto row = FailureRowOf(CodeText(3, static_cast<int>(nResult)));
    ASSERT_TRUE(row.has_value()) << nResult;
    EXPECT_EQ(row->nCode, static_cast<int>(nResult));
  }
}

TEST(FailureMessagesTest, TheLineSaysWhatHappenedWhatToDoThenTheCodeAndTheComponentsText) {
  const struct {
    const char* pszCode;
    const char* pszMessage;
    SFailureContext context;
    const char* pszLine;
  } kCases[] = {
      {"4.2001",
       "请求是否显示验证码,服务器返回失败：2001",
       {},
       "the service refused the login key: check TARVEX_SKEY (4.2001 "
       "请求是否显示验证码,服务器返回失败：2001)"},
      {"1.100009",
       "verify failed",
       {"127.0.0.1:44197", ""},
       "cannot connect to 127.0.0.1:44197 for the verification request: is the service running? "
       "(1.100009 verify failed)"},
      {"1.100002",
       "",
       {},
       "cannot connect to the service for upload info: is the service running? (1.100002)"},
      {"1.100006",
       "send failed",
       {"", "tarvex-upload --service-dir d --resume"},
       "the connection to the upload server was lost while sending: go on with: tarvex-upload "
       "--service-dir d --resume (1.100006 send failed)"},
      {"1.100007",
       "",
       {},
       "the upload server stopped answering: upload it again (with --service-dir DIR a later run "
       "can go on where it stopped) (1.100007)"},
      {"2.77",
       "odd",
       {},
       "the service refused the upload info: its reason follows the code (2.77 odd)"},
      // No code, or one of no known type: the text alone.
      {"", "the upload list did not start it", {}, "the upload list did not start it"},
      {"9.1", "strange", {}, "9.1 strange"},
      {"1.x", "strange", {}, "1.x strange"},
      {"12345678901.1", "long", {}, "12345678901.1 long"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszCode);
    EXPECT_EQ(FailureReport(c.pszCode, c.pszMessage, c.context), c.pszLine);
  }
  // The component's text arrives from the service: escaped, never sent raw to a terminal.
  const std::string strLine = FailureReport("2.2005", "no\x1b[2J room\r", {});
  EXPECT_EQ(ToolTest::ControlsIn(strLine), "") << strLine;
  EXPECT_NE(strLine.find("no\\x1b[2J room\\x0d"), std::string::npos) << strLine;
}

TEST(FailureMessagesTest, TheAddressOfAnUrlIsItsHostAndPort) {
  EXPECT_EQ(TarvexTool::AddressOfUrl("http://127.0.0.1:8080/upload/info?g_tk=%d"),
            "127.0.0.1:8080");
  EXPECT_EQ(TarvexTool::AddressOfUrl("https://example.org?x=1"), "example.org");
  EXPECT_EQ(TarvexTool::AddressOfUrl("no address"), "");
  EXPECT_EQ(TarvexTool::AddressOfUrl("http://user@host/"), "");
}

}  // namespace
