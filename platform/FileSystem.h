// Files and folders by path, the process environment and well-known folders. Paths are UTF-16;
// both separators are accepted on Windows, '/' elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ComTypes.h"

namespace Platform {

#if defined(_WIN32)
constexpr OLECHAR kPathSeparator = u'\\';
// Every character that ends a path part, for find_last_of and the like.
constexpr OLECHAR kPathSeparators[] = OLESTR("\\/");
#else
constexpr OLECHAR kPathSeparator = u'/';
constexpr OLECHAR kPathSeparators[] = OLESTR("/");
#endif

// |dir| and |name| joined by one separator (none added when |dir| is empty or ends in one).
WString JoinPath(WStringView dir, WStringView name);

// |path| made absolute against the current folder (not resolved further); |path| itself when it
// is absolute already or the current folder is unknown.
WString AbsolutePath(WStringView path);

// Creates |path| and every missing parent. True when |path| is a folder afterwards.
bool CreateDirectories(WStringView path);
// What a path names, its symbolic links followed.
enum class PathKind {
  Missing,  // nothing (a part of the path on the way included)
  RegularFile,
  Directory,
  Fifo,        // a named pipe
  Device,      // a character or block device
  Socket,      // a local socket
  LinkLoop,    // too many levels of symbolic links
  BrokenLink,  // a symbolic link to nothing
  NoAccess,    // a folder on the way may not be searched
  Unknown,     // it could not be examined (a name too long, an I/O error)
};
PathKind PathKindOf(WStringView path);
// Whether |path| names an existing regular file (not a folder).
bool FileExists(WStringView path);
bool DirectoryExists(WStringView path);
// The size in bytes of the regular file |path|; -1 when it is missing or not a regular file.
std::int64_t FileSize(WStringView path);
// When the regular file |path| was last written, in 100-nanosecond units of the system's own
// epoch (only comparable with other values of this function); -1 when it is missing or not a
// regular file.
std::int64_t FileModifiedTime(WStringView path);
// The bytes the current user may still write on the volume that holds the folder |path| (what
// quotas and reserved blocks leave); -1 when that cannot be told.
std::int64_t FreeSpaceOf(WStringView path);
// Removes the file |path|. False when it could not be removed (missing included).
bool RemoveFile(WStringView path);
// Renames |from| to |to|, replacing an existing file |to|.
bool RenameFile(WStringView from, WStringView to);
// Removes |path| and everything below it; true when nothing is left (missing included).
bool RemoveDirectoryTree(WStringView path);
// The names (not paths) of the entries of folder |path|, without "." and "..", in no particular
// order; empty when the folder cannot be read.
std::vector<WString> ListDirectory(WStringView path);

// The environment variable |name| (UTF-8), or nothing when it is not set.
std::optional<std::string> GetEnv(const char* name);
// The user's home folder; empty when unknown.
WString HomeDirectory();
// The folder for temporary files (TMPDIR on Linux, GetTempPath on Windows).
WString TempDirectory();
// Creates a new, empty, private folder in TempDirectory() whose name starts with |prefix| and
// returns its path. The caller removes it (RemoveDirectoryTree). Nothing when it fails.
std::optional<WString> MakeTempDirectory(WStringView prefix);

}  // namespace Platform
