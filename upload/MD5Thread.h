// The MD5 digest worker of an upload task.
#pragma once

#include <cstdint>

#include "digest/Md5.h"
#include "platform/ComTypes.h"
#include "upload/DigestThread.h"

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

// Digests the file at the path once Started; always completes (ok 0 on a short read), except
// after the destructor cleared the callback. The completion is made under the worker's lock.
class CMD5Thread
    : public CDigestThreadOf<CMd5, IMD5ThreadCallback, &IMD5ThreadCallback::OnProcessMD5Begin,
                             &IMD5ThreadCallback::OnProcessMD5Complete> {
 public:
  CMD5Thread(IMD5ThreadCallback* pCallback, Platform::WStringView path)
      : CDigestThreadOf(pCallback, path) {}
  ~CMD5Thread() override { _CancelAndClose(); }
};

}  // namespace TarvexUpload
