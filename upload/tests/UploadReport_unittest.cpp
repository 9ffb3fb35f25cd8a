/*
 * Checks what the report functions send by calling them and reading the result back from the
 * shared Host::CReportLog. Texts picks entries by kind: 8 holds the step and result reports, 3 the
 * error codes. The user and client fields come from the Host::CHostConfig singleton, so a test
 * that needs another login sets it before reporting. Whole strings are compared, which makes field
 * names, order and empty values part of the check.
 */
#include "upload/UploadReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/NoRealStat.h"
#include "platform/Clock.h"
#include "upload/tests/UploadTestSupport.h"

namespace UploadTest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class UploadReportTest : public CUploadHostTest {
 protected:
  // Keeps the log's order, so ElementsAre also fails on a surplus or repeated report.
  static std::vector<std::string> Texts(INT nKind) {
    std::vector<std::string> texts;
    for (const Host::SReportText& text : Host::CReportLog::Instance().Texts()) {
      if (text.nKind == nKind) texts.push_back(U(text.strText));
    }
    return texts;
  }
};

TEST_F(UploadReportTest, ResultReportListsTheFieldsInOrderAsTheyAre) {
  // The speed and file size exceed 32 bits and must not be cut. The ampersand in v&1 appears in
  // the text unescaped.
  ReportUploadResult(12, 100003, 1, W("v&1"), 5000000000LL, STEP_TASK_ERROR, 1, 6000000000LL,
                     W("10.0.0.7"), W("10001"), 4096);
  EXPECT_THAT(Texts(8), ElementsAre("biz=100&uptype=4&clientver=7&duration=12&errno=100003"
                                    "&errtype=1&vid=v&1&speed=5000000000&is_sec_up=1"
                                    "&fsize=6000000000&os=window10&stepid=21&svrip=10.0.0.7"
                                    "&hc_zm=10001&upsize=4096"));
  EXPECT_THAT(Host::CReportLog::Instance().Records(), IsEmpty());
}

TEST_F(UploadReportTest, TaskStepOfAnUnstartedTaskWithoutAUser) {
  // Without a login the hc_zm field stays in the text but is empty; the fixture's user would give
  // 10001.
  Host::CHostConfig::Instance().SetLogin({});
  ReportTaskStep(SUploadTaskReport{}, STEP_TASK_REMOVED);
  EXPECT_THAT(Texts(8), ElementsAre("biz=100&uptype=4&clientver=7&duration=0&errno=0&errtype=0"
                                    "&vid=&speed=0&is_sec_up=0&fsize=0&os=window10&stepid=6"
                                    "&svrip=&hc_zm=&upsize=0"));
}

TEST_F(UploadReportTest, TaskStepCarriesTheTasksFigures) {
  SUploadTaskReport task;
  // A start one hour ahead would give about -3600 seconds; the report must show 0.
  task.llTaskStartTime = Platform::WallClockMillis() / 1000 + 3600;  // a clock set back
  task.nLastErrorCode = 2906;
  task.nLastErrorType = 2;
  task.strVid = W("vid9");
  task.llAverageSpeed = 77;
  task.nQuickFlag = 1;
  task.llFileSize = 1234;
  task.strServerName = W("1.2.3.4");
  task.llBytesSent = 1000;
  ReportTaskStep(task, STEP_TRANSFER_END);
  EXPECT_THAT(Texts(8), ElementsAre("biz=100&uptype=4&clientver=7&duration=0&errno=2906"
                                    "&errtype=2&vid=vid9&speed=77&is_sec_up=1&fsize=1234"
                                    "&os=window10&stepid=4&svrip=1.2.3.4&hc_zm=10001"
                                    "&upsize=1000"));
}

TEST(UploadReportDurationTest, CountsWholeSecondsAndNeverGoesNegative) {
  EXPECT_EQ(GetReportDuration(0, 1700000000), 0);
  EXPECT_EQ(GetReportDuration(1700000000, 1700000042), 42);
  EXPECT_EQ(GetReportDuration(1700000042, 1700000000), 0);
  // The difference is 2147483647, the largest signed 32-bit value, and must come through whole.
  EXPECT_EQ(GetReportDuration(1, 0x80000000LL), 0x7FFFFFFF);
  EXPECT_EQ(GetReportDuration(1, 1LL << 32), 0);  // 2^32 - 1 taken in 32 bits is -1
}

TEST_F(UploadReportTest, AccountTextIsTheUnsignedNumberOrEmpty) {
  EXPECT_EQ(U(GetReportUin()), "10001");
  // Above the signed 32-bit limit: read as signed, this number would print as -1294967296.
  Host::CHostConfig::Instance().SetLogin({3000000000u, kLoginKey, ""});
  EXPECT_EQ(U(GetReportUin()), "3000000000");
  Host::CHostConfig::Instance().SetLogin({0, kLoginKey, ""});
  EXPECT_EQ(U(GetReportUin()), "");
  // An empty factory takes the login component away until the test ends, so the text is empty
  // although a user is signed in below.
  Host::CScopedComponentFactory noLogin(Host::kPelloxModule, Host::CLSID_LoginData, {});
  Host::CHostConfig::Instance().SetLogin({kUin, kLoginKey, ""});
  EXPECT_EQ(U(GetReportUin()), "");
}

TEST_F(UploadReportTest, ErrorCodeGoesOutAsRecordAndAsText) {
  ReportErrorCode(W("1.100003"));
  const std::vector<Host::SReportRecord> records = Host::CReportLog::Instance().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().uCommand, 264u);
  // Checked first because at() throws when the key is absent.
  ASSERT_EQ(records.front().mapStringFields.count(17), 1u);
  EXPECT_EQ(U(records.front().mapStringFields.at(17)), "1.100003");
  EXPECT_THAT(Texts(3), ElementsAre("cmd=264&errorcode=1.100003"));
}

TEST_F(UploadReportTest, MissingPiecesSendLessOrNothing) {
  {
    // Without the record component the error still goes out as text. The inner block ends the
    // replacement before the next case.
    Host::CScopedComponentFactory noRecord(Host::kOmviraModule, Host::CLSID_ReportRecord, {});
    ReportErrorCode(W("3.404"));
  }
  EXPECT_THAT(Host::CReportLog::Instance().Records(), IsEmpty());
  EXPECT_THAT(Texts(3), ElementsAre("cmd=264&errorcode=3.404"));

  Host::CReportLog::Instance().Clear();
  {
    // With no channel neither form is sent, for error codes or for task steps.
    Host::CScopedNoReportChannel noChannel;
    ReportErrorCode(W("1.100005"));
    ReportTaskStep(SUploadTaskReport{}, STEP_TASK_START);
  }
  EXPECT_THAT(Host::CReportLog::Instance().Records(), IsEmpty());
  EXPECT_THAT(Host::CReportLog::Instance().Texts(), IsEmpty());
}

}  // namespace
}  // namespace UploadTest
