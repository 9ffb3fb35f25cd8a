#include <string>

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

}  // namespace Platform
