// One writer per account's list: a second manager (another process, or another manager of this
// one) signed in to the same account neither loads nor saves the list, so neither undoes what
// the other wrote.
#include <string>

#include "host/Basalt.h"
#include "manager/UploadListManger.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"

namespace {

constexpr const OLECHAR* kClaim = OLESTR("CUploadListManger::ClaimUploadList");

}  // namespace

void CUploadListManger::_ClaimUploadList() {
  const Platform::WString strList = BuildUploadListFilePath();
  if (strList.empty()) return;
  const Platform::WString strLock = strList + OLESTR(".lock");
  if (m_listLock.IsHeld() && m_listLock.Path() == strLock) return;  // signed in again
  _ReleaseUploadList();
  std::uint32_t uHolder = 0;
  switch (m_listLock.TryAcquire(strLock, &uHolder)) {
    case Platform::FileLockResult::Acquired:
      // Left by a writer killed mid-save; nobody else writes this list now.
      Platform::RemovePrivateFileTemporaries(strList);
      break;
    case Platform::FileLockResult::HeldByOther:
      m_bListRefused = true;
      m_uListHolder = uHolder;
      LogToFile(OLESTR("[error][%s] %s is in use by process %u: not loaded, not saved"), kClaim,
                strList, uHolder);
      break;
    case Platform::FileLockResult::Failed:
      // Where no lock can be made (a file system without locks) the list works as it did.
      m_bListUnlocked = true;
      LogToFile(OLESTR("[error][%s] no lock beside %s: used unlocked"), kClaim, strList);
      break;
  }
}

void CUploadListManger::_ReleaseUploadList() {
  m_listLock.Release();
  m_bListRefused = false;
  m_uListHolder = 0;
  m_bListUnlocked = false;
}

bool CUploadListManger::_OwnsUploadList() const { return m_listLock.IsHeld() || m_bListUnlocked; }
