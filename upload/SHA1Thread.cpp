/*
 * Feeds file bytes to a SHA-1 digest, turns the result into hex text and passes start, size and
 * outcome to the task's callback. A missing callback is tolerated at each of these calls.
 */
#include "upload/SHA1Thread.h"

#include <cstdint>

#include "upload/DigestText.h"

namespace TarvexUpload {

CSHA1Thread::CSHA1Thread(ISHA1ThreadCallback* pCallback, Platform::WStringView path)
    : CDigestThread(path), m_pCallback(pCallback) {}

// Must run here, while this class's part of the object still exists, because the worker thread may
// still be calling its methods.
CSHA1Thread::~CSHA1Thread() { _CancelAndClose(); }

void CSHA1Thread::_DigestUpdate(const void* pData, std::size_t nLength) {
  m_digest.Update(pData, nLength);
}

Platform::WString CSHA1Thread::_DigestFinalHex() {
  std::uint8_t digest[CSha1::kDigestSize];
  m_digest.Final(digest);
  const std::string hex = DigestToHex(digest, sizeof digest);
  // Hex digits are ASCII, so widening char by char loses nothing.
  return Platform::WString(hex.begin(), hex.end());
}

ISHA1ThreadCallback* CSHA1Thread::_Callback() const {
  // The lock covers only the pointer read; size and begin calls go out after its release.
  Platform::CAutoLock lock(m_lock);
  return m_pCallback;
}

std::int64_t CSHA1Thread::_CallbackFileSize() {
  ISHA1ThreadCallback* pCallback = _Callback();
  return pCallback != nullptr ? pCallback->GetTaskFileSize() : 0;
}

void CSHA1Thread::_CallbackBegin(std::uint64_t ullSize) {
  if (ISHA1ThreadCallback* pCallback = _Callback()) pCallback->OnProcessSHA1Begin(ullSize);
}

void CSHA1Thread::_CallbackComplete(const Platform::WString& strResult, bool bWhole,
                                    std::uint64_t ullSize) {
  // Always answered; ok only for the whole, non-empty file.
  if (m_pCallback != nullptr) {
    // An empty file passed as whole still gets 0, so the task discards its digest.
    m_pCallback->OnProcessSHA1Complete(strResult, bWhole && ullSize > 0 ? 1 : 0);
  }
}

void CSHA1Thread::_CallbackFailed(const Platform::WString& strResult) {
  if (m_pCallback != nullptr) m_pCallback->OnProcessSHA1Complete(strResult, 0);
}

}  // namespace TarvexUpload
