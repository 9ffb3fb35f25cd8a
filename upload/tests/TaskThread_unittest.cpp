// The task worker driven directly, with an owner that records what it is told.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "upload/IUploadModel.h"
#include "upload/TaskThread.h"
#include "upload/UploadErrors.h"
#include "upload/tests/UploadTestSupport.h"

namespace UploadTest {
namespace {

// Keeps what the task reports so that a test can compare it afterwards. The lock covers callbacks
// and reads alike, so they may come from different threads, and the getters return copies that
// later callbacks cannot change. Task ids are dropped because each test case has a single task.
class CRecordingOwner final : public IUploadCallback {
 public:
  int OnTaskEvent(int /*nTaskId*/, int nEventId, int /*nParam1*/, int /*nParam2*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_vecEvents.push_back(nEventId);
    return 0;
  }
  int OnTaskNeedUploadInfo(int /*nTaskId*/) override {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_nHandOffs;
    return 0;
  }
  int OnTaskError(int /*nTaskId*/, int nErrorType, int nErrorCode) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // Type and code are joined with a dot: type 1 with code 100003 is kept as "1.100003".
    m_vecErrors.push_back(std::to_string(nErrorType) + "." + std::to_string(nErrorCode));
    return 0;
  }
  std::vector<int> Events() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecEvents;
  }
  std::vector<std::string> Errors() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_vecErrors;
  }
  int HandOffs() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nHandOffs;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<int> m_vecEvents;
  std::vector<std::string> m_vecErrors;
  int m_nHandOffs = 0;
};

bool Has(const std::vector<int>& ids, int nId) {
  for (int id : ids) {
    if (id == nId) return true;
  }
  return false;
}

// Calls OnFileSizeComplete directly, without starting a thread. Size 0 is reported as an error and
// size 10 leads to one hand-off; after StopTask neither may happen.
TEST(TaskThreadTest, FileSizeResultAfterAStopRaisesNothing) {
  struct {
    bool bStopped;
    std::uint64_t ullSize;
    std::vector<std::string> errors;
    int nHandOffs;
  } const cases[] = {
      {false, 0, {"1.100003"}, 0},
      {false, 10, {}, 1},
      {true, 0, {}, 0},
      {true, 10, {}, 0},  // the hand-off would restart the stopped task
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bStopped) + " " + std::to_string(c.ullSize));
    // Declared before the task, so it is destroyed after it and the pointer given to SetOwner
    // stays valid for the task's whole life.
    CRecordingOwner owner;
    CTaskThread task;
    task.SetTaskId(1);
    task.SetOwner(&owner);
    if (c.bStopped) {
      EXPECT_EQ(task.StopTask(1), 1);
    }
    task.OnFileSizeComplete(c.ullSize);
    EXPECT_EQ(owner.Errors(), c.errors);
    EXPECT_EQ(owner.HandOffs(), c.nHandOffs);
    EXPECT_EQ(task.GetLastErrorType(), c.errors.empty() ? 0 : UPLOAD_ERROR_CLIENT);
  }
}

class TaskThreadRequestTest : public CUploadHostTest {};

// An accepted reply without a video id cannot be transferred: the task fails instead of waiting
// for ever, and a vid the owner preset stays.
TEST_F(TaskThreadRequestTest, UploadInfoWithoutVidFailsAndKeepsThePresetVid) {
  // Both replies name a server, a port and a check key, so the missing vid is the one thing that
  // can make them fail.
  struct {
    const char* pszName;
    const char* pszPresetVid;
    std::string strReply;
  } const cases[] = {
      {"empty vid, preset kept", "v-preset",
       "frameElement.callback({\"serverip\":\"127.0.0.1\",\"serverport\":81,"
       "\"checkkey\":\"AB\",\"vid\":\"\",\"fid\":\"f1\"});"},
      {"no vid", "",
       "frameElement.callback({\"serverip\":\"127.0.0.1\",\"serverport\":81,"
       "\"checkkey\":\"AB\"});"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    m_server.SetReply(200, c.strReply);
    // The server keeps its list of requests from case to case, so the wait below counts from here.
    const std::size_t nRequests = m_server.Requests().size();
    CRecordingOwner owner;
    CTaskThread task;
    task.SetTaskId(1);
    task.SetOwner(&owner);
    // Digests of the usual hex lengths, 32 for MD5 and 40 for SHA-1, are set by hand because the
    // test gives the task no file to hash.
    task.SetMd5(W(std::string(32, 'a')));
    task.SetSha1(W(std::string(40, 'b')));
    task.SetVid(W(c.pszPresetVid));
    // Answering a demanded code goes straight to the upload-info request.
    EXPECT_EQ(task.StartUploadWithVerification(CComBSTR(W("k")), CComBSTR(W("c"))), 1);
    ASSERT_TRUE(m_server.WaitForRequests(nRequests + 1));
    // Ends on an error or on the success event, so a reply wrongly accepted fails the checks below
    // at once and not by a timeout.
    ASSERT_TRUE(Platform::RunMessagesUntil(
        [&] { return !owner.Errors().empty() || Has(owner.Events(), EVENT_UPLOAD_REQUESTEND); },
        kWaitMs));
    EXPECT_EQ(owner.Errors(), std::vector<std::string>{"1.100001"});
    EXPECT_FALSE(Has(owner.Events(), EVENT_UPLOAD_REQUESTEND));
    EXPECT_EQ(U(task.GetVid()), c.pszPresetVid);
    EXPECT_TRUE(task.GetServerName().empty());
    EXPECT_EQ(U(task.GetErrorMessage(UPLOAD_ERROR_CLIENT, UPLOAD_ERR_INFO_PARSE)),
              "请求上传信息解析失败");
  }
}

}  // namespace
}  // namespace UploadTest
