/*
 * Supplies the MD5 side of a digest worker: the hooks feed file data to m_digest, turn the final
 * digest into text and pass size, begin and completion on to the callback.
 */
#include "upload/MD5Thread.h"

#include <cstdint>

#include "upload/DigestText.h"

namespace TarvexUpload {

CMD5Thread::CMD5Thread(IMD5ThreadCallback* pCallback, Platform::WStringView path)
    : CDigestThread(path), m_pCallback(pCallback) {}

// Called here because once this destructor ends, m_digest is gone and virtual calls no longer
// reach these hooks.
CMD5Thread::~CMD5Thread() { _CancelAndClose(); }

void CMD5Thread::_DigestUpdate(const void* pData, std::size_t nLength) {
  m_digest.Update(pData, nLength);
}

Platform::WString CMD5Thread::_DigestFinalHex() {
  std::uint8_t digest[CMd5::kDigestSize];
  m_digest.Final(digest);
  const std::string hex = DigestToHex(digest, sizeof digest);
  return Platform::WString(hex.begin(), hex.end());
}

IMD5ThreadCallback* CMD5Thread::_Callback() const {
  // Copies the pointer under the lock and releases it on return, so GetTaskFileSize and
  // OnProcessMD5Begin run unlocked.
  Platform::CAutoLock lock(m_lock);
  return m_pCallback;
}

std::int64_t CMD5Thread::_CallbackFileSize() {
  IMD5ThreadCallback* pCallback = _Callback();
  return pCallback != nullptr ? pCallback->GetTaskFileSize() : 0;
}

void CMD5Thread::_CallbackBegin(std::uint64_t ullSize) {
  if (IMD5ThreadCallback* pCallback = _Callback()) pCallback->OnProcessMD5Begin(ullSize);
}

void CMD5Thread::_CallbackComplete(const Platform::WString& strResult, bool bWhole,
                                   std::uint64_t ullSize) {
  // Always answered, like the SHA-1: a silent worker would leave its task waiting for ever.
  if (m_pCallback != nullptr) {
    // An empty file read whole still gives 0, since ullSize is 0.
    m_pCallback->OnProcessMD5Complete(strResult, bWhole && ullSize > 0 ? 1 : 0);
  }
}

void CMD5Thread::_CallbackFailed(const Platform::WString& strResult) {
  if (m_pCallback != nullptr) m_pCallback->OnProcessMD5Complete(strResult, 0);
}

}  // namespace TarvexUpload
