// Handing an address to the desktop: the user's browser opens it.
#pragma once

#include <string>

namespace Platform {

// Asks the desktop's opener (xdg-open on Linux, the shell on Windows) to open |strUrl| (UTF-8).
// Returns whether the opener took it; waits for the opener a few seconds at most, never for
// the browser it starts.
bool OpenInDesktop(const std::string& strUrl);

}  // namespace Platform
