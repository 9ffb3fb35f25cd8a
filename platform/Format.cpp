/*
 * Expands a printf-style template into a string, checking each conversion against a list of typed
 * values. FormatArgs copies literal text and, at a '%', has ParseSpec turn the conversion into an
 * SSpec, which PutArg matches with the next value and renders through PutText or PutInteger. A
 * refusal from either step, or values left over at the end, empties the output, so a mismatch
 * yields no partial text. The helpers are templates because the same path serves char and OLECHAR
 * output.
 */
#include "platform/Format.h"

#include <limits>

#include "platform/Text.h"

namespace Platform {
namespace {

constexpr char kNullText[] = "(null)";

// ParseSpec fills one of these from its defaults for each conversion. Width and precision stay at
// or below kMaxFormatWidth, which keeps the int sums in PutInteger far from overflow. A precision
// of -1 is not the same as 0: %s prints the whole text, %.0s none of it.
struct SSpec {
  bool bLeft = false;
  bool bZero = false;
  bool bPlus = false;
  bool bSpace = false;
  int nWidth = 0;
  int nPrecision = -1;  // none
  bool b64 = false;
  char chConv = 0;
};

template <class Ch>
void Pad(std::basic_string<Ch>& out, std::size_t nCount, Ch ch) {
  out.append(nCount, ch);
}

// Appends text with the conversion's width and precision (precision truncates).
template <class Ch>
void PutText(std::basic_string<Ch>& out, const SSpec& spec, std::basic_string_view<Ch> text) {
  if (spec.nPrecision >= 0 && text.size() > static_cast<std::size_t>(spec.nPrecision)) {
    text = text.substr(0, static_cast<std::size_t>(spec.nPrecision));
  }
  // Compared first because the unsigned subtraction would wrap for text longer than the width.
  // %5.2s with "abc" leaves "ab" and a padding of 3.
  const std::size_t nPad =
      text.size() < static_cast<std::size_t>(spec.nWidth) ? spec.nWidth - text.size() : 0;
  if (!spec.bLeft) Pad(out, nPad, Ch(' '));
  out.append(text);
  if (spec.bLeft) Pad(out, nPad, Ch(' '));
}

// Appends an integer: magnitude in the conversion's base, with sign, precision and width.
template <class Ch>
void PutInteger(std::basic_string<Ch>& out, const SSpec& spec, bool bNegative,
                std::uint64_t nMagnitude) {
  // Filled from the lowest digit up and written out backwards below. The largest value, 2^64 - 1,
  // takes 20 decimal digits, so it fits.
  char digits[24];
  int nDigits = 0;
  const bool bHex = spec.chConv == 'x' || spec.chConv == 'X';
  const char* const pszDigits = spec.chConv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  const unsigned nBase = bHex ? 16 : 10;
  for (std::uint64_t n = nMagnitude; n != 0; n /= nBase) digits[nDigits++] = pszDigits[n % nBase];
  // C prints one zero digit, except with an explicit precision of zero.
  if (nMagnitude == 0 && spec.nPrecision != 0) digits[nDigits++] = '0';

  char chSign = 0;
  const bool bSigned = spec.chConv == 'd' || spec.chConv == 'i';
  if (bNegative) {
    chSign = '-';
  } else if (bSigned && spec.bPlus) {
    chSign = '+';
  } else if (bSigned && spec.bSpace) {
    chSign = ' ';
  }

  // Precision zeros belong to the number, so they count before the width is compared: %8.3d with 5
  // has one digit, two zeros and five spaces in front.
  const int nZeros = spec.nPrecision > nDigits ? spec.nPrecision - nDigits : 0;
  const int nBody = (chSign ? 1 : 0) + nZeros + nDigits;
  const int nPad = spec.nWidth > nBody ? spec.nWidth - nBody : 0;
  const bool bZeroPad = spec.bZero && !spec.bLeft && spec.nPrecision < 0;

  // Space padding goes before the sign and zero padding after it: 42 prints as "     +42" with
  // %+8d and as "+0000042" with %+08d.
  if (!spec.bLeft && !bZeroPad) Pad(out, nPad, Ch(' '));
  if (chSign) out.push_back(Ch(chSign));
  if (bZeroPad) Pad(out, nPad, Ch('0'));
  Pad(out, nZeros, Ch('0'));
  for (int i = nDigits - 1; i >= 0; --i) out.push_back(Ch(digits[i]));
  if (spec.bLeft) Pad(out, nPad, Ch(' '));
}

// The value's bits as the conversion sees them; false when it lies outside the conversion's
// range (see the rules in the header).
bool IntegerValue(const SSpec& spec, const CFormatArg& arg, bool* pbNegative,
                  std::uint64_t* pnMagnitude) {
  const bool bSigned = spec.chConv == 'd' || spec.chConv == 'i';
  // The signed minimum is the lower bound for unsigned conversions too, so that they can show
  // negative values; only the upper bound depends on signedness.
  const std::int64_t llMin = spec.b64 ? std::numeric_limits<std::int64_t>::min()
                                      : std::numeric_limits<std::int32_t>::min();
  const std::uint64_t ullMax = bSigned ? (spec.b64 ? std::numeric_limits<std::int64_t>::max()
                                                   : std::numeric_limits<std::int32_t>::max())
                                       : (spec.b64 ? std::numeric_limits<std::uint64_t>::max()
                                                   : std::numeric_limits<std::uint32_t>::max());

  if (arg.GetKind() == CFormatArg::Kind::kUnsigned) {
    if (arg.GetUnsigned() > ullMax) return false;
    *pbNegative = false;
    *pnMagnitude = arg.GetUnsigned();
    return true;
  }
  if (arg.GetKind() != CFormatArg::Kind::kSigned) return false;
  const std::int64_t llValue = arg.GetSigned();
  if (llValue < llMin) return false;
  // The bounds hold from here on, so the narrowing below loses nothing. Negating in unsigned
  // arithmetic gives the 64-bit minimum its magnitude of 2^63, which no signed value could hold.
  // -1 becomes FFFFFFFF under %X and sixteen Fs under %llX.
  if (llValue >= 0) {
    if (static_cast<std::uint64_t>(llValue) > ullMax) return false;
    *pbNegative = false;
    *pnMagnitude = static_cast<std::uint64_t>(llValue);
  } else if (bSigned) {
    *pbNegative = true;
    *pnMagnitude = std::uint64_t{0} - static_cast<std::uint64_t>(llValue);
  } else {
    // Two's complement in the conversion's width.
    *pbNegative = false;
    *pnMagnitude = spec.b64 ? static_cast<std::uint64_t>(llValue)
                            : static_cast<std::uint32_t>(static_cast<std::int32_t>(llValue));
  }
  return true;
}

// Checks the value's kind before reading it, as the getters read a union without a check of their
// own. When it returns false, nothing has been appended.
template <class Ch>
bool PutArg(std::basic_string<Ch>& out, const SSpec& spec, const CFormatArg& arg) {
  using Kind = CFormatArg::Kind;
  switch (spec.chConv) {
    case 'c': {
      Ch ch;
      if (arg.GetKind() == Kind::kChar) {
        if constexpr (std::is_same_v<Ch, char>) {
          ch = arg.GetChar();
        } else {
          // A lone byte is UTF-8 only when it is ASCII.
          const unsigned char uch = static_cast<unsigned char>(arg.GetChar());
          ch = uch < 0x80 ? Ch(uch) : Ch(0xFFFD);
        }
      } else if constexpr (!std::is_same_v<Ch, char>) {
        if (arg.GetKind() != Kind::kWideChar) return false;
        ch = arg.GetWideChar();
      } else {
        return false;
      }
      // Only the alignment and width carry over: with the precision kept, %.0c would cut the
      // character away.
      PutText(out, SSpec{spec.bLeft, false, false, false, spec.nWidth, -1},
              std::basic_string_view<Ch>(&ch, 1));
      return true;
    }
    case 's':
      if (arg.GetKind() == Kind::kText) {
        if constexpr (std::is_same_v<Ch, char>) {
          PutText<char>(out, spec, arg.GetText());
        } else {
          // Converted before PutText so that width and precision count UTF-16 units, and held in a
          // local because PutText takes a view.
          const WString wide = Utf8ToUtf16(arg.GetText());
          PutText<Ch>(out, spec, wide);
        }
        return true;
      }
      if constexpr (!std::is_same_v<Ch, char>) {
        if (arg.GetKind() == Kind::kWideText) {
          PutText<Ch>(out, spec, arg.GetWideText());
          return true;
        }
      }
      return false;
    // ParseSpec accepts only d, i, u, x and X besides c and s, so what arrives here is an integer
    // conversion.
    default: {
      bool bNegative = false;
      std::uint64_t nMagnitude = 0;
      if (!IntegerValue(spec, arg, &bNegative, &nMagnitude)) return false;
      PutInteger(out, spec, bNegative, nMagnitude);
      return true;
    }
  }
}

// Reads a decimal number of at most kMaxFormatWidth at pos; false when it is larger.
template <class Ch>
bool ParseNumber(std::basic_string_view<Ch> tmpl, std::size_t& pos, int* pnValue) {
  int nValue = 0;
  while (pos < tmpl.size() && tmpl[pos] >= Ch('0') && tmpl[pos] <= Ch('9')) {
    nValue = nValue * 10 + static_cast<int>(tmpl[pos] - Ch('0'));
    // Tested after each digit, so nValue cannot pass 40969 however long the run of digits is. With
    // no digit the result is 0, which makes "%.d" a precision of zero.
    if (nValue > kMaxFormatWidth) return false;
    ++pos;
  }
  *pnValue = nValue;
  return true;
}

// Parses the conversion after a '%' at pos (which it advances past the conversion letter).
template <class Ch>
bool ParseSpec(std::basic_string_view<Ch> tmpl, std::size_t& pos, SSpec* pSpec) {
  SSpec& spec = *pSpec;
  // Flags may come in any order and repeat. A leading 0 is taken here, so in %08d the width read
  // next is 8.
  for (; pos < tmpl.size(); ++pos) {
    const Ch ch = tmpl[pos];
    if (ch == Ch('-')) {
      spec.bLeft = true;
    } else if (ch == Ch('0')) {
      spec.bZero = true;
    } else if (ch == Ch('+')) {
      spec.bPlus = true;
    } else if (ch == Ch(' ')) {
      spec.bSpace = true;
    } else {
      break;
    }
  }
  if (!ParseNumber(tmpl, pos, &spec.nWidth)) return false;
  if (pos < tmpl.size() && tmpl[pos] == Ch('.')) {
    ++pos;
    if (!ParseNumber(tmpl, pos, &spec.nPrecision)) return false;
  }

  const std::basic_string_view<Ch> rest = tmpl.substr(pos);
  static constexpr Ch kI64[] = {Ch('I'), Ch('6'), Ch('4')};
  // ll has to be tested before l; otherwise the second l of %lld would be read as the conversion
  // letter and refused.
  if (rest.size() >= 2 && rest[0] == Ch('l') && rest[1] == Ch('l')) {
    spec.b64 = true;
    pos += 2;
  } else if (rest.substr(0, 3) == std::basic_string_view<Ch>(kI64, 3)) {
    spec.b64 = true;
    pos += 3;
  } else if (!rest.empty() && rest[0] == Ch('l')) {
    pos += 1;  // Windows' long is 32-bit
  }
  // rest starts at the old pos, so a difference means that a length was consumed; this is how %ls
  // and %llc are refused.
  const bool bLength = pos != tmpl.size() - rest.size();

  if (pos >= tmpl.size()) return false;
  const Ch ch = tmpl[pos++];
  switch (ch) {
    case Ch('d'):
    case Ch('i'):
    case Ch('u'):
    case Ch('x'):
    case Ch('X'):
      spec.chConv = static_cast<char>(ch);
      return true;
    case Ch('c'):
    case Ch('s'):
      spec.chConv = static_cast<char>(ch);
      return !bLength;
    default:
      return false;
  }
}

}  // namespace

// The view points at the caller's text or at the static kNullText. Precision applies to the
// substitute as well: %.3s with a null pointer prints "(nu".
CFormatArg::CFormatArg(const char* psz) : m_kind(Kind::kText) {
  if (psz == nullptr) psz = kNullText;
  m_text = {psz, std::char_traits<char>::length(psz)};
}

CFormatArg::CFormatArg(const OLECHAR* psz) : m_kind(Kind::kWideText) {
  static constexpr OLECHAR kWideNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
  if (psz == nullptr) psz = kWideNull;
  m_wideText = {psz, std::char_traits<OLECHAR>::length(psz)};
}

template <class Ch>
bool FormatArgs(std::basic_string<Ch>& out, std::basic_string_view<Ch> tmpl,
                const CFormatArg* pArgs, std::size_t nArgs) {
  // Cleared before anything is read, so neither tmpl nor a text value may be a view into out.
  out.clear();
  std::size_t nNext = 0;
  std::size_t pos = 0;
  bool bOk = true;
  while (pos < tmpl.size()) {
    const std::size_t nPercent = tmpl.find(Ch('%'), pos);
    if (nPercent == std::basic_string_view<Ch>::npos) {
      out.append(tmpl.substr(pos));
      break;
    }
    out.append(tmpl.substr(pos, nPercent - pos));
    pos = nPercent + 1;
    // %% uses up no value and counts only with nothing between the signs; "%5%" goes to ParseSpec
    // and is refused.
    if (pos < tmpl.size() && tmpl[pos] == Ch('%')) {
      out.push_back(Ch('%'));
      ++pos;
      continue;
    }
    SSpec spec;
    // The order matters: ParseSpec fills the spec that PutArg reads, and the count test keeps
    // pArgs[nNext] inside the list.
    if (!ParseSpec(tmpl, pos, &spec) || nNext == nArgs || !PutArg(out, spec, pArgs[nNext])) {
      bOk = false;
      break;
    }
    ++nNext;
  }
  if (!bOk || nNext != nArgs) {
    out.clear();
    return false;
  }
  return true;
}

// The header only declares FormatArgs, so the instantiations its callers link against are made
// here.
template bool FormatArgs<char>(std::string&, std::string_view, const CFormatArg*, std::size_t);
template bool FormatArgs<OLECHAR>(WString&, WStringView, const CFormatArg*, std::size_t);

}  // namespace Platform
