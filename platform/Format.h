// Type-safe printf-style formatting for log lines and address templates.
//
// Templates may come from configuration, so the values travel as a checked list: a template whose
// conversions do not match the values is refused instead of reading past them.
//
// Conversions: %d %i %u %x %X, each with the length l (32-bit, as Windows' long), ll or I64
// (64-bit); %c, %s and %%. Flags '-', '0', '+' and space, a decimal width and a precision
// (minimum digits for integers, maximum length for text). Anything else is refused, including
// %n, '*' widths and widths or precisions above kMaxFormatWidth.
//
// Matching rules:
// - Signed conversions take any integer whose value lies in the signed range of the conversion's
//   width: %d with a uint32_t of 3000000000 is refused rather than printed negative.
// - Unsigned conversions (%u %x %X) take values from the signed minimum to the unsigned maximum
//   of their width; negative values appear as their two's complement, so an HRESULT prints with
//   %08X. A 64-bit value outside the 32-bit range is refused by a 32-bit conversion.
// - %c takes a char or an OLECHAR, never an integer. An OLECHAR only goes into UTF-16 output.
// - %s takes text of the output's width. 8-bit text may also go into UTF-16 output; it is read as
//   UTF-8 and converted. UTF-16 text never goes into 8-bit output. A null pointer prints
//   "(null)". Width and precision count code units of the output.
// - '+' and space only affect signed conversions; '0' is ignored for %c and %s and when a
//   precision is given, as in C.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/ComTypes.h"

namespace Platform {

inline constexpr int kMaxFormatWidth = 4096;

// One formatting value: an integer, a character or a view of text. Holds no copy of the text, so
// it must not outlive the value it was made from (the Format functions use it within one call).
class CFormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kChar, kWideChar, kText, kWideText };

  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
           !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>)
      CFormatArg(T value) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      m_kind = Kind::kSigned;
      m_llValue = static_cast<std::int64_t>(value);
    } else {
      m_kind = Kind::kUnsigned;
      m_ullValue = static_cast<std::uint64_t>(value);
    }
  }
  CFormatArg(char c) : m_kind(Kind::kChar), m_chValue(c) {}          // NOLINT
  CFormatArg(OLECHAR c) : m_kind(Kind::kWideChar), m_wchValue(c) {}  // NOLINT
  CFormatArg(const char* psz);                                       // NOLINT
  CFormatArg(std::string_view text)                                  // NOLINT
      : m_kind(Kind::kText), m_text{text.data(), text.size()} {}
  CFormatArg(const OLECHAR* psz);  // NOLINT
  CFormatArg(WStringView text)     // NOLINT
      : m_kind(Kind::kWideText), m_wideText{text.data(), text.size()} {}
  CFormatArg(bool) = delete;

  Kind GetKind() const { return m_kind; }
  std::int64_t GetSigned() const { return m_llValue; }
  std::uint64_t GetUnsigned() const { return m_ullValue; }
  char GetChar() const { return m_chValue; }
  OLECHAR GetWideChar() const { return m_wchValue; }
  std::string_view GetText() const { return {m_text.p, m_text.n}; }
  WStringView GetWideText() const { return {m_wideText.p, m_wideText.n}; }

 private:
  template <class Ch>
  struct SView {
    const Ch* p;
    std::size_t n;
  };

  Kind m_kind;
  union {
    std::int64_t m_llValue;
    std::uint64_t m_ullValue;
    char m_chValue;
    OLECHAR m_wchValue;
    SView<char> m_text;
    SView<OLECHAR> m_wideText;
  };
};

// The formatter behind FormatTo, for char and OLECHAR output. Replaces out's content; on a
// mismatch returns false with out empty.
template <class Ch>
bool FormatArgs(std::basic_string<Ch>& out, std::basic_string_view<Ch> tmpl,
                const CFormatArg* pArgs, std::size_t nArgs);

// Formats args into out (replacing its content) by tmpl. Returns false and leaves out empty when
// the template has more or fewer conversions than there are values, an unknown conversion or a
// value of the wrong kind for its conversion.
template <class Ch, class... Args>
bool FormatTo(std::basic_string<Ch>& out, std::type_identity_t<std::basic_string_view<Ch>> tmpl,
              const Args&... args) {
  const std::array<CFormatArg, sizeof...(Args)> values{CFormatArg(args)...};
  return FormatArgs<Ch>(out, tmpl, values.data(), values.size());
}

// The formatted text, or an empty string on a mismatch (see FormatTo).
template <class... Args>
std::string Format(std::string_view tmpl, const Args&... args) {
  std::string out;
  FormatTo<char>(out, tmpl, args...);
  return out;
}

template <class... Args>
WString Format(WStringView tmpl, const Args&... args) {
  WString out;
  FormatTo<OLECHAR>(out, tmpl, args...);
  return out;
}

}  // namespace Platform
