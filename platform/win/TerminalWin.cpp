/*
 * Tells whether standard streams are consoles, measures and configures the output one, and reads a
 * line of input that can be cancelled. GetConsoleMode serves as the test, since it fails on a file
 * or a pipe.
 */
#include <windows.h>

#include "platform/Terminal.h"
#include "platform/Text.h"

namespace Platform {

namespace {

HANDLE HandleOf(StandardStream stream) {
  switch (stream) {
    case StandardStream::Input:
      return ::GetStdHandle(STD_INPUT_HANDLE);
    case StandardStream::Output:
      return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case StandardStream::Error:
      return ::GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

constexpr DWORD kPollMs = 100;

}  // namespace

bool IsTerminal(StandardStream stream) {
  DWORD dwMode = 0;
  return ::GetConsoleMode(HandleOf(stream), &dwMode) != FALSE;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(StandardStream::Output), &info)) return 0;
  // Both edges are inclusive: a window from 0 to 119 has 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool EnableTerminalSequences() {
  const HANDLE hOut = HandleOf(StandardStream::Output);
  DWORD dwMode = 0;
  if (!::GetConsoleMode(hOut, &dwMode)) return false;
  // The mode bits already set are kept.
  return ::SetConsoleMode(hOut, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

std::optional<std::string> ReadInputLine(const std::function<bool()>& cancel) {
  const HANDLE hIn = HandleOf(StandardStream::Input);
  DWORD dwMode = 0;
  const bool bConsole = ::GetConsoleMode(hIn, &dwMode) != FALSE;
  // Input that is not a console is read as it comes; a console is read once something was
  // typed (Ctrl-C ends that read too).
  for (;;) {
    if (cancel && cancel()) return std::nullopt;
    // The short wait lets cancel be asked about every 100 ms until input is signalled.
    const DWORD dwWait = ::WaitForSingleObject(hIn, kPollMs);
    if (dwWait == WAIT_TIMEOUT) continue;
    if (dwWait != WAIT_OBJECT_0) return std::nullopt;
    break;
  }
  std::string strLine;
  if (bConsole) {
    wchar_t buffer[512];
    DWORD dwRead = 0;
    if (!::ReadConsoleW(hIn, buffer, 511, &dwRead, nullptr)) return std::nullopt;
    WString strWide(reinterpret_cast<const OLECHAR*>(buffer), dwRead);
    strLine = Utf16ToUtf8(strWide);
  } else {
    for (;;) {
      char c = 0;
      DWORD dwRead = 0;
      // Reading single bytes leaves whatever follows the newline for the next call. At the end of
      // input, text already read still counts as a line.
      if (!::ReadFile(hIn, &c, 1, &dwRead, nullptr) || dwRead == 0) {
        if (strLine.empty()) return std::nullopt;
        break;
      }
      if (c == '\n') break;
      strLine.push_back(c);
    }
  }
  // The byte loop drops only the newline, so "abc\r\n" still has its carriage return here.
  while (!strLine.empty() && (strLine.back() == '\n' || strLine.back() == '\r')) {
    strLine.pop_back();
  }
  // Asked again because Ctrl-C can end the console read, which must not pass for an entered line.
  if (cancel && cancel()) return std::nullopt;
  return strLine;
}

}  // namespace Platform
