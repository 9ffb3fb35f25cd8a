/*
 * Measures one file on a worker thread and reports the size under the lock, so destruction cannot
 * clear the callback halfway through a report.
 */
#include "upload/FileSizeThread.h"

#include <algorithm>

#include "host/Basalt.h"

namespace TarvexUpload {

CFileSizeThread::CFileSizeThread(IFileSizeThreadCallback* pCallback, Platform::WStringView path)
    : m_strPath(path), m_pCallback(pCallback) {}

CFileSizeThread::~CFileSizeThread() {
  {
    Platform::CAutoLock lock(m_lock);
    m_pCallback = nullptr;
  }
  // Outside the lock, which Run may still be waiting for.
  Close();
}

std::uint32_t CFileSizeThread::Run() {
  Platform::CAutoLock lock(m_lock);
  if (m_pCallback != nullptr) {
    m_pCallback->OnFileSizeComplete(
        static_cast<std::uint64_t>(std::max<LONGLONG>(0, ZM_GetFileSize(m_strPath.c_str()))));
  }
  return 0;
}

}  // namespace TarvexUpload
