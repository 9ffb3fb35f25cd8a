// The persisted upload list of the signed-in account: items to records and back.
#include <string>

#include "host/Basalt.h"
#include "manager/UploadListFile.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"

namespace {

constexpr const OLECHAR* kSave = OLESTR("CUploadListManger::SaveUploadFileList");
constexpr const OLECHAR* kLoad = OLESTR("CUploadListManger::LoadUploadFileList");
constexpr const OLECHAR* kParse = OLESTR("CUploadListManger::ParseUploadFileNode");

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

Platform::WString CUploadListManger::BuildUploadListFilePath() const {
  if (m_strUserId.empty()) return {};
  Platform::WString strFolder = GetAppDataPath();
  strFolder += OLESTR("xml");
  strFolder += Platform::kPathSeparator;
  strFolder += OLESTR("0");
  strFolder += Platform::kPathSeparator;
  CreateAllDirectory(strFolder.c_str());
  return strFolder + OLESTR("KWUploadFile") + m_strUserId + OLESTR(".xml");
}

void CUploadListManger::_RememberFileStamp(IUploadList* pItem, const Platform::WString& strPath) {
  const std::int64_t llSize = Platform::FileSize(strPath);
  const std::int64_t llTime = Platform::FileModifiedTime(strPath);
  if (llSize < 0 || llTime < 0) return;
  _SetText(pItem, ItemAttr::kQueuedFileSize,
           CComBSTR(Platform::Utf8ToUtf16(std::to_string(llSize))));
  _SetText(pItem, ItemAttr::kQueuedFileTime,
           CComBSTR(Platform::Utf8ToUtf16(std::to_string(llTime))));
}

STDMETHODIMP CUploadListManger::SaveUploadFileList() {
  std::vector<SStoredUploadItem> records;
  for (const CComPtr<IUploadList>& spItem : _Children(_FileList())) {
    SStoredUploadItem record;
    record.strVid = _GetText(spItem, ItemAttr::kVid).Str();
    record.strMd5 = _GetText(spItem, ItemAttr::kMd5).Str();
    record.strSha1 = _GetText(spItem, ItemAttr::kSha1).Str();
    record.strCheckKey = _GetText(spItem, ItemAttr::kCheckKey).Str();
    record.strServerName = _GetText(spItem, ItemAttr::kServerName).Str();
    record.nServerPort = _GetInt(spItem, ItemAttr::kServerPort);
    record.strFid = _GetText(spItem, ItemAttr::kFid).Str();
    record.nStatus = _GetStatus(spItem);
    record.strErrorCode = _GetText(spItem, ItemAttr::kErrorCode).Str();
    record.strFilePath = _GetText(spItem, ItemAttr::kFilePath).Str();
    record.llFileSize = ParseStamp(_GetText(spItem, ItemAttr::kQueuedFileSize).Str());
    record.llFileTime = ParseStamp(_GetText(spItem, ItemAttr::kQueuedFileTime).Str());
    records.push_back(std::move(record));
  }
  std::string strText;
  if (!CUploadListFile::BuildText(records, strText)) return E_FAIL;
  const Platform::WString strPath = BuildUploadListFilePath();
  if (strPath.empty()) return S_OK;
  if (!_OwnsUploadList()) return E_FAIL;  // another process writes it
  // A file this manager has not read or written whole may be one it could not read: it is kept.
  if (strPath != m_strTrustedListPath && !CUploadListFile::KeepAsideIfUnreadable(strPath)) {
    LogToFile(OLESTR("[error][%s] cannot replace %s"), kSave, strPath);
    return E_FAIL;
  }
  if (!Platform::WritePrivateFile(strPath, strText)) {
    LogToFile(OLESTR("[error][%s] writing %s failed"), kSave, strPath);
    return E_FAIL;
  }
  m_strTrustedListPath = strPath;
  return S_OK;
}

void CUploadListManger::_LoadUploadFileList() {
  LogToFile(OLESTR("[info][%s]Enter！"), kLoad);
  CComPtr<IUploadList> spFiles = _FileList();
  if (!spFiles) return;
  LONG nCount = 0;
  spFiles->get_ChildCount(&nCount);
  if (nCount > 0) return;  // items in memory are never mixed with the file
  const Platform::WString strPath = BuildUploadListFilePath();
  if (strPath.empty() || !_OwnsUploadList() || !CheckFileExist(strPath.c_str())) return;
  std::vector<SStoredUploadItem> records;
  if (!CUploadListFile::Load(strPath, records)) return;
  m_strTrustedListPath = strPath;

  LogToFile(OLESTR("[info][%s]Enter！"), kParse);
  const bool bAuto =
      GetConfigDword(OLESTR("Setup"), OLESTR("CheckAutoUpload"), 1, TARVEX_CONFIG_FLAG) != 0;
  for (const SStoredUploadItem& record : records) {
    CComPtr<IUploadList> spItem = _CreateUploadFileItem(record.strFilePath);
    if (!spItem) continue;  // empty or already queued
    const LONG s = record.nStatus;
    const bool bFinished = s >= UPLOAD_ITEM_UPLOADED;
    // What an unfinished upload learned belongs to the file as it was queued; a file changed
    // since would fail the service's check at the very end.
    // The item has just read the file's stamps; reading them again would double the calls.
    const bool bChanged =
        record.llFileSize >= 0 && record.llFileTime >= 0 &&
        (record.llFileSize != ParseStamp(_GetText(spItem, ItemAttr::kQueuedFileSize).Str()) ||
         record.llFileTime != ParseStamp(_GetText(spItem, ItemAttr::kQueuedFileTime).Str()));
    if (bChanged && !bFinished) {
      LogToFile(OLESTR("[info][%s] %s changed since it was queued: upload info dropped"), kParse,
                record.strFilePath);
    } else {
      _SetText(spItem, ItemAttr::kVid, CComBSTR(record.strVid));
      _SetText(spItem, ItemAttr::kMd5, CComBSTR(record.strMd5));
      _SetText(spItem, ItemAttr::kSha1, CComBSTR(record.strSha1));
      _SetText(spItem, ItemAttr::kCheckKey, CComBSTR(record.strCheckKey));
      _SetText(spItem, ItemAttr::kServerName, CComBSTR(record.strServerName));
      _SetInt(spItem, ItemAttr::kServerPort, record.nServerPort);
      _SetText(spItem, ItemAttr::kFid, CComBSTR(record.strFid));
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
}
