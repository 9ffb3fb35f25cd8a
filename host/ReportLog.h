// What the report channel sent, kept in memory for tests and tools, and appended to the report
// file when one is configured ("report": {"file": ...}). File lines, UTF-8:
//   record<TAB>cmd=264<TAB>s17=1.100003<TAB>i12=288...   (fields in index order)
//   text<TAB>kind=8<TAB><query text>
// Safe from any thread.
#pragma once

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
  static CReportLog& Instance();

  void AddRecord(const SReportRecord& record);
  void AddText(INT nKind, Platform::WStringView text);

  std::vector<SReportRecord> Records() const;
  std::vector<SReportText> Texts() const;
  void Clear();

 private:
  CReportLog() = default;
  void _AppendToFile(const std::string& strLine);

  mutable std::mutex m_lock;
  std::vector<SReportRecord> m_records;
  std::vector<SReportText> m_texts;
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
