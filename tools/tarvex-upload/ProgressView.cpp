#include "tools/tarvex-upload/ProgressView.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <ostream>
#include <utility>

#include "platform/ProcessStats.h"
#include "platform/Text.h"
#include "tools/tarvex-upload/CommandText.h"
#include "upload/IUploadModel.h"

namespace TarvexTool {

namespace {

// An id without a name here gives an empty string; the JSON event line still carries the number,
// so such an event is not lost.
const char* EventName(int nEventId) {
  switch (nEventId) {
    case EVENT_UPLOAD_START:
      return "EVENT_UPLOAD_START";
    case EVENT_UPLOAD_REQUESTBEGIN:
      return "EVENT_UPLOAD_REQUESTBEGIN";
    case EVENT_UPLOAD_REQUESTEND:
      return "EVENT_UPLOAD_REQUESTEND";
    case EVENT_UPLOAD_TRANSFER_BEGIN:
      return "EVENT_UPLOAD_TRANSFER_BEGIN";
    case EVENT_UPLOAD_TRANSFER_END:
      return "EVENT_UPLOAD_TRANSFER_END";
    case EVENT_UPLOAD_MD5_BEGIN:
      return "EVENT_UPLOAD_MD5_BEGIN";
    case EVENT_UPLOAD_MD5_PROGRESS:
      return "EVENT_UPLOAD_MD5_PROGRESS";
    case EVENT_UPLOAD_MD5_END:
      return "EVENT_UPLOAD_MD5_END";
    case EVENT_UPLOAD_SHA_BEGIN:
      return "EVENT_UPLOAD_SHA_BEGIN";
    case EVENT_UPLOAD_SHA_PROGRESS:
      return "EVENT_UPLOAD_SHA_PROGRESS";
    case EVENT_UPLOAD_SHA_END:
      return "EVENT_UPLOAD_SHA_END";
    case EVENT_UPLOAD_VERIFY_BEGIN:
      return "EVENT_UPLOAD_VERIFY_BEGIN";
    case EVENT_UPLOAD_NEED_VERIFY_CODE:
      return "EVENT_UPLOAD_NEED_VERIFY_CODE";
    default:
      return "";
  }
}

// The failure's words go once to the error stream at the end; the progress lines name its code.
std::string FailureMark(const SFileProgress& file) {
  return file.strErrorCode.empty() ? std::string() : " (" + Shown(file.strErrorCode) + ")";
}

// JSON text whose strings hold DEL or C1 controls as \u escapes too (the writer escapes only
// C0), so that the lines are safe on a terminal and still read back to the same values.
std::string TerminalSafeJson(const std::string& strJson) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string strOut;
  strOut.reserve(strJson.size());
  for (std::size_t i = 0; i < strJson.size(); ++i) {
    const auto c = static_cast<unsigned char>(strJson[i]);
    const auto next = i + 1 < strJson.size() ? static_cast<unsigned char>(strJson[i + 1]) : 0;
    if (c == 0x7F) {
      strOut += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      strOut += "\\u00";
      strOut += kHex[next >> 4];
      strOut += kHex[next & 0xF];
      // Skips the second byte of the pair, which the escape already stands for.
      ++i;
    } else {
      strOut += static_cast<char>(c);
    }
  }
  return strOut;
}

std::string FormatSeconds(double dSeconds) {
  if (dSeconds < 0) dSeconds = 0;
  // Rounding to whole seconds comes before the split, so that carries come out right: 59.6 becomes
  // 60 and prints as "1:00", not "0:60". 3725 prints as "1:02:05".
  const long long llSeconds = std::llround(dSeconds);
  char text[32];
  if (llSeconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", llSeconds / 3600, llSeconds / 60 % 60,
                  llSeconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", llSeconds / 60, llSeconds % 60);
  }
  return text;
}

double Percent(std::int64_t llPart, std::int64_t llWhole) {
  // An unknown or empty whole gives 0 instead of a division by zero.
  if (llWhole <= 0) return 0;
  return std::clamp(100.0 * static_cast<double>(llPart) / static_cast<double>(llWhole), 0.0, 100.0);
}

// The counters that matter in the file's phase.
std::int64_t PhaseBytes(const SFileProgress& file) {
  switch (file.phase) {
    case EPhase::kDigesting:
      return file.llDigested;
    case EPhase::kDone:
      return file.llSize;
    default:
      return file.llUploaded;
  }
}

// Columns |strText| takes on a terminal: one per code point.
std::size_t Width(const std::string& strText) {
  std::size_t nWidth = 0;
  for (const char c : strText) nWidth += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return nWidth;
}

// Cuts |strText| to at most |nWidth| columns without splitting a code point.
void CutToWidth(std::string& strText, std::size_t nWidth) {
  std::size_t nSeen = 0;
  for (std::size_t i = 0; i < strText.size(); ++i) {
    if ((static_cast<unsigned char>(strText[i]) & 0xC0) == 0x80) continue;
    if (nSeen++ == nWidth) {
      strText.resize(i);
      return;
    }
  }
}

// |strName| in at most |nWidth| columns, cut in the middle: the end of a name (a number, the
// extension) is what tells two files apart.
std::string CutInMiddle(const std::string& strName, std::size_t nWidth) {
  const std::size_t nNameWidth = Width(strName);
  if (nNameWidth <= nWidth) return strName;
  if (nWidth < 5) {
    std::string strCut = strName;
    CutToWidth(strCut, nWidth);
    return strCut;
  }
  // Two thirds for the end, where names of one series differ.
  const std::size_t nTail = (2 * (nWidth - 3) + 2) / 3;
  std::string strHead = strName;
  CutToWidth(strHead, nWidth - 3 - nTail);
  // The tail starts |nTail| code points before the end.
  std::size_t nAt = strName.size();
  for (std::size_t nSeen = 0; nAt > 0 && nSeen < nTail;) {
    --nAt;
    if ((static_cast<unsigned char>(strName[nAt]) & 0xC0) != 0x80) ++nSeen;
  }
  return strHead + "..." + strName.substr(nAt);
}

const char* ShortPhaseName(EPhase phase) {
  switch (phase) {
    case EPhase::kDigesting:
      return "digest";
    case EPhase::kAsking:
      return "asking";
    case EPhase::kWaitingCode:
      return "code?";
    case EPhase::kTransferring:
      return "send";
    default:
      return PhaseName(phase);
  }
}

// The name keeps at least this much before figures give way.
constexpr std::size_t kMinNameWidth = 10;

struct SLayout {
  bool bPadPhase, bBytes, bShortPhase, bLeftWord;
  const char* pszGap;
};
// From the widest to the most compact: the figures that matter most (percent, speed, time left)
// are the last to go.
constexpr SLayout kLayouts[] = {
    {true, true, false, true, "  "},   {false, true, false, true, "  "},
    {false, false, false, true, "  "}, {false, false, false, false, " "},
    {false, false, true, false, " "},
};

// One file's line in at most |nColumns| - 1 columns in layout |nLayout|; |pbFits| says whether
// the name kept its room.
std::string ProgressLine(const SFileProgress& file, std::size_t nColumns, std::size_t nLayout,
                         bool* pbFits = nullptr) {
  const SLayout& layout = kLayouts[nLayout];
  const bool bMoving = file.phase == EPhase::kDigesting || file.phase == EPhase::kTransferring;
  const std::int64_t llBytes = PhaseBytes(file);
  std::string strRest = layout.pszGap;
  std::string strPhase = layout.bShortPhase ? ShortPhaseName(file.phase) : PhaseName(file.phase);
  if (layout.bPadPhase && strPhase.size() < 22) strPhase += std::string(22 - strPhase.size(), ' ');
  strRest += strPhase;
  if (bMoving || file.phase == EPhase::kDone) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", Percent(llBytes, file.llSize));
    strRest += layout.pszGap + std::string(text);
    if (layout.bBytes) {
      strRest += layout.pszGap + FormatBytes(llBytes) + " / " + FormatBytes(file.llSize);
    }
  }
  if (bMoving && file.llSpeed > 0) {
    const double dLeft = static_cast<double>(std::max<std::int64_t>(file.llSize - llBytes, 0)) /
                         static_cast<double>(file.llSpeed);
    strRest += layout.pszGap + FormatBytes(file.llSpeed) + "/s" + layout.pszGap +
               FormatSeconds(dLeft) + (layout.bLeftWord ? " left" : "");
  }
  if (file.phase == EPhase::kFailed) strRest += FailureMark(file);
  while (strRest.size() > 2 && strRest.back() == ' ') strRest.pop_back();
  const std::string strName = Shown(file.strName);
  const std::size_t nRoom = nColumns - 1;
  const std::size_t nRestWidth = Width(strRest);
  const std::size_t nNameRoom = nRoom > nRestWidth ? nRoom - nRestWidth : 0;
  if (pbFits != nullptr) *pbFits = nNameRoom >= std::min(Width(strName), kMinNameWidth);
  std::string strLine = CutInMiddle(strName, nNameRoom) + strRest;
  // Never wrap: a wrapped line would break redrawing in place.
  CutToWidth(strLine, nRoom);
  return strLine;
}

// The widest layout in which every file's line fits, so that the lines of a frame line up.
std::size_t FrameLayout(const std::vector<SFileProgress>& files, std::size_t nColumns) {
  std::size_t nLayout = 0;
  for (const SFileProgress& file : files) {
    for (bool bFits = false; nLayout + 1 < std::size(kLayouts); ++nLayout) {
      ProgressLine(file, nColumns, nLayout, &bFits);
      if (bFits) break;
    }
  }
  return nLayout;
}

// "name: transferring 45.0%, 1.0 MiB / 2.0 MiB, 1.0 MiB/s, 0:05 left"
std::string StatsLine(const SFileProgress& file) {
  const std::int64_t llBytes = PhaseBytes(file);
  char text[32];
  std::snprintf(text, sizeof text, " %.1f%%, ", Percent(llBytes, file.llSize));
  std::string strLine = Shown(file.strName) + ": " + PhaseName(file.phase) + text +
                        FormatBytes(llBytes) + " / " + FormatBytes(file.llSize);
  if (file.llSpeed > 0) {
    const double dLeft = static_cast<double>(std::max<std::int64_t>(file.llSize - llBytes, 0)) /
                         static_cast<double>(file.llSpeed);
    strLine += ", " + FormatBytes(file.llSpeed) + "/s, " + FormatSeconds(dLeft) + " left";
  }
  return strLine;
}

std::string PhaseLine(const SFileProgress& file) {
  std::string strLine = Shown(file.strName) + ": " + PhaseName(file.phase);
  switch (file.phase) {
    case EPhase::kTransferring:
      if (!file.strVid.empty()) strLine += " (video id " + Shown(file.strVid) + ")";
      break;
    case EPhase::kFailed:
      strLine += FailureMark(file);
      break;
    case EPhase::kWaiting:
      if (file.nRetryAttempt > 0) {
        const std::string strWords = WhatHappened(file.strRetryError, {});
        strLine += " to try again (attempt " + std::to_string(file.nRetryAttempt) + " in " +
                   std::to_string(file.nRetryInSeconds) + " s, after: " +
                   (strWords.empty() ? Shown(file.strRetryError)
                                     : strWords + " (" + Shown(file.strRetryError) + ")") +
                   ")";
      }
      break;
    default:
      break;
  }
  return strLine;
}

// The whole run's line in at most |nWidth| columns: the bytes give way before the speed and the
// time left.
std::string CompactQueueLine(const std::vector<SFileProgress>& files, std::size_t nWidth) {
  std::string strLine = QueueLine(files);
  if (Width(strLine) > nWidth) {
    std::size_t nDone = 0;
    std::int64_t llSpeed = 0;
    for (const SFileProgress& file : files) {
      nDone += file.phase == EPhase::kDone ? 1 : 0;
      if (file.phase == EPhase::kTransferring) llSpeed += file.llSpeed;
    }
    std::string strShort =
        "all: " + std::to_string(nDone) + "/" + std::to_string(files.size()) + " done";
    if (llSpeed > 0) strShort += ", " + FormatBytes(llSpeed) + "/s";
    // The time left is QueueLine's last part.
    if (const std::size_t nAt = strLine.rfind(", "); strLine.ends_with(" left")) {
      strShort += strLine.substr(nAt);
    }
    strLine = strShort;
  }
  CutToWidth(strLine, nWidth);
  return strLine;
}

// Lines redrawn in place, at most once per tick, at the terminal's width of the moment. The
// cursor stays hidden while frames are drawn and comes back with the summary (or when the view
// ends early).
class CTerminalView final : public CProgressView {
 public:
  CTerminalView(std::ostream& out, int nColumns, std::function<int()> columns)
      : m_out(out), m_nFixedColumns(nColumns), m_columns(std::move(columns)) {}
  ~CTerminalView() override {
    if (m_bCursorHidden) {
      m_out << "\x1b[?25h";
      m_out.flush();
    }
  }
  CTerminalView(const CTerminalView&) = delete;
  CTerminalView& operator=(const CTerminalView&) = delete;

  void OnEvent(const SFileProgress&, int, std::int64_t, std::int64_t, double) override {}
  void OnError(const SFileProgress&, double) override {}
  void OnPhase(const SFileProgress&, double) override {}
  void OnTick(const std::vector<SFileProgress>& files, double) override { _Draw(files); }
  void OnPrompt() override {
    // The prompt goes below the drawn lines, with the cursor; drawing starts afresh after it.
    m_vecDrawn.clear();
    _ShowCursor();
    m_out.flush();
  }
  void OnFinish(const std::vector<SFileProgress>& files, int, double) override {
    _Draw(files);
    _ShowCursor();
    m_out << "\n";
    for (const SFileProgress& file : files) m_out << SummaryLine(file) << "\n";
    m_out.flush();
  }

 private:
  std::size_t _Columns() const {
    const int nColumns = m_columns ? m_columns() : m_nFixedColumns;
    if (nColumns > 20) return static_cast<std::size_t>(nColumns);
    return m_nFixedColumns > 20 ? static_cast<std::size_t>(m_nFixedColumns) : 100;
  }

  void _ShowCursor() {
    if (!m_bCursorHidden) return;
    m_out << "\x1b[?25h";
    m_bCursorHidden = false;
  }

  void _Draw(const std::vector<SFileProgress>& files) {
    const std::size_t nColumns = _Columns();
    std::string strFrame;
    if (!m_bCursorHidden) {
      strFrame += "\x1b[?25l";
      m_bCursorHidden = true;
    }
    if (!m_vecDrawn.empty()) {
      // After a resize the terminal shows the last frame's lines at the new width: a narrower
      // one has wrapped them, so each takes as many rows as it now fills. Everything below the
      // frame's top goes, so that no piece of an old frame stays.
      std::size_t nRows = 0;
      for (const std::size_t nWidth : m_vecDrawn) {
        nRows += nColumns == m_nDrawnColumns
                     ? 1
                     : std::max<std::size_t>(1, (nWidth + nColumns - 1) / nColumns);
      }
      strFrame += "\x1b[" + std::to_string(nRows) + "A";
      if (nColumns != m_nDrawnColumns) strFrame += "\r\x1b[J";
    }
    m_vecDrawn.clear();
    auto addLine = [&](const std::string& strLine) {
      strFrame += "\r\x1b[2K" + strLine + "\n";
      m_vecDrawn.push_back(Width(strLine));
    };
    const std::size_t nLayout = FrameLayout(files, nColumns);
    for (const SFileProgress& file : files) addLine(ProgressLine(file, nColumns, nLayout));
    if (files.size() > 1) addLine(CompactQueueLine(files, nColumns - 1));
    m_nDrawnColumns = nColumns;
    m_out << strFrame;
    m_out.flush();
  }

  std::ostream& m_out;
  const int m_nFixedColumns;
  const std::function<int()> m_columns;
  std::vector<std::size_t> m_vecDrawn;  // the width of each line of the last frame
  std::size_t m_nDrawnColumns = 0;
  bool m_bCursorHidden = false;
};

// One line per phase change, for logs and pipes.
class CPlainView final : public CProgressView {
 public:
  CPlainView(std::ostream& out, double dStatsSeconds)
      : m_out(out), m_dStatsSeconds(dStatsSeconds) {}

  void OnEvent(const SFileProgress&, int, std::int64_t, std::int64_t, double) override {}
  void OnError(const SFileProgress&, double) override {}
  void OnPhase(const SFileProgress& file, double) override {
    m_out << PhaseLine(file) << "\n";
    m_out.flush();
  }
  // A long file would show nothing between its phase lines: every --stats seconds each moving
  // file gets a line of its figures.
  void OnTick(const std::vector<SFileProgress>& files, double dNow) override {
    if (m_dStatsSeconds <= 0 || dNow < m_dNextStats) return;
    m_dNextStats = dNow + m_dStatsSeconds;
    bool bWritten = false;
    for (const SFileProgress& file : files) {
      if (file.phase != EPhase::kDigesting && file.phase != EPhase::kTransferring) continue;
      m_out << StatsLine(file) << "\n";
      bWritten = true;
    }
    if (bWritten && files.size() > 1) m_out << QueueLine(files) << "\n";
    if (bWritten) m_out.flush();
  }
  void OnPrompt() override { m_out.flush(); }
  void OnFinish(const std::vector<SFileProgress>& files, int, double) override {
    m_out << "\n";
    for (const SFileProgress& file : files) m_out << SummaryLine(file) << "\n";
    m_out.flush();
  }

 private:
  std::ostream& m_out;
  const double m_dStatsSeconds;
  double m_dNextStats = 0;
};

// One JSON object per line: every model event and error, a progress sample of each running file
// twice a second, a summary per file and the exit status. Each line carries "t", seconds since
// the run began, and "cpu", the process's CPU seconds so far.
class CJsonView final : public CProgressView {
 public:
  CJsonView(std::ostream& out, SFailureContext failure)
      : m_out(out), m_failure(std::move(failure)) {
    m_builder["indentation"] = "";
    m_builder["precisionType"] = "decimal";
    m_builder["precision"] = 6;
    m_builder["emitUTF8"] = true;
  }

  void OnEvent(const SFileProgress& file, int nEventId, std::int64_t llParam1,
               std::int64_t llParam2, double dNow) override {
    Json::Value line = _Head("event", file, dNow);
    line["event"] = nEventId;
    line["name"] = EventName(nEventId);
    line["param1"] = static_cast<Json::Int64>(llParam1);
    line["param2"] = static_cast<Json::Int64>(llParam2);
    _Write(line);
  }
  void OnError(const SFileProgress& file, double dNow) override {
    Json::Value line = _Head("error", file, dNow);
    line["code"] = file.strErrorCode;
    line["message"] = file.strErrorMessage;
    line["explanation"] = _Explanation(file);
    _Write(line);
  }
  void OnManagerEvent(const SFileProgress& file, const char* pszName, long nDispid, int nStatus,
                      double dNow) override {
    Json::Value line = _Head("manager", file, dNow);
    if (file.strShownPath.empty()) {
      line.removeMember("file");
      line.removeMember("task");
    }
    line["event"] = static_cast<Json::Int>(nDispid);
    line["name"] = pszName;
    // "status" is words wherever it appears; the item's number is "status_code".
    if (nStatus >= 0) line["status_code"] = nStatus;
    _Write(line);
  }
  void OnPhase(const SFileProgress& file, double dNow) override {
    Json::Value line = _Head("phase", file, dNow);
    line["phase"] = PhaseName(file.phase);
    if (file.phase == EPhase::kWaiting && file.nRetryAttempt > 0) {
      line["retry_attempt"] = file.nRetryAttempt;
      line["retry_in_seconds"] = file.nRetryInSeconds;
      line["retry_error"] = file.strRetryError;
      const std::string strWords = WhatHappened(file.strRetryError, m_failure);
      line["retry_explanation"] = strWords.empty() ? Json::Value() : Json::Value(strWords);
    }
    _Write(line);
  }
  void OnTick(const std::vector<SFileProgress>& files, double dNow) override {
    if (++m_nTicks % kTicksPerSample != 0) return;
    for (const SFileProgress& file : files) {
      if (file.nTaskId == 0 || IsFinished(file.phase)) continue;
      Json::Value line = _Head("progress", file, dNow);
      line["phase"] = PhaseName(file.phase);
      line["digested"] = static_cast<Json::Int64>(file.llDigested);
      line["uploaded"] = static_cast<Json::Int64>(file.llUploaded);
      line["size"] = static_cast<Json::Int64>(file.llSize);
      line["speed"] = static_cast<Json::Int64>(file.llSpeed);
      _Write(line);
    }
  }
  void OnPrompt() override { m_out.flush(); }
  void OnFinish(const std::vector<SFileProgress>& files, int nExitStatus, double dNow) override {
    for (const SFileProgress& file : files) {
      Json::Value line = _Head("summary", file, dNow);
      line["phase"] = PhaseName(file.phase);
      line["vid"] = file.strVid.empty() ? Json::Value(Json::nullValue) : Json::Value(file.strVid);
      line["size"] = static_cast<Json::Int64>(file.llSize);
      line["avg_speed"] = static_cast<Json::Int64>(AverageTransferSpeed(file));
      if (file.dTransferBegin >= 0) line["transfer_begin"] = file.dTransferBegin;
      if (file.dTransferEnd >= 0) line["transfer_end"] = file.dTransferEnd;
      if (!file.strErrorMessage.empty() || !file.strErrorCode.empty()) {
        line["code"] = file.strErrorCode;
        line["message"] = file.strErrorMessage;
        line["explanation"] = _Explanation(file);
      }
      if (file.verdict) {
        line["verdict"]["known"] = file.verdict->bKnown;
        line["verdict"]["complete"] = file.verdict->bComplete;
        line["verdict"]["digests_match"] = file.verdict->bDigestsMatch;
      }
      _Write(line);
    }
    Json::Value line(Json::objectValue);
    line["schema"] = kJsonSchema;
    line["t"] = dNow;
    line["cpu"] = _CpuSeconds();
    line["kind"] = "exit";
    line["exit_status"] = nExitStatus;
    line["peak_rss"] = static_cast<Json::Int64>(Platform::PeakResidentBytes());
    _Write(line);
  }

 private:
  static constexpr int kTicksPerSample = 5;

  Json::Value _Head(const char* pszKind, const SFileProgress& file, double dNow) const {
    Json::Value line(Json::objectValue);
    line["schema"] = kJsonSchema;
    line["t"] = dNow;
    line["cpu"] = _CpuSeconds();
    line["kind"] = pszKind;
    line["task"] = static_cast<Json::Int>(file.nTaskId);
    // Valid JSON needs UTF-8: a name that is not shows U+FFFD.
    line["file"] = file.strShownPath;
    return line;
  }
  Json::Value _Explanation(const SFileProgress& file) const {
    const std::string strWords = ExplainFailure(file.strErrorCode, m_failure);
    return strWords.empty() ? Json::Value(Json::nullValue) : Json::Value(strWords);
  }
  // The process's CPU seconds so far, so that a script can tell what a phase cost.
  static double _CpuSeconds() { return static_cast<double>(Platform::ProcessCpuMicros()) / 1e6; }
  void _Write(const Json::Value& line) {
    m_out << TerminalSafeJson(Json::writeString(m_builder, line)) << "\n";
    m_out.flush();
  }

  std::ostream& m_out;
  const SFailureContext m_failure;
  Json::StreamWriterBuilder m_builder;
  int m_nTicks = 0;
};

}  // namespace

// These words are also the "phase" values of the JSON lines, so changing one changes what scripts
// read. The switch has no default, which lets compilers warn when a new phase is not handled.
const char* PhaseName(EPhase phase) {
  switch (phase) {
    case EPhase::kWaiting:
      return "waiting";
    case EPhase::kDigesting:
      return "digesting";
    case EPhase::kAsking:
      return "asking for upload info";
    case EPhase::kWaitingCode:
      return "waiting for a code";
    case EPhase::kTransferring:
      return "transferring";
    case EPhase::kDone:
      return "done";
    case EPhase::kFailed:
      return "failed";
    case EPhase::kStopped:
      return "stopped";
  }
  return "";
}

// Covers failed and stopped as well as done; QueueLine and the JSON samples use it to leave out
// files that will not move any further.
bool IsFinished(EPhase phase) {
  return phase == EPhase::kDone || phase == EPhase::kFailed || phase == EPhase::kStopped;
}

std::int64_t AverageTransferSpeed(const SFileProgress& file) {
  if (file.dTransferBegin < 0 || file.dTransferEnd <= file.dTransferBegin) return 0;
  if (file.dTransferSampled >= file.dTransferBegin && file.dTransferEnd > file.dTransferSampled &&
      file.llSize > file.llTransferSampled) {
    return static_cast<std::int64_t>(static_cast<double>(file.llSize - file.llTransferSampled) /
                                     (file.dTransferEnd - file.dTransferSampled));
  }
  return static_cast<std::int64_t>(static_cast<double>(file.llSize) /
                                   (file.dTransferEnd - file.dTransferBegin));
}

std::string FormatBytes(std::int64_t llBytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double dValue = static_cast<double>(llBytes < 0 ? 0 : llBytes);
  std::size_t nUnit = 0;
  // Stops at the last unit, so larger values just grow in TiB. 1572864 is divided twice, to 1536
  // and then 1.5, and prints as "1.5 MiB"; 512 is not divided and prints without decimals.
  while (dValue >= 1024.0 && nUnit + 1 < std::size(kUnits)) {
    dValue /= 1024.0;
    ++nUnit;
  }
  char text[32];
  if (nUnit == 0) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(llBytes < 0 ? 0 : llBytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", dValue, kUnits[nUnit]);
  }
  return text;
}

std::string QueueLine(const std::vector<SFileProgress>& files) {
  std::size_t nDone = 0;
  std::int64_t llTotal = 0, llSent = 0, llLeft = 0, llSpeed = 0;
  for (const SFileProgress& file : files) {
    llTotal += file.llSize;
    if (file.phase == EPhase::kDone) {
      ++nDone;
      llSent += file.llSize;
      continue;
    }
    llSent += std::min(file.llUploaded, file.llSize);
    if (IsFinished(file.phase)) continue;
    llLeft += std::max<std::int64_t>(file.llSize - file.llUploaded, 0);
    if (file.phase == EPhase::kTransferring) llSpeed += file.llSpeed;
  }
  std::string strLine = "queue: " + std::to_string(nDone) + " of " + std::to_string(files.size()) +
                        " files done, " + FormatBytes(llSent) + " / " + FormatBytes(llTotal);
  if (llSpeed > 0) strLine += ", " + FormatBytes(llSpeed) + "/s";
  if (llLeft > 0 && llSpeed > 0) {
    strLine +=
        ", " + FormatSeconds(static_cast<double>(llLeft) / static_cast<double>(llSpeed)) + " left";
  }
  return strLine;
}

std::string SummaryLine(const SFileProgress& file) {
  std::string strLine = Shown(file.strName) + ": ";
  switch (file.phase) {
    case EPhase::kDone: {
      strLine += "complete, video id " + Shown(file.strVid) + ", " + FormatBytes(file.llSize);
      const std::int64_t llSpeed = AverageTransferSpeed(file);
      if (llSpeed > 0) strLine += ", average " + FormatBytes(llSpeed) + "/s";
      if (file.verdict) {
        strLine += file.verdict->bComplete && file.verdict->bDigestsMatch
                       ? ", service verdict: digests match"
                       : ", service verdict: digests differ";
      }
      break;
    }
    case EPhase::kFailed:
      strLine += "failed" + FailureMark(file);
      break;
    default:
      strLine += PhaseName(file.phase);
      break;
  }
  return strLine;
}

std::unique_ptr<CProgressView> MakeProgressView(EViewKind kind, std::ostream& out, int nColumns,
                                                const SViewOptions& options) {
  switch (kind) {
    case EViewKind::kTerminal:
      return std::make_unique<CTerminalView>(out, nColumns, options.columns);
    case EViewKind::kPlain:
      return std::make_unique<CPlainView>(out, options.dStatsSeconds);
    case EViewKind::kJson:
      return std::make_unique<CJsonView>(out, options.failure);
  }
  return nullptr;
}

}  // namespace TarvexTool
