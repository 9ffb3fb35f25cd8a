#include <string>

#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace Platform {

WString PrivateFileTempPath(WStringView path) {
  WString temp(path);
  temp += Utf8ToUtf16(".tmp." + std::to_string(CurrentProcessId()) + "." +
                      std::to_string(CurrentThreadId()));
  return temp;
}

int RemovePrivateFileTemporaries(WStringView path) {
  const std::size_t nSlash = path.find_last_of(kPathSeparators);
  const WStringView folder = nSlash == WStringView::npos ? WStringView()
                             : nSlash == 0               ? path.substr(0, 1)
                                                         : path.substr(0, nSlash);
  WString prefix(nSlash == WStringView::npos ? path : path.substr(nSlash + 1));
  prefix += Utf8ToUtf16(".tmp.");
  int nRemoved = 0;
  for (const WString& name : ListDirectory(folder.empty() ? WStringView(OLESTR(".")) : folder)) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    if (RemoveFile(JoinPath(folder, name))) ++nRemoved;
  }
  return nRemoved;
}

}  // namespace Platform
