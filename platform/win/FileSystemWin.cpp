/*
 * Answers questions about paths, changes files and folders, and finds the environment's folders,
 * all through the wide Win32 calls. The functions keep no state between calls and throw no error
 * of their own: failure comes back as false, -1, an empty value or nullopt. Path views are copied
 * into a WString first, because Win32 needs a terminating NUL that a view does not promise. The
 * existence, kind, size and time queries share one attribute lookup, while tree removal builds on
 * the folder listing and path joining.
 */
#include <algorithm>
#include <cstdint>
#include <random>

#include "platform/ComTypes.h"
#include "platform/FileSystem.h"

namespace Platform {

namespace {

bool _IsSeparator(OLECHAR c) { return c == L'\\' || c == L'/'; }

// Reads the entry itself without following a link. PathKindOf looks at GetLastError after a
// failure, so nothing that changes it may be added behind the call.
bool _Attributes(WStringView path, WIN32_FILE_ATTRIBUTE_DATA& data) {
  const WString native(path);
  return GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &data) != FALSE;
}

std::wstring _Utf8ToWide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  // With length -1 the count includes the NUL: "PATH" gives 5 and is cut to 4.
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string _WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int nLen = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), nLen, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), nLen, out.data(), n, nullptr, nullptr);
  return out;
}

std::optional<std::wstring> _EnvWide(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;  // unset (an empty value also reads as 1 with its NUL)
  std::wstring value(n, L'\0');
  const DWORD nCopied = GetEnvironmentVariableW(name, value.data(), n);
  // The first call counts the NUL, the second does not: "abc" gives 4, then 3. A count of n or
  // more means the value grew between the calls.
  if (nCopied >= n) return std::nullopt;
  value.resize(nCopied);
  return value;
}

}  // namespace

// An empty |dir| yields |name| alone, so a relative name does not turn into a rooted one.
WString JoinPath(WStringView dir, WStringView name) {
  WString out(dir);
  if (!out.empty() && !_IsSeparator(out.back())) out += kPathSeparator;
  out += name;
  return out;
}

bool CreateDirectories(WStringView path) {
  if (path.empty()) return false;
  // Every prefix ending before a separator, then the whole path. Prefixes that cannot be made
  // (a drive or share root) are passed over; only the end result counts.
  const WString native(path);
  // For C:\a\b the prefixes are "C:" (skipped for its colon), "C:\a" and "C:\a\b". Prefixes ending
  // in a separator, from doubled or trailing ones, are skipped too.
  for (std::size_t pos = 1; pos <= native.size(); ++pos) {
    if (pos < native.size() && !_IsSeparator(native[pos])) continue;
    const WString part = native.substr(0, pos);
    if (!part.empty() && !_IsSeparator(part.back()) && part.back() != L':') {
      CreateDirectoryW(part.c_str(), nullptr);
    }
  }
  return DirectoryExists(path);
}

PathKind PathKindOf(WStringView path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!_Attributes(path, data)) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_DIRECTORY:  // a file where a folder of the path should be
        return PathKind::Missing;
      case ERROR_CANT_RESOLVE_FILENAME:
        return PathKind::LinkLoop;
      case ERROR_ACCESS_DENIED:
        return PathKind::NoAccess;
      default:
        return PathKind::Unknown;
    }
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return PathKind::Directory;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return PathKind::Device;
  return PathKind::RegularFile;
}

// True for whatever is not a folder, devices included; PathKindOf tells those apart. False also
// covers a path that could not be queried.
bool FileExists(WStringView path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return _Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(WStringView path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return _Attributes(path, data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::int64_t FileSize(WStringView path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!_Attributes(path, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  // The high half is widened before the shift: high 1 and low 5 make 4294967301.
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// In FILETIME units, 100 ns steps since 1601, not Unix seconds; -1 for a folder or a failed query.
std::int64_t FileModifiedTime(WStringView path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!_Attributes(path, data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return -1;
  }
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime);
}

// Works on the text and the current directory, so the path need not exist. The input comes back
// unchanged when it cannot be resolved.
WString AbsolutePath(WStringView path) {
  const WString native(path);
  const DWORD dwSize = GetFullPathNameW(native.c_str(), 0, nullptr, nullptr);
  if (native.empty() || dwSize == 0) return native;
  WString full(dwSize, OLECHAR(0));
  const DWORD dwLength = GetFullPathNameW(native.c_str(), dwSize, full.data(), nullptr);
  // On success the length excludes the NUL and is below dwSize; otherwise the result outgrew the
  // buffer, as when the current directory changed in between.
  if (dwLength == 0 || dwLength >= dwSize) return native;
  full.resize(dwLength);
  return full;
}

bool RemoveFile(WStringView path) {
  const WString native(path);
  return DeleteFileW(native.c_str()) != FALSE;
}

std::int64_t FreeSpaceOf(WStringView path) {
  const WString native(path);
  ULARGE_INTEGER available{};
  if (GetDiskFreeSpaceExW(native.c_str(), &available, nullptr, nullptr) == FALSE) return -1;
  // Capped so that a huge value cannot turn negative and be taken for the -1 of a failure.
  return static_cast<std::int64_t>(
      std::min<ULONGLONG>(available.QuadPart, static_cast<ULONGLONG>(INT64_MAX)));
}

bool RenameFile(WStringView from, WStringView to) {
  const WString nativeFrom(from);
  const WString nativeTo(to);
  // Replaces an existing target file. Copying is not allowed here, so a move of a file to another
  // volume fails.
  return MoveFileExW(nativeFrom.c_str(), nativeTo.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

// Each entry is tried once. The library's remove_all reads a folder again after every delete, so
// a file that stays listed (still open elsewhere, its delete pending) kept it looping until the
// process ran out of handles.
bool RemoveDirectoryTree(WStringView path) {
  const WString native(path);
  const DWORD dwAttributes = GetFileAttributesW(native.c_str());
  if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD dwError = GetLastError();
    // Something already gone counts as removed.
    return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
  }
  const bool bFolder = (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (!bFolder) return DeleteFileW(native.c_str()) != FALSE;
  // A linked folder goes as a link: what it points at is not ours.
  bool bAllGone = true;
  if ((dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    for (const WString& name : ListDirectory(path)) {
      // The recursive call stands left of && so that the remaining entries are still tried after
      // one has failed.
      bAllGone = RemoveDirectoryTree(JoinPath(path, name)) && bAllGone;
    }
  }
  return RemoveDirectoryW(native.c_str()) != FALSE && bAllGone;
}

// Returns bare names in the order the file system gives them. The search handle is closed before
// returning, so RemoveDirectoryTree deletes from a finished list. A folder that cannot be read
// looks the same as an empty one.
std::vector<WString> ListDirectory(WStringView path) {
  std::vector<WString> names;
  const WString pattern = JoinPath(path, L"*");
  WIN32_FIND_DATAW data;
  HANDLE hFind = FindFirstFileW(pattern.c_str(), &data);
  if (hFind == INVALID_HANDLE_VALUE) return names;
  do {
    const WStringView name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    names.emplace_back(name);
  } while (FindNextFileW(hFind, &data));
  FindClose(hFind);
  return names;
}

// nullopt means unset, while a variable set to nothing gives an empty string.
std::optional<std::string> GetEnv(const char* name) {
  if (name == nullptr) return std::nullopt;
  std::optional<std::wstring> value = _EnvWide(_Utf8ToWide(name).c_str());
  if (!value) return std::nullopt;
  return _WideToUtf8(*value);
}

WString HomeDirectory() {
  if (auto profile = _EnvWide(L"USERPROFILE"); profile && !profile->empty()) return *profile;
  auto drive = _EnvWide(L"HOMEDRIVE");
  auto home = _EnvWide(L"HOMEPATH");
  // Both halves are needed: "C:" and "\Users\x" make "C:\Users\x".
  if (drive && home) return *drive + *home;
  return WString();
}

WString TempDirectory() {
  wchar_t szPath[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, szPath);
  if (n == 0 || n > MAX_PATH) return WString();
  // GetTempPathW ends its answer with a backslash, which is dropped: "C:\Temp\" becomes "C:\Temp".
  // The limit of 3 keeps a root such as "C:\" whole.
  WString path(szPath, n);
  while (path.size() > 3 && _IsSeparator(path.back())) path.pop_back();
  return path;
}

std::optional<WString> MakeTempDirectory(WStringView prefix) {
  const WString base = JoinPath(TempDirectory(), prefix);
  std::random_device device;
  for (int nTry = 0; nTry < 100; ++nTry) {
    wchar_t szSuffix[16];
    wsprintfW(szSuffix, L"%08X", static_cast<unsigned>(device()));
    const WString path = base + szSuffix;
    // Creating is also the test for a free name, so two processes cannot both get the same folder.
    // Only a name already in use leads to another try, up to 100 in all.
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace Platform
