#include "platform/posix/PathPosix.h"

#include "platform/Text.h"

namespace Platform::Posix {

std::string ToNativePath(WStringView path) { return Utf16ToUtf8(path); }

WString FromNativePath(std::string_view path) { return Utf8ToUtf16(path); }

}  // namespace Platform::Posix
