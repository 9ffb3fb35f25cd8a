/*
 * Lets web threads use an upload manager that is driven from one owner thread, and turns its lists
 * and events into JSON. State, Library, Call and Progress wrap their work in a job, queue it
 * through _OnOwner and block; OnWindowMessage runs the jobs on the thread serving the bridge's
 * window. Calls named by a page are looked up in a table of handlers after their item or video has
 * been found by id. In the other direction a sink passes manager events to _OnManagerEvent, which
 * publishes them to the web server. Events flow after Forward, and Close stops them and releases
 * callers whose jobs have not begun.
 */
#include "webui/ManagerBridge.h"

#include <utility>
#include <vector>

#include "manager/AlbumRow.h"
#include "manager/IUploadListManagerEvents.h"
#include "manager/UploadQueue.h"
#include "manager/VideoRow.h"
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

// Carries no data: both parameters are posted as 0 and the jobs wait in m_jobs. One message may
// therefore serve several jobs, and a later one may find nothing left to do.
constexpr UINT kRunJobs = 0x0400 + 71;

std::string Utf8Of(BSTR bstr) { return Platform::Utf16ToUtf8(Platform::BstrView(bstr)); }

// The result is a snapshot that holds its own references, so callers can walk it while the manager
// changes its list. Without a list from the manager it is empty.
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

// Null is passed as the default, not the "0" that late-bound callers omitting it receive;
// _ItemJson would take a "0" for an error code, since it tests for empty text.
std::string TextAttribute(IUploadList* pItem, const OLECHAR* pszName) {
  CComBSTR bstrValue;
  pItem->GetAttributeBSTR(CComBSTR(pszName), bstrValue.Receive(), nullptr);
  return Utf8Of(bstrValue);
}

// A missing attribute and a call that writes nothing both read as 0, which the retry code takes as
// "no retry pending".
int IntAttribute(IUploadList* pItem, const OLECHAR* pszName) {
  INT nValue = 0;
  pItem->GetAttributeInt(CComBSTR(pszName), &nValue, 0);
  return nValue;
}

// Used as a call argument, the returned temporary lives until the whole call expression ends, so
// the callee can read the text throughout its call.
CComBSTR BstrOf(const std::string& strText) {
  return CComBSTR(Platform::WStringView(Platform::Utf8ToUtf16(strText)));
}

// The getter is chosen by the caller through a member pointer. Its result code is not looked at: a
// getter that hands out nothing gives a null node, and ChildListsOf turns that into an empty list.
CComPtr<IUploadList> ListNode(IUploadListManger* pManager,
                              HRESULT (STDMETHODCALLTYPE IUploadListManger::*pfnGet)(IDispatch**)) {
  CComPtr<IDispatch> spDisp;
  (pManager->*pfnGet)(spDisp.Receive());
  return ComQuery<IUploadList>(spDisp);
}

std::string VidOf(IUploadListManger* pManager, IUploadList* pItem) {
  CComBSTR bstrVid;
  pManager->GetUploadVideoVid(pItem, bstrVid.Receive());
  return Utf8Of(bstrVid);
}

// The listed video |strVid|: on the video page, else in the album shown.
CComPtr<IUploadList> ListedVideo(IUploadListManger* pManager, const std::string& strVid) {
  // The order decides which node wins when a video is in both lists: the one on the video page.
  for (auto pfnGet :
       {&IUploadListManger::GetUploadVideoList, &IUploadListManger::GetUploadAlbumVideoList}) {
    for (CComPtr<IUploadList>& spItem : ChildListsOf(ListNode(pManager, pfnGet))) {
      // Moving out of the loop's own vector is fine because the function returns at once; the
      // reference goes to the caller instead of being counted again.
      if (VidOf(pManager, spItem) == strVid) return std::move(spItem);
    }
  }
  return {};
}

// The service's counts come as text: a number, or null when it sent none.
Json::Value CountOf(const std::string& strText) {
  // Eighteen digits stay below 10^18, which fits a signed 64-bit number, so stoll cannot overflow.
  // "1234" becomes 1234, while "1,234", "-5" and a text of 19 digits become null.
  if (strText.empty() || strText.size() > 18 ||
      strText.find_first_not_of("0123456789") != std::string::npos) {
    return Json::Value();
  }
  return static_cast<Json::Int64>(std::stoll(strText));
}

// The name an event's number goes by on the page: "nRemainCount" is "remainCount".
std::string ValueName(const char* pszParam) {
  std::string strName = pszParam;
  // The letter after the "n" is taken to be an ASCII capital: 'R' is 82, and 82 - 65 + 97 = 114 is
  // 'r'. A name that does not begin with "n", or is just "n", is returned as it is.
  if (strName.size() > 1 && strName[0] == 'n') {
    strName.erase(0, 1);
    strName[0] = static_cast<char>(strName[0] - 'A' + 'a');
  }
  return strName;
}

// The pointer leads into the static event table and needs no release. Null means the event is not
// declared there, and _OnManagerEvent then publishes nothing.
const Platform::DispMemberInfo* EventInfo(DISPID dispid) {
  for (const Platform::DispMemberInfo& info : kUploadListManagerEventsMembers) {
    if (info.dispid == dispid) return &info;
  }
  return nullptr;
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

// Handlers are plain function pointers, so the lambdas in the table can capture nothing and must
// get all they need through SCallScope.
struct SCallRow {
  const char* pszMethod;
  CallFn pfnCall;
  // The manager fires no event for a setting: every page hears of it from the bridge.
  bool bSetting = false;
};

// A row reads its arguments by position, in the order the page sends them. Where the first
// argument is an item or video id, _CallOnOwner has already resolved it into pItem, and the row
// starts reading at args[1]. In the other rows pItem is null and args[0] is an ordinary value.
constexpr SCallRow kCallRows[] = {
    {"AddUploadFile",
     [](const SCallScope& scope) {
       const std::string strPath = scope.args[0].asString();
       // Checked as the tool checks its FILE arguments: the engine would wait for ever on a
       // folder, a pipe or an empty file.
       if (scope.words.fileProblem) {
         // An empty text from fileProblem means the file can be taken. Otherwise the text is
         // stored in strError, which keeps _CallOnOwner from putting its general "was refused"
         // message there.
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
       // The second argument is drawn anew for each call; the page supplies just the third.
       return scope.pManager->StartUploadWithVerification(
           scope.pItem, BstrOf(Platform::RandomHex(16)), BstrOf(scope.args[1].asString()));
     }},
    {"RequestUploadVideos",
     [](const SCallScope& scope) {
       return scope.pManager->RequestUploadVideos(static_cast<INT>(scope.args[0].asInt()));
     }},
    {"SortUploadVideos",
     [](const SCallScope& scope) {
       return scope.pManager->SortUploadVideos(static_cast<INT>(scope.args[0].asInt()));
     }},
    {"OnVideoListPageDown",
     [](const SCallScope& scope) { return scope.pManager->OnVideoListPageDown(); }},
    {"OnVideoListPageUp",
     [](const SCallScope& scope) { return scope.pManager->OnVideoListPageUp(); }},
    {"OnVideoListPageClick",
     [](const SCallScope& scope) {
       return scope.pManager->OnVideoListPageClick(static_cast<INT>(scope.args[0].asInt()));
     }},
    {"DeleteUploadedVideo",
     [](const SCallScope& scope) { return scope.pManager->DeleteUploadedVideo(scope.pItem); }},
    {"OnRecommendVideos",
     [](const SCallScope& scope) {
       return scope.pManager->OnRecommendVideos(scope.pItem,
                                                static_cast<INT>(scope.args[1].asInt()));
     }},
    {"OnUploadManualRelease",
     [](const SCallScope& scope) {
       return scope.pManager->OnUploadManualRelease(scope.pItem,
                                                    static_cast<INT>(scope.args[1].asInt()));
     }},
    {"RetryUploadVideoItem",
     [](const SCallScope& scope) { return scope.pManager->RetryUploadVideoItem(scope.pItem); }},
    {"RequestUploadAlbumList",
     [](const SCallScope& scope) {
       return scope.pManager->RequestUploadAlbumList(static_cast<INT>(scope.args[0].asInt()));
     }},
    {"RequestUploadAlbumVideos",
     [](const SCallScope& scope) {
       return scope.pManager->RequestUploadAlbumVideos(static_cast<INT>(scope.args[0].asInt()),
                                                       BstrOf(scope.args[1].asString()));
     }},
    {"AddUploadVideoToAlbum",
     [](const SCallScope& scope) { return scope.pManager->AddUploadVideoToAlbum(scope.pItem); }},
    {"MoveAlbumVideo",
     [](const SCallScope& scope) {
       // With nOpt 1 the second argument goes out empty whatever the page sent; with another value
       // args[1] is passed on.
       const INT nOpt = static_cast<INT>(scope.args[2].asInt());
       // Moving in, the manager moves the videos the chooser was opened for.
       return scope.pManager->MoveAlbumVideo(
           BstrOf(scope.args[0].asString()),
           BstrOf(nOpt == 1 ? std::string() : scope.args[1].asString()), nOpt);
     }},
    {"OnDeleteUploadAlbum",
     [](const SCallScope& scope) {
       return scope.pManager->OnDeleteUploadAlbum(BstrOf(scope.args[0].asString()));
     }},
    {"CustomOrderAlbumVideos",
     [](const SCallScope& scope) {
       // The manager would send an order that moved nothing: a position beyond the album is an
       // error the page should hear of.
       const auto nCount = static_cast<Json::Int64>(
           ChildListsOf(ListNode(scope.pManager, &IUploadListManger::GetUploadAlbumVideoList))
               .size());
       // Positions count from 0: with three videos 2 passes and 3 is refused. An empty album, or
       // none shown, has a count of 0 and so refuses position 0 too.
       if (scope.args[0].asInt64() >= nCount || scope.args[1].asInt64() >= nCount) {
         scope.strError = "the album shown has no video at that position";
         return E_INVALIDARG;
       }
       return scope.pManager->CustomOrderAlbumVideos(static_cast<INT>(scope.args[0].asInt()),
                                                     static_cast<INT>(scope.args[1].asInt()));
     }},
    {"SetRunningLimit",
     [](const SCallScope& scope) {
       // An empty function means this setting cannot be changed from here. The reason must be set
       // before returning, or the page would read just a number.
       if (!scope.settings.setRunningLimit) {
         scope.strError = "the running limit belongs to the loaded component";
         return E_NOTIMPL;
       }
       // Returning S_OK matters beyond the caller: together with bSetting it makes _CallOnOwner
       // publish the new settings.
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

// Receives the manager's events and hands them to the bridge in one common form: dispid, optional
// item, list of numbers. The handlers are templates on the dispid because a map entry passes on
// the event's arguments but not which event it was; without that, events sharing a handler could
// not be told apart.
class CManagerBridge::CManagerSink final
    : public IDispEventSimpleImpl<1, CManagerSink, &DIID__IUploadListManagerEvents> {
 public:
  explicit CManagerSink(CManagerBridge* pBridge) : m_pBridge(pBridge) {}

  // The VT_ types in an entry must agree with its handler's parameters, because the event's
  // arguments are unpacked by this list. A new event needs an entry here and a row in the event
  // table that EventInfo searches.
  BEGIN_SINK_MAP(CManagerSink)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_START, OnItem<MANAGER_EVENT_UPLOAD_FILE_START>,
                  VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_FINISH, OnItem<MANAGER_EVENT_UPLOAD_FILE_FINISH>,
                  VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_ERROR, OnItem<MANAGER_EVENT_UPLOAD_FILE_ERROR>,
                  VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_DELETE, OnNone<MANAGER_EVENT_UPLOAD_FILE_DELETE>)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE,
                  OnItem<MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE>, VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE,
                  OnNone<MANAGER_EVENT_UPLOAD_FILE_CHECK_CHANGE>)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST,
                  OnNone<MANAGER_EVENT_UPDATE_UPLOAD_FILE_LIST>)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE,
                  OnNone<MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE>)
  SINK_ENTRY_INFO(MANAGER_EVENT_NEED_REQUEST_UPLOAD_VIDEOS,
                  OnNone<MANAGER_EVENT_NEED_REQUEST_UPLOAD_VIDEOS>)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS,
                  OnLong<MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS>, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_DELETE_UPLOAD_RESULT, OnLong<MANAGER_EVENT_DELETE_UPLOAD_RESULT>,
                  VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_SORT_TYPE_CHANGE,
                  OnLong<MANAGER_EVENT_UPLOAD_SORT_TYPE_CHANGE>, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM, OnNone<MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM>)
  SINK_ENTRY_INFO(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
                  OnLong<MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT>, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_MANUAL_RELEASE_RESULT, OnLong<MANAGER_EVENT_MANUAL_RELEASE_RESULT>,
                  VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPDATE_VIDEO_ITEM, OnItem<MANAGER_EVENT_UPDATE_VIDEO_ITEM>,
                  VT_DISPATCH)
  // Declared with an item, fired without one.
  SINK_ENTRY_INFO(MANAGER_EVENT_REQUEST_ALBUM_FAIL, OnNone<MANAGER_EVENT_REQUEST_ALBUM_FAIL>)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
                  OnLong<MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS>, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS,
                  OnLong<MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS>, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_DELETE_ALBUM_RESULT, OnLong<MANAGER_EVENT_DELETE_ALBUM_RESULT>,
                  VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, OnRecommendVideoResult, VT_I4, VT_I4)
  END_SINK_MAP()

  template <DISPID kDispid>
  void STDMETHODCALLTYPE OnItem(IDispatch* pItem) {
    // The item is used during this call and not kept: _OnManagerEvent turns it into JSON before it
    // returns.
    m_pBridge->_OnManagerEvent(kDispid, pItem);
  }
  template <DISPID kDispid>
  void STDMETHODCALLTYPE OnNone() {
    m_pBridge->_OnManagerEvent(kDispid, nullptr);
  }
  template <DISPID kDispid>
  void STDMETHODCALLTYPE OnLong(LONG nValue) {
    // The braced list lives until the call ends, so _OnManagerEvent has to read the values before
    // it returns and cannot store the list.
    m_pBridge->_OnManagerEvent(kDispid, nullptr, {nValue});
  }
  void STDMETHODCALLTYPE OnRecommendVideoResult(LONG nResult, LONG nRemain) {
    // The order of the two numbers matters, as _OnManagerEvent names them by their position in the
    // event's declaration.
    m_pBridge->_OnManagerEvent(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, nullptr, {nResult, nRemain});
  }

 private:
  // Not owned. The bridge owns this sink and unadvises it in Close.
  CManagerBridge* m_pBridge;
};

// One piece of work on its way to the owner's thread. The waiting caller and the queue share it
// through shared_ptr, so either may let go first. Under the lock a job is either started or
// cancelled before its start, and _OnOwner relies on that to know whether the work can still touch
// the caller's variables.
struct CManagerBridge::SJob {
  std::function<void()> work;
  // Has to stay set once it is set: _OnOwner waits on it a second time after a first wait that
  // succeeded.
  Platform::CEvent done{true};
  bool bStarted = false;    // guarded by the bridge's lock
  bool bCancelled = false;  // guarded by the bridge's lock
};

// Nothing is subscribed yet; manager events start to arrive with Forward. nWaitMs limits how long
// a caller waits for its job to begin, not how long the job may run.
CManagerBridge::CManagerBridge(IUploadListManger* pManager, SBridgeWords words,
                               SBridgeSettings settings, int nWaitMs)
    : m_pManager(pManager),
      m_words(std::move(words)),
      m_settings(std::move(settings)),
      m_nWaitMs(nWaitMs),
      m_window(this) {}

// Destruction must not leave a thread waiting on a queued job, so it goes through the same steps
// as an explicit Close.
CManagerBridge::~CManagerBridge() { Close(); }

// The server is stored before the sink is connected, so an event fired straight away finds it. A
// second call replaces the server and keeps the one subscription, since a second sink would
// publish events twice.
void CManagerBridge::Forward(CWebServer* pServer) {
  m_pServer = pServer;
  if (!m_pSink) {
    m_pSink = std::make_unique<CManagerSink>(this);
    m_pSink->DispEventAdvise(m_pManager);
  }
}

void CManagerBridge::_OnManagerEvent(DISPID dispid, IDispatch* pItem,
                                     std::initializer_list<LONG> values) {
  // Remembered before the test for a server, because _VideosJson reports the sort order from this
  // field and not from the manager.
  if (dispid == MANAGER_EVENT_UPLOAD_SORT_TYPE_CHANGE && values.size() == 1) {
    m_nSortType = *values.begin();
  }
  const Platform::DispMemberInfo* pInfo = EventInfo(dispid);
  if (m_pServer == nullptr || pInfo == nullptr) return;
  Json::Value data(Json::objectValue);
  // Events without an item arrive with a null pointer and skip this block. Of those with one, the
  // video update carries a row of the video list and the rest carry entries of the upload queue,
  // which have different fields.
  if (CComPtr<IUploadList> spItem = ComQuery<IUploadList>(pItem)) {
    if (dispid == MANAGER_EVENT_UPDATE_VIDEO_ITEM) {
      data["video"] = _VideoJson(spItem);
    } else {
      data["item"] = _ItemJson(spItem);
    }
  }
  // Values are matched to the declared parameters by position: the first value gets the first
  // parameter's name, shortened by ValueName. A value beyond the declared parameters is left out.
  UINT nParam = 0;
  for (const LONG nValue : values) {
    if (nParam < pInfo->nParams)
      data[ValueName(pInfo->params[nParam++].pszName)] = static_cast<Json::Int>(nValue);
  }
  // A list that arrived goes with the event, so that a page need not ask for the whole state.
  const bool bApplied = values.size() == 1 && *values.begin() == LOAD_STATUS_APPLIED;
  // The lists are large, so they are attached just when the status says new data was applied;
  // other statuses travel as the bare number.
  switch (dispid) {
    case MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS:
      if (bApplied) data["videos"] = _VideosJson();
      break;
    case MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS:
      if (bApplied) data["albums"] = _AlbumsJson();
      break;
    case MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS:
      if (bApplied) data["album"] = _AlbumJson();
      break;
    case MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM:
      data["choices"] = _ChoicesJson();
      break;
    case MANAGER_EVENT_RECOMMEND_VIDEO_RESULT:
      // The first value is the result the text describes. Without a recommendText function the
      // page gets the numbers alone.
      if (m_words.recommendText && values.size() == 2) {
        data["text"] = m_words.recommendText(*values.begin());
      }
      break;
    default:
      break;
  }
  m_pServer->Publish(pInfo->pszName, data);
}

// Events are cut off before the server pointer is cleared, so that none is delivered to a server
// going away. Setting m_bClosed under the lock leaves no gap: a job is either queued already and
// cancelled below, or _OnOwner sees the flag and refuses it.
void CManagerBridge::Close() {
  if (m_pSink) m_pSink->DispEventUnadvise();
  m_pServer = nullptr;
  Platform::CAutoLock lock(m_lock);
  m_bClosed = true;
  // A job that is running has left m_jobs and is not touched; its caller goes on waiting until the
  // work ends. Setting done wakes the callers of the others, which find bStarted false and report
  // failure.
  for (const std::shared_ptr<SJob>& pJob : m_jobs) {
    pJob->bCancelled = true;
    pJob->done.Set();
  }
  m_jobs.clear();
}

// Runs the work on the owner's thread and returns when it can no longer run. False means it was
// not carried out: the bridge is closed, the message could not be posted, or the wait ran out
// before the job began. If the job began in time but takes longer than m_nWaitMs, the caller stays
// until it is done and gets true.
bool CManagerBridge::_OnOwner(std::function<void()> work) {
  auto pJob = std::make_shared<SJob>();
  pJob->work = std::move(work);
  {
    Platform::CAutoLock lock(m_lock);
    if (m_bClosed) return false;
    m_jobs.push_back(pJob);
  }
  // Posted after the lock is released, and after the job is in the queue, so the message cannot be
  // handled before there is something to find.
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
    // Final by now: the job has finished, or it was cancelled under this lock and OnWindowMessage
    // passes over cancelled jobs.
    Platform::CAutoLock lock(m_lock);
    bStarted = pJob->bStarted;
    // A cancelled job may still be queued, holding references to the caller's variables. Erasing
    // it does nothing if OnWindowMessage or Close has already removed it.
    if (!bStarted) std::erase(m_jobs, pJob);
  }
  // Returns at once for a job that finished within the first wait; it blocks for one that was
  // still running when that wait ran out.
  if (bStarted) pJob->done.Wait(Platform::kInfinite);
  return bStarted && !pJob->bCancelled;
}

LRESULT CManagerBridge::OnWindowMessage(UINT uMsg, WPARAM, LPARAM) {
  if (uMsg != kRunJobs) return 0;
  // Empties the queue rather than taking one job per message. Taking a job out and marking it
  // started happen under one lock, so a caller giving up at that moment sees one state or the
  // other.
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
    // Run without the lock, so that other threads can queue jobs or give up meanwhile. The work
    // has to return normally, because done is set after it and the caller of a started job waits
    // without limit.
    pJob->work();
    pJob->done.Set();
  }
  return 0;
}

// The job writes to a local variable by reference, which holds because _OnOwner does not return
// while the job runs. On failure the page gets an object with "error" and no "queue".
Json::Value CManagerBridge::State() {
  Json::Value state;
  if (!_OnOwner([this, &state] { state = _StateOnOwner(); })) {
    state = Json::Value(Json::objectValue);
    state["error"] = "the manager did not answer in time";
  }
  return state;
}

// Kept apart from State, which covers the queue and settings, so a page asks for videos and albums
// when it needs them. Failure is reported in the same shape as there.
Json::Value CManagerBridge::Library() {
  Json::Value library;
  if (!_OnOwner([this, &library] { library = _LibraryOnOwner(); })) {
    library = Json::Value(Json::objectValue);
    library["error"] = "the manager did not answer in time";
  }
  return library;
}

// There are two ways to fail. If the job was not carried out, the timeout text is set here; if it
// ran and was refused, _CallOnOwner has set strError. A job that timed out before starting is
// cancelled, so it does not take effect later. The result is written on success alone.
bool CManagerBridge::Call(const SPageCall& call, const Json::Value& args, Json::Value& result,
                          std::string& strError) {
  bool bDone = false;
  if (!_OnOwner([&] { bDone = _CallOnOwner(call, args, result, strError); })) {
    strError = "the manager did not answer in time";
    return false;
  }
  return bDone;
}

// Small samples of the moving items, sent between full states. There is no error entry: if the
// owner does not answer in time the array is empty, just as when nothing is active.
Json::Value CManagerBridge::Progress() {
  Json::Value progress(Json::arrayValue);
  _OnOwner([this, &progress] {
    for (const CComPtr<IUploadList>& spItem : QueueItems(m_pManager)) {
      INT nStatus = 0;
      m_pManager->GetUploadFileStatus(spItem, &nStatus);
      // Without an isActive function no item counts as active and the result stays empty.
      if (!m_words.isActive || !m_words.isActive(nStatus)) continue;
      // Thousands may wait for a slot: only one counting down to a retry changes meanwhile.
      if (nStatus == UPLOAD_ITEM_WAITING && IntAttribute(spItem, QueueAttr::kRetryAttempt) <= 0) {
        continue;
      }
      LONGLONG llUploaded = 0, llTotal = 0, llSpeed = 0;
      m_pManager->GetUploadedBytes(spItem, &llUploaded);
      m_pManager->GetTotalBytes(spItem, &llTotal);
      m_pManager->GetUploadCurrentSpeed(spItem, &llSpeed);
      Json::Value sample;
      sample["id"] = IdOf(spItem);
      // The same helper fills these fields in _ItemJson, so a page can lay a sample over the item
      // it already has.
      _AddStatus(spItem, nStatus, sample);
      sample["uploaded"] = static_cast<Json::Int64>(llUploaded);
      sample["size"] = static_cast<Json::Int64>(llTotal);
      sample["speed"] = static_cast<Json::Int64>(llSpeed);
      // Rounded up to whole seconds: with 1000 bytes in all, 400 sent and 250 per second, (600 +
      // 249) / 250 gives 3, not 2. At speed 0 the field is absent, which also avoids dividing by
      // zero.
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
  // Set to an array first, so that an empty queue reaches the page as an empty array and not as
  // null.
  Json::Value& queue = state["queue"] = Json::Value(Json::arrayValue);
  for (const CComPtr<IUploadList>& spItem : QueueItems(m_pManager)) {
    queue.append(_ItemJson(spItem));
  }
  state["account"] = m_settings.strAccount;
  state["settings"] = _SettingsJson();
  return state;
}

// The lists are read one after the other within a single job, so no other bridge job can change
// them in between.
Json::Value CManagerBridge::_LibraryOnOwner() {
  Json::Value library(Json::objectValue);
  library["videos"] = _VideosJson();
  library["albums"] = _AlbumsJson();
  library["album"] = _AlbumJson();
  library["choices"] = _ChoicesJson();
  return library;
}

// Serves the video page, the album shown and single video updates alike, so a video has the same
// fields wherever the page meets it.
Json::Value CManagerBridge::_VideoJson(IUploadList* pItem) {
  const SVideoRow row = SVideoRow::FromItem(*m_pManager, pItem);
  Json::Value video;
  video["vid"] = row.strVid;
  video["title"] = row.strTitle;
  video["status"] = row.nStatus;
  if (m_words.videoStatusName) video["statusText"] = m_words.videoStatusName(row.nStatus);
  video["recommended"] = row.nRecommended != 0;
  video["views"] = CountOf(row.strViews);
  video["comments"] = CountOf(row.strComments);
  CComBSTR bstrCover, bstrTime;
  m_pManager->GetUploadVideoPicUrl(pItem, bstrCover.Receive());
  m_pManager->GetUploadVideoTime(pItem, bstrTime.Receive());
  video["time"] = Utf8Of(bstrTime);
  // The slash added to the host below closes the match: for a host "a.b" the cover "a.b/x" passes
  // and "a.bc/x" does not. A cover that fails the test is left out of the object.
  const std::string strCover = Utf8Of(bstrCover);
  // Only the service's own covers: a page shows no image from anywhere else.
  const std::string strPrefix = m_settings.strImageHost + "/";
  if (!m_settings.strImageHost.empty() && strCover.rfind(strPrefix, 0) == 0)
    video["cover"] = strCover;
  return video;
}

Json::Value CManagerBridge::_VideosJson() {
  Json::Value videos(Json::objectValue);
  // Start at 0 so that a page info call that fills in nothing still gives defined numbers.
  INT nTotal = 0, nStart = 0, nSelect = 0;
  m_pManager->GetVideoListPageInfo(&nTotal, &nStart, &nSelect);
  videos["page"] = nSelect;
  videos["pages"] = nTotal;
  // The value of the last sort event seen by the sink.
  videos["sort"] = m_nSortType;
  Json::Value& items = videos["items"] = Json::Value(Json::arrayValue);
  for (const CComPtr<IUploadList>& spItem :
       ChildListsOf(ListNode(m_pManager, &IUploadListManger::GetUploadVideoList))) {
    items.append(_VideoJson(spItem));
  }
  return videos;
}

Json::Value CManagerBridge::_AlbumsJson() {
  Json::Value albums(Json::objectValue);
  const CComPtr<IUploadList> spNode = ListNode(m_pManager, &IUploadListManger::GetUploadAlbumList);
  // Read from the node's attribute and not counted from the items, so it may differ from the
  // number of rows sent. Without a node the page still gets total 0 and an empty array.
  albums["total"] = spNode ? IntAttribute(spNode, OLESTR("TotalCount")) : 0;
  Json::Value& items = albums["items"] = Json::Value(Json::arrayValue);
  for (const CComPtr<IUploadList>& spItem : ChildListsOf(spNode)) {
    const SAlbumRow row = SAlbumRow::FromItem(*m_pManager, spItem);
    Json::Value album;
    album["cid"] = row.strCid;
    album["title"] = row.strTitle;
    album["date"] = row.strCreated;
    album["videos"] = row.nVideos;
    album["plays"] = row.nPlays;
    items.append(std::move(album));
  }
  return albums;
}

// Describes the album currently shown. Without one the object keeps its full set of fields, with
// total 0 and no items, so the page needs no separate case.
Json::Value CManagerBridge::_AlbumJson() {
  Json::Value album(Json::objectValue);
  const CComPtr<IUploadList> spNode =
      ListNode(m_pManager, &IUploadListManger::GetUploadAlbumVideoList);
  CComBSTR bstrCid, bstrTitle;
  if (spNode) {
    // The id is asked of the manager, while the title is the node's own Name.
    m_pManager->GetUploadAlbumCid(spNode, bstrCid.Receive());
    spNode->get_Name(bstrTitle.Receive());
  }
  album["cid"] = Utf8Of(bstrCid);
  album["title"] = Utf8Of(bstrTitle);
  album["total"] = spNode ? IntAttribute(spNode, OLESTR("TotalCount")) : 0;
  Json::Value& items = album["items"] = Json::Value(Json::arrayValue);
  for (const CComPtr<IUploadList>& spItem : ChildListsOf(spNode)) items.append(_VideoJson(spItem));
  return album;
}

Json::Value CManagerBridge::_ChoicesJson() {
  Json::Value choices(Json::arrayValue);
  INT nCount = 0;
  m_pManager->GetUploadVideoAlbumCount(&nCount);
  for (INT i = 0; i < nCount; ++i) {
    CComBSTR bstrTitle, bstrCid;
    // An entry that cannot be read is skipped, so positions in the array may differ from the
    // manager's: if entry 1 of 0 to 2 fails, two choices remain. The page should refer to a choice
    // by its cid.
    if (FAILED(m_pManager->GetUploadVideoAlbumData(i, bstrTitle.Receive(), bstrCid.Receive()))) {
      continue;
    }
    Json::Value choice;
    choice["cid"] = Utf8Of(bstrCid);
    choice["title"] = Utf8Of(bstrTitle);
    choices.append(std::move(choice));
  }
  return choices;
}

Json::Value CManagerBridge::_SettingsJson() const {
  Json::Value settings(Json::objectValue);
  // Without a getter the limit reads as 0, and the cap below does likewise.
  settings["runningLimit"] = m_settings.runningLimit ? m_settings.runningLimit() : 0;
  settings["bandwidthCap"] = static_cast<Json::UInt64>(
      m_settings.bandwidthCap ? m_settings.bandwidthCap() : std::uint64_t{0});
  // True when both setters exist. If either is missing the page is told that the settings are
  // fixed, although the row for the other one would still accept a call.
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
  // Both kinds of slash count: for "/a/b.mp4" the last one is at 2, so the name starts at 3. With
  // no slash, npos + 1 wraps to 0 and the whole path is the name.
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
  // May be negative, when the manager has no total and FileSize reports none either; a size of 0
  // is an existing empty file and does not count as missing.
  item["size"] = static_cast<Json::Int64>(llTotal);
  // Kept in the list with what its upload had learned, until the drive is back.
  item["fileMissing"] = llTotal < 0;
  item["speed"] = static_cast<Json::Int64>(llSpeed);
  // The code of the last failure stays on an item that was retried since: only a failed item
  // has an error.
  const bool bFailed = nStatus == UPLOAD_ITEM_FAILED;
  const std::string strError =
      bFailed ? TextAttribute(pItem, OLESTR("UploadFileErrorCode")) : std::string();
  if (!strError.empty()) {
    item["error"] = strError;
    if (m_words.errorText) item["errorText"] = m_words.errorText(strError);
  }
  // Failure is ruled out first because a failed item may be inactive as well. Without isActive the
  // answer is false.
  item["finished"] = !bFailed && m_words.isActive && !m_words.isActive(nStatus);
  return item;
}

// The status fields common to full items and progress samples. The caller passes in the status it
// has already read, so the fields agree with the decisions it based on that number.
void CManagerBridge::_AddStatus(IUploadList* pItem, int nStatus, Json::Value& item) {
  item["status"] = nStatus;
  if (m_words.statusName) item["statusText"] = m_words.statusName(nStatus);
  item["needsCode"] = nStatus == UPLOAD_ITEM_NEED_VERIFY_CODE;
  item["waitsForSlot"] = nStatus == UPLOAD_ITEM_WAITING;
  INT nPaused = 0;
  m_pManager->IsUploadFileListPaused(pItem, &nPaused);
  item["paused"] = nPaused != 0;
  // Null rather than absent, so that a page merging a sample forgets an ended wait.
  item["retry"] = Json::Value();
  // An attempt of 0 or less means no retry is pending and leaves the null in place. Progress uses
  // the same test to decide whether a waiting item is worth a sample.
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

// Resolves the call and runs it. The ids are looked up anew on each call, because an item the page
// still shows may have left the lists since. Each failure on the way leaves a text in strError.
bool CManagerBridge::_CallOnOwner(const SPageCall& call, const Json::Value& args,
                                  Json::Value& result, std::string& strError) {
  const SCallRow* pRow = nullptr;
  for (const SCallRow& row : kCallRows) {
    // string_view makes this a comparison of the characters; two char pointers would be compared
    // as addresses.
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
        // The reference is moved out of the snapshot, which is not read again after the break.
        spItem = std::move(spCandidate);
        break;
      }
    }
    if (!spItem) {
      strError = "no item \"" + strId + "\" in the queue";
      return false;
    }
  } else if (!call.args.empty() && call.args[0] == EArg::kVideoId) {
    const std::string strVid = args[0].asString();
    spItem = ListedVideo(m_pManager, strVid);
    if (!spItem) {
      strError = "no video \"" + strVid + "\" on the page or in the album shown";
      return false;
    }
  }
  // spItem holds a reference for the length of the call, so a handler that removes the item from
  // its list does not destroy it while it is in use.
  const HRESULT hr =
      pRow->pfnCall(SCallScope{m_pManager, spItem, args, m_words, m_settings, strError});
  // FAILED is true for negative codes alone, so S_FALSE counts as success and reaches the page as
  // 1.
  if (FAILED(hr)) {
    if (strError.empty()) {
      // The code is written as a signed decimal: E_FAIL, 0x80004005, reads -2147467259.
      strError = std::string(call.pszMethod) + " was refused (" + std::to_string(hr) + ")";
    }
    return false;
  }
  result = static_cast<Json::Int>(hr);
  // Published after the handler has run, so _SettingsJson reads the new values back; the page that
  // made the change hears of it the same way as the others.
  if (m_pServer != nullptr && pRow->bSetting) {
    Json::Value data(Json::objectValue);
    data["settings"] = _SettingsJson();
    m_pServer->Publish("settings", data);
  }
  return true;
}

}  // namespace TarvexWebUi
