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

// Path bytes (a Linux path is any byte string) to UTF-16 and back without loss: each byte that
// is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte (U+DC80..U+DCFF), as
// Python's "surrogateescape" does, and comes back as that byte. Valid UTF-8 converts as above;
// a lone surrogate that no byte gave becomes U+FFFD on the way back. Utf16ToUtf8 shows each
// escaped byte as U+FFFD.
WString PathBytesToUtf16(std::string_view bytes);
std::string Utf16ToPathBytes(WStringView path);

// |text| made safe to write to a terminal or a log line: each C0 control and DEL becomes "\xHH",
// each C1 control "\u00HH", and bytes that are not UTF-8 become U+FFFD.
std::string EscapeControls(std::string_view text);

}  // namespace Platform
