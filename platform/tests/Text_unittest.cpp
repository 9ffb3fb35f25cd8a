/*
 * Pins down the text conversions between UTF-8, UTF-16 and Linux path bytes, and the escaping of
 * control characters for display. Tables of hand-picked cases fix the exact output at the
 * boundaries, while an exhaustive pass and seeded random input check that conversions undo each
 * other. The ordinary converters replace what is invalid by U+FFFD and so lose it; the path
 * converters keep invalid bytes as lone surrogates and must give them back unchanged. Many inputs
 * go through a heap copy of exact size, so that a read past the end is caught and not just its
 * effect on the result.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Platform::EscapeControls;
using Platform::PathBytesToUtf16;
using Platform::Utf16ToPathBytes;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;
using Platform::WString;
using Platform::WStringView;

constexpr OLECHAR kFffd = 0xFFFD;

// Copies text into a heap block of exactly its size, so AddressSanitizer catches any read past
// the end of the input.
template <class Ch>
class CExactBuffer {
 public:
  // An empty text still gets a block of one element, the one case in which the block is larger
  // than the view.
  explicit CExactBuffer(std::basic_string_view<Ch> text)
      : m_spData(new Ch[text.size() + (text.empty() ? 1 : 0)]), m_nSize(text.size()) {
    std::copy(text.begin(), text.end(), m_spData.get());
  }
  // The view points into this object's block and must not outlive it.
  std::basic_string_view<Ch> View() const { return {m_spData.get(), m_nSize}; }

 private:
  std::unique_ptr<Ch[]> m_spData;
  std::size_t m_nSize;
};

// Builds text from plain numbers because a universal character name cannot spell a lone surrogate,
// which many of the expected values contain.
WString Units(std::initializer_list<unsigned> units) {
  WString text;
  for (unsigned u : units) text.push_back(static_cast<OLECHAR>(u));
  return text;
}

struct SUtf8Case {
  const char* pszName;
  std::string utf8;
  WString utf16;
};

// An invalid run costs one U+FFFD for each longest piece that could still have begun a valid
// sequence. E2 82 before C3 is one such piece and gives one; in E0 80 AF the 80 may not follow E0,
// so all three bytes are replaced singly.
TEST(TextTest, Utf8ToUtf16DecodesValidAndReplacesEachMaximalInvalidSubpart) {
  const std::string kAscii16 = "abcdefghijklmnop";
  // Some literals are split in two because a hex escape swallows every hex digit after it: "\x9F"
  // directly followed by "A" would be read as one longer escape. Text with an embedded NUL passes
  // its length, as a plain literal would end there.
  const std::vector<SUtf8Case> cases = {
      {"empty", "", WString()},
      {"ascii", "abc", Units({'a', 'b', 'c'})},
      {"embedded nul", std::string("a\0b", 3), Units({'a', 0, 'b'})},
      {"two-byte", "\xC3\xA9", Units({0xE9})},
      {"three-byte", "\xE2\x82\xAC", Units({0x20AC})},
      {"last before surrogates", "\xED\x9F\xBF", Units({0xD7FF})},
      {"first after surrogates", "\xEE\x80\x80", Units({0xE000})},
      {"U+FFFF", "\xEF\xBF\xBF", Units({0xFFFF})},
      {"astral", "\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
      {"U+10000", "\xF0\x90\x80\x80", Units({0xD800, 0xDC00})},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
      {"truncated two-byte at end", "\xC3", Units({kFffd})},
      {"truncated three-byte at end", "\xE2\x82", Units({kFffd})},
      {"truncated four-byte at end", "\xF0\x9F\x98", Units({kFffd})},
      {"four-byte lead alone at end", "ab\xF0", Units({'a', 'b', kFffd})},
      {"truncated before ascii",
       "\xF0\x9F"
       "A",
       Units({kFffd, 'A'})},
      {"truncated before lead", "\xE2\x82\xC3\xA9", Units({kFffd, 0xE9})},
      {"overlong two-byte C0", "\xC0\x80", Units({kFffd, kFffd})},
      {"overlong two-byte C1", "\xC1\xBF", Units({kFffd, kFffd})},
      {"overlong three-byte", "\xE0\x80\xAF", Units({kFffd, kFffd, kFffd})},
      {"overlong four-byte", "\xF0\x80\x80\xAF", Units({kFffd, kFffd, kFffd, kFffd})},
      {"encoded high surrogate", "\xED\xA0\x80", Units({kFffd, kFffd, kFffd})},
      {"encoded low surrogate", "\xED\xBF\xBF", Units({kFffd, kFffd, kFffd})},
      {"above U+10FFFF after F4", "\xF4\x90\x80\x80", Units({kFffd, kFffd, kFffd, kFffd})},
      {"F5 lead", "\xF5\x80\x80\x80", Units({kFffd, kFffd, kFffd, kFffd})},
      {"FE and FF", "\xFE\xFF", Units({kFffd, kFffd})},
      {"stray continuations",
       "a\x80\xBF"
       "b",
       Units({'a', kFffd, kFffd, 'b'})},
      // The example of maximal subparts the Unicode standard gives.
      {"mixed", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       Units({'a', kFffd, kFffd, kFffd, 'b', kFffd, 'c', kFffd, kFffd, 'd'})},
      // Lengths around the eight-byte ASCII steps.
      {"ascii run then two-byte", kAscii16.substr(0, 8) + "\xC3\xA9" + kAscii16.substr(8),
       Units(
           {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xE9, 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p'})},
      {"seven ascii then truncated", kAscii16.substr(0, 7) + "\xF0\x9F\x98",
       Units({'a', 'b', 'c', 'd', 'e', 'f', 'g', kFffd})},
      {"nine ascii then astral at end", kAscii16.substr(0, 9) + "\xF0\x9F\x98\x80",
       Units({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xD83D, 0xDE00})},
      {"high byte inside an ascii word",
       "abc\xE9"
       "defgh",
       Units({'a', 'b', 'c', kFffd, 'd', 'e', 'f', 'g', 'h'})},
  };
  for (const SUtf8Case& c : cases) {
    // The std::string has a terminating NUL behind its data that would hide a read one past the
    // end; the exact copy has none.
    const CExactBuffer<char> input(c.utf8);
    EXPECT_EQ(Utf8ToUtf16(input.View()), c.utf16) << c.pszName;
  }
}

// The mirror of SUtf8Case: here the UTF-16 side is the input and utf8 the expected output.
struct SUtf16Case {
  const char* pszName;
  WString utf16;
  std::string utf8;
};

// EF BF BD in the expected bytes is U+FFFD in UTF-8. A high surrogate followed by another high one
// is replaced alone, and the second may still pair: D83D D83D DE00 gives one replacement and then
// the four bytes of U+1F600.
TEST(TextTest, Utf16ToUtf8EncodesValidAndReplacesLoneSurrogates) {
  const std::vector<SUtf16Case> cases = {
      {"empty", WString(), ""},
      {"embedded nul", Units({'a', 0, 'b'}), std::string("a\0b", 3)},
      {"U+007F", Units({0x7F}), "\x7F"},
      {"U+0080", Units({0x80}), "\xC2\x80"},
      {"U+07FF", Units({0x7FF}), "\xDF\xBF"},
      {"U+0800", Units({0x800}), "\xE0\xA0\x80"},
      {"U+FFFF", Units({0xFFFF}), "\xEF\xBF\xBF"},
      {"pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"U+10FFFF", Units({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
      {"lone high", Units({0xD800}), "\xEF\xBF\xBD"},
      {"lone low", Units({0xDC00}), "\xEF\xBF\xBD"},
      {"high at end", Units({'a', 0xD83D}), "a\xEF\xBF\xBD"},
      {"high before high pair", Units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"reversed pair", Units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high before ascii", Units({0xD800, 'x'}), "\xEF\xBF\xBDx"},
      {"ascii run then pair", Units({'a', 'b', 'c', 'd', 'e', 0xD83D, 0xDE00}),
       "abcde\xF0\x9F\x98\x80"},
      {"three ascii then lone high at end", Units({'a', 'b', 'c', 0xDBFF}), "abc\xEF\xBF\xBD"},
  };
  for (const SUtf16Case& c : cases) {
    const CExactBuffer<OLECHAR> input(c.utf16);
    EXPECT_EQ(Utf16ToUtf8(input.View()), c.utf8) << c.pszName;
  }
}

TEST(TextTest, EveryScalarValueRoundTrips) {
  WString all;
  std::size_t nUtf8Bytes = 0;
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogate code points are not scalar values and would not survive the trip.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp >= 0x10000) {
      // The offset above 0x10000 has 20 bits, ten for each half. U+1F600 leaves 0xF600: the upper
      // ten bits are 0x3D, giving D83D, and the lower ten are 0x200, giving DE00.
      all.push_back(static_cast<OLECHAR>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<OLECHAR>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      all.push_back(static_cast<OLECHAR>(cp));
    }
    // Counts the bytes independently of the converter, so an encoder that writes overlong forms
    // fails even if the decoder were to accept them.
    nUtf8Bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  const std::string utf8 = Utf16ToUtf8(all);
  EXPECT_EQ(utf8.size(), nUtf8Bytes);
  EXPECT_EQ(Utf8ToUtf16(utf8), all);
}

TEST(TextTest, RandomBytesGiveValidTextThatRoundTrips) {
  // A fixed seed makes each run draw the same inputs, so the index printed on failure leads back
  // to the same bytes.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes(rng() % 40, '\0');
    // Mostly high bytes, so that sequences of every kind (valid or not) turn up.
    for (char& ch : bytes)
      ch = static_cast<char>(rng() % 3 == 0 ? rng() % 0x80 : 0x80 + rng() % 0x80);
    const CExactBuffer<char> input(bytes);
    // The round trip is compared from here on and not from the raw bytes, because invalid ones
    // have already become U+FFFD and cannot come back.
    const WString utf16 = Utf8ToUtf16(input.View());
    const std::string utf8 = Utf16ToUtf8(utf16);
    // The decoder's output is valid UTF-16 (a lone surrogate in it would come back as U+FFFD).
    ASSERT_EQ(Utf8ToUtf16(utf8), utf16) << i;
  }
}

// Path bytes: every byte outside valid UTF-8 stands for itself as U+DC00 + byte, and the way back
// restores the exact bytes, so any Linux file name can be opened again.
TEST(TextTest, PathBytesRoundTripWithInvalidBytesAsLoneSurrogates) {
  // Here each invalid byte keeps a unit of its own, unlike in the ordinary decoder: E2 82 before
  // 'z' becomes DCE2 DC82 and not a single U+FFFD, otherwise the bytes could not be restored.
  const std::vector<SUtf8Case> cases = {
      {"empty", "", WString()},
      {"ascii", "clip.mp4", Units({'c', 'l', 'i', 'p', '.', 'm', 'p', '4'})},
      {"valid multibyte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       Units({0xE9, 0x20AC, 0xD83D, 0xDE00})},
      {"latin-1 byte", "caf\xE9.mp4", Units({'c', 'a', 'f', 0xDCE9, '.', 'm', 'p', '4'})},
      {"stray continuations", "\x80\xBF", Units({0xDC80, 0xDCBF})},
      {"FF and FE", "\xFF\xFE", Units({0xDCFF, 0xDCFE})},
      {"truncated two-byte at end", "a\xC3", Units({'a', 0xDCC3})},
      {"truncated three-byte", "\xE2\x82z", Units({0xDCE2, 0xDC82, 'z'})},
      {"truncated four-byte at end", "\xF0\x9F\x98", Units({0xDCF0, 0xDC9F, 0xDC98})},
      {"truncated before lead", "\xE2\x82\xC3\xA9", Units({0xDCE2, 0xDC82, 0xE9})},
      {"overlong slash", "\xC0\xAF", Units({0xDCC0, 0xDCAF})},
      {"overlong three-byte", "\xE0\x80\xAF", Units({0xDCE0, 0xDC80, 0xDCAF})},
      {"overlong four-byte", "\xF0\x80\x80\xAF", Units({0xDCF0, 0xDC80, 0xDC80, 0xDCAF})},
      // UTF-8 of the escapes themselves is invalid (encoded surrogates), so it cannot be
      // mistaken for an escaped byte on the way back.
      {"encoded low surrogate", "\xED\xB2\x80", Units({0xDCED, 0xDCB2, 0xDC80})},
      {"encoded high surrogate", "\xED\xA0\x80", Units({0xDCED, 0xDCA0, 0xDC80})},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
      {"nine ascii then invalid", "abcdefghi\xFF",
       Units({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xDCFF})},
  };
  for (const SUtf8Case& c : cases) {
    const CExactBuffer<char> bytes(c.utf8);
    const WString wide = PathBytesToUtf16(bytes.View());
    EXPECT_EQ(wide, c.utf16) << c.pszName;
    // The way back gets its own exact copy, so that reads past the end of the UTF-16 input are
    // caught as well.
    const CExactBuffer<OLECHAR> units(wide);
    EXPECT_EQ(Utf16ToPathBytes(units.View()), c.utf8) << c.pszName;
    // Shown as ordinary text, each escaped byte is one U+FFFD.
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(wide)), [&] {
      WString shown = wide;
      for (OLECHAR& u : shown) {
        // Escapes start at DC80 because bytes below 0x80 are valid ASCII and need none. The test
        // looks at single units, so a new case whose real pair has its low half in DC80 to DCFF
        // would be altered here by mistake; DE00 lies outside.
        if (u >= 0xDC80 && u <= 0xDCFF) u = kFffd;
      }
      return shown;
    }()) << c.pszName;
  }
}

// These go one way only, as decoding path bytes yields none of the lone units here. DC7F would
// stand for byte 7F, which is valid by itself. D800 DC80 looks like a high surrogate plus an
// escape but counts as the pair for U+10080, hence F0 90 82 80.
TEST(TextTest, PathTextThatNoBytesGaveBecomesReplacementCharacters) {
  const std::vector<SUtf16Case> cases = {
      {"escape below the byte range", Units({0xDC7F}), "\xEF\xBF\xBD"},
      {"lone high", Units({'a', 0xD800}), "a\xEF\xBF\xBD"},
      {"lone low above the bytes", Units({0xDD00}), "\xEF\xBF\xBD"},
      {"pair stays a pair", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"high then escape is a pair", Units({0xD800, 0xDC80}), "\xF0\x90\x82\x80"},
  };
  for (const SUtf16Case& c : cases) {
    EXPECT_EQ(Utf16ToPathBytes(c.utf16), c.utf8) << c.pszName;
  }
}

TEST(TextTest, RandomPathBytesRoundTripExactly) {
  std::mt19937 rng(20261224);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes(rng() % 40, '\0');
    for (char& ch : bytes)
      ch = static_cast<char>(rng() % 3 == 0 ? rng() % 0x80 : 0x80 + rng() % 0x80);
    const CExactBuffer<char> input(bytes);
    const WString wide = PathBytesToUtf16(input.View());
    // Compares with the original bytes, a stricter demand than on the ordinary converters: even
    // wholly invalid input has to return unchanged.
    ASSERT_EQ(Utf16ToPathBytes(wide), bytes) << i;
    // Valid text converts as the ordinary converter does.
    if (Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes) {
      // Reached only for valid UTF-8: a replaced byte would have come back as EF BF BD and made
      // the condition false. Empty input passes too.
      ASSERT_EQ(wide, Utf8ToUtf16(bytes)) << i;
    }
  }
}

struct SEscapeCase {
  const char* pszName;
  std::string text;
  std::string shown;
};

TEST(TextTest, EscapeControlsLeavesNothingATerminalWouldObey) {
  const std::vector<SEscapeCase> cases = {
      {"plain", "v1234 clip \xC3\xA9.mp4", "v1234 clip \xC3\xA9.mp4"},
      {"title sequence", "\x1B]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"clear screen", "a\x1B[2Jb", "a\\x1b[2Jb"},
      {"carriage return and line feed", "ok\rforged\nline", "ok\\x0dforged\\x0aline"},
      {"nul tab and unit separator", std::string("a\0b\tc\x1F", 6), "a\\x00b\\x09c\\x1f"},
      {"delete", "x\x7Fy", "x\\x7fy"},
      {"C1 CSI and NEL",
       "\xC2\x9B"
       "2J\xC2\x85",
       "\\u009b2J\\u0085"},
      {"first and last C1", "\xC2\x80\xC2\x9F", "\\u0080\\u009f"},
      {"no-break space is no control", "\xC2\xA0", "\xC2\xA0"},
      {"invalid bytes become U+FFFD",
       "a\x9B"
       "b\xFF",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"astral kept", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const SEscapeCase& c : cases) {
    EXPECT_EQ(EscapeControls(c.text), c.shown) << c.pszName;
  }
}

}  // namespace
