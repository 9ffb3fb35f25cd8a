#include "service/AppendLog.h"

#include <utility>

#include "platform/FileSystem.h"

namespace TarvexService {

CAppendLog::CAppendLog(Platform::WString path, bool bSync)
    : m_strPath(std::move(path)), m_bSync(bSync) {}

bool CAppendLog::_WriteBatch(const std::string& batch) {
  if (!m_file.IsOpen() &&
      (!m_file.Open(m_strPath, Platform::FileMode::CreateOrOpen, Platform::FileAccess::OwnerOnly) ||
       m_file.Seek(0, Platform::SeekOrigin::End) < 0)) {
    m_file.Close();
    return false;
  }
  if (m_file.Write(batch.data(), batch.size()) != static_cast<std::int64_t>(batch.size()) ||
      (m_bSync && !m_file.Flush())) {
    // Reopened by the next batch, which then starts at the file's end again.
    m_file.Close();
    return false;
  }
  return true;
}

bool CAppendLog::Append(std::string_view text) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_strPending.append(text);
  const std::shared_ptr<SBatch> pMine = m_pPending;
  for (;;) {
    if (pMine->bDone) return pMine->bOk;
    if (m_bBusy) {
      m_done.wait(lock);
      continue;
    }
    // This thread writes what every waiting thread appended, in one write and one sync.
    m_bBusy = true;
    const std::string batch = std::exchange(m_strPending, std::string());
    const std::shared_ptr<SBatch> pBatch = std::exchange(m_pPending, std::make_shared<SBatch>());
    lock.unlock();
    const bool bOk = _WriteBatch(batch);
    lock.lock();
    m_bBusy = false;
    pBatch->bDone = true;
    pBatch->bOk = bOk;
    m_done.notify_all();
  }
}

bool CAppendLog::MoveTo(const Platform::WString& to) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_done.wait(lock, [this] { return !m_bBusy; });
  // Appends pending now have not been written: they go to the new file.
  m_file.Close();
  if (!Platform::FileExists(m_strPath) || Platform::FileExists(to)) return false;
  return Platform::RenameFile(m_strPath, to);
}

bool CAppendLog::Remove() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_done.wait(lock, [this] { return !m_bBusy; });
  m_file.Close();
  return !Platform::FileExists(m_strPath) || Platform::RemoveFile(m_strPath);
}

}  // namespace TarvexService
