/*
 * Answers terminal questions through isatty and ioctl on the standard descriptors, and reads
 * standard input by the line. The reader keeps no bytes between calls. It alternates a
 * time-limited poll with one-byte reads, so the cancel callback is asked before each wait.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Terminal.h"

namespace Platform {

namespace {

int FdOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return STDIN_FILENO;
    case StandardStream::Output:
      return STDOUT_FILENO;
    case StandardStream::Error:
      return STDERR_FILENO;
  }
  return -1;
}

constexpr int kPollMs = 100;

}  // namespace

bool IsTerminal(StandardStream stream) { return ::isatty(FdOf(stream)) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool EnableTerminalSequences() { return IsTerminal(StandardStream::Output); }

std::optional<std::string> ReadInputLine(const std::function<bool()>& cancel) {
  std::string strLine;
  for (;;) {
    if (cancel && cancel()) return std::nullopt;
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    const int nReady = ::poll(&pfd, 1, kPollMs);
    if (nReady < 0 && errno != EINTR) return std::nullopt;
    if (nReady <= 0) continue;
    char c = 0;
    // Taking a single byte leaves what follows the newline in the descriptor for the next call.
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) {
      // Input "abc" without a newline yields "abc" first, then nullopt on the next call.
      if (strLine.empty()) return std::nullopt;
      return strLine;
    }
    if (c == '\n') break;
    strLine.push_back(c);
  }
  if (!strLine.empty() && strLine.back() == '\r') strLine.pop_back();
  return strLine;
}

}  // namespace Platform
