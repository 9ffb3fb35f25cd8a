// tarvex-upload: uploads local files through the upload model, to the local upload service
// started in-process on loopback (the default) or to the service a host configuration names.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace TarvexTool {

enum EExitStatus : int {
  kExitComplete = 0,      // every file arrived complete
  kExitFailed = 1,        // at least one file failed
  kExitUsage = 2,         // bad arguments, or a file that cannot be uploaded at all
  kExitInterrupted = 130  // stopped by the user's interrupt
};

// Where the tool talks to the user. The streams must outlive the run.
struct SToolStreams {
  std::ostream* pOut = nullptr;  // progress, summary, --json lines
  std::ostream* pErr = nullptr;  // usage errors and failures
  // Whether |pOut| is a terminal: progress lines are then redrawn in place.
  bool bOutIsTerminal = false;
  // The terminal's columns, asked before each redraw; empty: the process's terminal's (whose
  // sequences are then switched on). Given, |pOut| is a terminal of the caller's that takes them.
  std::function<int()> columns;
  // Asks the user for a verification code (the run's thread blocks meanwhile); nothing when
  // nobody can answer or the user gives up. May be empty: then only --code answers.
  std::function<std::optional<std::string>(const std::string& strPrompt)> askCode;
  // Watch the process's interrupt (Ctrl-C): it stops every task cleanly and the run ends with
  // kExitInterrupted.
  bool bWatchInterrupt = true;
};

// Runs the tool on |args| (without the program name) on the calling thread, which becomes the
// upload model's owner thread for the run. Returns the exit status.
int RunTarvexUpload(const std::vector<std::string>& args, const SToolStreams& streams);

}  // namespace TarvexTool
