// Hex text to bytes, for the keys and digests the services hand out as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ComTypes.h"

namespace TarvexUpload {

// Decodes pairs of hex digits (either case) from the start of |text| into |pOut|, stopping at
// the first character that is not a hex digit, at a lone last digit, or after |nCapacity|
// bytes: a longer text is cut, never written past |pOut| + |nCapacity|. Returns the bytes
// written; the rest of |pOut| is left as it was.
std::size_t DecodeHex(Platform::WStringView text, std::uint8_t* pOut, std::size_t nCapacity);

// The same into a byte string of exactly |nSize| bytes, zero-padded after the decoded part (the
// form the transfer client takes the SHA-1 (20) and the check key (304) in).
std::string DecodeHexPadded(Platform::WStringView text, std::size_t nSize);

}  // namespace TarvexUpload
