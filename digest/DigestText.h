// The text form of a digest: each byte as two lowercase hex digits, in digest byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TarvexUpload {

inline std::string DigestToHex(const std::uint8_t* pDigest, std::size_t nSize) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(2 * nSize, '0');
  for (std::size_t i = 0; i < nSize; ++i) {
    text[2 * i] = kDigits[pDigest[i] >> 4];
    text[2 * i + 1] = kDigits[pDigest[i] & 0x0f];
  }
  return text;
}

}  // namespace TarvexUpload
