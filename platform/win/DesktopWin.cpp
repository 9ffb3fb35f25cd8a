#include "platform/Desktop.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/Text.h"

namespace Platform {

bool OpenInDesktop(const std::string& strUrl) {
  const WString strWide = Utf8ToUtf16(strUrl);
  // ShellExecute answers a value above 32 when it started the handler.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", strWide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace Platform
