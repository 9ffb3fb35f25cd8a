#include "webui/ManagerBridge.h"

#include <utility>
#include <vector>

#include "manager/IUploadListManagerEvents.h"
#include "manager/UploadQueue.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/DispEventSink.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/Random.h"
#include "platform/Text.h"
#include "uploadlist/IUploadList.h"
#include "uploadlist/UploadList.h"

namespace TarvexWebUi {

namespace {

constexpr UINT kRunJobs = 0x0400 + 71;

std::string Utf8Of(BSTR bstr) { return Platform::Utf16ToUtf8(Platform::BstrView(bstr)); }

std::vector<CComPtr<IUploadList>> QueueItems(IUploadListManger* pManager) {
  CComPtr<IDispatch> spDisp;
  pManager->GetUploadFileList(spDisp.Receive());
  return ChildListsOf(ComQuery<IUploadList>(spDisp));
}

std::string IdOf(IUploadList* pItem) {
  CComBSTR bstrId;
  pItem->get_UploadID(bstrId.Receive());
  return Utf8Of(bstrId);
}

std::string TextAttribute(IUploadList* pItem, const OLECHAR* pszName) {
  CComBSTR bstrValue;
  pItem->GetAttributeBSTR(CComBSTR(pszName), bstrValue.Receive(), nullptr);
  return Utf8Of(bstrValue);
}

int IntAttribute(IUploadList* pItem, const OLECHAR* pszName) {
  INT nValue = 0;
  pItem->GetAttributeInt(CComBSTR(pszName), &nValue, 0);
  return nValue;
}

// What an allowed method is given: the manager, the item its id names (or null), its checked
// arguments, and what the page's side knows besides.
struct SCallScope {
  IUploadListManger* pManager;
  IUploadList* pItem;
  const Json::Value& args;
  const SBridgeWords& words;
  const SBridgeSettings& settings;
  std::string& strError;  // set with a failure the page should read
};

using CallFn = HRESULT (*)(const SCallScope& scope);

struct SCallRow {
  const char* pszMethod;
  CallFn pfnCall;
  // The manager fires no event for a setting: every page hears of it from the bridge.
  bool bSetting = false;
};

constexpr SCallRow kCallRows[] = {
    {"AddUploadFile",
     [](const SCallScope& scope) {
       const std::string strPath = scope.args[0].asString();
       // Checked as the tool checks its FILE arguments: the engine would wait for ever on a
       // folder, a pipe or an empty file.
       if (scope.words.fileProblem) {
         if (std::string strProblem = scope.words.fileProblem(strPath); !strProblem.empty()) {
           scope.strError = Platform::EscapeControls(strPath) + ": " + strProblem;
           return E_INVALIDARG;
         }
       }
       return scope.pManager->AddUploadFile(
           CComBSTR(Platform::WStringView(Platform::PathBytesToUtf16(strPath))), 1);
     }},
    {"SwitchUploadFileStatus",
     [](const SCallScope& scope) {
       return scope.pManager->SwitchUploadFileStatus(scope.pItem, scope.args[1].asBool() ? 1 : 0);
     }},
    {"SetUploadFileListPaused",
     [](const SCallScope& scope) {
       return scope.pManager->SetUploadFileListPaused(scope.pItem, scope.args[1].asBool() ? 1 : 0);
     }},
    {"RemoveUploadFile",
     [](const SCallScope& scope) { return scope.pManager->RemoveUploadFile(scope.pItem); }},
    {"RetryUploadFileItem",
     [](const SCallScope& scope) { return scope.pManager->RetryUploadFileItem(scope.pItem); }},
    {"StartAllCheckedUploadFile",
     [](const SCallScope& scope) { return scope.pManager->StartAllCheckedUploadFile(); }},
    {"PauseAllCheckedUploadFile",
     [](const SCallScope& scope) { return scope.pManager->PauseAllCheckedUploadFile(); }},
    {"StartUploadWithVerification",
     [](const SCallScope& scope) {
       const CComBSTR bstrKey(
           Platform::WStringView(Platform::Utf8ToUtf16(Platform::RandomHex(16))));
       const CComBSTR bstrCode(
           Platform::WStringView(Platform::Utf8ToUtf16(scope.args[1].asString())));
       return scope.pManager->StartUploadWithVerification(scope.pItem, bstrKey, bstrCode);
     }},
    {"RequestUploadVideos",
     [](const SCallScope& scope) {
       return scope.pManager->RequestUploadVideos(static_cast<INT>(scope.args[0].asInt()));
     }},
    {"SetRunningLimit",
     [](const SCallScope& scope) {
       if (!scope.settings.setRunningLimit) {
         scope.strError = "the running limit belongs to the loaded component";
         return E_NOTIMPL;
       }
       scope.settings.setRunningLimit(scope.args[0].asInt());
       return S_OK;
     },
     true},
    {"SetBandwidthCap",
     [](const SCallScope& scope) {
       if (!scope.settings.setBandwidthCap) {
         scope.strError = "the bandwidth cap belongs to the loaded component";
         return E_NOTIMPL;
       }
       scope.settings.setBandwidthCap(static_cast<std::uint64_t>(scope.args[0].asInt64()));
       return S_OK;
     },
     true},
};

}  // namespace

class CManagerBridge::CManagerSink final
    : public IDispEventSimpleImpl<1, CManagerSink, &DIID__IUploadListManagerEvents> {
 public:
  explicit CManagerSink(CManagerBridge* pBridge) : m_pBridge(pBridge) {}

  BEGIN_SINK_MAP(CManagerSink)
  SINK_ENTRY_INFO(1, OnUploadFileStart, VT_DISPATCH)
  SINK_ENTRY_INFO(2, OnUploadFileFinish, VT_DISPATCH)
  SINK_ENTRY_INFO(3, OnUploadFileError, VT_DISPATCH)
  SINK_ENTRY_INFO(4, OnUploadFileDelete)
  SINK_ENTRY_INFO(5, OnUploadFileStatusChange, VT_DISPATCH)
  SINK_ENTRY_INFO(6, OnUploadFileCheckChange)
  SINK_ENTRY_INFO(7, OnUpdateUploadFileList)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnUploadFileStart(IDispatch* pItem) {
    m_pBridge->_OnManagerEvent("OnUploadFileStart", pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileFinish(IDispatch* pItem) {
    m_pBridge->_OnManagerEvent("OnUploadFileFinish", pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileError(IDispatch* pItem) {
    m_pBridge->_OnManagerEvent("OnUploadFileError", pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileDelete() {
    m_pBridge->_OnManagerEvent("OnUploadFileDelete", nullptr);
  }
  void STDMETHODCALLTYPE OnUploadFileStatusChange(IDispatch* pItem) {
    m_pBridge->_OnManagerEvent("OnUploadFileStatusChange", pItem);
  }
  void STDMETHODCALLTYPE OnUploadFileCheckChange() {
    m_pBridge->_OnManagerEvent("OnUploadFileCheckChange", nullptr);
  }
  void STDMETHODCALLTYPE OnUpdateUploadFileList() {
    m_pBridge->_OnManagerEvent("OnUpdateUploadFileList", nullptr);
  }

 private:
  CManagerBridge* m_pBridge;
};

struct CManagerBridge::SJob {
  std::function<void()> work;
  Platform::CEvent done{true};
  bool bStarted = false;    // guarded by the bridge's lock
  bool bCancelled = false;  // guarded by the bridge's lock
};

CManagerBridge::CManagerBridge(IUploadListManger* pManager, SBridgeWords words,
                               SBridgeSettings settings, int nWaitMs)
    : m_pManager(pManager),
      m_words(std::move(words)),
      m_settings(std::move(settings)),
      m_nWaitMs(nWaitMs),
      m_window(this) {}

CManagerBridge::~CManagerBridge() { Close(); }

void CManagerBridge::Forward(CWebServer* pServer) {
  m_pServer = pServer;
  if (!m_pSink) {
    m_pSink = std::make_unique<CManagerSink>(this);
    m_pSink->DispEventAdvise(m_pManager);
  }
}

void CManagerBridge::_OnManagerEvent(const char* pszName, IDispatch* pItem) {
  if (m_pServer == nullptr) return;
  Json::Value data(Json::objectValue);
  if (CComPtr<IUploadList> spItem = ComQuery<IUploadList>(pItem)) data["item"] = _ItemJson(spItem);
  m_pServer->Publish(pszName, data);
}

void CManagerBridge::Close() {
  if (m_pSink) m_pSink->DispEventUnadvise();
  m_pServer = nullptr;
  Platform::CAutoLock lock(m_lock);
  m_bClosed = true;
  for (const std::shared_ptr<SJob>& pJob : m_jobs) {
    pJob->bCancelled = true;
    pJob->done.Set();
  }
  m_jobs.clear();
}

bool CManagerBridge::_OnOwner(std::function<void()> work) {
  auto pJob = std::make_shared<SJob>();
  pJob->work = std::move(work);
  {
    Platform::CAutoLock lock(m_lock);
    if (m_bClosed) return false;
    m_jobs.push_back(pJob);
  }
  if (!Platform::PostWindowMessage(m_window.Handle(), kRunJobs, 0, 0)) {
    Platform::CAutoLock lock(m_lock);
    pJob->bCancelled = true;
  } else if (!pJob->done.Wait(m_nWaitMs)) {
    Platform::CAutoLock lock(m_lock);
    // Not begun: it never will. Begun: its work refers to our caller's frame, so wait it out.
    if (!pJob->bStarted) pJob->bCancelled = true;
  }
  bool bStarted = false;
  {
    Platform::CAutoLock lock(m_lock);
    bStarted = pJob->bStarted;
    if (!bStarted) std::erase(m_jobs, pJob);
  }
  if (bStarted) pJob->done.Wait(Platform::kInfinite);
  return bStarted && !pJob->bCancelled;
}

LRESULT CManagerBridge::OnWindowMessage(UINT uMsg, WPARAM, LPARAM) {
  if (uMsg != kRunJobs) return 0;
  while (true) {
    std::shared_ptr<SJob> pJob;
    {
      Platform::CAutoLock lock(m_lock);
      while (!m_jobs.empty() && m_jobs.front()->bCancelled) m_jobs.pop_front();
      if (m_jobs.empty()) break;
      pJob = m_jobs.front();
      m_jobs.pop_front();
      pJob->bStarted = true;
    }
    pJob->work();
    pJob->done.Set();
  }
  return 0;
}

Json::Value CManagerBridge::State() {
  Json::Value state;
  if (!_OnOwner([this, &state] { state = _StateOnOwner(); })) {
    state = Json::Value(Json::objectValue);
    state["error"] = "the manager did not answer in time";
  }
  return state;
}

bool CManagerBridge::Call(const SPageCall& call, const Json::Value& args, Json::Value& result,
                          std::string& strError) {
  bool bDone = false;
  if (!_OnOwner([&] { bDone = _CallOnOwner(call, args, result, strError); })) {
    strError = "the manager did not answer in time";
    return false;
  }
  return bDone;
}

Json::Value CManagerBridge::Progress() {
  Json::Value progress(Json::arrayValue);
  _OnOwner([this, &progress] {
    for (const CComPtr<IUploadList>& spItem : QueueItems(m_pManager)) {
      INT nStatus = 0;
      m_pManager->GetUploadFileStatus(spItem, &nStatus);
      if (!m_words.isActive || !m_words.isActive(nStatus)) continue;
      // Thousands may wait for a slot: only one counting down to a retry changes meanwhile.
      if (m_words.isWaiting && m_words.isWaiting(nStatus) &&
          IntAttribute(spItem, QueueAttr::kRetryAttempt) <= 0) {
        continue;
      }
      LONGLONG llUploaded = 0, llTotal = 0, llSpeed = 0;
      m_pManager->GetUploadedBytes(spItem, &llUploaded);
      m_pManager->GetTotalBytes(spItem, &llTotal);
      m_pManager->GetUploadCurrentSpeed(spItem, &llSpeed);
      Json::Value sample;
      sample["id"] = IdOf(spItem);
      _AddStatus(spItem, nStatus, sample);
      sample["uploaded"] = static_cast<Json::Int64>(llUploaded);
      sample["size"] = static_cast<Json::Int64>(llTotal);
      sample["speed"] = static_cast<Json::Int64>(llSpeed);
      if (llSpeed > 0 && llTotal >= llUploaded) {
        sample["secondsLeft"] =
            static_cast<Json::Int64>((llTotal - llUploaded + llSpeed - 1) / llSpeed);
      }
      progress.append(std::move(sample));
    }
  });
  return progress;
}

Json::Value CManagerBridge::_StateOnOwner() {
  Json::Value state(Json::objectValue);
  Json::Value& queue = state["queue"] = Json::Value(Json::arrayValue);
  for (const CComPtr<IUploadList>& spItem : QueueItems(m_pManager)) {
    queue.append(_ItemJson(spItem));
  }
  state["account"] = m_settings.strAccount;
  state["settings"] = _SettingsJson();
  return state;
}

Json::Value CManagerBridge::_SettingsJson() const {
  Json::Value settings(Json::objectValue);
  settings["runningLimit"] = m_settings.runningLimit ? m_settings.runningLimit() : 0;
  settings["bandwidthCap"] = static_cast<Json::UInt64>(
      m_settings.bandwidthCap ? m_settings.bandwidthCap() : std::uint64_t{0});
  settings["changeable"] = static_cast<bool>(m_settings.setRunningLimit) &&
                           static_cast<bool>(m_settings.setBandwidthCap);
  return settings;
}

Json::Value CManagerBridge::_ItemJson(IUploadList* pItem) {
  Json::Value item;
  item["id"] = IdOf(pItem);
  CComBSTR bstrPath;
  m_pManager->GetUploadFilePath(pItem, bstrPath.Receive());
  const std::string strPath = Utf8Of(bstrPath);
  item["path"] = strPath;
  item["name"] = strPath.substr(strPath.find_last_of("/\\") + 1);
  INT nStatus = 0;
  m_pManager->GetUploadFileStatus(pItem, &nStatus);
  _AddStatus(pItem, nStatus, item);
  LONGLONG llUploaded = 0, llTotal = 0, llSpeed = 0;
  m_pManager->GetUploadedBytes(pItem, &llUploaded);
  m_pManager->GetTotalBytes(pItem, &llTotal);
  m_pManager->GetUploadCurrentSpeed(pItem, &llSpeed);
  item["uploaded"] = static_cast<Json::Int64>(llUploaded);
  // A finished item's task is gone, and its counters with it: the file tells its size.
  if (llTotal <= 0) llTotal = Platform::FileSize(bstrPath.View());
  item["size"] = static_cast<Json::Int64>(llTotal);
  // Kept in the list with what its upload had learned, until the drive is back.
  item["fileMissing"] = llTotal < 0;
  item["speed"] = static_cast<Json::Int64>(llSpeed);
  // The code of the last failure stays on an item that was retried since: only a failed item
  // has an error.
  const bool bFailed = m_words.isFailed && m_words.isFailed(nStatus);
  const std::string strError =
      bFailed ? TextAttribute(pItem, OLESTR("UploadFileErrorCode")) : std::string();
  if (!strError.empty()) {
    item["error"] = strError;
    if (m_words.errorText) item["errorText"] = m_words.errorText(strError);
  }
  item["finished"] = !bFailed && m_words.isActive && !m_words.isActive(nStatus);
  return item;
}

void CManagerBridge::_AddStatus(IUploadList* pItem, int nStatus, Json::Value& item) {
  item["status"] = nStatus;
  if (m_words.statusName) item["statusText"] = m_words.statusName(nStatus);
  item["needsCode"] = m_words.needsCode && m_words.needsCode(nStatus);
  item["waitsForSlot"] = m_words.isWaiting && m_words.isWaiting(nStatus);
  INT nPaused = 0;
  m_pManager->IsUploadFileListPaused(pItem, &nPaused);
  item["paused"] = nPaused != 0;
  // Null rather than absent, so that a page merging a sample forgets an ended wait.
  item["retry"] = Json::Value();
  if (const int nAttempt = IntAttribute(pItem, QueueAttr::kRetryAttempt); nAttempt > 0) {
    Json::Value& retry = item["retry"];
    retry["attempt"] = nAttempt;
    retry["inSeconds"] = IntAttribute(pItem, QueueAttr::kRetryInSeconds);
    const std::string strRetryError = TextAttribute(pItem, QueueAttr::kRetryError);
    retry["error"] = strRetryError;
    if (m_words.errorText && !strRetryError.empty()) {
      retry["errorText"] = m_words.errorText(strRetryError);
    }
  }
}

bool CManagerBridge::_CallOnOwner(const SPageCall& call, const Json::Value& args,
                                  Json::Value& result, std::string& strError) {
  const SCallRow* pRow = nullptr;
  for (const SCallRow& row : kCallRows) {
    if (std::string_view(row.pszMethod) == call.pszMethod) pRow = &row;
  }
  if (pRow == nullptr) {
    strError = std::string(call.pszMethod) + " is not bridged";
    return false;
  }
  CComPtr<IUploadList> spItem;
  if (!call.args.empty() && call.args[0] == EArg::kItemId) {
    const std::string strId = args[0].asString();
    for (CComPtr<IUploadList>& spCandidate : QueueItems(m_pManager)) {
      if (IdOf(spCandidate) == strId) {
        spItem = std::move(spCandidate);
        break;
      }
    }
    if (!spItem) {
      strError = "no item \"" + strId + "\" in the queue";
      return false;
    }
  }
  const HRESULT hr =
      pRow->pfnCall(SCallScope{m_pManager, spItem, args, m_words, m_settings, strError});
  if (FAILED(hr)) {
    if (strError.empty()) {
      strError = std::string(call.pszMethod) + " was refused (" + std::to_string(hr) + ")";
    }
    return false;
  }
  result = static_cast<Json::Int>(hr);
  if (m_pServer != nullptr && pRow->bSetting) {
    Json::Value data(Json::objectValue);
    data["settings"] = _SettingsJson();
    m_pServer->Publish("settings", data);
  }
  return true;
}

}  // namespace TarvexWebUi
