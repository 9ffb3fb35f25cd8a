// The process's standard streams as terminals: whether they are one, their width, cursor
// sequences, and reading a typed line without blocking an interrupt.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Platform {

enum class StandardStream { Input, Output, Error };

// Whether |stream| is an interactive terminal (not a file or a pipe).
bool IsTerminal(StandardStream stream);
// Columns of the terminal behind standard output; 0 when unknown or not a terminal.
int TerminalColumns();
// Lets standard output interpret the ANSI cursor and erase sequences ("\x1b[2K", "\x1b[3A");
// nothing to do on Linux. False when the terminal cannot.
bool EnableTerminalSequences();

// Reads one line typed on standard input (without its line end, UTF-8), polling |cancel| about
// ten times a second while nothing is typed. Nothing at end of input, on a read error or once
// |cancel| returns true.
std::optional<std::string> ReadInputLine(const std::function<bool()>& cancel);

}  // namespace Platform
