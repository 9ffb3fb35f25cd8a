// What the tool shows of its uploads: one state per file, and the three ways of showing it
// (lines redrawn in place on a terminal, one plain line per phase change, JSON lines).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/tarvex-upload/FailureMessages.h"

namespace TarvexTool {

enum class EPhase {
  kWaiting,       // queued, not started
  kDigesting,     // MD5 and SHA-1 being computed
  kAsking,        // verification-status and upload-info requests
  kWaitingCode,   // the service wants a verification code
  kTransferring,  // blocks going to the upload server
  kDone,          // the whole file arrived
  kFailed,
  kStopped,  // stopped by an interrupt
};

// The user's word for a phase ("digesting", "asking for upload info", ...).
const char* PhaseName(EPhase phase);
bool IsFinished(EPhase phase);

// The local service's word on an assembled file.
struct SVerdict {
  bool bKnown = false;
  bool bComplete = false;
  bool bDigestsMatch = false;
};

struct SFileProgress {
  std::string strPath;       // as given (bytes; UTF-8 but for odd names)
  std::string strShownPath;  // for showing: bytes that are not UTF-8 as U+FFFD
  std::string strName;       // the shown path's last component
  long nTaskId = 0;          // 0 while not added to the model
  bool bInModel = false;     // the model still holds the task
  EPhase phase = EPhase::kWaiting;
  std::int64_t llSize = 0;      // measured before the start; the model's size once known
  std::int64_t llDigested = 0;  // bytes both digests have covered
  std::int64_t llUploaded = 0;  // the offset the server confirmed
  std::int64_t llSpeed = 0;     // bytes per second of the current phase
  std::string strVid;
  std::string strErrorCode;  // "type.code" of a failure the model reported; empty otherwise
  std::string strErrorMessage;
  // While the upload list waits to try the file again by itself: the attempt (1 for the first),
  // the seconds left and the error that made it wait; 0 and empty otherwise.
  int nRetryAttempt = 0;
  int nRetryInSeconds = 0;
  std::string strRetryError;
  // Seconds since the run began; negative until they happen.
  double dStarted = -1, dTransferBegin = -1, dTransferEnd = -1, dFinished = -1;
  // The first sample of the transfer: when, and the offset the server had confirmed by then (a
  // resumed upload starts at the server's offset, which this run did not send).
  double dTransferSampled = -1;
  std::int64_t llTransferSampled = 0;
  std::optional<SVerdict> verdict;  // only with the local service
};

// Average bytes per second of the transfer phase, of the bytes this run sent: from its first
// sample on where there is one; 0 when unknown.
std::int64_t AverageTransferSpeed(const SFileProgress& file);
// "1.5 MiB", "512 B".
std::string FormatBytes(std::int64_t llBytes);
// The whole run in one line: files done, bytes sent of all, and the time left at the current
// transfer speed (when one is known).
std::string QueueLine(const std::vector<SFileProgress>& files);
// One line of the end summary (no line end), control characters escaped.
std::string SummaryLine(const SFileProgress& file);

// Receives every change of the run, on the run's thread. |dNow| is seconds since the run began.
class CProgressView {
 public:
  virtual ~CProgressView() = default;

  // A model event or error of |file|, after |file| took it in.
  virtual void OnEvent(const SFileProgress& file, int nEventId, std::int64_t llParam1,
                       std::int64_t llParam2, double dNow) = 0;
  virtual void OnError(const SFileProgress& file, double dNow) = 0;
  // An event of the upload list manager named |pszName|; |file| is empty for one without an
  // item of the run, |nStatus| the item's status (-1: no item).
  virtual void OnManagerEvent(const SFileProgress& /*file*/, const char* /*pszName*/,
                              long /*nDispid*/, int /*nStatus*/, double /*dNow*/) {}
  // |file| entered a new phase.
  virtual void OnPhase(const SFileProgress& file, double dNow) = 0;
  // Every 100 ms with the counters just sampled.
  virtual void OnTick(const std::vector<SFileProgress>& files, double dNow) = 0;
  // Before the run asks the user something on the same terminal.
  virtual void OnPrompt() = 0;
  // The run ended; writes the summary.
  virtual void OnFinish(const std::vector<SFileProgress>& files, int nExitStatus, double dNow) = 0;
};

enum class EViewKind { kTerminal, kPlain, kJson };

struct SViewOptions {
  // Terminal: the terminal's width, asked before each frame so that a resize redraws at the new
  // width; empty or 0: |nColumns| of MakeProgressView.
  std::function<int()> columns;
  // Plain: a line of figures per moving file this often (seconds); 0: none.
  double dStatsSeconds = 0;
  // JSON: what the explanations of failures name.
  SFailureContext failure;
};

// A view writing to |out|; |nColumns| bounds terminal lines (0: 100).
std::unique_ptr<CProgressView> MakeProgressView(EViewKind kind, std::ostream& out, int nColumns,
                                                const SViewOptions& options = {});

}  // namespace TarvexTool
