/*
 * Queries and changes the file system by path, and finds the home, temporary and current folders.
 * Paths arrive as wide strings, are converted to native ones just before each system call, and are
 * converted back when a result is itself a path. The functions keep no state between calls and
 * report failure through their return value: false, -1, an empty result or a PathKind. Queries
 * built on stat follow symbolic links, so they describe the target rather than the link.
 */
#include <dirent.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/FileSystem.h"
#include "platform/posix/PathPosix.h"

namespace Platform {

using Posix::FromNativePath;
using Posix::ToNativePath;

namespace {

bool StatPath(WStringView path, struct stat& st) {
  return ::stat(ToNativePath(path).c_str(), &st) == 0;
}

}  // namespace

// An empty dir yields name alone, so a relative name doesn't become rooted. No second separator is
// added when dir already ends in one.
WString JoinPath(WStringView dir, WStringView name) {
  WString out(dir);
  if (!out.empty() && out.back() != kPathSeparator) out += kPathSeparator;
  out += name;
  return out;
}

bool CreateDirectories(WStringView path) {
  const std::string native = ToNativePath(path);
  if (native.empty()) return false;
  // Each prefix ending before a separator, then the whole path.
  for (std::size_t pos = native.find('/', 1);; pos = native.find('/', pos + 1)) {
    const std::string part = native.substr(0, pos);
    // EEXIST lets the walk pass through folders that are already there. For "/a/b" the search
    // starts at 1 to skip the root, so the calls are "/a", then "/a/b".
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (pos == std::string::npos) break;
  }
  // EEXIST is also reported for a plain file of that name, so only this check proves that the
  // result is a folder.
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

PathKind PathKindOf(WStringView path) {
  const std::string native = ToNativePath(path);
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    switch (errno) {
      case ENOENT: {
        // stat gives ENOENT both for a missing name and for a link whose target is missing; lstat
        // looks at the link itself and tells them apart.
        struct stat link {};
        return ::lstat(native.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? PathKind::BrokenLink
                                                                            : PathKind::Missing;
      }
      // A parent in the path is not a folder, so nothing can exist below it.
      case ENOTDIR:
        return PathKind::Missing;
      case ELOOP:
        return PathKind::LinkLoop;
      case EACCES:
        return PathKind::NoAccess;
      default:
        return PathKind::Unknown;
    }
  }
  if (S_ISREG(st.st_mode)) return PathKind::RegularFile;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISFIFO(st.st_mode)) return PathKind::Fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return PathKind::Device;
  if (S_ISSOCK(st.st_mode)) return PathKind::Socket;
  return PathKind::Unknown;
}

bool FileExists(WStringView path) {
  struct stat st {};
  return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(WStringView path) {
  struct stat st {};
  return StatPath(path, st) && S_ISDIR(st.st_mode);
}

std::int64_t FileSize(WStringView path) {
  struct stat st {};
  if (!StatPath(path, st) || !S_ISREG(st.st_mode)) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t FileModifiedTime(WStringView path) {
  struct stat st {};
  if (!StatPath(path, st) || !S_ISREG(st.st_mode)) return -1;
  // Counts 100 ns ticks since the Unix epoch: 2 s and 500 ns give 20,000,005.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
}

// Only prepends the current folder; "." and ".." stay in the path. If the current folder can't be
// read, the path comes back still relative.
WString AbsolutePath(WStringView path) {
  if (!path.empty() && path.front() == u'/') return WString(path);
  std::error_code ec;
  const std::filesystem::path current = std::filesystem::current_path(ec);
  if (ec) return WString(path);
  return JoinPath(FromNativePath(current.string()), path);
}

bool RemoveFile(WStringView path) { return ::unlink(ToNativePath(path).c_str()) == 0; }

std::int64_t FreeSpaceOf(WStringView path) {
  struct statvfs st {};
  if (::statvfs(ToNativePath(path).c_str(), &st) != 0) return -1;
  const unsigned long long ullBytes =
      static_cast<unsigned long long>(st.f_bavail) * static_cast<unsigned long long>(st.f_frsize);
  // Capped so that the cast can't produce a negative number, which callers would take for the
  // failure value.
  return static_cast<std::int64_t>(
      std::min<unsigned long long>(ullBytes, static_cast<unsigned long long>(INT64_MAX)));
}

// An existing file at the target is replaced in one step; a move to another file system fails.
bool RenameFile(WStringView from, WStringView to) {
  return ::rename(ToNativePath(from).c_str(), ToNativePath(to).c_str()) == 0;
}

bool RemoveDirectoryTree(WStringView path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(ToNativePath(path)), ec);
  // A path that doesn't exist is no error to remove_all, so it counts as success.
  return !ec;
}

// Returns bare names in the order readdir gives them, unsorted. A folder that can't be opened
// looks the same as an empty one.
std::vector<WString> ListDirectory(WStringView path) {
  std::vector<WString> names;
  DIR* pDir = ::opendir(ToNativePath(path).c_str());
  if (pDir == nullptr) return names;
  while (const dirent* pEntry = ::readdir(pDir)) {
    const std::string_view name(pEntry->d_name);
    if (name == "." || name == "..") continue;
    names.push_back(FromNativePath(name));
  }
  ::closedir(pDir);
  return names;
}

std::optional<std::string> GetEnv(const char* name) {
  if (name == nullptr) return std::nullopt;
  const char* value = ::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

WString HomeDirectory() {
  if (auto home = GetEnv("HOME"); home && !home->empty()) return FromNativePath(*home);
  long nSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(nSize > 0 ? static_cast<std::size_t>(nSize) : 16384, '\0');
  passwd entry{};
  passwd* pResult = nullptr;
  // A user without an entry gives return code 0 with a null pResult, so both are tested. The
  // strings in entry point into buffer, which must outlive their use.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &pResult) != 0 ||
      pResult == nullptr || pResult->pw_dir == nullptr) {
    return WString();
  }
  return FromNativePath(pResult->pw_dir);
}

WString TempDirectory() {
  if (auto dir = GetEnv("TMPDIR"); dir && !dir->empty()) return FromNativePath(*dir);
  return FromNativePath(P_tmpdir);
}

std::optional<WString> MakeTempDirectory(WStringView prefix) {
  // mkdtemp needs the six X at the very end and overwrites them in place, so pattern holds the
  // real name afterwards.
  std::string pattern = ToNativePath(JoinPath(TempDirectory(), prefix)) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return FromNativePath(pattern);
}

}  // namespace Platform
