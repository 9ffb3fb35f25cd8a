// The COM vocabulary the component speaks: HRESULT, GUID, OLECHAR, BSTR, VARIANT, DISPPARAMS and
// the base interfaces. On Windows these are the system's own; elsewhere the platform layer
// defines them with the same names, values and widths.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include "platform/win/ComTypesWin.h"
#else
#include "platform/posix/ComTypesPosix.h"
#endif

#include <string>
#include <string_view>

namespace Platform {
// The host's wide string: UTF-16 code units of the platform's OLECHAR type.
using WString = std::basic_string<OLECHAR>;
using WStringView = std::basic_string_view<OLECHAR>;
}  // namespace Platform

// Returns a failed HRESULT from the enclosing function, as WIL's macro of that name does;
// evaluates |expr| once.
#define RETURN_IF_FAILED(expr)               \
  do {                                       \
    const HRESULT hrFailed_ = (expr);        \
    if (FAILED(hrFailed_)) return hrFailed_; \
  } while (false)

// IidOf<I>() names the interface id of I; declare it next to the interface with
// TVX_DECLARE_IID(Interface, "{...}").
template <class I>
struct TvxInterfaceId;

template <class I>
inline const IID& IidOf() {
  return TvxInterfaceId<I>::value;
}

#define TVX_DECLARE_IID(Interface, text)                    \
  template <>                                               \
  struct TvxInterfaceId<Interface> {                        \
    static constexpr IID value = ::TvxGuidFromString(text); \
  }

// Parses the brace form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". A malformed text is a compile
// error in constant evaluation and the null GUID at run time.
constexpr GUID TvxGuidFromString(const char* text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  GUID g{};
  if (text == nullptr) return g;
  std::size_t len = 0;
  while (text[len] != '\0') ++len;
  if (len != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-') {
    return GUID{};
  }
  auto field = [&](std::size_t pos, std::size_t digits, bool& ok) -> std::uint64_t {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      const int d = hex(text[pos + i]);
      if (d < 0) ok = false;
      v = (v << 4) | static_cast<std::uint64_t>(d < 0 ? 0 : d);
    }
    return v;
  };
  bool ok = true;
  g.Data1 = static_cast<std::uint32_t>(field(1, 8, ok));
  g.Data2 = static_cast<std::uint16_t>(field(10, 4, ok));
  g.Data3 = static_cast<std::uint16_t>(field(15, 4, ok));
  g.Data4[0] = static_cast<std::uint8_t>(field(20, 2, ok));
  g.Data4[1] = static_cast<std::uint8_t>(field(22, 2, ok));
  for (std::size_t i = 0; i < 6; ++i) {
    g.Data4[2 + i] = static_cast<std::uint8_t>(field(25 + 2 * i, 2, ok));
  }
  return ok ? g : GUID{};
}

inline bool TvxGuidEqual(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

TVX_DECLARE_IID(IUnknown, "{00000000-0000-0000-C000-000000000046}");
TVX_DECLARE_IID(IDispatch, "{00020400-0000-0000-C000-000000000046}");
TVX_DECLARE_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}");
TVX_DECLARE_IID(IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}");
TVX_DECLARE_IID(IEnumConnectionPoints, "{B196B285-BAB4-101A-B69C-00AA00341D07}");
TVX_DECLARE_IID(IConnectionPoint, "{B196B286-BAB4-101A-B69C-00AA00341D07}");
TVX_DECLARE_IID(IEnumConnections, "{B196B287-BAB4-101A-B69C-00AA00341D07}");
