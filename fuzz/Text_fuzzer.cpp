// UTF-8 <-> UTF-16 conversions against a plain reference written from the Unicode tables.
//
// The input is read twice: as UTF-8 bytes, and as little-endian UTF-16 units (an odd last byte
// is dropped). The conversions must agree with the reference for every input, including the
// U+FFFD per maximal invalid subpart, and a round trip must keep well-formed text unchanged.
// As path bytes every input must come back exactly; escaped for showing it must hold no control.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/Text.h"

namespace {

using FuzzCheck::Check;

using Platform::WString;

constexpr std::uint32_t kReplacement = 0xFFFD;

// Length of the longest prefix at s that can start a well-formed UTF-8 sequence, and the
// sequence's full length; the two are equal for a complete sequence.
struct SPrefix {
  std::size_t nValid;
  std::size_t nFull;
};

SPrefix ValidPrefix(std::string_view s) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(0);
  std::size_t nFull = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 <= 0x7F) return {1, 1};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    nFull = 2;
  } else if (b0 == 0xE0) {
    nFull = 3;
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    nFull = 3;
  } else if (b0 == 0xED) {
    nFull = 3;
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    nFull = 4;
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    nFull = 4;
  } else if (b0 == 0xF4) {
    nFull = 4;
    hi = 0x8F;
  } else {
    return {0, 1};
  }
  std::size_t n = 1;
  for (; n < nFull && n < s.size(); ++n) {
    const unsigned char b = at(n);
    if (b < (n == 1 ? lo : 0x80) || b > (n == 1 ? hi : 0xBF)) break;
  }
  return {n, nFull};
}

void AppendUtf16(WString& out, std::uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<OLECHAR>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<OLECHAR>(cp));
  }
}

// The reference decoder; *pbValid tells whether the input was well-formed UTF-8.
WString ReferenceUtf8ToUtf16(std::string_view s, bool* pbValid) {
  WString out;
  *pbValid = true;
  while (!s.empty()) {
    const SPrefix prefix = ValidPrefix(s);
    if (prefix.nValid == prefix.nFull) {
      std::uint32_t cp = static_cast<unsigned char>(s[0]);
      if (prefix.nFull > 1) cp &= 0x7Fu >> prefix.nFull;
      for (std::size_t i = 1; i < prefix.nFull; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3Fu);
      }
      AppendUtf16(out, cp);
      s.remove_prefix(prefix.nFull);
    } else {
      *pbValid = false;
      out.push_back(static_cast<OLECHAR>(kReplacement));
      s.remove_prefix(prefix.nValid == 0 ? 1 : prefix.nValid);
    }
  }
  return out;
}

bool IsHigh(OLECHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(OLECHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The input with each lone surrogate replaced, which is what UTF-8 can carry of it.
WString ReferenceWellFormed(const WString& w) {
  WString out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (IsHigh(w[i]) && i + 1 < w.size() && IsLow(w[i + 1])) {
      out.append(w, i, 2);
      ++i;
    } else if (IsHigh(w[i]) || IsLow(w[i])) {
      out.push_back(static_cast<OLECHAR>(kReplacement));
    } else {
      out.push_back(w[i]);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // UTF-8 first.
  bool bValid = false;
  const WString wide = Platform::Utf8ToUtf16(bytes);
  Check(wide == ReferenceUtf8ToUtf16(bytes, &bValid));
  Check(wide.size() <= size);
  const std::string back = Platform::Utf16ToUtf8(wide);
  if (bValid) Check(back == bytes);
  // Whatever came in, what comes out is well-formed and survives another trip.
  bool bBackValid = false;
  Check(ReferenceUtf8ToUtf16(back, &bBackValid) == wide);
  Check(bBackValid);

  // As path bytes the trip is exact, and valid UTF-8 converts as ordinary text does.
  const WString path = Platform::PathBytesToUtf16(bytes);
  Check(Platform::Utf16ToPathBytes(path) == bytes);
  if (bValid) Check(path == wide);
  // Escaped for showing: well-formed, and nothing a terminal obeys is left.
  const std::string shown = Platform::EscapeControls(bytes);
  bool bShownValid = false;
  for (const OLECHAR unit : ReferenceUtf8ToUtf16(shown, &bShownValid)) {
    Check(unit >= 0x20 && unit != 0x7F && (unit < 0x80 || unit > 0x9F));
  }
  Check(bShownValid);

  // Then the same bytes as UTF-16 units.
  WString units(size / 2, OLECHAR{0});
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<OLECHAR>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const std::string narrow = Platform::Utf16ToUtf8(units);
  Check(narrow.size() <= units.size() * 3);
  bool bNarrowValid = false;
  const WString wellFormed = ReferenceWellFormed(units);
  Check(ReferenceUtf8ToUtf16(narrow, &bNarrowValid) == wellFormed);
  Check(bNarrowValid);
  Check(Platform::Utf8ToUtf16(narrow) == wellFormed);
  return 0;
}
