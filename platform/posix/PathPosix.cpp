/*
 * Converts paths between the component's UTF-16 and native bytes through the shared text helpers.
 */
#include "platform/posix/PathPosix.h"

#include "platform/Text.h"

namespace Platform::Posix {

std::string ToNativePath(WStringView path) { return Utf16ToPathBytes(path); }

WString FromNativePath(std::string_view path) { return PathBytesToUtf16(path); }

}  // namespace Platform::Posix
