// The printf-style formatter with a fuzzed template and fuzzed values.
//
// The input picks up to six values of every kind the formatter takes; the rest is the template,
// used as 8-bit text and, converted, as UTF-16 text. Checked for every input:
// - the values sit in a heap block of exactly their number, so a read past them is caught;
// - a refused template leaves the output empty, an accepted one is bounded by the template
//   length plus the widest a conversion can be for each value;
// - an ASCII template with ASCII values formats alike into both output widths;
// - one integer value formats as the C library formats it.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace {

using FuzzCheck::Check;

using Platform::CFormatArg;
using Platform::WString;

constexpr std::size_t kMaxValues = 6;
constexpr std::size_t kMaxTextLength = 64;

bool IsAscii(std::string_view text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// The values and the texts they view; texts live in deques so views stay valid as they grow.
struct SValues {
  std::vector<CFormatArg> args;
  std::deque<std::string> texts;
  std::deque<WString> wideTexts;
  std::size_t nLongestText = 0;
  bool bNarrowOnly = true;  // no wide value, and every 8-bit value is ASCII
};

template <class T>
void AddInteger(FuzzedDataProvider& input, SValues& values) {
  values.args.emplace_back(input.ConsumeIntegral<T>());
}

SValues ConsumeValues(FuzzedDataProvider& input) {
  SValues values;
  const std::size_t nValues = input.ConsumeIntegralInRange<std::size_t>(0, kMaxValues);
  for (std::size_t i = 0; i < nValues; ++i) {
    switch (input.ConsumeIntegralInRange(0, 13)) {
      case 0:
        AddInteger<std::int8_t>(input, values);
        break;
      case 1:
        AddInteger<std::uint8_t>(input, values);
        break;
      case 2:
        AddInteger<std::int16_t>(input, values);
        break;
      case 3:
        AddInteger<std::uint16_t>(input, values);
        break;
      case 4:
        AddInteger<std::int32_t>(input, values);
        break;
      case 5:
        AddInteger<std::uint32_t>(input, values);
        break;
      case 6:
        AddInteger<std::int64_t>(input, values);
        break;
      case 7:
        AddInteger<std::uint64_t>(input, values);
        break;
      case 8: {
        const char ch = input.ConsumeIntegral<char>();
        values.bNarrowOnly &= static_cast<unsigned char>(ch) < 0x80;
        values.args.emplace_back(ch);
        break;
      }
      case 9:
        values.bNarrowOnly = false;
        values.args.emplace_back(static_cast<OLECHAR>(input.ConsumeIntegral<std::uint16_t>()));
        break;
      case 10: {
        const std::string& text =
            values.texts.emplace_back(input.ConsumeRandomLengthString(kMaxTextLength));
        values.bNarrowOnly &= IsAscii(text);
        values.nLongestText = std::max(values.nLongestText, text.size());
        values.args.emplace_back(std::string_view(text));
        break;
      }
      case 11: {
        const std::string raw = input.ConsumeRandomLengthString(kMaxTextLength * 2);
        WString& text = values.wideTexts.emplace_back(raw.size() / 2, OLECHAR{0});
        for (std::size_t j = 0; j < text.size(); ++j) {
          text[j] = static_cast<OLECHAR>(static_cast<unsigned char>(raw[2 * j]) |
                                         (static_cast<unsigned char>(raw[2 * j + 1]) << 8));
        }
        values.bNarrowOnly = false;
        values.nLongestText = std::max(values.nLongestText, text.size());
        values.args.emplace_back(Platform::WStringView(text));
        break;
      }
      case 12:
        values.args.emplace_back(static_cast<const char*>(nullptr));
        values.nLongestText = std::max<std::size_t>(values.nLongestText, 6);
        break;
      default:
        values.bNarrowOnly = false;
        values.args.emplace_back(static_cast<const OLECHAR*>(nullptr));
        values.nLongestText = std::max<std::size_t>(values.nLongestText, 6);
        break;
    }
  }
  return values;
}

// A heap block holding exactly the values, so that reading one more is an ASan report.
class CExactValues {
 public:
  explicit CExactValues(const std::vector<CFormatArg>& args) : m_nCount(args.size()) {
    if (m_nCount == 0) return;
    m_pArgs = std::allocator<CFormatArg>().allocate(m_nCount);
    std::uninitialized_copy(args.begin(), args.end(), m_pArgs);
  }
  ~CExactValues() {
    if (m_pArgs != nullptr) std::allocator<CFormatArg>().deallocate(m_pArgs, m_nCount);
  }
  CExactValues(const CExactValues&) = delete;
  CExactValues& operator=(const CExactValues&) = delete;

  const CFormatArg* Get() const { return m_pArgs; }
  std::size_t Count() const { return m_nCount; }

 private:
  std::size_t m_nCount;
  CFormatArg* m_pArgs = nullptr;
};

// The template rewritten for snprintf when it holds one integer conversion: its length
// modifier becomes "ll". Empty when the conversion is not an integer one. *pb64 and *pbSigned
// describe the conversion. Only for templates the formatter accepted, so every '%' is followed
// by a whole conversion.
std::string CTemplate(const std::string& tmpl, bool* pb64, bool* pbSigned) {
  std::string out;
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const char ch = tmpl[pos++];
    out.push_back(ch);
    if (ch != '%') continue;
    if (tmpl[pos] == '%') {
      out.push_back(tmpl[pos++]);
      continue;
    }
    while (std::string_view("-0+ 0123456789.").find(tmpl[pos]) != std::string_view::npos) {
      out.push_back(tmpl[pos++]);
    }
    *pb64 = false;
    if (tmpl.compare(pos, 2, "ll") == 0 || tmpl.compare(pos, 3, "I64") == 0) {
      *pb64 = true;
      pos += tmpl[pos] == 'l' ? 2 : 3;
    } else if (tmpl[pos] == 'l') {
      ++pos;
    }
    const char chConv = tmpl[pos++];
    if (std::string_view("diuxX").find(chConv) == std::string_view::npos) return {};
    *pbSigned = chConv == 'd' || chConv == 'i';
    out += "ll";
    out.push_back(chConv);
  }
  return out;
}

// One accepted integer conversion must print what the C library prints for it.
void CheckAgainstC(const std::string& tmpl, const CFormatArg& arg, const std::string& got) {
  if (tmpl.find('\0') != std::string_view::npos) return;
  if (arg.GetKind() != CFormatArg::Kind::kSigned && arg.GetKind() != CFormatArg::Kind::kUnsigned) {
    return;
  }
  bool b64 = false;
  bool bSigned = false;
  const std::string cTemplate = CTemplate(tmpl, &b64, &bSigned);
  if (cTemplate.empty()) return;

  const bool bFromSigned = arg.GetKind() == CFormatArg::Kind::kSigned;
  unsigned long long ullValue = bFromSigned ? static_cast<unsigned long long>(arg.GetSigned())
                                            : static_cast<unsigned long long>(arg.GetUnsigned());
  if (!bSigned && !b64) ullValue = static_cast<std::uint32_t>(ullValue);

  std::vector<char> buffer(got.size() + 2);
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
  const int nLength =
      bSigned ? std::snprintf(buffer.data(), buffer.size(), cTemplate.c_str(),
                              bFromSigned ? static_cast<long long>(arg.GetSigned())
                                          : static_cast<long long>(arg.GetUnsigned()))
              : std::snprintf(buffer.data(), buffer.size(), cTemplate.c_str(), ullValue);
#pragma clang diagnostic pop
  Check(nLength >= 0 && static_cast<std::size_t>(nLength) == got.size());
  Check(std::string_view(buffer.data(), got.size()) == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const SValues values = ConsumeValues(input);
  const std::string tmpl = input.ConsumeRemainingBytesAsString();
  const WString wideTmpl = Platform::Utf8ToUtf16(tmpl);
  const CExactValues exact(values.args);

  // Output is replaced, not appended to.
  std::string narrow = "stale";
  WString wide = u"stale";
  const bool bNarrowOk = Platform::FormatArgs<char>(narrow, tmpl, exact.Get(), exact.Count());
  const bool bWideOk = Platform::FormatArgs<OLECHAR>(wide, wideTmpl, exact.Get(), exact.Count());

  const std::size_t nPerValue = Platform::kMaxFormatWidth + values.nLongestText + 24;
  if (bNarrowOk) {
    Check(narrow.size() <= tmpl.size() + exact.Count() * nPerValue);
  } else {
    Check(narrow.empty());
  }
  if (bWideOk) {
    Check(wide.size() <= wideTmpl.size() + exact.Count() * nPerValue);
  } else {
    Check(wide.empty());
  }

  if (IsAscii(tmpl) && values.bNarrowOnly) {
    Check(bNarrowOk == bWideOk);
    Check(Platform::Utf8ToUtf16(narrow) == wide);
  }
  if (bNarrowOk && exact.Count() == 1) CheckAgainstC(tmpl, exact.Get()[0], narrow);
  return 0;
}
