// Form and cookie texts of the web interfaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/HttpMessage.h"

namespace TarvexService {

// Decodes "%XX" escapes and "+" (a blank). Nothing for a "%" not followed by two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

// Splits an application/x-www-form-urlencoded text (a body or a query) into decoded name and
// value pairs, in order. Empty parts ("a=1&&b=2") are skipped; a part without "=" has an empty
// value. Nothing when an escape is broken.
std::optional<Fields> ParseForm(std::string_view text);

// The first value of |name| in |fields|, or nothing.
std::optional<std::string_view> FindField(const Fields& fields, std::string_view name);

// A decimal number of at most 18 digits, optionally with "-"; nothing for anything else.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

// Splits a Cookie header ("a=1; b=2") into pairs, values as sent (no decoding).
Fields ParseCookie(std::string_view header);

}  // namespace TarvexService
