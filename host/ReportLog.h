// What the report channel sent: the latest kMaxKept records and texts kept in memory for tests
// and tools (a long run sends a few per upload), and every one appended to the report file when
// one is configured ("report": {"file": ...}). File lines, UTF-8:
//   record<TAB>cmd=264<TAB>s17=1.100003<TAB>i12=288...   (fields in index order)
//   text<TAB>kind=8<TAB><query text>
// Safe from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ComTypes.h"

namespace Host {

struct SReportRecord {
  UINT uCommand = 0;
  std::map<UINT, INT> mapIntFields;
  std::map<UINT, Platform::WString> mapStringFields;
};

struct SReportText {
  INT nKind = 0;
  Platform::WString strText;
};

class CReportLog {
 public:
  static constexpr std::size_t kMaxKept = 1000;  // of each kind

  static CReportLog& Instance();

  void AddRecord(const SReportRecord& record);
  void AddText(INT nKind, Platform::WStringView text);

  // The latest kMaxKept, oldest first.
  std::vector<SReportRecord> Records() const;
  std::vector<SReportText> Texts() const;
  void Clear();

 private:
  CReportLog() = default;
  void _AppendToFile(const std::string& strLine);

  mutable std::mutex m_lock;
  std::deque<SReportRecord> m_records;
  std::deque<SReportText> m_texts;
};

// Makes the report channel missing (GetNoRealStatInst hands out null) for the guard's life.
class CScopedNoReportChannel {
 public:
  CScopedNoReportChannel();
  ~CScopedNoReportChannel();
  CScopedNoReportChannel(const CScopedNoReportChannel&) = delete;
  CScopedNoReportChannel& operator=(const CScopedNoReportChannel&) = delete;

 private:
  bool m_bPrevious;
};

}  // namespace Host
