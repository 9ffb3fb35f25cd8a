/*
 * Pins down the rules that string, GUID and variant code depends on: a BSTR's byte-count prefix
 * and terminator, null against empty text, brace-form GUID parsing, and range-checked conversion.
 * Each test builds its own values and shares no state, so they can run in any order. The variant
 * tests start with a table of conversions and go on to in-place, by-reference and copied values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/ComVariant.h"

namespace {

TEST(BstrTest, KeepsEmbeddedNulsAndLengthPrefix) {
  const OLECHAR text[] = {OLESTR('a'), 0, OLESTR('b')};
  // The length is passed explicitly because a search for the end would stop at the NUL in the
  // middle.
  CComBSTR s(text, 3);
  ASSERT_NE(s.Get(), nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s.Get()[1], 0);
  EXPECT_EQ(s.Get()[2], OLESTR('b'));
  EXPECT_EQ(s.Get()[3], 0) << "a BSTR is NUL-terminated after its length";
  std::uint32_t prefix = 0;
  // The byte count sits in the 4 bytes before the first character. Three 2-byte characters give 6,
  // and the terminator is not counted.
  std::memcpy(&prefix, reinterpret_cast<const char*>(s.Get()) - 4, 4);
  EXPECT_EQ(prefix, 6u);
}

TEST(BstrTest, NullIsEmptyForLength) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  CComBSTR empty(OLESTR(""), 0);
  ASSERT_NE(empty.Get(), nullptr);
  EXPECT_TRUE(empty.IsEmpty());
}

TEST(BstrTest, OddByteLengthStaysTerminated) {
  CComBSTR s;
  s.Attach(SysAllocStringByteLen("abc", 3));
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Three bytes hold one whole 2-byte character, so the character length rounds down: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(s), 1u);
}

TEST(BstrTest, ViewAndCopyOfABorrowedBstr) {
  EXPECT_TRUE(Platform::BstrView(nullptr).empty());
  EXPECT_NE(Platform::BstrView(nullptr).data(), nullptr) << "safe to hand to a C string API";
  EXPECT_FALSE(Platform::BstrHasText(nullptr));
  EXPECT_EQ(Platform::BstrCopy(nullptr), nullptr) << "null stays null";

  const OLECHAR text[] = {OLESTR('a'), 0, OLESTR('b')};
  CComBSTR s(text, 3);
  EXPECT_TRUE(Platform::BstrHasText(s));
  EXPECT_EQ(Platform::BstrView(s).size(), 3u) << "the length prefix, not the first NUL";
  CComBSTR copy;
  copy.Attach(Platform::BstrCopy(s));
  // Each CComBSTR frees its own string, so the copy must be a separate allocation.
  ASSERT_NE(copy.Get(), s.Get());
  EXPECT_EQ(Platform::BstrString(copy), Platform::WString(text, 3));
  CComBSTR empty(OLESTR(""), 0);
  EXPECT_FALSE(Platform::BstrHasText(empty));
  CComBSTR emptyCopy;
  emptyCopy.Attach(Platform::BstrCopy(empty));
  EXPECT_NE(emptyCopy.Get(), nullptr) << "an empty BSTR is not null";
}

TEST(GuidTest, ParsesBraceForm) {
  constexpr GUID g = TvxGuidFromString("{EF8B1E69-C436-475B-891E-FEB1EA61E493}");
  EXPECT_EQ(g.Data1, 0xEF8B1E69u);
  EXPECT_EQ(g.Data2, 0xC436u);
  EXPECT_EQ(g.Data3, 0x475Bu);
  // The last two groups are kept as bytes in written order, so 891E becomes 0x89, 0x1E, while the
  // first three groups are integers.
  const std::uint8_t tail[8] = {0x89, 0x1E, 0xFE, 0xB1, 0xEA, 0x61, 0xE4, 0x93};
  EXPECT_EQ(std::memcmp(g.Data4, tail, 8), 0);
}

TEST(GuidTest, RejectsMalformedText) {
  // The texts fail in turn on being empty, lacking braces, missing a digit, a wrong separator and
  // a digit that is not hexadecimal. Failure shows only as GUID_NULL.
  for (const char* bad :
       {"", "EF8B1E69-C436-475B-891E-FEB1EA61E493", "{EF8B1E69-C436-475B-891E-FEB1EA61E49}",
        "{EF8B1E69XC436-475B-891E-FEB1EA61E493}", "{EF8B1E69-C436-475B-891E-FEB1EA61E49G}"}) {
    EXPECT_TRUE(TvxGuidFromString(bad) == GUID_NULL) << bad;
  }
}

struct ChangeCase {
  const char* name;
  CComVariant from;
  VARTYPE to;
  HRESULT hr;
  // Compared only when hr is S_OK; wide enough for both VT_I4 and VT_I8 results.
  long long expect;
};

TEST(VariantTest, ChangeTypeConvertsAndChecksRange) {
  const ChangeCase cases[] = {
    {"I2 to I4", CComVariant(SHORT{-5}), VT_I4, S_OK, -5},
    {"text to I4", CComVariant(Platform::WStringView(OLESTR(" 42 "))), VT_I4, S_OK, 42},
    {"negative text to I4", CComVariant(Platform::WStringView(OLESTR("-2147483648"))), VT_I4, S_OK,
     -2147483648LL},
    {"text overflow", CComVariant(Platform::WStringView(OLESTR("2147483648"))), VT_I4,
     DISP_E_OVERFLOW, 0},
    {"junk text", CComVariant(Platform::WStringView(OLESTR("4x"))), VT_I4, DISP_E_TYPEMISMATCH, 0},
    {"I8 to I4 overflow", CComVariant(LONGLONG{1} << 40), VT_I4, DISP_E_OVERFLOW, 0},
    {"I8 to I8", CComVariant(LONGLONG{1} << 40), VT_I8, S_OK, 1LL << 40},
    {"negative to UI2", CComVariant(LONG{-1}), VT_UI2, DISP_E_OVERFLOW, 0},
#if !defined(_WIN32)
    // oleaut32 copies the bits between I4 and UI4 instead of checking the range.
    {"negative to UI4", CComVariant(LONG{-1}), VT_UI4, DISP_E_OVERFLOW, 0},
#endif
    {"bool to I4", CComVariant(true), VT_I4, S_OK, -1},
    {"empty to I4", CComVariant(), VT_I4, S_OK, 0},
  };
  for (const auto& c : cases) {
    CComVariant out;
    EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << c.name;
    if (c.hr == S_OK) {
      ASSERT_EQ(out.vt, c.to) << c.name;
      // A VT_I4 result defines only 32 bits, so the wide member is read for VT_I8 alone.
      EXPECT_EQ(c.to == VT_I8 ? out.llVal : out.lVal, c.expect) << c.name;
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY) << c.name << ": a failed conversion leaves the target alone";
    }
  }
}

TEST(VariantTest, ChangeTypeToTextAndInPlace) {
  CComVariant v(LONG{-17});
  // Source and target are one variant here, so the old value must be read before it is replaced:
  // -17 becomes text, then a number again.
  ASSERT_EQ(v.ChangeType(VT_BSTR), S_OK);
  ASSERT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(Platform::BstrView(v.bstrVal), OLESTR("-17"));
  ASSERT_EQ(v.ChangeType(VT_I4), S_OK);
  EXPECT_EQ(v.lVal, -17);
}

TEST(VariantTest, ByReferenceSourceIsRead) {
  LONG value = 7;
  VARIANT ref;
  VariantInit(&ref);
  // The variant holds only the address of value, so it owns nothing and needs no clearing.
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &value;
  CComVariant out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Platform::BstrView(out.bstrVal), OLESTR("7"));
}

TEST(VariantTest, CopyDuplicatesText) {
  CComVariant a(Platform::WStringView(OLESTR("hello")));
  CComVariant b(a);
  ASSERT_EQ(b.vt, VT_BSTR);
  // Each variant frees its own string when destroyed, so a shared pointer would be freed twice.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(Platform::WStringView(b.bstrVal, 5), OLESTR("hello"));
}

}  // namespace
