#include "manager/UploadListStore.h"

#include <string>

#include "host/Basalt.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"

namespace {

constexpr const OLECHAR* kSave = OLESTR("CUploadListManger::SaveUploadFileList");
constexpr const OLECHAR* kLoad = OLESTR("CUploadListManger::LoadUploadFileList");
constexpr const OLECHAR* kParse = OLESTR("CUploadListManger::ParseUploadFileNode");
constexpr const OLECHAR* kClaim = OLESTR("CUploadListManger::ClaimUploadList");

}  // namespace

void CUploadListStore::SignIn(const Platform::WString& strUserId) {
  if (strUserId != m_strUserId) m_bLoaded = false;
  m_strUserId = strUserId;
  _Claim();
}

void CUploadListStore::SignOut() {
  if (m_lTimerId != 0) m_callback.KillStoreTimer(m_lTimerId);
  m_lTimerId = 0;
  if (!m_strUserId.empty()) Save();
  m_strUserId.clear();
  _Release();
  m_bLoaded = false;
}

Platform::WString CUploadListStore::Path() const {
  if (m_strUserId.empty()) return {};
  Platform::WString strPath = CUploadListFile::PathFor(GetAppDataPath(), m_strUserId);
  CUploadListFile::MakeFolders(strPath);
  return strPath;
}

void CUploadListStore::Load() {
  LogToFile(OLESTR("[info][%s]Enter！"), kLoad);
  // Once per sign-in: a second sign-in of the same account must not bring back what was
  // removed since.
  if (!m_callback.HasFileList() || m_bLoaded) return;
  const Platform::WString strPath = Path();
  if (strPath.empty() || !_Owns()) return;
  m_bLoaded = true;
  if (!CheckFileExist(strPath.c_str())) return;
  std::vector<SStoredUploadItem> records;
  if (!CUploadListFile::Load(strPath, records)) return;
  m_strTrustedPath = strPath;
  LogToFile(OLESTR("[info][%s]Enter！"), kParse);
  if (m_callback.MergeRecords(records)) Save();
}

HRESULT CUploadListStore::Save() {
  const Platform::WString strPath = Path();
  if (strPath.empty()) return S_OK;
  if (!_Owns()) return E_FAIL;  // another process writes it
  CUploadListText text(m_callback.RecordCountHint());
  m_callback.WriteRecords(text);
  const std::string strText = text.Take();
  // A file this store has not read or written whole may be one it could not read: it is kept.
  if (strPath != m_strTrustedPath && !CUploadListFile::KeepAsideIfUnreadable(strPath)) {
    LogToFile(OLESTR("[error][%s] cannot replace %s"), kSave, strPath);
    return E_FAIL;
  }
  if (!Platform::WritePrivateFile(strPath, strText)) {
    LogToFile(OLESTR("[error][%s] writing %s failed"), kSave, strPath);
    return E_FAIL;
  }
  m_strTrustedPath = strPath;
  return S_OK;
}

void CUploadListStore::ScheduleSave() {
  if (m_strUserId.empty() || m_lTimerId != 0) return;
  m_lTimerId = m_callback.SetStoreTimer(kSaveDelayMs);
}

void CUploadListStore::Flush() {
  if (m_lTimerId != 0) OnTimer(m_lTimerId);
}

bool CUploadListStore::OnTimer(LONG lTimerId) {
  if (lTimerId == 0 || lTimerId != m_lTimerId) return false;
  m_callback.KillStoreTimer(m_lTimerId);
  m_lTimerId = 0;
  if (!m_strUserId.empty()) Save();
  return true;
}

// One writer per account's list: a second store (another process, or another manager of this
// one) signed in to the same account neither loads nor saves the list, so neither undoes what
// the other wrote. The lock is dropped at sign-out or when the process ends.
void CUploadListStore::_Claim() {
  const Platform::WString strList = Path();
  if (strList.empty()) return;
  const Platform::WString strLock = strList + OLESTR(".lock");
  if (m_lock.IsHeld() && m_lock.Path() == strLock) return;  // signed in again
  _Release();
  std::uint32_t uHolder = 0;
  switch (m_lock.TryAcquire(strLock, &uHolder)) {
    case Platform::FileLockResult::Acquired:
      // Left by a writer killed mid-save; nobody else writes this list now.
      Platform::RemovePrivateFileTemporaries(strList);
      break;
    case Platform::FileLockResult::HeldByOther:
      m_bRefused = true;
      m_uHolder = uHolder;
      LogToFile(OLESTR("[error][%s] %s is in use by process %u: not loaded, not saved"), kClaim,
                strList, uHolder);
      break;
    case Platform::FileLockResult::Failed:
      // Where no lock can be made (a file system without locks) the list works as it did.
      m_bUnlocked = true;
      LogToFile(OLESTR("[error][%s] no lock beside %s: used unlocked"), kClaim, strList);
      break;
  }
}

void CUploadListStore::_Release() {
  m_lock.Release();
  m_bRefused = false;
  m_uHolder = 0;
  m_bUnlocked = false;
}
