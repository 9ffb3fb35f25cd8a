// The manager's host sinks, its timers, sign-in, sign-out and the web key.
#include <algorithm>

#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "upload/UploadBandwidth.h"

namespace {

// Ties the manager to its host: it connects and disconnects the event sinks, runs three timers and
// reacts to sign-in, sign-out, the web key and setting changes. The hub object creates the timer
// object, so without the hub no timer runs. Sign-in sets m_strUserId and loads that account's
// list; the check that starts waiting uploads and polling needs the web key as well. A timer id of
// 0 means not running, and OnTimer tells the timers apart by their ids. _SignOut must save before
// it clears the lists and the account.
constexpr const OLECHAR* kUploadEventsName = OLESTR("CUploadListManger::CTarvexUploadEvents");
constexpr const OLECHAR* kTimerEventName = OLESTR("CUploadListManger::CTarvexTimerEvent");
constexpr const OLECHAR* kCommandEventName = OLESTR("CUploadListManger::CTarvexCommandEvent");
constexpr const OLECHAR* kKestrinEventName = OLESTR("CUploadListManger::CKestrinEvent");
constexpr const OLECHAR* kFinalConstruct = OLESTR("CUploadListManger::FinalConstruct");

constexpr ULONG kAutoUploadDelayMs = 50000;
// The most video ids one status request carries; longer lists rotate over the ticks.
constexpr std::size_t kMaxPollIds = 100;

// Statuses after which the service's review changes nothing more.
bool ReviewEnded(INT s) {
  return s == UPLOAD_ITEM_PROCESS_FAILED || s == UPLOAD_ITEM_REJECTED || s == UPLOAD_ITEM_PUBLIC ||
         s == UPLOAD_ITEM_PUBLIC_RESTRICTED || s == UPLOAD_ITEM_SERVICE_ERROR;
}

bool AutoUploadOn() {
  return GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG) != 0;
}

}  // namespace

void CUploadListManger::_ConnectSinks() {
  if (m_spModel) {
    CTarvexUploadEvents::DispEventAdvise(m_spModel);
    CheckAdvise(kUploadEventsName);
  }
  FileCoCreateInstance(Host::kKestrinModule, Host::CLSID_TarvexSettings, nullptr, 0x17,
                       IidOf<ITarvexSettings>(),
                       reinterpret_cast<void**>(m_spConfigManager.Receive()));
  if (m_spConfigManager) {
    CKestrinEvent::DispEventAdvise(m_spConfigManager);
    CheckAdvise(kKestrinEventName);
    LogToFile(OLESTR("[info][%s] 获取m_spConfigManager指针！"), kFinalConstruct);
  }
}

void CUploadListManger::_ConnectHubSinks() {
  GetCommuInst(m_spCommand.Receive(), 0);
  if (!m_spCommand) return;
  if (SUCCEEDED(CTarvexCommandEvent::DispEventAdvise(m_spCommand))) {
    // The hub takes the sink by its advise cookie, so this must follow a successful advise.
    // m_dwRegistration is kept for _DisconnectSinks.
    m_spCommand->RegisterEventSink(CTarvexCommandEvent::GetEventCookie(), &m_dwRegistration);
  }
  CheckAdvise(kCommandEventName);
  m_spCommand->CreateTimer(m_spTimer.Receive());
  if (m_spTimer) {
    CTarvexTimerEvent::DispEventAdvise(m_spTimer);
    CheckAdvise(kTimerEventName);
    LogToFile(OLESTR("[info][%s] 创建Timer！"), kFinalConstruct);
  }
}

void CUploadListManger::_DisconnectSinks() {
  // Runs again when a failed construction is undone: only what is connected is counted.
  if (CTarvexUploadEvents::IsAdvised()) {
    CTarvexUploadEvents::DispEventUnadvise();
    CheckUnadvise(kUploadEventsName);
  }
  if (m_spConfigManager) {
    if (CKestrinEvent::IsAdvised()) {
      CKestrinEvent::DispEventUnadvise();
      CheckUnadvise(kKestrinEventName);
    }
    m_spConfigManager = nullptr;
  }
  if (m_spCommand) {
    if (m_dwRegistration != 0) {
      m_spCommand->UnregisterEventSink(m_dwRegistration);
      m_dwRegistration = 0;
    }
    if (CTarvexCommandEvent::IsAdvised()) {
      CTarvexCommandEvent::DispEventUnadvise();
      CheckUnadvise(kCommandEventName);
    }
    m_spCommand = nullptr;
  }
  if (m_spTimer) {
    m_spTimer->KillAllTimers();
    _StopAutoUploadTimer();
    m_lStatusTimerId = 0;
    m_store.ForgetTimer();
    m_lRetryTimerId = 0;
    if (CTarvexTimerEvent::IsAdvised()) {
      CTarvexTimerEvent::DispEventUnadvise();
      CheckUnadvise(kTimerEventName);
    }
    m_spTimer = nullptr;
  }
}

void CUploadListManger::_ApplyBandwidthSetting() {
  // Only S_OK counts as set; another success code such as S_FALSE leaves the cap alone too.
  DWORD dwKBps = 0;
  // Unset, it leaves the cap alone: the process may have set one of its own.
  if (m_spConfigManager &&
      m_spConfigManager->GetSetting(CComBSTR(OLESTR("Setup")), CComBSTR(OLESTR("MaxUploadKBps")),
                                    &dwKBps, 0) == S_OK) {
    ApplyUploadRateSetting(dwKBps);
  }
}

// ---------------------------------------------------------------------------------------------
// Timers

void CUploadListManger::_StartAutoUploadTimer() {
  // A running timer is not restarted, so repeated calls do not push the upload back.
  if (m_lAutoUploadTimerId != 0 || !m_spTimer) return;
  m_spTimer->SetTimer(kAutoUploadDelayMs, &m_lAutoUploadTimerId);
}

void CUploadListManger::_StopAutoUploadTimer() {
  if (m_lAutoUploadTimerId == 0 || !m_spTimer) return;
  m_spTimer->KillTimer(m_lAutoUploadTimerId);
  m_lAutoUploadTimerId = 0;
}

void CUploadListManger::_StartStatusTimer() {
  if (m_lStatusTimerId != 0 || !m_spTimer) return;
  const DWORD dwInterval = GetConfigDword(
      OLESTR("setup"), OLESTR("TIME_REQUESR_UPLOAD_VIDEOS_STATUS"), 5000, TARVEX_CONFIG_NUMBER);
  m_spTimer->SetTimer(dwInterval, &m_lStatusTimerId);
}

void CUploadListManger::_StopStatusTimer() {
  if (m_lStatusTimerId == 0 || !m_spTimer) return;
  m_spTimer->KillTimer(m_lStatusTimerId);
  m_lStatusTimerId = 0;
}

void STDMETHODCALLTYPE CUploadListManger::OnTimer(LONG lTimerId) {
  if (lTimerId == 0 || m_store.OnTimer(lTimerId)) return;
  if (lTimerId == m_lAutoUploadTimerId) {
    _StopAutoUploadTimer();
    // Without the web key every request would fail; its arrival starts the queue instead.
    if (!m_strUserId.empty() && m_bWebKey) _StartWaitingTasks();
  } else if (lTimerId == m_lStatusTimerId) {
    _PollUploadStatus();
  } else if (lTimerId == m_lRetryTimerId) {
    _FileList();
    m_queue.OnRetryTick();
  }
}

void CUploadListManger::_PollUploadStatus() {
  m_vecPollVids.clear();
  for (const CComPtr<IUploadList>& spChild : _Children(_FileList())) {
    const INT s = _GetStatus(spChild);
    if (s < UPLOAD_ITEM_WAITING || ReviewEnded(s)) continue;
    CComBSTR bstrVid = _GetText(spChild, ItemAttr::kVid);
    if (Platform::BstrHasText(bstrVid)) m_vecPollVids.push_back(bstrVid.Str());
  }
  for (const CComPtr<IUploadList>& spChild : _Children(_VideoList())) {
    const INT s = _GetStatus(spChild);
    if (s != UPLOAD_ITEM_IN_REVIEW && s != UPLOAD_ITEM_HELD) continue;
    CComBSTR bstrVid = _GetText(spChild, ItemAttr::kVid);
    if (Platform::BstrHasText(bstrVid)) m_vecPollVids.push_back(bstrVid.Str());
  }
  if (m_vecPollVids.empty()) {
    m_nPollOffset = 0;
    _StopStatusTimer();
    return;
  }
  const std::size_t nTotal = m_vecPollVids.size();
  std::size_t nStart = 0;
  std::size_t nTake = nTotal;
  if (nTotal > kMaxPollIds) {
    nStart = m_nPollOffset % nTotal;
    nTake = kMaxPollIds;
    m_nPollOffset = (nStart + kMaxPollIds) % nTotal;
  } else {
    m_nPollOffset = 0;
  }
  std::vector<Platform::WString> ids;
  ids.reserve(nTake);
  for (std::size_t i = 0; i < nTake; ++i) ids.push_back(m_vecPollVids[(nStart + i) % nTotal]);
  m_webRequests.RequestUploadStatus(ids);
}

void CUploadListManger::_RunAutoUploadCheck() {
  // A pending delay timer is left to start the queue itself.
  if (AutoUploadOn() && m_lAutoUploadTimerId == 0) _StartWaitingTasks();
  // Polls at once unless the status timer is already running.
  if (m_lStatusTimerId == 0) _PollUploadStatus();
}

// ---------------------------------------------------------------------------------------------
// Sign-in, sign-out, web key, settings and network

STDMETHODIMP CUploadListManger::OnLoginStateChange(INT nVal) {
  if (nVal != 1) {
    _SignOut();
    return S_OK;
  }
  if (!m_spUserData) {
    FileCoCreateInstance(Host::kPelloxModule, Host::CLSID_LoginData, nullptr, 0x17,
                         IidOf<ILoginData>(), reinterpret_cast<void**>(m_spUserData.Receive()));
  }
  if (!m_spUserData) return S_OK;
  CComBSTR bstrType;
  m_spUserData->GetLoginType(bstrType.Receive());
  Platform::WString strNewUser;
  const bool bNoList = bstrType.View() == Platform::WStringView(OLESTR("pz"));
  if (!bNoList) {
    DWORD dwUin = 0;
    m_spUserData->GetUin(&dwUin);
    Platform::FormatTo(strNewUser, Platform::WStringView(OLESTR("%u")), dwUin);
  }
  // Another account's items must not go into this one's file, nor stay on its screen.
  if (!m_strUserId.empty() && strNewUser != m_strUserId) _SignOut();
  if (bNoList) {
    m_strUserId.clear();
    return S_OK;
  }
  m_strUserId = strNewUser;
  m_store.SignIn(m_strUserId);
  m_store.Load();
  Fire_OnUpdateUploadFileList();
  if (m_bWebKey) _RunAutoUploadCheck();
  return S_OK;
}

void CUploadListManger::_SignOut() {
  m_bWebKey = false;
  // Saved and let go first: nothing that clearing the lists sets off can write them empty.
  m_store.SignOut();
  _ClearAllLists();
  m_strUserId.clear();
  m_setStaleTasks.clear();  // the model's tasks went with the lists
}

STDMETHODIMP CUploadListManger::OnGetWebKey() {
  // A repeated key notice must not start the queue again; _SignOut makes the next one count.
  if (m_bWebKey) return S_OK;
  m_bWebKey = true;
  _RunAutoUploadCheck();
  // The flags are cleared before the requests run, so one set again meanwhile is not lost.
  const bool bVideos = std::exchange(m_bDeferredVideoRequest, false);
  const bool bAlbums = std::exchange(m_bDeferredAlbumRequest, false);
  if (bVideos) RequestUploadVideos(0);
  if (bAlbums) RequestUploadAlbumList(0);
  return S_OK;
}

void STDMETHODCALLTYPE CUploadListManger::OnSettingChanged(BSTR bstrName) {
  const Platform::WStringView name = Platform::BstrView(bstrName);
  if (name == Platform::WStringView(OLESTR("MaxUploadTaskNum"))) {
    _OnLimitSettingChanged();
  } else if (name == Platform::WStringView(OLESTR("MaxUploadKBps"))) {
    _ApplyBandwidthSetting();
  }
}

void STDMETHODCALLTYPE CUploadListManger::OnNetConnectionChanged(VARIANT_BOOL bConnected) {
  LogToFile(OLESTR("[info][%s]Enter,bConnected=%d"),
            OLESTR("CUploadListManger::OnNetConnectionChanged"), static_cast<int>(GetOnLine()));
  // Uploads waiting to be tried again need not wait out their delay once the network is back.
  if (bConnected != VARIANT_FALSE && GetOnLine() != 0) {
    _FileList();
    m_queue.RetryNow();
  }
}
