#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/File.h"
#include "platform/posix/PathPosix.h"

static_assert(sizeof(off_t) == 8, "files above 4 GiB need a 64-bit off_t");

namespace Platform {

namespace {

// Keeps each system call well inside ssize_t and below Linux's 2 GiB transfer cap.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

int OpenFlags(FileMode mode) {
  switch (mode) {
    case FileMode::Read:
      return O_RDONLY;
    case FileMode::Write:
      return O_WRONLY;
    case FileMode::ReadWrite:
      return O_RDWR;
    case FileMode::CreateTruncate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case FileMode::CreateOrOpen:
      return O_RDWR | O_CREAT;
  }
  return O_RDONLY;
}

int Fd(std::intptr_t h) { return static_cast<int>(h); }

}  // namespace

bool CFile::Open(WStringView path, FileMode mode, FileAccess access) {
  Close();
  const std::string native = Posix::ToNativePath(path);
  const bool bPrivate = access == FileAccess::OwnerOnly;
  int fd = -1;
  // Without O_NONBLOCK, opening a FIFO waits for its other end for ever; the flag is cleared
  // again below, so reads and writes block as usual.
  do {
    fd = ::open(native.c_str(), OpenFlags(mode) | O_CLOEXEC | O_NONBLOCK, bPrivate ? 0600 : 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    m_nLastError = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // read-only open of a folder succeeds
    ::close(fd);
    m_nLastError = EISDIR;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    m_nLastError = errno;
    ::close(fd);
    return false;
  }
  // A file made by an older run may still be readable by others; it holds the same secrets.
  if (bPrivate && mode != FileMode::Read && (st.st_mode & 077) != 0) {
    [[maybe_unused]] const int nChmod = ::fchmod(fd, st.st_mode & 0600);
  }
  m_hFile = fd;
  m_nLastError = 0;
  return true;
}

void CFile::Close() {
  if (m_hFile == kNoFile) return;
  ::close(Fd(m_hFile));  // not retried on EINTR: the descriptor is gone either way on Linux
  m_hFile = kNoFile;
}

std::int64_t CFile::Read(void* pBuffer, std::size_t nBytes) {
  if (m_hFile == kNoFile) {
    m_nLastError = EBADF;
    return -1;
  }
  auto* p = static_cast<char*>(pBuffer);
  std::size_t nDone = 0;
  while (nDone < nBytes) {
    const std::size_t nAsk = std::min(nBytes - nDone, kMaxChunk);
    const ssize_t n = ::read(Fd(m_hFile), p + nDone, nAsk);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_nLastError = errno;
      return -1;
    }
    if (n == 0) break;
    nDone += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(nDone);
}

std::int64_t CFile::Write(const void* pData, std::size_t nBytes) {
  if (m_hFile == kNoFile) {
    m_nLastError = EBADF;
    return -1;
  }
  const auto* p = static_cast<const char*>(pData);
  std::size_t nDone = 0;
  while (nDone < nBytes) {
    const std::size_t nAsk = std::min(nBytes - nDone, kMaxChunk);
    const ssize_t n = ::write(Fd(m_hFile), p + nDone, nAsk);
    if (n < 0) {
      if (errno == EINTR) continue;
      m_nLastError = errno;
      return -1;
    }
    nDone += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(nDone);
}

std::int64_t CFile::Seek(std::int64_t llOffset, SeekOrigin origin) {
  if (m_hFile == kNoFile) {
    m_nLastError = EBADF;
    return -1;
  }
  const int whence = origin == SeekOrigin::Begin     ? SEEK_SET
                     : origin == SeekOrigin::Current ? SEEK_CUR
                                                     : SEEK_END;
  const off_t pos = ::lseek(Fd(m_hFile), static_cast<off_t>(llOffset), whence);
  if (pos < 0) {
    m_nLastError = errno;
    return -1;
  }
  return static_cast<std::int64_t>(pos);
}

std::int64_t CFile::Tell() const {
  if (m_hFile == kNoFile) return -1;
  return static_cast<std::int64_t>(::lseek(Fd(m_hFile), 0, SEEK_CUR));
}

std::int64_t CFile::Size() const {
  if (m_hFile == kNoFile) return -1;
  struct stat st {};
  if (::fstat(Fd(m_hFile), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool CFile::Flush() {
  if (m_hFile == kNoFile) {
    m_nLastError = EBADF;
    return false;
  }
  if (::fdatasync(Fd(m_hFile)) != 0 && errno != EINVAL) {  // EINVAL: a pipe or the like
    m_nLastError = errno;
    return false;
  }
  return true;
}

}  // namespace Platform
