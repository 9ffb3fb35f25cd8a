// The manager's object, its tree of lists and the local upload queue.
#include "manager/UploadListManger.h"

#include <algorithm>
#include <utility>

#include "digest/Md5.h"
#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "manager/ItemAttrAccess.h"
#include "platform/ComVariant.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "upload/UploadModel.h"
#include "uploadlist/UploadList.h"

namespace {

constexpr const OLECHAR* kCreateItem = OLESTR("CUploadListManger::CreateUploadFileItem");
constexpr const OLECHAR* kSuspend = OLESTR("CUploadListManger::SuspendUploadFileTask");
constexpr const OLECHAR* kWaiting = OLESTR("CUploadListManger::WaitingToUploadFile");

// The file-name part of |path|: the text after its last separator.
Platform::WString FileNamePart(const Platform::WString& path) {
  const std::size_t nPos = path.find_last_of(Platform::kPathSeparators);
  // A path without a separator is its own name; one that ends in a separator gives an empty name,
  // since substr may start at the string's end.
  return nPos == Platform::WString::npos ? path : path.substr(nPos + 1);
}

// The tree hands out its nodes as IDispatch, so each has to be queried for the list interface;
// callers test the result for null.
CComPtr<IUploadList> AsList(IDispatch* pDisp) { return ComQuery<IUploadList>(pDisp); }

}  // namespace

CUploadListManger::CUploadListManger() = default;
CUploadListManger::~CUploadListManger() = default;

HRESULT CUploadListManger::CreateClassObject(REFIID riid, void** ppv) {
  return ComCreateClassObject<_ClassFactoryClass>(riid, ppv);
}

HRESULT CUploadListManger::FinalConstruct() {
  if (!m_spModel) {
    // The manager's own model, not the process's singleton: its tasks are the queue's.
    const HRESULT hr = _CreateModel(m_spModel.Receive());
    if (FAILED(hr) || !m_spModel) {
      LogToFile(OLESTR("[error][%s] no upload model"), OLESTR("CUploadListManger::FinalConstruct"));
      // The object stays: its web side needs no model, and a failure here would be remembered
      // by the singleton class object for the life of the process.
      m_spModel = nullptr;
      return S_FALSE;
    }
  }
  _ConnectSinks();
  CComPtr<IDispatch> spRoot;
  GetUploadRootList(spRoot.Receive());
  if (!m_spRootList) {
    LogToFile(OLESTR("[error][%s] no root list"), OLESTR("CUploadListManger::FinalConstruct"));
    return S_FALSE;
  }
  m_queue.Init(m_spModel, _FileList(), &m_queueHost);
  m_queue.SetLimit(LimitFromSetting(_ReadMaxUploadTaskNum()));
  // Off unless the host asks for it: then a failure that may heal is tried again this often.
  m_queue.SetAutoRetry(static_cast<INT>(std::min<DWORD>(
      GetConfigDword(OLESTR("Setup"), OLESTR("AutoRetry"), 0, TARVEX_CONFIG_NUMBER), 1000)));
  _ApplyBandwidthSetting();
  _ConnectHubSinks();
  if (GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG) != 0) {
    _StartAutoUploadTimer();
  }
  m_albums.Reset();
  return S_OK;
}

HRESULT CUploadListManger::_CreateModel(IUploadModel** ppModel) {
  return CUploadModel::CreateInstance(ppModel);
}

HRESULT CUploadListManger::_CreateRootList(IUploadList** ppRoot) {
  return CUploadList::CreateNode(ppRoot);
}

void CUploadListManger::FinalRelease() {
  _DisconnectSinks();
  m_queue.Release();
  m_videos.Release();
  // A tree holds references both ways: only cutting it frees its nodes.
  if (m_spRootList) m_spRootList->Internal_ClearAll();
  m_spFileList = nullptr;
  m_spVideoList = nullptr;
  m_spAlbumList = nullptr;
  m_spAlbumVideoList = nullptr;
  m_spRootList = nullptr;
}

INT CUploadListManger::LimitFromSetting(DWORD dwSetting) {
  // The sum is made in 64 bits because a DWORD of 0xFFFFFFFF plus 1 would wrap to 0. Here it
  // becomes 4294967296 and is clamped to INT_MAX; a setting of 0 gives 1 and 2 gives 3.
  const auto llLimit = static_cast<long long>(dwSetting) + 1;
  return static_cast<INT>(std::clamp<long long>(llLimit, 1, INT_MAX));
}

Platform::WString CUploadListManger::MakeUploadItemId(Platform::WStringView path) {
  std::string strBytes = Platform::Utf16ToUtf8(path);
  if (Platform::Utf8ToUtf16(strBytes) != path) {
    // UTF-8 cannot carry this name (bytes that are not UTF-8, a lone surrogate): every name that
    // differs from it only there would share its id, and so its item. Its units are hashed.
    strBytes.clear();
    for (const OLECHAR ch : path) {
      strBytes += static_cast<char>(ch & 0xFF);
      strBytes += static_cast<char>((ch >> 8) & 0xFF);
    }
  }
  return Platform::Utf8ToUtf16(TarvexUpload::CMd5::HexOf(strBytes.data(), strBytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Attribute helpers

INT CUploadListManger::_GetInt(IUploadList* pItem, const OLECHAR* pszName) {
  return ItemAttrAccess::GetInt(pItem, pszName);
}

void CUploadListManger::_SetInt(IUploadList* pItem, const OLECHAR* pszName, INT nValue) {
  ItemAttrAccess::SetInt(pItem, pszName, nValue);
}

CComBSTR CUploadListManger::_GetText(IUploadList* pItem, const OLECHAR* pszName) {
  return ItemAttrAccess::GetText(pItem, pszName);
}

void CUploadListManger::_SetText(IUploadList* pItem, const OLECHAR* pszName, BSTR bstrValue) {
  ItemAttrAccess::SetText(pItem, pszName, bstrValue);
}

void CUploadListManger::_SetStatus(IUploadList* pItem, INT nStatus) {
  // Writes the attribute only. Telling the client is left to the caller, which picks the event
  // that fits the change.
  _SetInt(pItem, ItemAttr::kStatus, nStatus);
}

// ---------------------------------------------------------------------------------------------
// The tree

CComPtr<IUploadList> CUploadListManger::_GetChildList(const OLECHAR* pszName,
                                                      CComPtr<IUploadList>& spCache) {
  // The second argument 1 has the root make the child when it is missing. The cache is replaced
  // whenever the root answers with another node, and it is the fallback when there is no root or
  // the lookup yields nothing.
  if (m_spRootList) {
    CComPtr<IDispatch> spDisp;
    m_spRootList->GetUploadList(CComBSTR(pszName), 1, spDisp.Receive());
    CComPtr<IUploadList> spChild = AsList(spDisp);
    if (spChild && spChild.Get() != spCache.Get()) spCache = spChild;
  }
  return spCache;
}

CComPtr<IUploadList> CUploadListManger::_FileList() {
  IUploadList* pBefore = m_spFileList.Get();
  CComPtr<IUploadList> spFiles = _GetChildList(kUploadFileListName, m_spFileList);
  if (spFiles.Get() != pBefore) m_queue.SetFileList(spFiles);
  return spFiles;
}
CComPtr<IUploadList> CUploadListManger::_VideoList() {
  return _GetChildList(kUploadVideoListName, m_spVideoList);
}
CComPtr<IUploadList> CUploadListManger::_AlbumList() {
  return _GetChildList(kUploadAlbumListName, m_spAlbumList);
}
CComPtr<IUploadList> CUploadListManger::_AlbumVideoList() {
  return _GetChildList(kUploadAlbumVideoListName, m_spAlbumVideoList);
}

std::vector<CComPtr<IUploadList>> CUploadListManger::_Children(IUploadList* pList) {
  return ChildListsOf(pList);
}

bool CUploadListManger::_IsChildOf(IUploadList* pItem, IUploadList* pList) {
  if (pItem == nullptr || pList == nullptr) return false;
  CComPtr<IDispatch> spParent;
  if (pItem->get_Parent(spParent.Receive()) != S_OK) return false;
  // Equal pointers settle it cheaply. Otherwise COM identity decides, because one object may be
  // reached through different interface pointers.
  return spParent.Get() == static_cast<IDispatch*>(pList) || ComSameObject(spParent.Get(), pList);
}

namespace {

// QueryInterface adds a reference that the caller must release. Without a list, *ppOut is not
// written and the result is still S_OK, so callers should set their pointer to null beforehand.
HRESULT HandOut(IUploadList* pList, IDispatch** ppOut) {
  if (pList != nullptr && ppOut != nullptr) {
    return pList->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(ppOut));
  }
  return S_OK;
}

}  // namespace

STDMETHODIMP CUploadListManger::GetUploadRootList(IDispatch** pUploadList) {
  if (!m_spRootList) _CreateRootList(m_spRootList.Receive());
  HandOut(m_spRootList.Get(), pUploadList);
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetUploadFileList(IDispatch** pUploadList) {
  HandOut(_FileList().Get(), pUploadList);
  return S_OK;
}
STDMETHODIMP CUploadListManger::GetUploadVideoList(IDispatch** pUploadList) {
  HandOut(_VideoList().Get(), pUploadList);
  return S_OK;
}
STDMETHODIMP CUploadListManger::GetUploadAlbumList(IDispatch** pUploadList) {
  HandOut(_AlbumList().Get(), pUploadList);
  return S_OK;
}
STDMETHODIMP CUploadListManger::GetUploadAlbumVideoList(IDispatch** pUploadList) {
  HandOut(_AlbumVideoList().Get(), pUploadList);
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Items and lookups

CComPtr<IUploadList> CUploadListManger::_CreateUploadFileItem(const Platform::WString& strPath) {
  if (strPath.empty()) return nullptr;
  CComPtr<IUploadList> spFiles = _FileList();
  if (!spFiles) return nullptr;
  const CComBSTR bstrId(MakeUploadItemId(strPath));
  CComPtr<IDispatch> spExisting;
  spFiles->GetUploadList(bstrId, 0, spExisting.Receive());
  if (spExisting) return nullptr;  // the path is already queued
  CComPtr<IDispatch> spDisp;
  spFiles->GetUploadList(bstrId, 1, spDisp.Receive());
  CComPtr<IUploadList> spItem = AsList(spDisp);
  if (!spItem) return nullptr;
  const Platform::WString strName = FileNamePart(strPath);
  LogToFile(OLESTR("[info][%s]UploadManager Add UploadFileName:%s"), kCreateItem, strName);
  spItem->put_Name(CComBSTR(strName));
  const CComBSTR bstrPath(strPath);
  SetUploadFilePath(spItem, bstrPath);
  _SetStatus(spItem, UPLOAD_ITEM_WAITING);
  _SetInt(spItem, ItemAttr::kChecked, 0);
  SetUploadFileListPaused(spItem, 0);
  _RememberFileStamp(spItem, strPath);
  m_queue.Track(spItem);
  return spItem;
}

CComPtr<IUploadList> CUploadListManger::_FindUploadFileItemByTaskId(LONG nTaskId) {
  _FileList();
  return m_queue.FindByTaskId(nTaskId);
}

CComPtr<IUploadList> CUploadListManger::_FindItemByVid(IUploadList* pList,
                                                       Platform::WStringView vid) {
  return CVideoPages::FindListedByVid(pList, vid);
}

CComPtr<IUploadList> CUploadListManger::_FindUploadFileItemByVid(Platform::WStringView vid) {
  _FileList();
  return m_queue.FindByVid(vid);
}
CComPtr<IUploadList> CUploadListManger::_FindUploadVideoItemByVid(Platform::WStringView vid) {
  return _FindItemByVid(_VideoList(), vid);
}
CComPtr<IUploadList> CUploadListManger::_FindAlbumVideoItemByVid(Platform::WStringView vid) {
  return _FindItemByVid(_AlbumVideoList(), vid);
}

bool CUploadListManger::_IsUploadItemChecked(IUploadList* pItem) {
  // Starts at 1, so an item counts as checked when the accessor writes nothing. New items store an
  // explicit 0.
  INT nChecked = 1;
  IsUploadListChecked(pItem, &nChecked);
  return nChecked != 0;
}

// ---------------------------------------------------------------------------------------------
// The queue

STDMETHODIMP CUploadListManger::AddUploadFile(BSTR bstrFilePath, INT nCount) {
  if (!m_spModel) return S_FALSE;
  if (nCount == 0) return S_OK;
  if (_CreateUploadFileItem(Platform::BstrString(bstrFilePath))) m_store.ScheduleSave();
  _ReportUserAction(MANAGER_ACTION_FILE_ADDED);
  ++m_nAddBatchCounter;
  if (m_nAddBatchCounter < nCount) return S_OK;
  m_nAddBatchCounter = 0;
  // Written before any of the batch starts, so that every upload the service learns of is in
  // the list; later changes are coalesced again.
  m_store.Flush();
  _StartWaitingTasks();
  Fire_OnUploadFileCheckChange();
  return S_OK;
}

void CUploadListManger::_StartWaitingTasks() {
  _FileList();
  m_queue.StartWaiting();
}

STDMETHODIMP CUploadListManger::SwitchUploadFileStatus(IUploadList* pUploadList, LONG bStart) {
  if (pUploadList != nullptr) {
    _FileList();
    if (bStart != 0) {
      LogToFile(OLESTR("upload[%s]:开始上传任务nStatus=%d,操作前暂停状态=%d"), kWaiting,
                _GetStatus(pUploadList), _GetInt(pUploadList, ItemAttr::kPaused));
      m_queue.Start(pUploadList);
    } else if (m_spModel) {
      LogToFile(OLESTR("upload[%s]:暂停上传任务nStatus=%d"), kSuspend, _GetStatus(pUploadList));
      m_queue.Pause(pUploadList);
    }
  }
  _StartWaitingTasks();
  m_store.ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::RemoveUploadFile(IUploadList* pUploadList) {
  if (pUploadList == nullptr || !m_spModel) return E_POINTER;
  CComPtr<IUploadList> spHold(pUploadList);
  _FileList();
  m_queue.Remove(pUploadList);
  Fire_OnUploadFileCheckChange();
  _StartWaitingTasks();
  m_store.ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::RemoveCompleteUploadFile(IUploadList* pUploadList) {
  if (pUploadList == nullptr || !m_spModel) return E_POINTER;
  CComPtr<IUploadList> spHold(pUploadList);
  const CComBSTR bstrVid = _GetText(pUploadList, ItemAttr::kVid);
  m_webRequests.RequestRefreshUploadVideo(Platform::BstrString(bstrVid));
  _FileList();
  const bool bHeldSlot = m_queue.HoldsSlot(pUploadList);
  m_queue.RemoveComplete(pUploadList);
  Fire_OnUploadFileCheckChange();
  if (bHeldSlot) _StartWaitingTasks();
  m_store.ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::SetUploadFileChecked(IUploadList* pUploadList, INT nVal) {
  if (pUploadList == nullptr) return E_POINTER;
  _SetInt(pUploadList, ItemAttr::kChecked, nVal);
  Fire_OnUploadFileCheckChange();
  return S_OK;
}

STDMETHODIMP CUploadListManger::StartAllCheckedUploadFile() {
  CComPtr<IUploadList> spFiles = _FileList();
  for (const CComPtr<IUploadList>& spChild : _Children(spFiles)) {
    if (_IsChildOf(spChild, spFiles) && _IsUploadItemChecked(spChild)) m_queue.Start(spChild);
  }
  _StartWaitingTasks();
  m_store.ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::PauseAllCheckedUploadFile() {
  CComPtr<IUploadList> spFiles = _FileList();
  for (const CComPtr<IUploadList>& spChild : _Children(spFiles)) {
    if (_IsChildOf(spChild, spFiles) && _IsUploadItemChecked(spChild) && m_spModel) {
      m_queue.Pause(spChild);
    }
  }
  _StartWaitingTasks();
  m_store.ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::DeleteAllCheckedUploadFile() {
  std::vector<CComPtr<IUploadList>> items;
  for (CComPtr<IUploadList>& spChild : _Children(_FileList())) {
    if (_IsUploadItemChecked(spChild)) items.push_back(std::move(spChild));
  }
  if (m_videos.SetDeleteItems(std::move(items))) {
    m_videos.SendNextDeleteBatch();
    Fire_OnUploadFileDelete();
  } else {
    Fire_OnUploadFileDelete();
    Fire_OnDeleteUploadResult(DELETE_RESULT_DELETED);
  }
  return S_OK;
}

STDMETHODIMP CUploadListManger::RetryUploadFileItem(IUploadList* pUploadList) {
  _FileList();
  m_queue.Retry(pUploadList);
  _StartWaitingTasks();
  m_store.ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetTotalUploadFileCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  LONG nCount = 0;
  if (CComPtr<IUploadList> spFiles = _FileList()) spFiles->get_ChildCount(&nCount);
  *pVal = nCount;
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetSelectUploadFileCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  INT nCount = 0;
  for (const CComPtr<IUploadList>& spChild : _Children(_FileList())) {
    if (_IsUploadItemChecked(spChild)) ++nCount;
  }
  *pVal = nCount;
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetNeedDeleteUploadListCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = static_cast<INT>(m_videos.DeleteList().size());
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetNeedDeleteUploadList(INT index, IDispatch** pUploadList) {
  const std::vector<CComPtr<IUploadList>>& items = m_videos.DeleteList();
  if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return S_OK;
  HandOut(items[static_cast<std::size_t>(index)].Get(), pUploadList);
  return S_OK;
}

STDMETHODIMP CUploadListManger::SetKeltoUser(INT nVal) {
  m_nKeltoUser = nVal;
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetKeltoUser(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_nKeltoUser;
  return S_OK;
}

STDMETHODIMP CUploadListManger::StartUploadWithVerification(IUploadList* pUploadList,
                                                            BSTR bstrVerificationKey,
                                                            BSTR bstrVerificationRandKey) {
  if (pUploadList == nullptr || !m_spModel) return S_FALSE;
  _FileList();
  m_queue.Verify(pUploadList, bstrVerificationKey, bstrVerificationRandKey);
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetUploadAlbumListByCid(BSTR bstrVal, IDispatch** pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  const Platform::WStringView cid = Platform::BstrView(bstrVal);
  // An empty id would match the first album that has none, so it is turned away. As with an
  // unknown id, the result is S_OK and the out pointer stays unwritten.
  if (cid.empty()) return S_OK;
  for (const CComPtr<IUploadList>& spChild : _Children(_AlbumList())) {
    CComBSTR bstrCid;
    GetUploadAlbumCid(spChild, bstrCid.Receive());
    if (Platform::BstrView(bstrCid) == cid) return HandOut(spChild.Get(), pUploadList);
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The model's events

void STDMETHODCALLTYPE CUploadListManger::OnUploadEvent(LONG nTaskId, LONG nEventId,
                                                        LONGLONG llParam1, LONGLONG /*llParam2*/) {
  _FileList();
  m_queue.OnModelEvent(nTaskId, nEventId, llParam1);
}

void CUploadListManger::_OnLimitSettingChanged() {
  _FileList();
  m_queue.SetLimit(LimitFromSetting(_ReadMaxUploadTaskNum()));
  m_queue.StartWaiting();
}

void CUploadListManger::_ClearAllLists() {
  m_queue.SignOut();
  if (m_spRootList) m_spRootList->RemoveAll();
  Fire_OnUpdateUploadFileList();
  Fire_OnUploadVideoDataLoadStatus(LOAD_STATUS_REQUESTED);
  Fire_OnUploadAlbumListLoadStatus(LOAD_STATUS_REQUESTED);
  Fire_OnAlbumVideoListLoadStatus(LOAD_STATUS_REQUESTED);
}

// ---------------------------------------------------------------------------------------------
// The queue's news for the client

void CUploadListManger::CQueueHost::OnQueueItemStatusChange(IUploadList* pItem) {
  m_manager.Fire_OnUploadFileStatusChange(pItem);
}
void CUploadListManger::CQueueHost::OnQueueItemStart(IUploadList* pItem) {
  m_manager.Fire_OnUploadFileStart(pItem);
}
void CUploadListManger::CQueueHost::OnQueueItemFinish(IUploadList* pItem) {
  m_manager.Fire_OnUploadFileFinish(pItem);
}
void CUploadListManger::CQueueHost::OnQueueItemFailed(IUploadList* pItem, BSTR bstrCode) {
  m_manager._OnUploadItemFailed(pItem, bstrCode);
}
void CUploadListManger::CQueueHost::OnQueueChanged() { m_manager.m_store.ScheduleSave(); }
void CUploadListManger::CQueueHost::OnQueueWantsStatusPoll() { m_manager._StartStatusTimer(); }
void CUploadListManger::CQueueHost::OnQueueReport(ULONG ulAction) { _ReportUserAction(ulAction); }
bool CUploadListManger::CQueueHost::IsQueueOnline() { return GetOnLine() != 0; }
void CUploadListManger::CQueueHost::OnQueueItemLaunching(IUploadList* pItem) {
  m_manager._BeforeTaskStart(pItem);
}
void CUploadListManger::CQueueHost::OnQueueWantsRetryTicks(bool bOn) {
  constexpr ULONG kRetryTickMs = 1000;
  LONG& lTimerId = m_manager.m_lRetryTimerId;
  if (!m_manager.m_spTimer || bOn == (lTimerId != 0)) return;
  if (bOn) {
    m_manager.m_spTimer->SetTimer(kRetryTickMs, &lTimerId);
  } else {
    m_manager.m_spTimer->KillTimer(lTimerId);
    lTimerId = 0;
  }
}

DWORD CUploadListManger::_ReadMaxUploadTaskNum() {
  // This value stands when there is no settings component, giving a running limit of 3 after
  // LimitFromSetting.
  DWORD dwValue = 2;
  if (m_spConfigManager) {
    m_spConfigManager->GetSetting(CComBSTR(OLESTR("Setup")), CComBSTR(OLESTR("MaxUploadTaskNum")),
                                  &dwValue, 0);
  }
  return dwValue;
}
