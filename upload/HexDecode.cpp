/*
 * Turns hex text of either case into bytes, ending quietly at the first pair that holds a non-hex
 * character.
 */
#include "upload/HexDecode.h"

namespace TarvexUpload {

namespace {

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Returns the bytes written; an unpaired last digit is ignored, so "4aF" yields only 0x4A.
std::size_t DecodeHex(Platform::WStringView text, std::uint8_t* pOut, std::size_t nCapacity) {
  std::size_t nWritten = 0;
  for (std::size_t i = 0; i + 1 < text.size() && nWritten < nCapacity; i += 2) {
    const int nHigh = HexValue(text[i]);
    const int nLow = HexValue(text[i + 1]);
    if (nHigh < 0 || nLow < 0) break;
    pOut[nWritten++] = static_cast<std::uint8_t>(nHigh << 4 | nLow);
  }
  return nWritten;
}

// Whatever was not decoded stays zero, so the length is nSize regardless.
std::string DecodeHexPadded(Platform::WStringView text, std::size_t nSize) {
  std::string bytes(nSize, '\0');
  DecodeHex(text, reinterpret_cast<std::uint8_t*>(bytes.data()), nSize);
  return bytes;
}

}  // namespace TarvexUpload
