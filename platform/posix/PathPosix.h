// Path text at the seam to the system: UTF-16 inside the component, UTF-8 for Linux calls.
// Private to the posix implementation.
#pragma once

#include <string>
#include <string_view>

#include "platform/ComTypes.h"

namespace Platform::Posix {

// Lone surrogates become U+FFFD.
std::string ToNativePath(WStringView path);
// Bytes that are not UTF-8 become U+FFFD.
WString FromNativePath(std::string_view path);

}  // namespace Platform::Posix
