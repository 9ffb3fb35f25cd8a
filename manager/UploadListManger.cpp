// The manager's object, its tree of lists and the local upload queue.
#include "manager/UploadListManger.h"

#include <algorithm>
#include <utility>

#include "digest/Md5.h"
#include "host/Basalt.h"
#include "host/ComponentTable.h"
#include "platform/ComVariant.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "upload/UploadModel.h"
#include "uploadlist/UploadList.h"

namespace {

constexpr const OLECHAR* kCreateItem = OLESTR("CUploadListManger::CreateUploadFileItem");
constexpr const OLECHAR* kStartWaiting = OLESTR("CUploadListManger::StartWaitingTasks");
constexpr const OLECHAR* kAddTask = OLESTR("CUploadListManger::AddUploadFileTask");
constexpr const OLECHAR* kSuspend = OLESTR("CUploadListManger::SuspendUploadFileTask");
constexpr const OLECHAR* kWaiting = OLESTR("CUploadListManger::WaitingToUploadFile");
constexpr const OLECHAR* kDecrement = OLESTR("CUploadListManger::DecrementUploadingCount");

bool IsRunningStatus(INT s) { return s >= UPLOAD_ITEM_STARTED && s <= UPLOAD_ITEM_RUNNING_LAST; }

// The file-name part of |path|: the text after its last separator.
Platform::WString FileNamePart(const Platform::WString& path) {
  const std::size_t nPos = path.find_last_of(Platform::kPathSeparators);
  return nPos == Platform::WString::npos ? path : path.substr(nPos + 1);
}

CComPtr<IUploadList> AsList(IDispatch* pDisp) { return ComQuery<IUploadList>(pDisp); }

}  // namespace

CUploadListManger::CUploadListManger() {
  std::fill(std::begin(m_nWebRequestIds), std::end(m_nWebRequestIds), -1);
}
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
      return FAILED(hr) ? hr : E_FAIL;
    }
  }
  _ConnectSinks();
  CComPtr<IDispatch> spRoot;
  GetUploadRootList(spRoot.Receive());
  if (!m_spRootList) {
    LogToFile(OLESTR("[error][%s] no root list"), OLESTR("CUploadListManger::FinalConstruct"));
    return E_FAIL;
  }
  m_nRunningLimit = LimitFromSetting(_ReadMaxUploadTaskNum());
  _ApplyBandwidthSetting();
  _ConnectHubSinks();
  if (GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG) != 0) {
    _StartAutoUploadTimer();
  }
  m_nMoveVideoCount = 0;
  m_strMoveVids.clear();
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
  m_mapSlotHolders.clear();
  m_mapTaskItems.clear();
  m_vecDeleteList.clear();
  // A tree holds references both ways: only cutting it frees its nodes.
  if (m_spRootList) m_spRootList->Internal_ClearAll();
  m_spFileList = nullptr;
  m_spVideoList = nullptr;
  m_spAlbumList = nullptr;
  m_spAlbumVideoList = nullptr;
  m_spRootList = nullptr;
}

INT CUploadListManger::LimitFromSetting(DWORD dwSetting) {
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
  INT nValue = 0;
  if (pItem != nullptr) pItem->GetAttributeInt(CComBSTR(pszName), &nValue, 0);
  return nValue;
}

void CUploadListManger::_SetInt(IUploadList* pItem, const OLECHAR* pszName, INT nValue) {
  if (pItem != nullptr) pItem->SetAttributeInt(CComBSTR(pszName), nValue);
}

CComBSTR CUploadListManger::_GetText(IUploadList* pItem, const OLECHAR* pszName) {
  CComBSTR bstrValue;
  if (pItem != nullptr) pItem->GetAttributeBSTR(CComBSTR(pszName), bstrValue.Receive(), nullptr);
  return bstrValue;
}

void CUploadListManger::_SetText(IUploadList* pItem, const OLECHAR* pszName, BSTR bstrValue) {
  if (pItem != nullptr) pItem->SetAttributeBSTR(CComBSTR(pszName), bstrValue);
}

void CUploadListManger::_SetStatus(IUploadList* pItem, INT nStatus) {
  _SetInt(pItem, ItemAttr::kStatus, nStatus);
}

// ---------------------------------------------------------------------------------------------
// The tree

CComPtr<IUploadList> CUploadListManger::_GetChildList(const OLECHAR* pszName,
                                                      CComPtr<IUploadList>& spCache) {
  if (m_spRootList) {
    CComPtr<IDispatch> spDisp;
    m_spRootList->GetUploadList(CComBSTR(pszName), 1, spDisp.Receive());
    CComPtr<IUploadList> spChild = AsList(spDisp);
    if (spChild && spChild.Get() != spCache.Get()) spCache = spChild;
  }
  return spCache;
}

CComPtr<IUploadList> CUploadListManger::_FileList() {
  return _GetChildList(kUploadFileListName, m_spFileList);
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
  std::vector<CComPtr<IUploadList>> children;
  if (pList == nullptr) return children;
  LONG nCount = 0;
  pList->get_ChildCount(&nCount);
  children.reserve(static_cast<std::size_t>(std::max<LONG>(nCount, 0)));
  for (LONG i = 0; i < nCount; ++i) {
    CComPtr<IDispatch> spDisp;
    if (pList->get_Child(i, spDisp.Receive()) != S_OK) continue;
    if (CComPtr<IUploadList> spChild = AsList(spDisp)) children.push_back(std::move(spChild));
  }
  return children;
}

bool CUploadListManger::_IsChildOf(IUploadList* pItem, IUploadList* pList) {
  if (pItem == nullptr || pList == nullptr) return false;
  CComPtr<IDispatch> spParent;
  if (pItem->get_Parent(spParent.Receive()) != S_OK) return false;
  return spParent.Get() == static_cast<IDispatch*>(pList) || ComSameObject(spParent.Get(), pList);
}

namespace {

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
  return spItem;
}

CComPtr<IUploadList> CUploadListManger::_FindUploadFileItemByTaskId(LONG nTaskId) {
  if (nTaskId <= 0) return nullptr;
  CComPtr<IUploadList> spFiles = _FileList();
  const auto it = m_mapTaskItems.find(nTaskId);
  if (it != m_mapTaskItems.end()) {
    if (_IsChildOf(it->second, spFiles) && _GetInt(it->second, ItemAttr::kTaskId) == nTaskId) {
      return it->second;
    }
    m_mapTaskItems.erase(it);
  }
  // A task id set from outside the queue, or an item that has left the list.
  for (CComPtr<IUploadList>& spChild : _Children(spFiles)) {
    if (_GetInt(spChild, ItemAttr::kTaskId) != nTaskId) continue;
    m_mapTaskItems[nTaskId] = spChild;
    return std::move(spChild);
  }
  return nullptr;
}

CComPtr<IUploadList> CUploadListManger::_FindItemByVid(IUploadList* pList,
                                                       Platform::WStringView vid) {
  // An item without a video id is no match for anything, an empty id included.
  if (vid.empty()) return nullptr;
  for (CComPtr<IUploadList>& spChild : _Children(pList)) {
    const CComBSTR bstrVid = _GetText(spChild, ItemAttr::kVid);
    if (Platform::BstrView(bstrVid) == vid) return std::move(spChild);
  }
  return nullptr;
}

CComPtr<IUploadList> CUploadListManger::_FindUploadFileItemByVid(Platform::WStringView vid) {
  return _FindItemByVid(_FileList(), vid);
}
CComPtr<IUploadList> CUploadListManger::_FindUploadVideoItemByVid(Platform::WStringView vid) {
  return _FindItemByVid(_VideoList(), vid);
}
CComPtr<IUploadList> CUploadListManger::_FindAlbumVideoItemByVid(Platform::WStringView vid) {
  return _FindItemByVid(_AlbumVideoList(), vid);
}

bool CUploadListManger::_IsUploadItemChecked(IUploadList* pItem) {
  INT nChecked = 1;
  IsUploadListChecked(pItem, &nChecked);
  return nChecked != 0;
}

// ---------------------------------------------------------------------------------------------
// The queue

STDMETHODIMP CUploadListManger::AddUploadFile(BSTR bstrFilePath, INT nCount) {
  if (!m_spModel) return S_FALSE;
  if (nCount == 0) return S_OK;
  if (_CreateUploadFileItem(Platform::BstrString(bstrFilePath))) _ScheduleSave();
  _ReportUserAction(MANAGER_ACTION_FILE_ADDED);
  ++m_nAddBatchCounter;
  if (m_nAddBatchCounter < nCount) return S_OK;
  m_nAddBatchCounter = 0;
  // Written before any of the batch starts, so that every upload the service learns of is in
  // the list; later changes are coalesced again.
  if (m_lSaveTimerId != 0) _OnSaveTimer();
  _StartWaitingTasks();
  Fire_OnUploadFileCheckChange();
  return S_OK;
}

void CUploadListManger::_StartWaitingTasks() {
  LogToFile(OLESTR("[info][%s]Enter！"), kStartWaiting);
  if (GetOnLine() == 0) {
    LogToFile(OLESTR("[info][%s]离线！"), kStartWaiting);
    return;
  }
  if (m_nCurrentUploadCount >= m_nRunningLimit) return;
  CComPtr<IUploadList> spFiles = _FileList();
  for (const CComPtr<IUploadList>& spChild : _Children(spFiles)) {
    if (m_nCurrentUploadCount >= m_nRunningLimit) break;
    // A handler of an earlier start may have removed it.
    if (!_IsChildOf(spChild, spFiles)) continue;
    if (_GetInt(spChild, ItemAttr::kPaused) != 0) continue;
    if (_GetStatus(spChild) != UPLOAD_ITEM_WAITING) continue;
    _AddUploadFileTask(spChild);
    _StartStatusTimer();
  }
}

void CUploadListManger::_TakeUploadSlot(IUploadList* pItem) {
  if (pItem == nullptr || m_mapSlotHolders.count(pItem) != 0) return;
  m_mapSlotHolders.emplace(pItem, CComPtr<IUploadList>(pItem));
  ++m_nCurrentUploadCount;
}

void CUploadListManger::_DecrementUploadingCount(IUploadList* pItem) {
  const auto it = m_mapSlotHolders.find(pItem);
  if (it == m_mapSlotHolders.end()) return;  // freed already, or never taken
  m_mapSlotHolders.erase(it);
  --m_nCurrentUploadCount;
  LogToFile(OLESTR("upload[%s]:m_nCurrentUploadCount=%d"), kDecrement, m_nCurrentUploadCount);
  if (m_nCurrentUploadCount < 0) m_nCurrentUploadCount = 0;
}

void CUploadListManger::_AddUploadFileTask(IUploadList* pItem) {
  if (pItem == nullptr || !m_spModel) return;
  _BeforeTaskStart(pItem);
  _TakeUploadSlot(pItem);
  const CComBSTR bstrPath = _GetText(pItem, ItemAttr::kFilePath);
  LogToFile(OLESTR("upload[%s]:m_nCurrentUploadCount=%d,path=%s"), kAddTask, m_nCurrentUploadCount,
            Platform::BstrView(bstrPath));
  LONG nTaskId = 0;
  if (FAILED(m_spModel->AddTask(bstrPath, &nTaskId)) || nTaskId <= 0) return;
  _SetInt(pItem, ItemAttr::kTaskId, nTaskId);
  m_mapTaskItems[nTaskId] = pItem;
  _SetTaskInfoFromItem(nTaskId, pItem);
  _StartUploadFileTask(pItem);
  _ReportUserAction(MANAGER_ACTION_TASK_STARTED);
}

void CUploadListManger::_SetTaskInfoFromItem(LONG nTaskId, IUploadList* pItem) {
  if (nTaskId < 1 || pItem == nullptr || !m_spModel) return;
  const CComBSTR bstrSha1 = _GetText(pItem, ItemAttr::kSha1);
  const CComBSTR bstrMd5 = _GetText(pItem, ItemAttr::kMd5);
  const CComBSTR bstrVid = _GetText(pItem, ItemAttr::kVid);
  const CComBSTR bstrServer = _GetText(pItem, ItemAttr::kServerName);
  const INT nPort = _GetInt(pItem, ItemAttr::kServerPort);
  const CComBSTR bstrCheckKey = _GetText(pItem, ItemAttr::kCheckKey);
  const CComBSTR bstrFid = _GetText(pItem, ItemAttr::kFid);
  m_spModel->SetUploadTaskInfo(nTaskId, bstrSha1, bstrMd5, bstrVid, bstrServer, nPort, bstrCheckKey,
                               bstrFid);
}

void CUploadListManger::_StartUploadFileTask(IUploadList* pItem) {
  if (pItem == nullptr || !m_spModel) return;
  LONG nResult = 0;
  const HRESULT hr = m_spModel->StartTask(_GetInt(pItem, ItemAttr::kTaskId), &nResult);
  // A model that holds no such task answers S_OK with 0: nothing started.
  if (FAILED(hr) || nResult == 0) return;
  _SetStatus(pItem, UPLOAD_ITEM_STARTED);
  Fire_OnUploadFileStart(pItem);
}

void CUploadListManger::_SuspendUploadFileTask(IUploadList* pItem) {
  if (pItem == nullptr || !m_spModel) return;
  const INT s = _GetStatus(pItem);
  const CComBSTR bstrPath = _GetText(pItem, ItemAttr::kFilePath);
  LogToFile(OLESTR("upload[%s]:暂停上传任务nStatus=%d"), kSuspend, s);
  if (IsRunningStatus(s)) {
    LogToFile(OLESTR("upload[%s]:准备暂停上传任务"), kSuspend);
    _DecrementUploadingCount(pItem);
    const LONG nTaskId = _GetInt(pItem, ItemAttr::kTaskId);
    if (nTaskId > 0) {
      LONG nResult = 0;
      m_spModel->SuspendTask(nTaskId, &nResult);
      if (nResult == 0) LogToFile(OLESTR("upload[%s]:SuspendTask失败"), kSuspend);
    }
  } else {
    // A waiting item whose start was refused still holds its slot; a paused one must not.
    _DecrementUploadingCount(pItem);
  }
  if (s != 0 && (s < UPLOAD_ITEM_WAITING || s > UPLOAD_ITEM_RUNNING_LAST)) {
    Fire_OnUploadFileStatusChange(pItem);
    return;
  }
  LogToFile(OLESTR("upload[%s]:设置任务暂停"), kSuspend);
  SetUploadFileListPaused(pItem, 1);
  Fire_OnUploadFileStatusChange(pItem);
}

void CUploadListManger::_WaitingToUploadFile(IUploadList* pItem) {
  if (pItem == nullptr) return;
  const INT s = _GetStatus(pItem);
  const INT p = _GetInt(pItem, ItemAttr::kPaused);
  LogToFile(OLESTR("upload[%s]:开始上传任务nStatus=%d,操作前暂停状态=%d"), kWaiting, s, p);
  if (s != 0 && (p == 0 || s < UPLOAD_ITEM_WAITING || s > UPLOAD_ITEM_RUNNING_LAST)) {
    Fire_OnUploadFileStatusChange(pItem);
    return;
  }
  LogToFile(OLESTR("upload[%s]:重置上传状态为等待中"), kWaiting);
  _SetStatus(pItem, UPLOAD_ITEM_WAITING);
  SetUploadFileListPaused(pItem, 0);
  Fire_OnUploadFileStatusChange(pItem);
}

void CUploadListManger::_RemoveUploadFileItem(IUploadList* pItem) {
  if (pItem == nullptr || !m_spModel) return;
  _DecrementUploadingCount(pItem);
  const LONG nTaskId = _GetInt(pItem, ItemAttr::kTaskId);
  if (nTaskId > 0) {
    LONG nResult = 0;
    m_spModel->RemoveTask(nTaskId, &nResult);
    m_mapTaskItems.erase(nTaskId);
  }
  if (CComPtr<IUploadList> spFiles = _FileList()) spFiles->RemoveItem(pItem);
}

STDMETHODIMP CUploadListManger::SwitchUploadFileStatus(IUploadList* pUploadList, LONG bStart) {
  if (bStart != 0) {
    _WaitingToUploadFile(pUploadList);
  } else {
    _SuspendUploadFileTask(pUploadList);
  }
  _StartWaitingTasks();
  _ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::RemoveUploadFile(IUploadList* pUploadList) {
  if (pUploadList == nullptr || !m_spModel) return E_POINTER;
  CComPtr<IUploadList> spHold(pUploadList);
  _RemoveUploadFileItem(pUploadList);
  Fire_OnUploadFileCheckChange();
  _StartWaitingTasks();
  _ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::RemoveCompleteUploadFile(IUploadList* pUploadList) {
  if (pUploadList == nullptr || !m_spModel) return E_POINTER;
  CComPtr<IUploadList> spHold(pUploadList);
  const CComBSTR bstrVid = _GetText(pUploadList, ItemAttr::kVid);
  _RequestRefreshUploadVideo(Platform::BstrString(bstrVid));
  // An upload still on its way would run on unseen, holding its slot.
  const bool bHeldSlot = m_mapSlotHolders.count(pUploadList) != 0;
  _DecrementUploadingCount(pUploadList);
  const LONG nTaskId = _GetInt(pUploadList, ItemAttr::kTaskId);
  if (IsRunningStatus(_GetStatus(pUploadList)) && nTaskId > 0) {
    LONG nResult = 0;
    m_spModel->RemoveTask(nTaskId, &nResult);
  }
  if (CComPtr<IUploadList> spFiles = _FileList()) spFiles->RemoveItem(pUploadList);
  Fire_OnUploadFileCheckChange();
  if (bHeldSlot) _StartWaitingTasks();
  _ScheduleSave();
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
    if (_IsChildOf(spChild, spFiles) && _IsUploadItemChecked(spChild)) {
      _WaitingToUploadFile(spChild);
    }
  }
  _StartWaitingTasks();
  _ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::PauseAllCheckedUploadFile() {
  CComPtr<IUploadList> spFiles = _FileList();
  for (const CComPtr<IUploadList>& spChild : _Children(spFiles)) {
    if (_IsChildOf(spChild, spFiles) && _IsUploadItemChecked(spChild)) {
      _SuspendUploadFileTask(spChild);
    }
  }
  _StartWaitingTasks();
  _ScheduleSave();
  return S_OK;
}

STDMETHODIMP CUploadListManger::DeleteAllCheckedUploadFile() {
  m_vecDeleteList.clear();
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  for (CComPtr<IUploadList>& spChild : _Children(_FileList())) {
    if (!_IsUploadItemChecked(spChild)) continue;
    const CComBSTR bstrVid = _GetText(spChild, ItemAttr::kVid);
    if (Platform::BstrHasText(bstrVid)) m_vecDeleteVids.push_back(Platform::BstrString(bstrVid));
    m_vecDeleteList.push_back(std::move(spChild));
  }
  if (!m_vecDeleteVids.empty()) {
    _SendNextDeleteBatch();
    Fire_OnUploadFileDelete();
  } else {
    Fire_OnUploadFileDelete();
    Fire_OnDeleteUploadResult(1);
  }
  return S_OK;
}

STDMETHODIMP CUploadListManger::RetryUploadFileItem(IUploadList* pUploadList) {
  _SetStatus(pUploadList, UPLOAD_ITEM_WAITING);
  if (pUploadList != nullptr) Fire_OnUploadFileStatusChange(pUploadList);
  _StartWaitingTasks();
  _ScheduleSave();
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
  *pVal = static_cast<INT>(m_vecDeleteList.size());
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetNeedDeleteUploadList(INT index, IDispatch** pUploadList) {
  if (index < 0 || static_cast<std::size_t>(index) >= m_vecDeleteList.size()) return S_OK;
  HandOut(m_vecDeleteList[static_cast<std::size_t>(index)].Get(), pUploadList);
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
  LONG nResult = 0;
  const HRESULT hr = m_spModel->StartUploadWithVerification(_GetInt(pUploadList, ItemAttr::kTaskId),
                                                            bstrVerificationKey,
                                                            bstrVerificationRandKey, &nResult);
  if (FAILED(hr) || nResult == 0) return S_OK;
  _SetStatus(pUploadList, UPLOAD_ITEM_STARTED);
  Fire_OnUploadFileStart(pUploadList);
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetUploadAlbumListByCid(BSTR bstrVal, IDispatch** pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  const Platform::WStringView cid = Platform::BstrView(bstrVal);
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
  CComPtr<IUploadList> spItem = _FindUploadFileItemByTaskId(nTaskId);
  if (!spItem) return;
  switch (nEventId) {
    case EVENT_UPLOAD_START:
    case EVENT_UPLOAD_MD5_BEGIN:
    case EVENT_UPLOAD_SHA_BEGIN:
      _SetStatus(spItem, UPLOAD_ITEM_DIGESTING);
      Fire_OnUploadFileStatusChange(spItem);
      break;
    case EVENT_UPLOAD_REQUESTBEGIN:
      _SetStatus(spItem, UPLOAD_ITEM_REQUESTING);
      Fire_OnUploadFileStatusChange(spItem);
      break;
    case EVENT_UPLOAD_NEED_VERIFY_CODE:
      _SetStatus(spItem, UPLOAD_ITEM_NEED_VERIFY_CODE);
      Fire_OnUploadFileStatusChange(spItem);
      break;
    case EVENT_UPLOAD_TRANSFER_BEGIN:
      _SetStatus(spItem, UPLOAD_ITEM_TRANSFERRING);
      Fire_OnUploadFileStart(spItem);
      break;
    case EVENT_UPLOAD_MD5_END:
    case EVENT_UPLOAD_SHA_END:
    case EVENT_UPLOAD_REQUESTEND:
      _CopyFromTaskInfo(spItem, nTaskId, nEventId);
      break;
    case EVENT_UPLOAD_TRANSFER_END:
      _OnTransferEnd(spItem, llParam1);
      break;
    default:
      break;
  }
}

void CUploadListManger::_CopyFromTaskInfo(IUploadList* pItem, LONG nTaskId, LONG nEventId) {
  if (!m_spModel) return;
  CComPtr<IDispatch> spDisp;
  m_spModel->GetUploadTaskInfo(nTaskId, spDisp.Receive());
  CComPtr<IUploadList> spInfo = AsList(spDisp);
  if (!spInfo) return;
  if (nEventId == EVENT_UPLOAD_MD5_END) {
    _SetText(pItem, ItemAttr::kMd5, _GetText(spInfo, ItemAttr::kMd5));
  } else if (nEventId == EVENT_UPLOAD_SHA_END) {
    _SetText(pItem, ItemAttr::kSha1, _GetText(spInfo, ItemAttr::kSha1));
  } else {
    _SetText(pItem, ItemAttr::kVid, _GetText(spInfo, ItemAttr::kVid));
    _SetText(pItem, ItemAttr::kCheckKey, _GetText(spInfo, ItemAttr::kCheckKey));
    _SetText(pItem, ItemAttr::kServerName, _GetText(spInfo, ItemAttr::kServerName));
    _SetInt(pItem, ItemAttr::kServerPort, _GetInt(spInfo, ItemAttr::kServerPort));
    _SetText(pItem, ItemAttr::kFid, _GetText(spInfo, ItemAttr::kFid));
  }
  // What the task learned lets a later run go on without digesting or asking again.
  _ScheduleSave();
  Fire_OnUploadFileStatusChange(pItem);
}

void CUploadListManger::_OnTransferEnd(IUploadList* pItem, LONGLONG llSuccess) {
  _ReportUserAction(MANAGER_ACTION_TRANSFER_END);
  const INT s = _GetStatus(pItem);
  if (s == UPLOAD_ITEM_FAILED) return;  // the error came first
  if (llSuccess == 0) {
    // The server ended the transfer without holding the whole file.
    _OnUploadItemFailed(pItem, OLESTR("1.100000"));
    return;
  }
  _DecrementUploadingCount(pItem);
  _SetStatus(pItem, _GetInt(pItem, ItemAttr::kEditStatus) != 0 ? UPLOAD_ITEM_PUBLISHED
                                                               : UPLOAD_ITEM_NOT_EDITED);
  _ScheduleSave();
  Fire_OnUploadFileFinish(pItem);
  _StartWaitingTasks();
  _StartStatusTimer();
}

void CUploadListManger::_OnLimitSettingChanged() {
  const INT nNewLimit = LimitFromSetting(_ReadMaxUploadTaskNum());
  const bool bLower = nNewLimit < m_nRunningLimit;
  m_nRunningLimit = nNewLimit;
  if (!bLower) {
    _StartWaitingTasks();
    return;
  }
  CComPtr<IUploadList> spFiles = _FileList();
  std::vector<CComPtr<IUploadList>> children = _Children(spFiles);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    IUploadList* pChild = *it;
    if (!_IsChildOf(pChild, spFiles)) continue;
    if (!IsRunningStatus(_GetStatus(pChild)) || _GetInt(pChild, ItemAttr::kPaused) != 0) continue;
    _SuspendUploadFileTask(pChild);
    SetUploadFileListPaused(pChild, 0);
    _SetStatus(pChild, UPLOAD_ITEM_WAITING);
    Fire_OnUploadFileStatusChange(pChild);
    if (m_nCurrentUploadCount <= m_nRunningLimit) break;
  }
  _StartWaitingTasks();
}

void CUploadListManger::_ClearAllLists() {
  if (m_spRootList) m_spRootList->RemoveAll();
  if (m_spModel) m_spModel->RemoveAllTask();
  m_mapSlotHolders.clear();
  m_mapTaskItems.clear();
  Fire_OnUpdateUploadFileList();
  Fire_OnUploadVideoDataLoadStatus(2);
  Fire_OnUploadAlbumListLoadStatus(2);
  Fire_OnAlbumVideoListLoadStatus(2);
  m_nCurrentUploadCount = 0;
}

DWORD CUploadListManger::_ReadMaxUploadTaskNum() {
  DWORD dwValue = 2;
  if (m_spConfigManager) {
    m_spConfigManager->GetSetting(CComBSTR(OLESTR("Setup")), CComBSTR(OLESTR("MaxUploadTaskNum")),
                                  &dwValue, 0);
  }
  return dwValue;
}
