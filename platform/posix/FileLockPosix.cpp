#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/FileLock.h"
#include "platform/Thread.h"
#include "platform/posix/PathPosix.h"

namespace Platform {

namespace {

// The holder writes its id right after it took the lock; a reader that comes in between waits
// this long for it.
constexpr int kHolderIdWaitMs = 1000;
constexpr int kHolderIdPollMs = 10;

std::uint32_t ReadHolderId(int fd) {
  for (int nWaited = 0;; nWaited += kHolderIdPollMs) {
    char text[16] = {};
    const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
    std::uint32_t uId = 0;
    bool bDigits = n > 0;
    for (ssize_t i = 0; bDigits && i < n && text[i] != '\n'; ++i) {
      bDigits = text[i] >= '0' && text[i] <= '9' && uId < 429496729u;
      if (bDigits) uId = uId * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (bDigits && uId != 0) return uId;
    if (nWaited >= kHolderIdWaitMs) return 0;
    SleepMs(kHolderIdPollMs);
  }
}

int FlockNoWait(int fd) {
  int nResult = 0;
  do {
    nResult = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (nResult != 0 && errno == EINTR);
  return nResult;
}

}  // namespace

CFileLock::~CFileLock() { Release(); }

FileLockResult CFileLock::TryAcquire(WStringView path, std::uint32_t* pHolder) {
  Release();
  if (pHolder) *pHolder = 0;
  const std::string native = Posix::ToNativePath(path);
  int fd = -1;
  do {
    fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FileLockResult::Failed;
  // flock belongs to the open file, not the process: a second CFileLock here is refused too.
  if (FlockNoWait(fd) != 0) {
    const bool bHeld = errno == EWOULDBLOCK;
    if (bHeld && pHolder) *pHolder = ReadHolderId(fd);
    ::close(fd);
    return bHeld ? FileLockResult::HeldByOther : FileLockResult::Failed;
  }
  const std::string strId = std::to_string(CurrentProcessId()) + "\n";
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, strId.data(), strId.size(), 0) != static_cast<ssize_t>(strId.size())) {
    ::close(fd);  // a holder nobody could name would leave the refused ones guessing
    return FileLockResult::Failed;
  }
  m_hFile = fd;
  m_strPath = WString(path);
  return FileLockResult::Acquired;
}

void CFileLock::Release() {
  if (m_hFile == kNoFile) return;
  const int fd = static_cast<int>(m_hFile);
  // No id is left behind for the next reader; a killed holder's stays, with no lock on it.
  [[maybe_unused]] const int nTruncated = ::ftruncate(fd, 0);
  ::close(fd);  // drops the lock
  m_hFile = kNoFile;
  m_strPath.clear();
}

std::uint32_t FileLockHolder(WStringView path) {
  const std::string native = Posix::ToNativePath(path);
  int fd = -1;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  std::uint32_t uHolder = 0;
  if (FlockNoWait(fd) != 0) {
    if (errno == EWOULDBLOCK) uHolder = ReadHolderId(fd);
  }
  ::close(fd);
  return uHolder;
}

}  // namespace Platform
