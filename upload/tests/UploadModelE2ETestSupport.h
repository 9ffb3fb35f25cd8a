// The end-to-end fixture: a local upload service on loopback, the host configured to talk to it,
// an upload model created on the test thread (which pumps its messages) and a sink on
// _ITarvexUploadEvents that records every event and error.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/HostConfig.h"
#include "host/ReportLog.h"
#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/DispEventSink.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"
#include "service/LocalService.h"
#include "upload/IUploadModel.h"
#include "upload/TaskThread.h"
#include "upload/UploadModel.h"
#include "uploadlist/IUploadList.h"

namespace UploadE2E {

constexpr int kWaitMs = 20000;  // upper bound of every wait; met only when something is broken
constexpr std::uint32_t kUin = 10001;
constexpr const char* kLoginKey = "e2e-login-key";

using Platform::Testing::U;
using Platform::Testing::W;

// Pumps the test thread's messages until |done| holds, checking it at least every 10 ms.
inline bool PumpUntil(const std::function<bool()>& done, int nTimeoutMs = kWaitMs) {
  const std::int64_t llEnd = Platform::MonotonicMicros() + std::int64_t{nTimeoutMs} * 1000;
  while (!done()) {
    if (Platform::MonotonicMicros() >= llEnd) return false;
    Platform::RunMessagesUntil(done, 10);
  }
  return true;
}

// Pumps for |nMs| whatever happens.
inline void PumpFor(int nMs) {
  PumpUntil([] { return false; }, nMs);
}

struct SNotice {
  bool bError = false;
  int nTaskId = 0;
  int nEventId = 0;
  std::int64_t llParam1 = 0;
  std::int64_t llParam2 = 0;
  std::string strCode;
  std::string strMessage;
};

class CEventSink : public IDispEventSimpleImpl<1, CEventSink, &DIID__ITarvexUploadEvents> {
 public:
  BEGIN_SINK_MAP(CEventSink)
  SINK_ENTRY_INFO(1, OnUploadEvent, VT_I4, VT_I4, VT_I8, VT_I8)
  SINK_ENTRY_INFO(2, OnUploadError, VT_I4, VT_BSTR, VT_BSTR)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnUploadEvent(INT testID, INT eventID, LONGLONG param1, LONGLONG param2) {
    SNotice n;
    n.nTaskId = testID;
    n.nEventId = eventID;
    n.llParam1 = param1;
    n.llParam2 = param2;
    _Add(n);
  }
  void STDMETHODCALLTYPE OnUploadError(INT testID, BSTR errorCode, BSTR errorMsg) {
    SNotice n;
    n.bError = true;
    n.nTaskId = testID;
    n.strCode = U(CComBSTR(errorCode).View());
    n.strMessage = U(CComBSTR(errorMsg).View());
    _Add(n);
  }

  const std::vector<SNotice>& Notices() const { return m_vecNotices; }
  // Called for every notice as it arrives, inside the sink (may call the model).
  std::function<void(const SNotice&)> m_onNotice;

  std::vector<int> EventIds(int nTaskId) const {
    std::vector<int> ids;
    for (const SNotice& n : m_vecNotices) {
      if (!n.bError && n.nTaskId == nTaskId) ids.push_back(n.nEventId);
    }
    return ids;
  }
  int CountEvents(int nTaskId, int nEventId) const {
    const std::vector<int> ids = EventIds(nTaskId);
    return static_cast<int>(std::count(ids.begin(), ids.end(), nEventId));
  }
  std::optional<SNotice> LastEvent(int nTaskId, int nEventId) const {
    for (auto it = m_vecNotices.rbegin(); it != m_vecNotices.rend(); ++it) {
      if (!it->bError && it->nTaskId == nTaskId && it->nEventId == nEventId) return *it;
    }
    return std::nullopt;
  }
  std::vector<SNotice> Errors(int nTaskId) const {
    std::vector<SNotice> errors;
    for (const SNotice& n : m_vecNotices) {
      if (n.bError && n.nTaskId == nTaskId) errors.push_back(n);
    }
    return errors;
  }
  // The number of notices of any task so far.
  size_t Size() const { return m_vecNotices.size(); }

 private:
  void _Add(const SNotice& n) {
    m_vecNotices.push_back(n);
    if (m_onNotice) m_onNotice(n);
  }
  std::vector<SNotice> m_vecNotices;
};

using Platform::Testing::CTempFolder;
using Platform::Testing::MakeContent;

class UploadModelE2ETest : public ::testing::Test {
 protected:
  void SetUp() override { StartService(); }

  void TearDown() override {
    DestroyModel();
    CTaskThread::SetTestHooks({});  // no task is left to call them
    if (m_pService) m_pService->Stop();
    m_pService.reset();
    Host::CHostConfig::Instance().Reset();
    Host::CReportLog::Instance().Clear();
  }

  // Starts the service (the data folder stays across restarts) and points the host at it.
  void StartService(const TarvexService::SFaults& faults = {}) {
    ASSERT_FALSE(m_data.Path().empty());
    ASSERT_FALSE(m_files.Path().empty());
    TarvexService::CLocalService::SOptions options;
    options.strDataDir = Platform::JoinPath(m_data.Path(), W("service"));
    options.uUin = kUin;
    options.strLoginKey = kLoginKey;
    options.faults = faults;
    m_pService = std::make_unique<TarvexService::CLocalService>(options);
    ASSERT_TRUE(m_pService->Start());
    const Platform::WString config = Platform::JoinPath(m_data.Path(), W("client.json"));
    ASSERT_TRUE(m_pService->WriteClientConfig(config, false));
    Host::CHostConfig& host = Host::CHostConfig::Instance();
    ASSERT_TRUE(host.LoadFile(U(config)));
    host.SetLogin({kUin, kLoginKey, ""});
    Host::CReportLog::Instance().Clear();
  }

  void CreateModel() {
    CComObject<CUploadModel>* pModel = nullptr;
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): m_spModel owns it below
    ASSERT_EQ(CComObject<CUploadModel>::CreateInstance(&pModel), S_OK);
    m_spModel = static_cast<IUploadModel*>(pModel);
    m_pModel = pModel;
    m_pSink = std::make_unique<CEventSink>();
    ASSERT_EQ(m_pSink->DispEventAdvise(m_spModel), S_OK);
  }

  // Seams of every task worker until the end of the test; set them before the first task.
  static void SetTaskHooks(CTaskThread::STestHooks hooks) {
    CTaskThread::SetTestHooks(std::move(hooks));
  }

  // Unadvises and releases the model; its destruction waits for every task thread.
  void DestroyModel() {
    if (m_pSink) m_pSink->DispEventUnadvise();
    m_spModel.Release();
    m_pModel = nullptr;
  }

  Platform::WString MakeFile(const std::string& strName, std::uint64_t ullSize,
                             std::uint32_t nSeed = 1) {
    Platform::WString path = Platform::JoinPath(m_files.Path(), W(strName));
    Platform::CFile file;
    EXPECT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    const std::string content = MakeContent(ullSize, nSeed);
    if (!content.empty()) {
      EXPECT_EQ(file.Write(content.data(), content.size()),
                static_cast<std::int64_t>(content.size()));
    }
    return path;
  }

  LONG AddTask(const Platform::WString& path) {
    LONG nId = 0;
    EXPECT_EQ(m_spModel->AddTask(CComBSTR(path), &nId), S_OK);
    return nId;
  }
  LONG Start(LONG nId) {
    LONG nResult = -1;
    EXPECT_EQ(m_spModel->StartTask(nId, &nResult), S_OK);
    return nResult;
  }
  LONG Stop(LONG nId) {
    LONG nResult = -1;
    EXPECT_EQ(m_spModel->StopTask(nId, &nResult), S_OK);
    return nResult;
  }
  LONG Suspend(LONG nId) {
    LONG nResult = -1;
    EXPECT_EQ(m_spModel->SuspendTask(nId, &nResult), S_OK);
    return nResult;
  }
  LONG Resume(LONG nId) {
    LONG nResult = -1;
    EXPECT_EQ(m_spModel->ResumeTask(nId, &nResult), S_OK);
    return nResult;
  }
  LONGLONG Uploaded(LONG nId) {
    LONGLONG ll = -1;
    EXPECT_EQ(m_spModel->GetUploadedBytes(nId, &ll), S_OK);
    return ll;
  }
  LONGLONG Md5Bytes(LONG nId) {
    LONGLONG ll = -1;
    EXPECT_EQ(m_spModel->GetMD5ProcessedBytes(nId, &ll), S_OK);
    return ll;
  }
  CComPtr<IUploadList> TaskInfo(LONG nId) {
    CComPtr<IDispatch> spDisp;
    EXPECT_EQ(m_spModel->GetUploadTaskInfo(nId, spDisp.Receive()), S_OK);
    CComPtr<IUploadList> spInfo;
    if (spDisp)
      spDisp->QueryInterface(IidOf<IUploadList>(), reinterpret_cast<void**>(spInfo.Receive()));
    return spInfo;
  }
  static std::string Attr(IUploadList* pInfo, const char* pszName) {
    CComBSTR bstr;
    pInfo->GetAttributeBSTR(CComBSTR(W(pszName)), bstr.Receive(), nullptr);
    return U(bstr.View());
  }

  // Creates the model and starts a task whose replies the service holds for 15 s (the first
  // |nStalls| of them); returns once one is held. Call in ASSERT_NO_FATAL_FAILURE.
  void StartStalledTask(const std::string& strName, std::uint64_t ullSize, std::uint32_t nSeed,
                        int nStalls, LONG* pnId) {
    TarvexService::SFaults stall;
    stall.delay.nTimes = nStalls;
    stall.delay.nMs = 15000;
    m_pService->SetFaults(stall);
    CreateModel();
    *pnId = AddTask(MakeFile(strName, ullSize, nSeed));
    EXPECT_EQ(Start(*pnId), 1);
    ASSERT_TRUE(PumpUntil([&] { return m_pService->GetFaultCounts().nDelayedReplies >= 1; }));
  }
  // How long |action| took.
  static std::int64_t ElapsedMs(const std::function<void()>& action) {
    const std::int64_t llStart = Platform::MonotonicMicros();
    action();
    return (Platform::MonotonicMicros() - llStart) / 1000;
  }

  bool WaitForEvent(LONG nId, int nEventId, int nCount = 1, int nTimeoutMs = kWaitMs) {
    return PumpUntil([&] { return m_pSink->CountEvents(nId, nEventId) >= nCount; }, nTimeoutMs);
  }
  bool WaitForError(LONG nId, size_t nCount = 1, int nTimeoutMs = kWaitMs) {
    return PumpUntil([&] { return m_pSink->Errors(nId).size() >= nCount; }, nTimeoutMs);
  }
  // Waits for the end of the transfer or an error of the task.
  bool WaitForEnd(LONG nId, int nTimeoutMs = kWaitMs) {
    return PumpUntil(
        [&] {
          return m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_END) > 0 ||
                 !m_pSink->Errors(nId).empty();
        },
        nTimeoutMs);
  }
  // Whether the task ended with the whole file on the server.
  bool Succeeded(LONG nId) const {
    const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END);
    return end && end->llParam1 == 1 && m_pSink->Errors(nId).empty();
  }

  // Verification requests the service received so far.
  size_t VerifyRequests() const { return m_pService->RecentVerifyRequests().size(); }

  // The vid the service handed out for the task's latest upload-info request.
  std::string LastVid() const {
    const auto blocks = m_pService->RecentBlockHeaders();
    return blocks.empty() ? std::string() : blocks.back().strVid;
  }
  std::vector<TarvexService::SBlockRecord> BlocksOf(const std::string& vid) const {
    std::vector<TarvexService::SBlockRecord> out;
    for (const auto& b : m_pService->RecentBlockHeaders()) {
      if (b.strVid == vid) out.push_back(b);
    }
    return out;
  }

  CTempFolder m_data{OLESTR("tarvex-e2e-")};
  CTempFolder m_files{OLESTR("tarvex-e2e-")};
  std::unique_ptr<TarvexService::CLocalService> m_pService;
  CComPtr<IUploadModel> m_spModel;
  CUploadModel* m_pModel = nullptr;
  std::unique_ptr<CEventSink> m_pSink;
};

}  // namespace UploadE2E
