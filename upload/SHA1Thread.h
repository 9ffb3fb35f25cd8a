// The SHA-1 digest worker of an upload task.
#pragma once

#include <cstdint>

#include "digest/Sha1.h"
#include "platform/ComTypes.h"
#include "upload/DigestThread.h"

namespace TarvexUpload {

// Implemented by the task worker; called on the SHA-1 worker's thread. Not owned by the worker.
class ISHA1ThreadCallback {
 public:
  // The file size the task already knows; 0 when it knows none.
  virtual std::int64_t GetTaskFileSize() = 0;
  virtual void OnProcessSHA1Begin(std::uint64_t ullFileSize) = 0;
  // Never called by CSHA1Thread.
  virtual void OnProcessSHA1Progress(std::int64_t llValue) = 0;
  // strSha1: 40 lowercase hex digits, or empty; bOk: 1 when the whole, non-empty file was read.
  virtual void OnProcessSHA1Complete(const Platform::WString& strSha1, int bOk) = 0;

 protected:
  virtual ~ISHA1ThreadCallback() = default;
};

// Digests the file at the path once Started; always completes (ok 0 on a short read), except
// after the destructor cleared the callback. The completion is made under the worker's lock.
class CSHA1Thread
    : public CDigestThreadOf<CSha1, ISHA1ThreadCallback, &ISHA1ThreadCallback::OnProcessSHA1Begin,
                             &ISHA1ThreadCallback::OnProcessSHA1Complete> {
 public:
  CSHA1Thread(ISHA1ThreadCallback* pCallback, Platform::WStringView path)
      : CDigestThreadOf(pCallback, path) {}
  ~CSHA1Thread() override { _CancelAndClose(); }
};

}  // namespace TarvexUpload
