// Binary file streams with 64-bit offsets. Paths are UTF-16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ComTypes.h"

namespace Platform {

enum class FileMode {
  Read,            // existing file, read only
  Write,           // existing file, write only, content kept
  ReadWrite,       // existing file, read and write, content kept
  CreateTruncate,  // created or emptied, read and write
  CreateOrOpen,    // created when missing, content kept, read and write
};

// Who may open a file that Open creates or writes to.
enum class FileAccess {
  Shared,  // the system's default for new files (the umask on Linux)
  // The current user only: created as 0600 on Linux, and a wider file opened for writing is
  // narrowed to it; on Windows the file takes its folder's access rules.
  OwnerOnly,
};

enum class SeekOrigin { Begin, Current, End };

// One open file. RAII: the destructor closes it. Movable, not copyable. Not for concurrent use
// from several threads. Writes are unbuffered (each Write reaches the system at once).
class CFile {
 public:
  CFile() = default;
  ~CFile();
  CFile(CFile&& other) noexcept;
  CFile& operator=(CFile&& other) noexcept;
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // Closes any file held, then opens |path|. False (and LastError set) when it cannot. Never
  // waits: a FIFO with no writer opens for reading (and reads as ended), with no reader it fails
  // to open for writing.
  bool Open(WStringView path, FileMode mode, FileAccess access = FileAccess::Shared);
  bool IsOpen() const { return m_hFile != kNoFile; }
  void Close();

  // Reads up to |nBytes| at the current position. Returns the bytes read, fewer than asked only
  // at the end of the file (0 there), or -1 on error.
  std::int64_t Read(void* pBuffer, std::size_t nBytes);
  // Writes all |nBytes|; returns nBytes, or -1 on error (part may have been written).
  std::int64_t Write(const void* pData, std::size_t nBytes);
  // Moves the position; a position beyond the end is allowed (a later write leaves a hole).
  // Returns the new position from the start, or -1 on error (position unchanged).
  std::int64_t Seek(std::int64_t llOffset, SeekOrigin origin);
  std::int64_t Tell() const;  // -1 without a file
  std::int64_t Size() const;  // -1 without a file
  bool Flush();               // pushes written data to the device
  // The system's error number of the last failed operation (0 if none); for log lines only.
  int LastError() const { return m_nLastError; }

 private:
  static constexpr std::intptr_t kNoFile = -1;
  std::intptr_t m_hFile = kNoFile;  // descriptor or HANDLE
  int m_nLastError = 0;
};

}  // namespace Platform
