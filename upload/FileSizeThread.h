// The short-lived worker that measures an upload file.
#pragma once

#include <cstdint>

#include "platform/ComTypes.h"
#include "platform/Lock.h"
#include "upload/Thread.h"

namespace TarvexUpload {

// Implemented by the task worker; called on the file-size worker's thread. Not owned.
class IFileSizeThreadCallback {
 public:
  // The size of the file in bytes; 0 when it is missing, empty or unreadable.
  virtual void OnFileSizeComplete(std::uint64_t ullFileSize) = 0;

 protected:
  virtual ~IFileSizeThreadCallback() = default;
};

// Once Started, reports the file's size to the callback (under the worker's lock). The
// destructor clears the callback under that lock before closing the thread.
class CFileSizeThread : public CThread {
 public:
  CFileSizeThread(IFileSizeThreadCallback* pCallback, Platform::WStringView path);
  ~CFileSizeThread() override;

 protected:
  std::uint32_t Run() override;

 private:
  Platform::CCriticalSection m_lock;
  const Platform::WString m_strPath;
  IFileSizeThreadCallback* m_pCallback;  // guarded by m_lock
};

}  // namespace TarvexUpload
