#include "tools/tarvex-upload/ProgressView.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "platform/ProcessStats.h"
#include "platform/Text.h"
#include "upload/IUploadModel.h"

namespace TarvexTool {

namespace {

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

// Every text of a server or a file name goes through this before a terminal or a log sees it.
std::string Shown(const std::string& strText) { return Platform::EscapeControls(strText); }

std::string FailureText(const SFileProgress& file) {
  return Shown((file.strErrorCode.empty() ? std::string() : file.strErrorCode + " ") +
               file.strErrorMessage);
}

// Cuts |strText| to at most |nBytes| without splitting a UTF-8 sequence.
void CutUtf8(std::string& strText, std::size_t nBytes) {
  if (strText.size() <= nBytes) return;
  while (nBytes > 0 && (static_cast<unsigned char>(strText[nBytes]) & 0xC0) == 0x80) --nBytes;
  strText.resize(nBytes);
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
      ++i;
    } else {
      strOut += static_cast<char>(c);
    }
  }
  return strOut;
}

std::string FormatSeconds(double dSeconds) {
  if (dSeconds < 0) dSeconds = 0;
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

std::string ProgressLine(const SFileProgress& file, std::size_t nColumns) {
  std::string strTail;
  char text[160];
  const bool bMoving = file.phase == EPhase::kDigesting || file.phase == EPhase::kTransferring;
  if (bMoving || file.phase == EPhase::kDone) {
    const std::int64_t llBytes = PhaseBytes(file);
    std::snprintf(text, sizeof text, "  %5.1f%%  %s / %s", Percent(llBytes, file.llSize),
                  FormatBytes(llBytes).c_str(), FormatBytes(file.llSize).c_str());
    strTail = text;
  }
  if (bMoving && file.llSpeed > 0) {
    const double dLeft =
        static_cast<double>(std::max<std::int64_t>(file.llSize - PhaseBytes(file), 0)) /
        static_cast<double>(file.llSpeed);
    strTail += "  " + FormatBytes(file.llSpeed) + "/s  " + FormatSeconds(dLeft) + " left";
  }
  if (file.phase == EPhase::kFailed) strTail = "  " + FailureText(file);
  std::snprintf(text, sizeof text, "  %-22s", PhaseName(file.phase));
  std::string strHead = text;
  // The name gives way first, so that the figures stay visible.
  const std::size_t nFixed = strHead.size() + strTail.size();
  std::string strName = Shown(file.strName);
  const std::size_t nNameRoom = nColumns > nFixed + 8 ? nColumns - nFixed : 8;
  if (strName.size() > nNameRoom) {
    CutUtf8(strName, nNameRoom - 3);
    strName += "...";
  }
  std::string strLine = strName + strHead + strTail;
  // Never wrap: a wrapped line would break redrawing in place.
  CutUtf8(strLine, nColumns - 1);
  return strLine;
}

std::string PhaseLine(const SFileProgress& file) {
  std::string strLine = Shown(file.strName) + ": " + PhaseName(file.phase);
  switch (file.phase) {
    case EPhase::kTransferring:
      if (!file.strVid.empty()) strLine += " (video id " + Shown(file.strVid) + ")";
      break;
    case EPhase::kFailed:
      strLine += ": " + FailureText(file);
      break;
    case EPhase::kWaiting:
      if (file.nRetryAttempt > 0) {
        strLine += " to try again (attempt " + std::to_string(file.nRetryAttempt) + " in " +
                   std::to_string(file.nRetryInSeconds) + " s, after " + Shown(file.strRetryError) +
                   ")";
      }
      break;
    default:
      break;
  }
  return strLine;
}

// Lines redrawn in place, at most once per tick.
class CTerminalView final : public CProgressView {
 public:
  CTerminalView(std::ostream& out, int nColumns)
      : m_out(out), m_nColumns(nColumns > 20 ? static_cast<std::size_t>(nColumns) : 100) {}

  void OnEvent(const SFileProgress&, int, std::int64_t, std::int64_t, double) override {}
  void OnError(const SFileProgress&, double) override {}
  void OnPhase(const SFileProgress&, double) override {}
  void OnTick(const std::vector<SFileProgress>& files, double) override { _Draw(files); }
  void OnPrompt() override {
    // The prompt goes below the drawn lines; drawing starts afresh after it.
    m_nDrawn = 0;
    m_out.flush();
  }
  void OnFinish(const std::vector<SFileProgress>& files, int, double) override {
    _Draw(files);
    m_out << "\n";
    for (const SFileProgress& file : files) m_out << SummaryLine(file) << "\n";
    m_out.flush();
  }

 private:
  void _Draw(const std::vector<SFileProgress>& files) {
    std::string strFrame;
    if (m_nDrawn > 0) strFrame += "\x1b[" + std::to_string(m_nDrawn) + "A";
    for (const SFileProgress& file : files) {
      strFrame += "\r\x1b[2K" + ProgressLine(file, m_nColumns) + "\n";
    }
    m_nDrawn = files.size();
    if (files.size() > 1) {
      std::string strQueue = QueueLine(files);
      CutUtf8(strQueue, m_nColumns - 1);
      strFrame += "\r\x1b[2K" + strQueue + "\n";
      ++m_nDrawn;
    }
    m_out << strFrame;
    m_out.flush();
  }

  std::ostream& m_out;
  const std::size_t m_nColumns;
  std::size_t m_nDrawn = 0;
};

// One line per phase change, for logs and pipes.
class CPlainView final : public CProgressView {
 public:
  explicit CPlainView(std::ostream& out) : m_out(out) {}

  void OnEvent(const SFileProgress&, int, std::int64_t, std::int64_t, double) override {}
  void OnError(const SFileProgress&, double) override {}
  void OnPhase(const SFileProgress& file, double) override {
    m_out << PhaseLine(file) << "\n";
    m_out.flush();
  }
  void OnTick(const std::vector<SFileProgress>&, double) override {}
  void OnPrompt() override { m_out.flush(); }
  void OnFinish(const std::vector<SFileProgress>& files, int, double) override {
    m_out << "\n";
    for (const SFileProgress& file : files) m_out << SummaryLine(file) << "\n";
    m_out.flush();
  }

 private:
  std::ostream& m_out;
};

// One JSON object per line: every model event and error, a progress sample of each running file
// twice a second, a summary per file and the exit status. Each line carries "t", seconds since
// the run began, and "cpu", the process's CPU seconds so far.
class CJsonView final : public CProgressView {
 public:
  explicit CJsonView(std::ostream& out) : m_out(out) {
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
    if (nStatus >= 0) line["status"] = nStatus;
    _Write(line);
  }
  void OnPhase(const SFileProgress& file, double dNow) override {
    Json::Value line = _Head("phase", file, dNow);
    line["phase"] = PhaseName(file.phase);
    if (file.phase == EPhase::kWaiting && file.nRetryAttempt > 0) {
      line["retry_attempt"] = file.nRetryAttempt;
      line["retry_in_seconds"] = file.nRetryInSeconds;
      line["retry_error"] = file.strRetryError;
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
      line["vid"] = file.strVid;
      line["size"] = static_cast<Json::Int64>(file.llSize);
      line["avg_speed"] = static_cast<Json::Int64>(AverageTransferSpeed(file));
      if (file.dTransferBegin >= 0) line["transfer_begin"] = file.dTransferBegin;
      if (file.dTransferEnd >= 0) line["transfer_end"] = file.dTransferEnd;
      if (!file.strErrorMessage.empty() || !file.strErrorCode.empty()) {
        line["code"] = file.strErrorCode;
        line["message"] = file.strErrorMessage;
      }
      if (file.verdict) {
        line["verdict"]["known"] = file.verdict->bKnown;
        line["verdict"]["complete"] = file.verdict->bComplete;
        line["verdict"]["digests_match"] = file.verdict->bDigestsMatch;
      }
      _Write(line);
    }
    Json::Value line(Json::objectValue);
    line["t"] = dNow;
    line["cpu"] = _CpuSeconds();
    line["kind"] = "exit";
    line["status"] = nExitStatus;
    line["peak_rss"] = static_cast<Json::Int64>(Platform::PeakResidentBytes());
    _Write(line);
  }

 private:
  static constexpr int kTicksPerSample = 5;

  Json::Value _Head(const char* pszKind, const SFileProgress& file, double dNow) const {
    Json::Value line(Json::objectValue);
    line["t"] = dNow;
    line["cpu"] = _CpuSeconds();
    line["kind"] = pszKind;
    line["task"] = static_cast<Json::Int>(file.nTaskId);
    // Valid JSON needs UTF-8: a name that is not shows U+FFFD.
    line["file"] = file.strShownPath;
    return line;
  }
  // The process's CPU seconds so far, so that a script can tell what a phase cost.
  static double _CpuSeconds() { return static_cast<double>(Platform::ProcessCpuMicros()) / 1e6; }
  void _Write(const Json::Value& line) {
    m_out << TerminalSafeJson(Json::writeString(m_builder, line)) << "\n";
    m_out.flush();
  }

  std::ostream& m_out;
  Json::StreamWriterBuilder m_builder;
  int m_nTicks = 0;
};

}  // namespace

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

bool IsFinished(EPhase phase) {
  return phase == EPhase::kDone || phase == EPhase::kFailed || phase == EPhase::kStopped;
}

std::int64_t AverageTransferSpeed(const SFileProgress& file) {
  if (file.dTransferBegin < 0 || file.dTransferEnd <= file.dTransferBegin) return 0;
  return static_cast<std::int64_t>(static_cast<double>(file.llSize) /
                                   (file.dTransferEnd - file.dTransferBegin));
}

std::string FormatBytes(std::int64_t llBytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double dValue = static_cast<double>(llBytes < 0 ? 0 : llBytes);
  std::size_t nUnit = 0;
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
      strLine += "failed: " + FailureText(file);
      break;
    default:
      strLine += PhaseName(file.phase);
      break;
  }
  return strLine;
}

std::unique_ptr<CProgressView> MakeProgressView(EViewKind kind, std::ostream& out, int nColumns) {
  switch (kind) {
    case EViewKind::kTerminal:
      return std::make_unique<CTerminalView>(out, nColumns);
    case EViewKind::kPlain:
      return std::make_unique<CPlainView>(out);
    case EViewKind::kJson:
      return std::make_unique<CJsonView>(out);
  }
  return nullptr;
}

}  // namespace TarvexTool
