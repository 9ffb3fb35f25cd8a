// A task one of whose threads cannot be started, driven through the upload model against the
// local service.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "upload/TaskThread.h"
#include "upload/UploadErrors.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace UploadE2E {
namespace {

constexpr std::uint64_t kFileSize = 0x80000 + 5;  // two blocks

struct SDigests {
  std::mutex mutex;
  Platform::WString md5;
  Platform::WString sha1;
};

struct SStartCase {
  const char* pszName;
  CTaskThread::EWorker eWorker;
};

class TaskThreadStartTest : public UploadModelE2ETest,
                            public ::testing::WithParamInterface<SStartCase> {};

// The task fails at once rather than waiting for a thread that never runs, and a later start
// finds nothing left of the failed one in its way.
TEST_P(TaskThreadStartTest, ThreadThatCannotStartFailsTheTaskAndALaterStartGoesOn) {
  const SStartCase& c = GetParam();
  // Refuses the first start of the case's thread once armed.
  auto pArmed = std::make_shared<std::atomic<bool>>(false);
  // The digests of the first transfer that ends.
  auto pDigests = std::make_shared<SDigests>();
  CTaskThread::STestHooks hooks;
  hooks.refuseThreadStart = [pArmed, eWorker = c.eWorker](CTaskThread&, CTaskThread::EWorker e) {
    return e == eWorker && pArmed->exchange(false);
  };
  hooks.beforeTransferEnd = [pDigests](CTaskThread& task) {
    std::lock_guard<std::mutex> guard(pDigests->mutex);
    if (pDigests->md5.empty()) {
      pDigests->md5 = task.GetMd5();
      pDigests->sha1 = task.GetSha1();
    }
  };
  SetTaskHooks(std::move(hooks));
  CreateModel();
  const LONG nId = AddTask(MakeFile("start.bin", kFileSize, 6));
  if (c.eWorker == CTaskThread::EWorker::kFileSize) {
    // Only a task whose digests are known before it starts measures its file: they come from an
    // upload of the same content under another name.
    const LONG nSeed = AddTask(MakeFile("seed.bin", kFileSize, 6));
    EXPECT_EQ(Start(nSeed), 1);
    ASSERT_TRUE(WaitForEnd(nSeed));
    ASSERT_TRUE(Succeeded(nSeed));
    std::lock_guard<std::mutex> guard(pDigests->mutex);
    ASSERT_FALSE(pDigests->md5.empty());
    CComBSTR bstrEmpty(W(""));
    EXPECT_EQ(m_spModel->SetUploadTaskInfo(nId, CComBSTR(pDigests->sha1), CComBSTR(pDigests->md5),
                                           bstrEmpty, bstrEmpty, 0, bstrEmpty, bstrEmpty),
              S_OK);
  }

  pArmed->store(true);
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForError(nId));
  EXPECT_FALSE(pArmed->load()) << "the start was refused";
  auto errors = m_pSink->Errors(nId);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].strCode, "1.100000");
  EXPECT_EQ(errors[0].strMessage, "未知异常");
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_END), 0);

  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEvent(nId, EVENT_UPLOAD_TRANSFER_END));
  EXPECT_EQ(m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END)->llParam1, 1);
  EXPECT_EQ(m_pSink->Errors(nId).size(), 1u);
  const TarvexService::SVerdict verdict = m_pService->UploadVerdict(LastVid());
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
}

INSTANTIATE_TEST_SUITE_P(Threads, TaskThreadStartTest,
                         ::testing::Values(SStartCase{"md5", CTaskThread::EWorker::kMd5},
                                           SStartCase{"sha1", CTaskThread::EWorker::kSha1},
                                           SStartCase{"file_size", CTaskThread::EWorker::kFileSize},
                                           SStartCase{"transfer", CTaskThread::EWorker::kTransfer}),
                         [](const auto& param) { return std::string(param.param.pszName); });

}  // namespace
}  // namespace UploadE2E
