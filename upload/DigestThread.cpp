#include "upload/DigestThread.h"

#include <atomic>
#include <memory>

#include "host/Basalt.h"
#include "platform/File.h"
#include "platform/Thread.h"

namespace TarvexUpload {

namespace {

std::atomic<DigestSleepFn> g_pfnDigestSleep{&Platform::SleepMs};

bool IsDigestPauseOn() {
  return GetConfigDword(OLESTR("Setup"), OLESTR("DigestPause"), 1, TARVEX_CONFIG_FLAG) != 0;
}

}  // namespace

// The cast drops the fraction: 1 worker gives 0 ms, 3 give 2 (from 2.25), 15 give 56, and from 16
// on it stays at 70.
int DigestThrottleMs(std::int32_t nActive) {
  if (nActive >= 16) return 70;
  if (nActive >= 0) return static_cast<int>(nActive * nActive * 0.25);
  return 0;
}

DigestSleepFn SetDigestSleep(DigestSleepFn pfnSleep) {
  return g_pfnDigestSleep.exchange(pfnSleep != nullptr ? pfnSleep : &Platform::SleepMs);
}

CDigestThread::CDigestThread(Platform::WStringView path)
    : CThread(true), m_strPath(path), m_bPause(IsDigestPauseOn()) {}

CDigestThread::~CDigestThread() = default;

Platform::WString CDigestThread::GetResult() const {
  Platform::CAutoLock lock(m_lock);
  return m_strResult;
}

void CDigestThread::_CancelAndClose() {
  {
    Platform::CAutoLock lock(m_lock);
    _ClearCallback();
    m_bCancel = 1;
  }
  // Called after the lock is released, because Run needs it to see the flag and to finish.
  Close();
}

bool CDigestThread::_IsCancelled() {
  Platform::CAutoLock lock(m_lock);
  return m_bCancel != 0;
}

std::uint32_t CDigestThread::Run() {
  const std::int64_t llKnown = _CallbackFileSize();
  const std::uint64_t ullSize = static_cast<std::uint64_t>(
      llKnown > 0 ? llKnown : std::max<std::int64_t>(0, ZM_GetFileSize(m_strPath.c_str())));
  _CallbackBegin(ullSize);

  Platform::CFile file;
  if (!file.Open(m_strPath, Platform::FileMode::Read)) {
    Platform::CAutoLock lock(m_lock);
    _CallbackFailed(m_strResult);
    return 0;
  }

  // Not zeroed: only what a read wrote is digested, and a small file leaves most pages untouched.
  auto pBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kDigestChunkSize);
  _DigestInit();
  m_ullProcessed.store(0);
  for (;;) {
    // A read error ends the input like the end of the file; the byte count tells them apart.
    const std::int64_t llRead = file.Read(pBuffer.get(), kDigestChunkSize);
    if (llRead <= 0) break;
    _DigestUpdate(pBuffer.get(), static_cast<std::size_t>(llRead));
    m_ullProcessed.store(m_ullProcessed.load() + static_cast<std::uint64_t>(llRead));
    bool bGoOn = !_IsCancelled();
    if (bGoOn) {
      if (m_bPause) g_pfnDigestSleep.load()(DigestThrottleMs(ActiveCountedThreads()));
      bGoOn = CheckPoint();  // no lock held: a hold here can block nobody
    }
    if (!bGoOn) {
      file.Close();
      pBuffer.reset();
      Platform::CAutoLock lock(m_lock);
      _CallbackFailed(m_strResult);
      return 0;
    }
  }

  const Platform::WString strResult = _DigestFinalHex();
  file.Close();
  pBuffer.reset();
  Platform::CAutoLock lock(m_lock);
  m_strResult = strResult;
  _CallbackComplete(m_strResult, m_ullProcessed.load() == ullSize, ullSize);
  return 0;
}

}  // namespace TarvexUpload
