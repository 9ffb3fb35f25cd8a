// Path text at the seam to the system: UTF-16 inside the component, UTF-8 for Linux calls.
// Private to the posix implementation.
#pragma once

#include <string>
#include <string_view>

#include "platform/ComTypes.h"

namespace Platform::Posix {

// Lossless for every name the system gives: bytes that are not UTF-8 travel as U+DC80..U+DCFF
// (PathBytesToUtf16); other lone surrogates become U+FFFD.
std::string ToNativePath(WStringView path);
WString FromNativePath(std::string_view path);

}  // namespace Platform::Posix
