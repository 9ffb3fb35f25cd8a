/*
 * Checks the printf-like Format and FormatTo: the exact text they give, and which templates and
 * values they refuse. Accepted cases sit in tables of actual and expected text, and a loop
 * compares them so that one bad row does not hide the rest. Refused cases go through the Refused
 * helpers, which demand both a false result and an emptied output string. Argument types that are
 * never allowed are checked with static_assert, so accepting one breaks the build. The same rules
 * are tried with 8-bit and with OLECHAR templates.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using Platform::CFormatArg;
using Platform::Format;
using Platform::FormatTo;
using Platform::WString;
using Platform::WStringView;

// Values the formatter must refuse at compile time rather than guess a meaning for.
static_assert(!std::is_constructible_v<CFormatArg, bool>);
// Pointers that are not text are no arguments at all, so an address can never be printed by
// mistake.
static_assert(!std::is_constructible_v<CFormatArg, const void*>);
static_assert(!std::is_constructible_v<CFormatArg, const int*>);
static_assert(!std::is_constructible_v<CFormatArg, double>);
// Where OLECHAR is wchar_t, such a pointer is ordinary text; elsewhere wchar_t is a foreign type
// and must be refused.
static_assert(std::is_same_v<OLECHAR, wchar_t> ||
              !std::is_constructible_v<CFormatArg, const wchar_t*>);

// The text is formatted while the table is built, so a failure prints both strings but not the
// template.
struct SCase {
  std::string got;
  std::string want;
};

TEST(FormatTest, FormatsIntegersWithFlagsWidthsAndPrecisions) {
  // Negative as a signed 32-bit value; "%08X" must still print its 32-bit pattern, without sign
  // extension to 64 bits.
  const std::int32_t kHresult = static_cast<std::int32_t>(0x80004005u);
  // Values are judged by range, not by argument type: "%d" takes a 64-bit -5, and "%u" turns -1
  // into 4294967295. Among flags, "-" beats "0", "+" beats a space, and a precision switches zero
  // padding off. So "%8.3d" of -7 first becomes "-007" and then gets four blanks. Zero with
  // precision 0 has no digits.
  const std::vector<SCase> cases = {
      {Format("%d", 42), "42"},
      {Format("%i", -7), "-7"},
      {Format("%d", INT_MIN), "-2147483648"},
      {Format("%d", INT_MAX), "2147483647"},
      {Format("%d", 0), "0"},
      {Format("%lld", INT64_MIN), "-9223372036854775808"},
      {Format("%I64d", INT64_MAX), "9223372036854775807"},
      {Format("%llu", UINT64_MAX), "18446744073709551615"},
      {Format("%I64u", std::uint64_t{1} << 40), "1099511627776"},
      {Format("%u", UINT32_MAX), "4294967295"},
      {Format("%u", -1), "4294967295"},
      {Format("%x", 255), "ff"},
      {Format("%X", 0xABCDEFu), "ABCDEF"},
      {Format("%08X", kHresult), "80004005"},
      {Format("%08x", 0x1f), "0000001f"},
      {Format("%x", 0), "0"},
      {Format("%lx", 0xdeadbeefu), "deadbeef"},
      {Format("%llx", std::uint64_t{0x123456789abcdef0}), "123456789abcdef0"},
      {Format("%llx", -1LL), "ffffffffffffffff"},
      {Format("%I64X", INT64_MIN), "8000000000000000"},
      {Format("%ld", -5L), "-5"},
      {Format("%lu", std::size_t{7}), "7"},
      {Format("%d", std::int64_t{-5}), "-5"},
      {Format("%u", std::uint64_t{7}), "7"},
      {Format("%d", std::uint32_t{INT_MAX}), "2147483647"},
      {Format("%u", static_cast<unsigned char>(200)), "200"},
      {Format("%d", static_cast<short>(-3)), "-3"},
      {Format("%5d", 42), "   42"},
      {Format("%-5d|", 42), "42   |"},
      {Format("%05d", -42), "-0042"},
      {Format("%-05d|", 1), "1    |"},
      {Format("%+d", 5), "+5"},
      {Format("%+d", -5), "-5"},
      {Format("% d", 5), " 5"},
      {Format("%+ d", 5), "+5"},
      {Format("%+u", 5u), "5"},
      {Format("%+x", 10), "a"},
      {Format("%.3d", 7), "007"},
      {Format("%8.3d", -7), "    -007"},
      {Format("%08.3d", 7), "     007"},
      {Format("%.0d", 0), ""},
      {Format("%3.0d|", 0), "   |"},
      {Format("%2d", 12345), "12345"},
  };
  for (const SCase& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, FormatsTextCharactersAndLiterals) {
  // Built with an explicit length, since a plain literal would end at the zero byte. The zero must
  // come through "%s" and count in the result's length of five.
  const std::string kEmbedded("x\0y", 3);
  // The precision cuts the text before the width pads it: "%5.2s" of "abcdef" becomes "ab" and
  // then gets three blanks. Text is padded with blanks even under the "0" flag.
  const std::vector<SCase> cases = {
      {Format(""), ""},
      {Format("plain text"), "plain text"},
      {Format("100%%"), "100%"},
      {Format("%%d"), "%d"},
      {Format("%s", "abc"), "abc"},
      {Format("%s", std::string("str")), "str"},
      {Format("%s", std::string_view("view")), "view"},
      {Format("%s", static_cast<const char*>(nullptr)), "(null)"},
      {Format("[%s]", kEmbedded), std::string("[x\0y]", 5)},
      {Format("%5s", "ab"), "   ab"},
      {Format("%-5s|", "ab"), "ab   |"},
      {Format("%05s", "ab"), "   ab"},
      {Format("%.3s", "abcdef"), "abc"},
      {Format("%5.2s", "abcdef"), "   ab"},
      {Format("%.0s", "abc"), ""},
      {Format("%.9s", "abc"), "abc"},
      {Format("%c", 'x'), "x"},
      {Format("%3c", 'x'), "  x"},
      {Format("%-3c|", 'x'), "x  |"},
      {Format("[info][%s] iTaskId=%d", "CUploadModel::StartTask", 3),
       "[info][CUploadModel::StartTask] iTaskId=3"},
      {Format("%d.%d", 1, 100002), "1.100002"},
      {Format("%s:%u/%s?k=%08x", "host", 8080u, "up", 0xbeefu), "host:8080/up?k=0000beef"},
  };
  for (const SCase& c : cases) EXPECT_EQ(c.got, c.want);
}

// FormatTo into a non-empty string must refuse and leave it empty.
template <class Ch, class... Args>
::testing::AssertionResult Refused(std::basic_string_view<Ch> tmpl, const Args&... args) {
  // Starts with three characters so that an empty string afterwards proves FormatTo cleared it.
  std::basic_string<Ch> out(3, Ch('#'));
  if (FormatTo<Ch>(out, tmpl, args...)) {
    return ::testing::AssertionFailure() << "accepted, " << out.size() << " units";
  }
  if (!out.empty()) return ::testing::AssertionFailure() << "refused but output kept";
  return ::testing::AssertionSuccess();
}

// Lets 8-bit literals be passed directly, as the view's character type cannot be deduced from a
// literal. The OLECHAR calls name the type instead.
template <class... Args>
::testing::AssertionResult Refused(const char* pszTmpl, const Args&... args) {
  return Refused<char>(std::string_view(pszTmpl), args...);
}

TEST(FormatTest, RefusesTemplatesThatDoNotMatchTheValues) {
  // More conversions than values.
  EXPECT_TRUE(Refused("%d %d", 1));
  EXPECT_TRUE(Refused("%s"));
  EXPECT_TRUE(Refused("abc %d %s", 1));
  // Values left over.
  EXPECT_TRUE(Refused("%d", 1, 2));
  EXPECT_TRUE(Refused("no conversions", 1));
  // "%%" prints a percent sign without using up a value, so the 1 is left over.
  EXPECT_TRUE(Refused("%%", 1));
  // Unknown or incomplete conversions.
  EXPECT_TRUE(Refused("%n", 1));
  EXPECT_TRUE(Refused("%q", 1));
  EXPECT_TRUE(Refused("%p", 1));
  EXPECT_TRUE(Refused("%hd", 1));
  EXPECT_TRUE(Refused("%#x", 1));
  // A width taken from the arguments is not supported, although 5 and 1 would supply both numbers.
  EXPECT_TRUE(Refused("%*d", 5, 1));
  EXPECT_TRUE(Refused("%I32d", 1));
  EXPECT_TRUE(Refused("%lc", 'x'));
  EXPECT_TRUE(Refused("%ls", "x"));
  EXPECT_TRUE(Refused("%5%"));
  EXPECT_TRUE(Refused("abc%"));
  // The template ends inside a conversion, after the width here and after the length prefix in the
  // next check.
  EXPECT_TRUE(Refused("%5", 1));
  EXPECT_TRUE(Refused("%ll", 1));
  // Values of the wrong kind.
  EXPECT_TRUE(Refused("%s", 1));
  EXPECT_TRUE(Refused("%d", "abc"));
  EXPECT_TRUE(Refused("%x", std::string("abc")));
  // Characters and integers are separate kinds: 65 does not stand for 'A', nor 'a' for 97.
  EXPECT_TRUE(Refused("%c", 65));
  EXPECT_TRUE(Refused("%d", 'a'));
  // Wide text does not go into an 8-bit template, while 8-bit text does go into a wide one.
  EXPECT_TRUE(Refused("%s", OLESTR("wide")));
  EXPECT_TRUE(Refused("%c", OLECHAR{'w'}));
  // Values outside the conversion's range.
  EXPECT_TRUE(Refused("%d", 3000000000u));
  EXPECT_TRUE(Refused("%d", std::int64_t{INT32_MAX} + 1));
  EXPECT_TRUE(Refused("%d", std::int64_t{INT32_MIN} - 1));
  // "%ld" is 32 bits wide even on platforms whose long has 64, so results do not depend on the
  // platform.
  EXPECT_TRUE(Refused("%ld", std::int64_t{1} << 40));
  // -1 is accepted for "%u", but this value, -2147483649, fits no 32-bit type.
  EXPECT_TRUE(Refused("%u", std::int64_t{INT32_MIN} - 1));
  EXPECT_TRUE(Refused("%x", std::uint64_t{1} << 32));
  EXPECT_TRUE(Refused("%lld", UINT64_MAX));
  // Widths and precisions that would make huge strings.
  EXPECT_TRUE(Refused("%5000d", 1));
  // Twenty nines exceed even an unsigned 64-bit integer, so the digits must be refused rather than
  // wrap round to some small number.
  EXPECT_TRUE(Refused("%.99999999999999999999s", "x"));
  EXPECT_TRUE(Refused("%99999999999999999999d", 1));
}

TEST(FormatTest, LimitsAreInclusive) {
  // A width of 4096 is still accepted, giving 4095 blanks and the digit; the test above has 5000
  // refused.
  const std::string out = Format("%4096d", 1);
  ASSERT_EQ(out.size(), 4096u);
  EXPECT_EQ(out.back(), '1');
}

TEST(FormatTest, FormatsIntoUtf16Output) {
  const WString kWide = OLESTR("wide");
  const OLECHAR kEuro = 0x20AC;
  struct SWideCase {
    WString got;
    WString want;
  };
  // Width counts UTF-16 units after conversion: the two bytes C3 A9 become one unit, so "%3s" adds
  // two blanks. A character beyond the BMP becomes a surrogate pair. Bytes that are not valid
  // UTF-8 become U+FFFD, and so does a lone '\xE9' given to "%c", since by itself it is an
  // incomplete sequence.
  const std::vector<SWideCase> cases = {
      {Format(OLESTR("%s=%d"), OLESTR("n"), 5), OLESTR("n=5")},
      {Format(OLESTR("[%-6s]"), kWide), OLESTR("[wide  ]")},
      {Format(OLESTR("%.2s"), WStringView(kWide)), OLESTR("wi")},
      {Format(OLESTR("%s"), static_cast<const OLECHAR*>(nullptr)), OLESTR("(null)")},
      // 8-bit text in a UTF-16 template is read as UTF-8.
      {Format(OLESTR("%s"), "caf\xC3\xA9"), WString(OLESTR("caf")) + OLECHAR(0xE9)},
      {Format(OLESTR("%s"), "\xF0\x9F\x98\x80"), WString{OLECHAR(0xD83D), OLECHAR(0xDE00)}},
      {Format(OLESTR("%s"), "a\xFF"), WString{OLECHAR('a'), OLECHAR(0xFFFD)}},
      {Format(OLESTR("%3s|"), "\xC3\xA9"), WString(OLESTR("  ")) + OLECHAR(0xE9) + OLECHAR('|')},
      {Format(OLESTR("%c%c"), kEuro, 'a'), WString{kEuro, OLECHAR('a')}},
      {Format(OLESTR("%c"), '\xE9'), WString{OLECHAR(0xFFFD)}},
      {Format(OLESTR("%08X"), 0xBEEFu), OLESTR("0000BEEF")},
      {Format(OLESTR("%lld"), INT64_MIN), OLESTR("-9223372036854775808")},
      {Format(OLESTR("%d"), INT_MIN), OLESTR("-2147483648")},
      {Format(OLESTR("100%%")), OLESTR("100%")},
  };
  for (const SWideCase& c : cases) EXPECT_EQ(c.got, c.want);

  // The refusals must also hold for wide templates: wrong kind, too few values, a value left over
  // and an unknown conversion.
  EXPECT_TRUE(Refused<OLECHAR>(OLESTR("%d"), OLESTR("x")));
  EXPECT_TRUE(Refused<OLECHAR>(OLESTR("%s"), 1));
  EXPECT_TRUE(Refused<OLECHAR>(OLESTR("%s %s"), OLESTR("x")));
  EXPECT_TRUE(Refused<OLECHAR>(OLESTR("%s"), OLESTR("x"), 2));
  EXPECT_TRUE(Refused<OLECHAR>(OLESTR("%n"), 1));
}

}  // namespace
