#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"

namespace Platform {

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
  if (bOk) bOk = RenameFile(temp, target);
  if (!bOk) RemoveFile(temp);
  return bOk;
}

bool CreatePrivateDirectories(WStringView path) { return CreateDirectories(path); }

}  // namespace Platform
