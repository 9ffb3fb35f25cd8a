// An exclusive lock on a lock file, for "one holder at a time" between processes. Nobody waits:
// a second holder (another process, or another CFileLock of this process) is refused and told
// the holder's process id. The system drops the lock when its holder ends, however it ends, so
// a killed holder leaves no stale lock behind. The file itself stays and is reused: removing it
// would race with a new holder that has just opened it.
#pragma once

#include <cstdint>

#include "platform/ComTypes.h"

namespace Platform {

enum class FileLockResult {
  Acquired,
  HeldByOther,
  Failed,  // the lock file could not be made or opened, or the system refused the lock
};

// RAII: the destructor releases the lock. Not copyable or movable. One thread at a time.
class CFileLock {
 public:
  CFileLock() = default;
  ~CFileLock();
  CFileLock(const CFileLock&) = delete;
  CFileLock& operator=(const CFileLock&) = delete;

  // Takes the lock on |path| (made owner-only when missing; its folder must exist) and writes
  // this process's id into it. On HeldByOther |*pHolder| is the holder's process id, 0 when it
  // cannot be read (the holder has not written it within a moment). Releases any lock held
  // first.
  FileLockResult TryAcquire(WStringView path, std::uint32_t* pHolder = nullptr);
  void Release();
  bool IsHeld() const { return m_hFile != kNoFile; }
  // The path of the lock held; empty when none.
  const WString& Path() const { return m_strPath; }

 private:
  static constexpr std::intptr_t kNoFile = -1;
  std::intptr_t m_hFile = kNoFile;  // descriptor or HANDLE
  WString m_strPath;
};

// The process id of whoever holds the lock at |path|: 0 when nobody does (the lock is taken and
// dropped again to find out) or the holder's id cannot be read.
std::uint32_t FileLockHolder(WStringView path);

}  // namespace Platform
