// UTF-8 <-> UTF-16 conversion for paths, BSTRs and reply bodies.
#pragma once

#include <string>
#include <string_view>

#include "platform/ComTypes.h"

namespace Platform {

// Converts UTF-8 to UTF-16. Never fails: each maximal invalid subpart (truncated, overlong,
// encoded surrogate, above U+10FFFF, stray byte) becomes one U+FFFD. Embedded NULs are kept.
WString Utf8ToUtf16(std::string_view utf8);

// Converts UTF-16 to UTF-8. Never fails: each lone surrogate becomes U+FFFD. Embedded NULs
// are kept.
std::string Utf16ToUtf8(WStringView utf16);

}  // namespace Platform
