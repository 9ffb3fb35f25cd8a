#include "platform/posix/PathPosix.h"

#include <cstdint>

namespace Platform::Posix {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(WString& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<OLECHAR>(c);
  } else {
    c -= 0x10000;
    out += static_cast<OLECHAR>(0xD800 + (c >> 10));
    out += static_cast<OLECHAR>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::string ToNativePath(WStringView path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char32_t u = path[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 &&
        path[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (path[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

WString FromNativePath(std::string_view path) {
  WString out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const auto b0 = static_cast<std::uint8_t>(path[i]);
    int nTrail = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
      out += static_cast<OLECHAR>(b0);
      ++i;
      continue;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      nTrail = 1, c = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      nTrail = 2, c = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      nTrail = 3, c = b0 & 0x07, min = 0x10000;
    } else {
      out += static_cast<OLECHAR>(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    for (; j < path.size() && j <= i + static_cast<std::size_t>(nTrail); ++j) {
      const auto b = static_cast<std::uint8_t>(path[j]);
      if ((b & 0xC0) != 0x80) break;
      c = (c << 6) | (b & 0x3F);
    }
    if (j != i + 1 + static_cast<std::size_t>(nTrail) || c < min || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      out += static_cast<OLECHAR>(kReplacement);
      i = (j == i + 1) ? i + 1 : j;
      continue;
    }
    AppendUtf16(out, c);
    i = j;
  }
  return out;
}

}  // namespace Platform::Posix
