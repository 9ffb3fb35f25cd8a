// A file of records appended from many threads, each append durable before it returns. Appends
// that come while one is being synced are written and synced together by the next one, so a
// burst of appends from n threads costs about one sync rather than n.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/ComTypes.h"
#include "platform/File.h"

namespace TarvexService {

class CAppendLog {
 public:
  // Nothing is opened until the first append, which creates |path| (owner only) when missing.
  // Without |bSync| appends are written and not synced: they outlast the process, not the
  // machine.
  explicit CAppendLog(Platform::WString path, bool bSync = true);
  CAppendLog(const CAppendLog&) = delete;
  CAppendLog& operator=(const CAppendLog&) = delete;

  // Appends |text| at the end and returns once it is written and synced (written only, without
  // syncs). False when the write or the sync failed; the text may then be in the file in part or
  // whole, so a reader must take a record that is not whole as damaged.
  bool Append(std::string_view text);

  // Renames the file to |to| (which must not exist) so that later appends start a new file.
  // False when there is no file, or it could not be renamed; the appends then go on in it.
  bool MoveTo(const Platform::WString& to);

  // Closes and deletes the file; later appends start a new one. False when it could not be
  // deleted.
  bool Remove();

  const Platform::WString& Path() const { return m_strPath; }

 private:
  // The writer's step: opens the file when needed, writes |batch| and syncs it. Only the one
  // thread that set m_bBusy runs it.
  bool _WriteBatch(const std::string& batch);

  const Platform::WString m_strPath;
  const bool m_bSync;
  std::mutex m_lock;  // guards everything below
  std::condition_variable m_done;
  Platform::CFile m_file;  // used by the thread that set m_bBusy only
  bool m_bBusy = false;    // a thread writes, syncs or moves the file
  // What one write and sync did, for the appends it carried: a batch's appends learn their own
  // outcome, whatever the batches after it did.
  struct SBatch {
    bool bDone = false;
    bool bOk = false;
  };
  std::string m_strPending;                                         // appended, not yet written
  std::shared_ptr<SBatch> m_pPending = std::make_shared<SBatch>();  // the batch of m_strPending
};

}  // namespace TarvexService
