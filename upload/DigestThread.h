// What the MD5 and SHA-1 workers share: reading the file in 128 KiB chunks with a cancel test,
// the process-wide throttle and a hold check point between chunks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "digest/DigestText.h"
#include "platform/ComTypes.h"
#include "platform/Lock.h"
#include "upload/Thread.h"

namespace TarvexUpload {

constexpr std::size_t kDigestChunkSize = 0x20000;  // 128 KiB

// The pause after each chunk with nActive digest workers running in the process: the more of
// them read, the longer each one yields, so that the desktop stays responsive. On unless the
// host configuration sets Setup/DigestPause to 0.
// 16 or more: 70 ms; 0 to 15: the integer part of n * n * 0.25 ms; negative: 0.
int DigestThrottleMs(std::int32_t nActive);

// The sleep the workers pause with (Platform::SleepMs unless replaced). Tests may install their
// own; returns the previous one. Not to be changed while a worker runs.
using DigestSleepFn = void (*)(int nMs);
DigestSleepFn SetDigestSleep(DigestSleepFn pfnSleep);

// A counted worker that digests one file. Derived classes supply the digest and the callbacks.
class CDigestThread : public CThread {
 public:
  ~CDigestThread() override;

  // The digest text (empty until computed). Any thread.
  Platform::WString GetResult() const;
  // Bytes digested so far. Any thread.
  std::uint64_t GetProcessedBytes() const { return m_ullProcessed.load(); }

 protected:
  explicit CDigestThread(Platform::WStringView path);

  // Clears the callback and sets the cancel flag under the lock, then closes the thread. Derived
  // destructors call it first, so no callback follows their destruction.
  void _CancelAndClose();

  std::uint32_t Run() final;

  // Digest steps and callbacks. The _Callback* functions are entered with m_lock held when the
  // comment says so; _HasCallback is tested under it.
  virtual void _DigestInit() = 0;
  virtual void _DigestUpdate(const void* pData, std::size_t nLength) = 0;
  virtual Platform::WString _DigestFinalHex() = 0;
  virtual bool _HasCallback() const = 0;  // m_lock held
  virtual void _ClearCallback() = 0;      // m_lock held
  // The size the callback knows (0: none); called without the lock.
  virtual std::int64_t _CallbackFileSize() = 0;
  virtual void _CallbackBegin(std::uint64_t ullSize) = 0;  // without the lock
  // The end of the digest: ended whole (processed == size) or not. m_lock held.
  virtual void _CallbackComplete(const Platform::WString& strResult, bool bWhole,
                                 std::uint64_t ullSize) = 0;
  // A run that could not open the file or was cancelled: completion with the (empty) result and
  // ok 0. m_lock held.
  virtual void _CallbackFailed(const Platform::WString& strResult) = 0;

  mutable Platform::CCriticalSection m_lock;  // callback pointer, cancel flag, result

 private:
  bool _IsCancelled();

  const Platform::WString m_strPath;
  // The host may turn the pause off (configuration Setup/DigestPause 0) where nothing else
  // competes for the machine; read when the worker is made, on its owner's thread.
  const bool m_bPause;
  Platform::WString m_strResult;
  std::atomic<std::uint64_t> m_ullProcessed{0};
  int m_bCancel = 0;
};

// The per-algorithm worker: the digest TDigest (Init, Update, Final, kDigestSize) and the
// callback TCallback (GetTaskFileSize plus the begin and complete calls named by kBegin and
// kComplete). The completion reports ok 1 only for the whole, non-empty file; it is always
// made, except after the destructor cleared the callback. The final class's destructor calls
// _CancelAndClose: the worker may call the overrides below until it returns, so it must come
// before any base destructor.
template <class TDigest, class TCallback, void (TCallback::*kBegin)(std::uint64_t),
          void (TCallback::*kComplete)(const Platform::WString&, int)>
class CDigestThreadOf : public CDigestThread {
 protected:
  CDigestThreadOf(TCallback* pCallback, Platform::WStringView path)
      : CDigestThread(path), m_pCallback(pCallback) {}
  ~CDigestThreadOf() override = default;

 private:
  void _DigestInit() override { m_digest.Init(); }
  void _DigestUpdate(const void* pData, std::size_t nLength) override {
    m_digest.Update(pData, nLength);
  }
  Platform::WString _DigestFinalHex() override {
    std::uint8_t digest[TDigest::kDigestSize];
    m_digest.Final(digest);
    const std::string hex = DigestToHex(digest, sizeof digest);
    return Platform::WString(hex.begin(), hex.end());
  }
  bool _HasCallback() const override { return m_pCallback != nullptr; }
  void _ClearCallback() override { m_pCallback = nullptr; }
  std::int64_t _CallbackFileSize() override {
    TCallback* pCallback = _Callback();
    return pCallback != nullptr ? pCallback->GetTaskFileSize() : 0;
  }
  void _CallbackBegin(std::uint64_t ullSize) override {
    if (TCallback* pCallback = _Callback()) (pCallback->*kBegin)(ullSize);
  }
  void _CallbackComplete(const Platform::WString& strResult, bool bWhole,
                         std::uint64_t ullSize) override {
    // Always answered: a silent worker would leave its task waiting for ever.
    if (m_pCallback != nullptr) (m_pCallback->*kComplete)(strResult, bWhole && ullSize > 0 ? 1 : 0);
  }
  void _CallbackFailed(const Platform::WString& strResult) override {
    if (m_pCallback != nullptr) (m_pCallback->*kComplete)(strResult, 0);
  }
  TCallback* _Callback() const {
    Platform::CAutoLock lock(m_lock);
    return m_pCallback;
  }

  TCallback* m_pCallback;  // guarded by m_lock
  TDigest m_digest;
};

}  // namespace TarvexUpload
