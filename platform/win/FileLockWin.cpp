/*
 * Makes one process the holder of a lock file by locking a single byte of it, and keeps the
 * holder's process id as text at the start of the same file. TryAcquire opens, locks and then
 * writes the id; Release empties the file before it unlocks. A caller that finds the byte locked
 * reads the id through its own handle, as does FileLockHolder. The byte lock alone decides who
 * holds the file, never its presence or content.
 */
#include <string>

#include "platform/ComTypes.h"
#include "platform/FileLock.h"
#include "platform/Thread.h"

namespace Platform {

namespace {

constexpr int kHolderIdWaitMs = 1000;
constexpr int kHolderIdPollMs = 10;
// The locked byte lies far beyond the holder's id: a locked range cannot be read by others.
constexpr DWORD kLockOffsetHigh = 1;

HANDLE _Handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Shares everything, so a held file can still be opened and its id read; only the byte lock keeps
// others out.
HANDLE OpenLockFile(WStringView path, DWORD dwAccess, DWORD dwDisposition) {
  const WString native(path);
  return CreateFileW(native.c_str(), dwAccess,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, dwDisposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ERROR_LOCK_VIOLATION: somebody holds it; anything else is a failure.
bool LockNoWait(HANDLE h, bool& bHeldByOther) {
  OVERLAPPED overlapped{};
  overlapped.OffsetHigh = kLockOffsetHigh;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &overlapped)) {
    return true;
  }
  bHeldByOther = GetLastError() == ERROR_LOCK_VIOLATION;
  return false;
}

void UnlockByte(HANDLE h) {
  OVERLAPPED overlapped{};
  overlapped.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(h, 0, 1, 0, &overlapped);
}

// The holder locks before it writes, so a reader may find the file still empty. It reads again
// from offset 0 every 10 ms and gives up with 0 after about a second.
std::uint32_t ReadHolderId(HANDLE h) {
  for (int nWaited = 0;; nWaited += kHolderIdPollMs) {
    char text[16] = {};
    DWORD dwRead = 0;
    OVERLAPPED at{};
    std::uint32_t uId = 0;
    bool bDigits = ReadFile(h, text, sizeof(text) - 1, &dwRead, &at) && dwRead > 0;
    for (DWORD i = 0; bDigits && i < dwRead && text[i] != '\n'; ++i) {
      // The bound keeps the next step within 32 bits: 429496728 * 10 + 9 is 4294967289.
      bDigits = text[i] >= '0' && text[i] <= '9' && uId < 429496729u;
      if (bDigits) uId = uId * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (bDigits && uId != 0) return uId;
    if (nWaited >= kHolderIdWaitMs) return 0;
    SleepMs(kHolderIdPollMs);
  }
}

}  // namespace

CFileLock::~CFileLock() { Release(); }

// A new lock file takes the access rules of its folder.
FileLockResult CFileLock::TryAcquire(WStringView path, std::uint32_t* pHolder) {
  // An earlier lock is given up first, so it is gone even when this attempt fails.
  Release();
  if (pHolder) *pHolder = 0;
  HANDLE h = OpenLockFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) return FileLockResult::Failed;
  bool bHeld = false;
  if (!LockNoWait(h, bHeld)) {
    if (bHeld && pHolder) *pHolder = ReadHolderId(h);
    CloseHandle(h);
    return bHeld ? FileLockResult::HeldByOther : FileLockResult::Failed;
  }
  const std::string strId = std::to_string(CurrentProcessId()) + "\n";
  DWORD dwWritten = 0;
  OVERLAPPED at{};
  const bool bWritten =
      SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER && SetEndOfFile(h) &&
      WriteFile(h, strId.data(), static_cast<DWORD>(strId.size()), &dwWritten, &at) &&
      dwWritten == strId.size();
  if (!bWritten) {
    UnlockByte(h);
    CloseHandle(h);
    return FileLockResult::Failed;
  }
  m_hFile = reinterpret_cast<std::intptr_t>(h);
  m_strPath = WString(path);
  return FileLockResult::Acquired;
}

void CFileLock::Release() {
  if (m_hFile == kNoFile) return;
  HANDLE h = _Handle(m_hFile);
  // Emptied while the byte is still locked; after the unlock this could wipe the id of the next
  // holder.
  if (SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) SetEndOfFile(h);
  UnlockByte(h);
  CloseHandle(h);
  m_hFile = kNoFile;
  m_strPath.clear();
}

// Tests the lock by taking it for a moment, and never creates the file. Returns 0 when the file
// cannot be opened, nobody holds it or no id could be read.
std::uint32_t FileLockHolder(WStringView path) {
  HANDLE h = OpenLockFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::uint32_t uHolder = 0;
  bool bHeld = false;
  if (LockNoWait(h, bHeld)) {
    UnlockByte(h);
  } else if (bHeld) {
    uHolder = ReadHolderId(h);
  }
  CloseHandle(h);
  return uHolder;
}

}  // namespace Platform
