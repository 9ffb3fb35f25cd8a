/*
 * Turns each report into one tab-separated line, keeps a bounded copy in memory and appends the
 * line to the configured file. AddRecord and AddText format their line before taking m_lock, then
 * store and append under it, so the file lists the reports of each kind in the order memory holds
 * them. Readers get copies made under the same lock.
 */
#include "host/ReportLog.h"

#include <utility>

#include "host/HostConfig.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace Host {
namespace {

// Keeps a report one line: tabs and line breaks would change the file's shape.
std::string OneLine(Platform::WStringView text) {
  std::string strText = Platform::Utf16ToUtf8(text);
  for (char& ch : strText) {
    // Bytes of multi-byte UTF-8 characters are 0x80 or above, so replacing these ASCII bytes
    // cannot damage a character.
    if (ch == '\n' || ch == '\r' || ch == '\t') ch = ' ';
  }
  return strText;
}

template <class T>
void Keep(std::deque<T>& kept, T item) {
  kept.push_back(std::move(item));
  // Items arrive one at a time, so one pop is enough: the push makes 1001 and dropping the oldest
  // leaves 1000.
  if (kept.size() > CReportLog::kMaxKept) kept.pop_front();
}

}  // namespace

CReportLog& CReportLog::Instance() {
  static CReportLog s_log;
  return s_log;
}

void CReportLog::AddRecord(const SReportRecord& record) {
  std::string strLine = Platform::Format("record\tcmd=%u", record.uCommand);
  // Fields in index order, whichever kind they are.
  auto itInt = record.mapIntFields.begin();
  auto itText = record.mapStringFields.begin();
  // Merges two sorted maps. With i12 and s17, 12 <= 17 writes i12; the integers are then used up
  // and s17 follows. On an equal index the integer goes first.
  while (itInt != record.mapIntFields.end() || itText != record.mapStringFields.end()) {
    const bool bInt = itText == record.mapStringFields.end() ||
                      (itInt != record.mapIntFields.end() && itInt->first <= itText->first);
    if (bInt) {
      strLine += Platform::Format("\ti%u=%d", itInt->first, itInt->second);
      ++itInt;
    } else {
      strLine += Platform::Format("\ts%u=", itText->first) + OneLine(itText->second);
      ++itText;
    }
  }
  std::lock_guard<std::mutex> guard(m_lock);
  Keep(m_records, record);
  _AppendToFile(strLine);
}

void CReportLog::AddText(INT nKind, Platform::WStringView text) {
  const std::string strLine = Platform::Format("text\tkind=%d\t", nKind) + OneLine(text);
  std::lock_guard<std::mutex> guard(m_lock);
  Keep(m_texts, SReportText{nKind, Platform::WString(text)});
  _AppendToFile(strLine);
}

std::vector<SReportRecord> CReportLog::Records() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return {m_records.begin(), m_records.end()};
}

std::vector<SReportText> CReportLog::Texts() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return {m_texts.begin(), m_texts.end()};
}

// Empties memory only; lines already in the file stay.
void CReportLog::Clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_records.clear();
  m_texts.clear();
}

// Call with m_lock held, which keeps lines from different threads apart. The path is read for
// every line, and a file that cannot be opened loses the line while the copy in memory stays.
void CReportLog::_AppendToFile(const std::string& strLine) {
  const std::string strFile = CHostConfig::Instance().GetReportFile();
  if (strFile.empty()) return;
  Platform::CFile file;
  if (!file.Open(Platform::Utf8ToUtf16(strFile), Platform::FileMode::CreateOrOpen)) return;
  const std::string strText = strLine + "\n";
  file.Seek(0, Platform::SeekOrigin::End);
  file.Write(strText.data(), strText.size());
}

}  // namespace Host
