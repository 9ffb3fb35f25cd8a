// The persisted upload list of the signed-in account: items to records and back.
#include <algorithm>
#include <string>

#include "host/Basalt.h"
#include "manager/UploadInfo.h"
#include "manager/UploadListFile.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"

namespace {

constexpr const OLECHAR* kParse = OLESTR("CUploadListManger::ParseUploadFileNode");
constexpr const OLECHAR* kStart = OLESTR("CUploadListManger::AddUploadFileTask");

// Reads a stamp stored as decimal digits: "1024" gives 1024. Empty text or a character that is no
// digit gives -1, which stands for no stamp and switches off the change check on loading.
std::int64_t ParseStamp(const Platform::WString& text) {
  if (text.empty() || text.size() > 19) return -1;
  std::int64_t llValue = 0;
  for (const OLECHAR ch : text) {
    if (ch < u'0' || ch > u'9') return -1;
    llValue = llValue * 10 + (ch - u'0');
  }
  return llValue;
}

}  // namespace

Platform::WString CUploadListManger::BuildUploadListFilePath() const { return m_store.Path(); }

bool CUploadListManger::CStoreHost::HasFileList() { return m_manager._FileList() != nullptr; }

LONG CUploadListManger::CStoreHost::SetStoreTimer(DWORD dwMs) {
  LONG lTimerId = 0;
  if (m_manager.m_spTimer) m_manager.m_spTimer->SetTimer(dwMs, &lTimerId);
  return lTimerId;
}

void CUploadListManger::CStoreHost::KillStoreTimer(LONG lTimerId) {
  if (m_manager.m_spTimer) m_manager.m_spTimer->KillTimer(lTimerId);
}

void CUploadListManger::_RememberFileStamp(IUploadList* pItem, const Platform::WString& strPath) {
  const std::int64_t llSize = Platform::FileSize(strPath);
  const std::int64_t llTime = Platform::FileModifiedTime(strPath);
  // Both stamps are stored or neither, so a size is not paired with the time from another reading.
  if (llSize < 0 || llTime < 0) return;
  _SetText(pItem, ItemAttr::kQueuedFileSize,
           CComBSTR(Platform::Utf8ToUtf16(std::to_string(llSize))));
  _SetText(pItem, ItemAttr::kQueuedFileTime,
           CComBSTR(Platform::Utf8ToUtf16(std::to_string(llTime))));
}

void CUploadListManger::_BeforeTaskStart(IUploadList* pItem) {
  const LONG nOldTask = _GetInt(pItem, ItemAttr::kTaskId);
  bool bDropTask = nOldTask > 0 && m_setStaleTasks.erase(nOldTask) != 0;
  const Platform::WString strPath = _GetText(pItem, ItemAttr::kFilePath).Str();
  const std::int64_t llSize = Platform::FileSize(strPath);
  const std::int64_t llTime = Platform::FileModifiedTime(strPath);
  if (llSize >= 0 && llTime >= 0) {
    const std::int64_t llQueuedSize = ParseStamp(_GetText(pItem, ItemAttr::kQueuedFileSize).Str());
    const std::int64_t llQueuedTime = ParseStamp(_GetText(pItem, ItemAttr::kQueuedFileTime).Str());
    if (llQueuedSize >= 0 && llQueuedTime >= 0 &&
        (llQueuedSize != llSize || llQueuedTime != llTime)) {
      LogToFile(OLESTR("[info][%s] %s changed since it was queued: upload info dropped"), kStart,
                strPath);
      _ClearUploadInfo(pItem);
      bDropTask = nOldTask > 0;
    }
    _RememberFileStamp(pItem, strPath);
  }
  if (bDropTask) m_queue.DropTask(pItem);
}

void CUploadListManger::_DropStaleUploadInfo(IUploadList* pItem) {
  _ClearUploadInfo(pItem);
  const LONG nTaskId = _GetInt(pItem, ItemAttr::kTaskId);
  if (nTaskId > 0) m_setStaleTasks.insert(nTaskId);
}

void CUploadListManger::_ClearUploadInfo(IUploadList* pItem) {
  const CComBSTR bstrEmpty(OLESTR(""));
  for (const OLECHAR* pszName : {ItemAttr::kVid, ItemAttr::kMd5, ItemAttr::kSha1,
                                 ItemAttr::kCheckKey, ItemAttr::kServerName, ItemAttr::kFid}) {
    _SetText(pItem, pszName, bstrEmpty);
  }
  _SetInt(pItem, ItemAttr::kServerPort, 0);
}

STDMETHODIMP CUploadListManger::SaveUploadFileList() { return m_store.Save(); }

SStoredUploadItem CUploadListManger::_RecordOf(IUploadList* pItem) {
  SStoredUploadItem record;
  SUploadInfo::FromItem(pItem).ToRecord(record);
  record.nStatus = _GetStatus(pItem);
  record.strErrorCode = _GetText(pItem, ItemAttr::kErrorCode).Str();
  record.strFilePath = _GetText(pItem, ItemAttr::kFilePath).Str();
  record.llFileSize = ParseStamp(_GetText(pItem, ItemAttr::kQueuedFileSize).Str());
  record.llFileTime = ParseStamp(_GetText(pItem, ItemAttr::kQueuedFileTime).Str());
  return record;
}

void CUploadListManger::_WriteRecords(CUploadListText& text) {
  for (const CComPtr<IUploadList>& spItem : _Children(_FileList())) text.Add(_RecordOf(spItem));
}

std::size_t CUploadListManger::_RecordCount() {
  CComPtr<IUploadList> spFiles = _FileList();
  LONG nCount = 0;
  if (spFiles) spFiles->get_ChildCount(&nCount);
  return static_cast<std::size_t>(std::max<LONG>(nCount, 0));
}

bool CUploadListManger::_MergeRecords(const std::vector<SStoredUploadItem>& records) {
  CComPtr<IUploadList> spFiles = _FileList();
  LONG nBefore = 0;
  if (spFiles) spFiles->get_ChildCount(&nBefore);
  const bool bAuto =
      GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG) != 0;
  // Items added before sign-in stay as they are; the account's follow them, except those whose
  // path is queued already.
  for (const SStoredUploadItem& record : records) {
    CComPtr<IUploadList> spItem = _CreateUploadFileItem(record.strFilePath);
    if (!spItem) continue;  // empty or already queued
    const LONG s = record.nStatus;
    const bool bFinished = s >= UPLOAD_ITEM_UPLOADED;
    // The item has just read the file's stamps; reading them again would double the calls.
    const std::int64_t llSize = ParseStamp(_GetText(spItem, ItemAttr::kQueuedFileSize).Str());
    const std::int64_t llTime = ParseStamp(_GetText(spItem, ItemAttr::kQueuedFileTime).Str());
    const bool bStored = record.llFileSize >= 0 && record.llFileTime >= 0;
    const bool bPresent = llSize >= 0 && llTime >= 0;
    // What an unfinished upload learned belongs to the file as it was queued; a file changed
    // since would fail the service's check at the very end. A file that is missing (a drive
    // not mounted yet) has not changed: its stamp is checked when it starts.
    const bool bChanged =
        bStored && bPresent && (record.llFileSize != llSize || record.llFileTime != llTime);
    if (bStored && !bPresent) {
      _SetText(spItem, ItemAttr::kQueuedFileSize,
               CComBSTR(Platform::Utf8ToUtf16(std::to_string(record.llFileSize))));
      _SetText(spItem, ItemAttr::kQueuedFileTime,
               CComBSTR(Platform::Utf8ToUtf16(std::to_string(record.llFileTime))));
    }
    if (bChanged && !bFinished) {
      LogToFile(OLESTR("[info][%s] %s changed since it was queued: upload info dropped"), kParse,
                record.strFilePath);
    } else {
      SUploadInfo::FromRecord(record).ToItem(spItem);
    }
    if (s == UPLOAD_ITEM_FAILED) {
      _SetStatus(spItem, UPLOAD_ITEM_FAILED);
      _SetText(spItem, ItemAttr::kErrorCode, CComBSTR(record.strErrorCode));
    } else if (bFinished) {
      _SetStatus(spItem, s);
    } else if (!bAuto) {
      SetUploadFileListPaused(spItem, 1);
    }
  }
  // The items added before sign-in are in no file yet.
  return nBefore > 0;
}
