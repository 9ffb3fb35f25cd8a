#include "platform/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Platform {
namespace {

// The fast paths below read OLECHARs as 16-bit lanes of a 64-bit word.
static_assert(sizeof(OLECHAR) == 2, "OLECHAR must be a 16-bit code unit");

constexpr OLECHAR kReplacement = 0xFFFD;
constexpr std::uint64_t kHighBits8 = 0x8080808080808080ULL;
constexpr std::uint64_t kHighBits16 = 0xFF80FF80FF80FF80ULL;

// A path byte 0x80..0xFF that is not UTF-8 travels as the lone low surrogate U+DC00 + byte.
constexpr OLECHAR kEscapeBase = 0xDC00;

bool IsEscapedByte(std::uint32_t unit) { return unit >= 0xDC80 && unit <= 0xDCFF; }

// The decoder of both conversions; |bEscapeBytes| picks what an invalid subpart becomes: one
// U+FFFD, or each of its bytes as an escape.
template <bool bEscapeBytes>
WString DecodeUtf8(std::string_view utf8) {
  // Every input byte yields at most one UTF-16 unit (4-byte sequences give a pair), so the
  // input length bounds the output and the loop can write without checks.
  WString out(utf8.size(), OLECHAR{0});
  OLECHAR* dst = out.data();
  const auto* src = reinterpret_cast<const unsigned char*>(utf8.data());
  const unsigned char* const end = src + utf8.size();

  while (src < end) {
    // Paths and reply bodies are mostly ASCII: move 8 bytes per step while they are.
    while (end - src >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, src, sizeof(chunk));
      if ((chunk & kHighBits8) != 0) break;
      for (int i = 0; i < 8; ++i) dst[i] = src[i];
      src += 8;
      dst += 8;
    }
    if (src == end) break;

    const unsigned char lead = *src;
    if (lead < 0x80) {
      *dst++ = lead;
      ++src;
      continue;
    }

    // Trailing byte count and the allowed range of the first trailing byte; the narrow
    // ranges exclude overlong forms, encoded surrogates and values above U+10FFFF.
    int nTrail = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      nTrail = 1;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      nTrail = 2;
      cp = lead & 0x0Fu;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      nTrail = 3;
      cp = lead & 0x07u;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      *dst++ = bEscapeBytes ? static_cast<OLECHAR>(kEscapeBase + lead) : kReplacement;
      ++src;
      continue;
    }

    // Consume trailing bytes while they are valid; the first bad one is not consumed, so the
    // maximal invalid subpart becomes a single U+FFFD and the next byte starts afresh.
    const unsigned char* const pStart = src;
    ++src;
    bool bComplete = true;
    for (int i = 0; i < nTrail; ++i) {
      if (src == end || *src < lo || *src > hi) {
        bComplete = false;
        break;
      }
      cp = (cp << 6) | (*src & 0x3Fu);
      ++src;
      lo = 0x80;
      hi = 0xBF;
    }
    if (!bComplete) {
      if constexpr (bEscapeBytes) {
        for (const unsigned char* p = pStart; p < src; ++p) {
          *dst++ = static_cast<OLECHAR>(kEscapeBase + *p);
        }
      } else {
        *dst++ = kReplacement;
      }
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      *dst++ = static_cast<OLECHAR>(0xD800 + (cp >> 10));
      *dst++ = static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF));
    } else {
      *dst++ = static_cast<OLECHAR>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

template <bool bEscapeBytes>
std::string EncodeUtf8(WStringView utf16) {
  // One unit yields at most three bytes (a pair of units yields four).
  std::string out(utf16.size() * 3, '\0');
  char* dst = out.data();
  const OLECHAR* src = utf16.data();
  const OLECHAR* const end = src + utf16.size();

  while (src < end) {
    while (end - src >= 4) {
      std::uint64_t chunk;
      std::memcpy(&chunk, src, sizeof(chunk));
      if ((chunk & kHighBits16) != 0) break;
      for (int i = 0; i < 4; ++i) dst[i] = static_cast<char>(src[i]);
      src += 4;
      dst += 4;
    }
    if (src == end) break;

    std::uint32_t cp = *src++;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && src < end && *src >= 0xDC00 && *src <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*src - 0xDC00u);
        ++src;
      } else if (bEscapeBytes && IsEscapedByte(cp)) {
        *dst++ = static_cast<char>(cp - kEscapeBase);
        continue;
      } else {
        cp = kReplacement;
      }
    }
    if (cp < 0x80) {
      *dst++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *dst++ = static_cast<char>(0xC0 | (cp >> 6));
      *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *dst++ = static_cast<char>(0xE0 | (cp >> 12));
      *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *dst++ = static_cast<char>(0xF0 | (cp >> 18));
      *dst++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return out;
}

}  // namespace

WString Utf8ToUtf16(std::string_view utf8) { return DecodeUtf8<false>(utf8); }

std::string Utf16ToUtf8(WStringView utf16) { return EncodeUtf8<false>(utf16); }

WString PathBytesToUtf16(std::string_view bytes) { return DecodeUtf8<true>(bytes); }

std::string Utf16ToPathBytes(WStringView path) { return EncodeUtf8<true>(path); }

std::string EscapeControls(std::string_view text) {
  const auto isPlain = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  };
  if (std::all_of(text.begin(), text.end(), isPlain)) return std::string(text);
  static constexpr char kHex[] = "0123456789abcdef";
  const WString wide = Utf8ToUtf16(text);
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t nRun = 0;  // start of the units not yet written
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    const std::uint32_t u = i < wide.size() ? wide[i] : 0x20;
    const bool bC0 = u < 0x20 || u == 0x7F;
    const bool bC1 = u >= 0x80 && u <= 0x9F;
    if (!bC0 && !bC1 && i < wide.size()) continue;
    out += EncodeUtf8<false>(WStringView(wide).substr(nRun, i - nRun));
    nRun = i + 1;
    if (i == wide.size()) break;
    out += bC0 ? "\\x" : "\\u00";
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out;
}

}  // namespace Platform
