// Files and folders that hold secrets (a login key, an upload's check key): readable and
// writable by their owner only.
#pragma once

#include <string_view>

#include "platform/ComTypes.h"

namespace Platform {

// Writes |content| to |path|, replacing any file there, as a file only the current user may read
// or write (mode 0600 on Linux; on Windows the file takes the folder's access rules, which in a
// user's profile admit that user only). The new content appears whole or not at all. The write
// goes through PrivateFileTempPath(path), so writers in other processes or threads never share a
// temporary file.
bool WritePrivateFile(WStringView path, std::string_view content);

// The temporary file through which the calling thread writes |path|: "<path>.tmp.<process
// id>.<thread id>".
WString PrivateFileTempPath(WStringView path);
// Removes the temporaries that writers of |path| left behind (killed in the middle of a write).
// Only for a caller that knows no other writer of |path| is at work (it holds a lock on it).
// Returns how many were removed.
int RemovePrivateFileTemporaries(WStringView path);

// Creates |path| and every missing parent as folders only the current user may enter (0700 on
// Linux, where |path| itself is narrowed to it when it exists wider; on Windows new folders take
// their parent's access rules). True when |path| is a folder afterwards.
bool CreatePrivateDirectories(WStringView path);

}  // namespace Platform
