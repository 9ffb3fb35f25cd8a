#include "platform/ComTypes.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Thread.h"

namespace Platform {

namespace {

// Replacing a file that another writer is replacing at that moment is refused for an instant
// (access denied, sharing violation); the replacement goes through once the other one has.
constexpr int kReplaceTries = 100;
constexpr int kReplacePauseMs = 5;

bool ReplaceFile(const WString& from, const WString& to) {
  for (int nTry = 1;; ++nTry) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD dwError = GetLastError();
    if ((dwError != ERROR_ACCESS_DENIED && dwError != ERROR_SHARING_VIOLATION) ||
        nTry >= kReplaceTries) {
      return false;
    }
    SleepMs(kReplacePauseMs);
  }
}

}  // namespace

// A new file takes the access rules of its folder; nothing wider is granted here.
bool WritePrivateFile(WStringView path, std::string_view content) {
  const WString target(path);
  const WString temp = PrivateFileTempPath(path);
  bool bOk = false;
  {
    CFile file;
    bOk = file.Open(temp, FileMode::CreateTruncate) &&
          file.Write(content.data(), content.size()) == static_cast<std::int64_t>(content.size()) &&
          file.Flush();
  }
  if (bOk) bOk = ReplaceFile(temp, target);
  if (!bOk) RemoveFile(temp);
  return bOk;
}

bool CreatePrivateDirectories(WStringView path) { return CreateDirectories(path); }

}  // namespace Platform
