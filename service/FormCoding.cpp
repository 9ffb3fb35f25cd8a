/*
 * Splits form bodies, queries and Cookie headers into name and value pairs, and reads decimal
 * numbers strictly. ParseForm cuts the text at its separators and passes each half through
 * PercentDecode, and one broken escape fails the whole form. ParseCookie trims blanks instead of
 * decoding and skips malformed parts.
 */
#include "service/FormCoding.h"

namespace TarvexService {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // Both digits must lie inside the text: in "a%41" the "%" is at 1 and 1 + 2 < 4 passes,
      // while "a%4" fails.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

std::optional<Fields> ParseForm(std::string_view text) {
  Fields fields;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view part = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    // Decoding comes after the split, so an escaped "&" or "=" stays part of the name or value.
    auto name = PercentDecode(part.substr(0, eq));
    auto value =
        PercentDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    fields.emplace_back(std::move(*name), std::move(*value));
  }
  return fields;
}

std::optional<std::string_view> FindField(const Fields& fields, std::string_view name) {
  for (const auto& [key, value] : fields) {
    // The view points into the given fields and is valid only while they live unchanged.
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

Fields ParseCookie(std::string_view header) {
  Fields fields;
  while (!header.empty()) {
    const std::size_t semi = header.find(';');
    const std::string_view part = Trim(header.substr(0, semi));
    header.remove_prefix(semi == std::string_view::npos ? header.size() : semi + 1);
    const std::size_t eq = part.find('=');
    // A part without "=" or with an empty name is dropped. Only the first "=" splits, so "a=b=c"
    // has the value "b=c".
    if (part.empty() || eq == std::string_view::npos || eq == 0) continue;
    fields.emplace_back(std::string(Trim(part.substr(0, eq))),
                        std::string(Trim(part.substr(eq + 1))));
  }
  return fields;
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool bNegative = !text.empty() && text.front() == '-';
  if (bNegative) text.remove_prefix(1);
  // Eighteen digits always fit in 64 signed bits, so neither the loop nor the negation can
  // overflow. A lone "-" is empty by now and fails.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return bNegative ? -value : value;
}

}  // namespace TarvexService
