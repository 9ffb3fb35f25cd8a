// Files that hold secrets (a login key): readable and writable by their owner only.
#pragma once

#include <string_view>

#include "platform/ComTypes.h"

namespace Platform {

// Writes |content| to |path|, replacing any file there, as a file only the current user may read
// or write (mode 0600 on Linux; on Windows the file takes the folder's access rules, which in a
// user's profile admit that user only). The new content appears whole or not at all.
bool WritePrivateFile(WStringView path, std::string_view content);

}  // namespace Platform
