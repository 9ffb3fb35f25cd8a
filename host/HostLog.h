// The host's log: whole lines appended to one file, each prefixed with a local timestamp and the
// writing thread's id ("2026-01-31 12:00:00.123 [tid 1234] text"). Lines from several threads
// never interleave. Callers use IsDoLog/LogToFile (host/Basalt.h); this is the sink behind them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ComTypes.h"

namespace Host {

class CHostLog {
 public:
  static CHostLog& Instance();

  // Turns logging on (appending to |strFileUtf8|, created with its folder when missing) or off.
  void Configure(bool bEnabled, const std::string& strFileUtf8);
  bool IsEnabled() const { return m_bEnabled.load(std::memory_order_relaxed); }

  // Appends one line (UTF-16 text; converted to UTF-8). Does nothing while off.
  void WriteLine(Platform::WStringView text);

  // How many lines were formatted by LogToFile since the process began; lets tests prove that
  // nothing is formatted while logging is off.
  std::uint64_t FormattedLineCount() const { return m_nFormatted.load(std::memory_order_relaxed); }
  void CountFormattedLine() { m_nFormatted.fetch_add(1, std::memory_order_relaxed); }

 private:
  CHostLog();
  ~CHostLog();
  struct SFile;

  std::atomic<bool> m_bEnabled{false};
  std::atomic<std::uint64_t> m_nFormatted{0};
  std::mutex m_lock;  // guards the file and its name
  std::unique_ptr<SFile> m_pFile;
  std::string m_strFile;
};

}  // namespace Host
