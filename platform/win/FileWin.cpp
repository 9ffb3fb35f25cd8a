/*
 * Implements CFile on a Windows file handle stored as an integer, with kNoFile marking the closed
 * state. Open closes what was held before, and the other operations refuse to work without a file.
 * Open, Read, Write, Seek and Flush record the system error when they fail; the const Tell and
 * Size report just -1. Read, Write and Seek share the handle's one file position, so their order
 * matters.
 */
#include <algorithm>

#include "platform/ComTypes.h"
#include "platform/File.h"

namespace Platform {

namespace {

// ReadFile and WriteFile take 32-bit counts.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

HANDLE _Handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

// A new file takes the access rules of its folder whatever |access| says.
bool CFile::Open(WStringView path, FileMode mode, FileAccess /*access*/) {
  // Happens before the new path is tried, so a failed Open leaves the object closed.
  Close();
  // These defaults are what ReadWrite uses. The two creating modes change only the disposition and
  // so keep both read and write access.
  DWORD dwAccess = GENERIC_READ | GENERIC_WRITE;
  DWORD dwDisposition = OPEN_EXISTING;
  switch (mode) {
    case FileMode::Read:
      dwAccess = GENERIC_READ;
      break;
    case FileMode::Write:
      dwAccess = GENERIC_WRITE;
      break;
    case FileMode::ReadWrite:
      break;
    case FileMode::CreateTruncate:
      dwDisposition = CREATE_ALWAYS;
      break;
    case FileMode::CreateOrOpen:
      dwDisposition = OPEN_ALWAYS;
      break;
  }
  // Shared as on Linux: others may read, write, rename or delete the file meanwhile. A folder
  // does not open without FILE_FLAG_BACKUP_SEMANTICS, so it is refused here.
  const WString native(path);
  HANDLE h =
      CreateFileW(native.c_str(), dwAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, dwDisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW signals failure with INVALID_HANDLE_VALUE and not with null.
  if (h == INVALID_HANDLE_VALUE) {
    m_nLastError = static_cast<int>(GetLastError());
    return false;
  }
  m_hFile = reinterpret_cast<std::intptr_t>(h);
  // Only a successful Open clears the error. Later successful calls leave an old code in place, so
  // it means something only right after a failure.
  m_nLastError = 0;
  return true;
}

void CFile::Close() {
  // Makes a repeated Close harmless, which Open relies on when nothing is held.
  if (m_hFile == kNoFile) return;
  CloseHandle(_Handle(m_hFile));
  m_hFile = kNoFile;
}

std::int64_t CFile::Read(void* pBuffer, std::size_t nBytes) {
  if (m_hFile == kNoFile) {
    m_nLastError = ERROR_INVALID_HANDLE;
    return -1;
  }
  auto* p = static_cast<char*>(pBuffer);
  std::size_t nDone = 0;
  // Large requests are split: 3 GiB takes three calls of 1 GiB when each is filled. A short read
  // just goes round again.
  while (nDone < nBytes) {
    const auto dwAsk = static_cast<DWORD>(std::min(nBytes - nDone, kMaxChunk));
    DWORD dwRead = 0;
    if (!ReadFile(_Handle(m_hFile), p + nDone, dwAsk, &dwRead, nullptr)) {
      m_nLastError = static_cast<int>(GetLastError());
      // Bytes read by earlier rounds are not reported, although the file position has already
      // moved past them.
      return -1;
    }
    // Zero bytes without an error means the end of the file, so a result below nBytes is a short
    // file, not a failure.
    if (dwRead == 0) break;
    nDone += dwRead;
  }
  return static_cast<std::int64_t>(nDone);
}

std::int64_t CFile::Write(const void* pData, std::size_t nBytes) {
  if (m_hFile == kNoFile) {
    m_nLastError = ERROR_INVALID_HANDLE;
    return -1;
  }
  const auto* p = static_cast<const char*>(pData);
  std::size_t nDone = 0;
  while (nDone < nBytes) {
    const auto dwAsk = static_cast<DWORD>(std::min(nBytes - nDone, kMaxChunk));
    DWORD dwWritten = 0;
    if (!WriteFile(_Handle(m_hFile), p + nDone, dwAsk, &dwWritten, nullptr)) {
      m_nLastError = static_cast<int>(GetLastError());
      return -1;
    }
    // A partial write continues from where it stopped; the caller sees either the full count or
    // -1.
    nDone += dwWritten;
  }
  return static_cast<std::int64_t>(nDone);
}

std::int64_t CFile::Seek(std::int64_t llOffset, SeekOrigin origin) {
  if (m_hFile == kNoFile) {
    m_nLastError = ERROR_INVALID_HANDLE;
    return -1;
  }
  const DWORD dwMethod = origin == SeekOrigin::Begin     ? FILE_BEGIN
                         : origin == SeekOrigin::Current ? FILE_CURRENT
                                                         : FILE_END;
  LARGE_INTEGER distance;
  // The offset is signed, so it may point backwards from the current position or the end. A target
  // before the start of the file fails, while one past the end is accepted.
  distance.QuadPart = llOffset;
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(_Handle(m_hFile), distance, &pos, dwMethod)) {
    m_nLastError = static_cast<int>(GetLastError());
    return -1;
  }
  return pos.QuadPart;
}

std::int64_t CFile::Tell() const {
  if (m_hFile == kNoFile) return -1;
  LARGE_INTEGER zero{};
  LARGE_INTEGER pos;
  // Moving by zero from the current position reports that position without changing it.
  if (!SetFilePointerEx(_Handle(m_hFile), zero, &pos, FILE_CURRENT)) return -1;
  return pos.QuadPart;
}

std::int64_t CFile::Size() const {
  if (m_hFile == kNoFile) return -1;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(_Handle(m_hFile), &size)) return -1;
  return size.QuadPart;
}

bool CFile::Flush() {
  if (m_hFile == kNoFile) {
    m_nLastError = ERROR_INVALID_HANDLE;
    return false;
  }
  // Pushes the system's buffered data to the device. Windows requires write access for this, so it
  // fails on a file opened with FileMode::Read.
  if (!FlushFileBuffers(_Handle(m_hFile))) {
    m_nLastError = static_cast<int>(GetLastError());
    return false;
  }
  return true;
}

}  // namespace Platform
