// The MD5 digest worker of an upload task.
#pragma once

#include <cstdint>

#include "platform/ComTypes.h"
#include "upload/DigestThread.h"
#include "upload/Md5.h"

namespace TarvexUpload {

// Implemented by the task worker; called on the MD5 worker's thread. Not owned by the worker.
class IMD5ThreadCallback {
 public:
  // The file size the task already knows; 0 when it knows none.
  virtual std::int64_t GetTaskFileSize() = 0;
  virtual void OnProcessMD5Begin(std::uint64_t ullFileSize) = 0;
  // Never called by CMD5Thread.
  virtual void OnProcessMD5Progress(std::int64_t llValue) = 0;
  // strMd5: 32 lowercase hex digits, or empty; bOk: 1 when the whole, non-empty file was read.
  virtual void OnProcessMD5Complete(const Platform::WString& strMd5, int bOk) = 0;

 protected:
  virtual ~IMD5ThreadCallback() = default;
};

// Digests the file at the path once Started. The completion is made under the worker's lock, so
// the destructor (which clears the callback first) never sees a callback after it returns.
// A short read (file changed under it) gives no completion call.
class CMD5Thread : public CDigestThread {
 public:
  CMD5Thread(IMD5ThreadCallback* pCallback, Platform::WStringView path);
  ~CMD5Thread() override;

 private:
  void _DigestInit() override { m_digest.Init(); }
  void _DigestUpdate(const void* pData, std::size_t nLength) override;
  Platform::WString _DigestFinalHex() override;
  bool _HasCallback() const override { return m_pCallback != nullptr; }
  void _ClearCallback() override { m_pCallback = nullptr; }
  std::int64_t _CallbackFileSize() override;
  void _CallbackBegin(std::uint64_t ullSize) override;
  void _CallbackComplete(const Platform::WString& strResult, bool bWhole,
                         std::uint64_t ullSize) override;
  void _CallbackFailed(const Platform::WString& strResult) override;
  IMD5ThreadCallback* _Callback() const;

  IMD5ThreadCallback* m_pCallback;  // guarded by m_lock
  CMd5 m_digest;
};

}  // namespace TarvexUpload
