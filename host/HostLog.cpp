/*
 * Writes timestamped lines to one log file shared by the process. Configure opens, keeps or closes
 * the file, and WriteLine appends to it; m_lock guards the file, while the enabled flag is atomic
 * so that a disabled log costs callers almost nothing.
 */
#include "host/HostLog.h"

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace Host {

struct CHostLog::SFile {
  Platform::CFile file;
};

CHostLog& CHostLog::Instance() {
  static CHostLog s_log;
  return s_log;
}

CHostLog::CHostLog() = default;
CHostLog::~CHostLog() = default;

void CHostLog::Configure(bool bEnabled, const std::string& strFileUtf8) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!bEnabled || strFileUtf8.empty()) {
    m_bEnabled.store(false, std::memory_order_relaxed);
    m_pFile.reset();
    m_strFile.clear();
    return;
  }
  // Naming the file already in use keeps it open instead of reopening it.
  if (m_pFile == nullptr || m_strFile != strFileUtf8) {
    const Platform::WString path = Platform::Utf8ToUtf16(strFileUtf8);
    const std::size_t nSlash = path.find_last_of(Platform::kPathSeparators);
    // "/a/b.log" creates "/a"; for "/b.log" the slash is at 0 and there is no folder to create.
    if (nSlash != Platform::WString::npos && nSlash > 0) {
      Platform::CreateDirectories(Platform::WStringView(path).substr(0, nSlash));
    }
    auto pFile = std::make_unique<SFile>();
    // On failure the previous file is closed as well, and logging stays off until a later
    // Configure succeeds.
    if (!pFile->file.Open(path, Platform::FileMode::CreateOrOpen,
                          Platform::FileAccess::OwnerOnly)) {
      m_bEnabled.store(false, std::memory_order_relaxed);
      m_pFile.reset();
      m_strFile.clear();
      return;
    }
    m_pFile = std::move(pFile);
    m_strFile = strFileUtf8;
  }
  m_bEnabled.store(true, std::memory_order_relaxed);
}

void CHostLog::WriteLine(Platform::WStringView text) {
  // A quick test without the lock; the line is then built before locking to keep the locked part
  // short.
  if (!IsEnabled()) return;
  const Platform::LocalTime now = Platform::NowLocal();
  std::string strLine = Platform::Format("%04d-%02d-%02d %02d:%02d:%02d.%03d [tid %llu] ", now.year,
                                         now.month, now.day, now.hour, now.min, now.sec, now.millis,
                                         Platform::CurrentThreadId());
  std::string strText = Platform::Utf16ToUtf8(text);
  // One call, one line: embedded line breaks would split it.
  for (char& ch : strText) {
    if (ch == '\n' || ch == '\r') ch = ' ';
  }
  strLine += strText;
  strLine += '\n';
  std::lock_guard<std::mutex> guard(m_lock);
  // Checked again because Configure may have closed the file since the first test.
  if (m_pFile == nullptr) return;
  // Appends even when another process wrote to the file meanwhile.
  m_pFile->file.Seek(0, Platform::SeekOrigin::End);
  m_pFile->file.Write(strLine.data(), strLine.size());
}

}  // namespace Host
