// BSTR and VARIANT runtime for platforms without oleaut32.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/ComTypes.h"

namespace {

// The byte length sits in the four bytes before the text, as on Windows.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Lays a BSTR out as a four-byte length, the text bytes, then three zero bytes, and returns a
// pointer to the text rather than to the block. Four bytes of text therefore take 4 + 4 + 2 + 1 =
// 11 bytes. Null data asks for zero-filled text of the given length, and a failed request returns
// null.
BSTR AllocBytes(const void* data, std::size_t bytes) {
  // The prefix is 32 bits wide, so a length it could not hold is refused before the cast below
  // would cut it.
  if (bytes > std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR)) {
    return nullptr;
  }
  // Round up so that an odd byte length still ends in a whole NUL code unit.
  const std::size_t total = kPrefix + bytes + sizeof(OLECHAR) + 1;
  auto* block = static_cast<unsigned char*>(std::malloc(total));
  if (block == nullptr) return nullptr;
  const auto len32 = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &len32, kPrefix);
  unsigned char* text = block + kPrefix;
  if (data != nullptr) {
    std::memcpy(text, data, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  std::memset(text + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

// Needs a non-null BSTR made by AllocBytes, because it reads the four bytes in front of the
// pointer; both length functions test for null before they call it.
std::uint32_t ByteLen(BSTR bstr) {
  std::uint32_t len = 0;
  std::memcpy(&len, reinterpret_cast<unsigned char*>(bstr) - kPrefix, kPrefix);
  return len;
}

// Decides whether VariantChangeType takes its integer path for a target kind. A kind combined with
// VT_BYREF matches no case and is refused.
bool IsInteger(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_BOOL:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

// Reads any integer kind into a wide value; unsigned 64-bit above INT64_MAX is flagged.
bool ReadInteger(const VARIANT& v, long long& out, bool& hugeUnsigned) {
  hugeUnsigned = false;
  switch (v.vt) {
    case VT_I1:
      // NOLINTNEXTLINE(bugprone-signed-char-misuse): VT_I1 is a signed byte, sign extension wanted
      out = static_cast<signed char>(v.cVal);
      return true;
    case VT_I2:
      out = v.iVal;
      return true;
    case VT_I4:
      out = v.lVal;
      return true;
    case VT_INT:
      out = v.intVal;
      return true;
    case VT_I8:
      out = v.llVal;
      return true;
    case VT_UI1:
      out = v.bVal;
      return true;
    case VT_UI2:
      out = v.uiVal;
      return true;
    case VT_UI4:
      out = v.ulVal;
      return true;
    case VT_UINT:
      out = v.uintVal;
      return true;
    case VT_UI8:
      // With the flag set, out carries raw bits: 2^64 - 1 arrives as -1, and a cast back to
      // unsigned restores it. Callers must look at the flag before they rely on the sign of out.
      if (v.ullVal > static_cast<ULONGLONG>(LLONG_MAX)) hugeUnsigned = true;
      out = static_cast<long long>(v.ullVal);
      return true;
    case VT_BOOL:
      // Folds any nonzero boolean to -1, so a stored 1 reads the same as VARIANT_TRUE.
      out = v.boolVal != 0 ? -1 : 0;
      return true;
    case VT_ERROR:
      out = v.scode;
      return true;
    default:
      return false;
  }
}

// Gathers the digits in an unsigned value and applies the sign last. It walks the counted length,
// so an embedded NUL is refused like any other stray character, and a null BSTR fails as empty
// text. VariantChangeType reports a false return as a type mismatch.
bool ParseDecimal(BSTR text, long long& out, bool& hugeUnsigned) {
  hugeUnsigned = false;
  const UINT n = SysStringLen(text);
  UINT i = 0;
  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  if (i == n) return false;
  unsigned long long value = 0;
  for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const unsigned digit = static_cast<unsigned>(text[i] - u'0');
    // Tests before multiplying, so the value cannot wrap. After 1844674407370955161 a digit 5
    // passes and gives 2^64 - 1, while a 6 lowers the limit to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<unsigned long long>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  if (i != n) return false;
  if (negative) {
    // A magnitude of 2^63 is allowed because it is LLONG_MIN once negated. The subtraction below
    // stays unsigned, since negating that magnitude as a long long would overflow.
    if (value > static_cast<unsigned long long>(LLONG_MAX) + 1) return false;
    out = static_cast<long long>(0 - value);
  } else {
    if (value > static_cast<unsigned long long>(LLONG_MAX)) hugeUnsigned = true;
    out = static_cast<long long>(value);
  }
  return true;
}

BSTR DecimalText(long long value, bool asUnsigned) {
  const std::string s =
      asUnsigned ? std::to_string(static_cast<unsigned long long>(value)) : std::to_string(value);
  // The text holds just ASCII digits and perhaps a minus sign, so each char widens to one UTF-16
  // code unit.
  std::u16string w(s.begin(), s.end());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// Tells whether a value survives the narrowing cast in StoreInteger. A flagged v is a bit pattern
// above LLONG_MAX, so its sign means nothing and the type's maximum alone decides. Otherwise
// Fits<BYTE> accepts 255 and refuses 256 and -1.
template <class T>
bool Fits(long long v, bool hugeUnsigned) {
  if (hugeUnsigned) {
    return std::numeric_limits<T>::max() >= std::numeric_limits<unsigned long long>::max();
  }
  if constexpr (std::numeric_limits<T>::is_signed) {
    return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
  } else {
    return v >= 0 && static_cast<unsigned long long>(v) <= std::numeric_limits<T>::max();
  }
}

// Writes the union member that belongs to vt and sets the tag last, so a failing return leaves dst
// as it was.
HRESULT StoreInteger(VARIANT& dst, long long v, bool hugeUnsigned, VARTYPE vt) {
  switch (vt) {
    case VT_I1:
      if (!Fits<signed char>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.cVal = static_cast<char>(v);
      break;
    case VT_I2:
      if (!Fits<SHORT>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.iVal = static_cast<SHORT>(v);
      break;
    case VT_I4:
      if (!Fits<LONG>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.lVal = static_cast<LONG>(v);
      break;
    case VT_INT:
      if (!Fits<INT>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.intVal = static_cast<INT>(v);
      break;
    case VT_I8:
      if (!Fits<LONGLONG>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.llVal = v;
      break;
    case VT_UI1:
      if (!Fits<BYTE>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.bVal = static_cast<BYTE>(v);
      break;
    case VT_UI2:
      if (!Fits<USHORT>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.uiVal = static_cast<USHORT>(v);
      break;
    case VT_UI4:
      if (!Fits<ULONG>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.ulVal = static_cast<ULONG>(v);
      break;
    case VT_UINT:
      if (!Fits<UINT>(v, hugeUnsigned)) return DISP_E_OVERFLOW;
      dst.uintVal = static_cast<UINT>(v);
      break;
    case VT_UI8:
      // A negative v is acceptable here only with the flag, where it stands for a value above
      // LLONG_MAX.
      if (!hugeUnsigned && v < 0) return DISP_E_OVERFLOW;
      dst.ullVal = static_cast<ULONGLONG>(v);
      break;
    case VT_BOOL:
      // No range check is needed: any nonzero value, flagged or not, becomes VARIANT_TRUE.
      dst.boolVal = v != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  dst.vt = vt;
  return S_OK;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  // The scan stops at the first NUL, so text with inner NULs has to go through SysAllocStringLen.
  std::size_t n = 0;
  while (psz[n] != 0) ++n;
  return AllocBytes(psz, n * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  // The byte count is twice cch and must fit in 32 bits, so 0x7FFFFFFF units is the most this test
  // lets through.
  if (cch > std::numeric_limits<UINT>::max() / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(pch, static_cast<std::size_t>(cch) * sizeof(OLECHAR));
}

// Copies the bytes as they are, without conversion to UTF-16; len counts bytes and may be odd.
BSTR SysAllocStringByteLen(const char* psz, UINT len) { return AllocBytes(psz, len); }

void SysFreeString(BSTR bstr) {
  if (bstr == nullptr) return;
  // Steps back to the address malloc returned, so the argument must be exactly the pointer an
  // allocation function gave out.
  std::free(reinterpret_cast<unsigned char*>(bstr) - kPrefix);
}

UINT SysStringLen(BSTR bstr) {
  // The division drops an odd last byte: 5 bytes count as 2 code units.
  return bstr == nullptr ? 0 : ByteLen(bstr) / static_cast<UINT>(sizeof(OLECHAR));
}

UINT SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : ByteLen(bstr); }

// Overwrites without releasing, so it suits fresh storage; a variant that already owns a string or
// an object needs VariantClear.
void VariantInit(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  // A by-reference variant points at storage owned elsewhere, so the string or object found there
  // is not released.
  if ((pvarg->vt & VT_BYREF) == 0) {
    switch (pvarg->vt) {
      case VT_BSTR:
        SysFreeString(pvarg->bstrVal);
        break;
      case VT_DISPATCH:
        if (pvarg->pdispVal != nullptr) pvarg->pdispVal->Release();
        break;
      case VT_UNKNOWN:
        if (pvarg->punkVal != nullptr) pvarg->punkVal->Release();
        break;
      default:
        break;
    }
  }
  // Resetting to VT_EMPTY means that a second clear releases nothing.
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  // The duplicate is built in a local, so a failed allocation returns before the destination is
  // touched.
  VARIANT copy = *pvargSrc;
  if ((copy.vt & VT_BYREF) == 0) {
    switch (copy.vt) {
      case VT_BSTR:
        if (copy.bstrVal != nullptr) {
          copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
          if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
        }
        break;
      case VT_DISPATCH:
        // Taking the new reference before the destination is cleared keeps the object alive even
        // if that clear drops the source's hold on it.
        if (copy.pdispVal != nullptr) copy.pdispVal->AddRef();
        break;
      case VT_UNKNOWN:
        if (copy.punkVal != nullptr) copy.punkVal->AddRef();
        break;
      default:
        break;
    }
  }
  VariantClear(pvargDest);
  *pvargDest = copy;
  return S_OK;
}

// Reads the source into a borrowed src, builds an owned result, and replaces the destination only
// on success. Source and destination may therefore be the same variant, and a failed conversion
// leaves it unchanged.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT /*wFlags*/,
                          VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  VARIANT src;
  VariantInit(&src);
  // Read through one level of reference so that by-reference arguments convert too.
  if ((pvarSrc->vt & VT_BYREF) != 0 && pvarSrc->byref != nullptr) {
    const VARTYPE base = static_cast<VARTYPE>(pvarSrc->vt & ~VT_BYREF);
    switch (base) {
      case VT_I1:
        src.cVal = *static_cast<const char*>(pvarSrc->byref);
        break;
      case VT_UI1:
        src.bVal = *pvarSrc->pbVal;
        break;
      case VT_I2:
        src.iVal = *pvarSrc->piVal;
        break;
      case VT_UI2:
        src.uiVal = *pvarSrc->puiVal;
        break;
      case VT_I4:
        src.lVal = *pvarSrc->plVal;
        break;
      case VT_UI4:
        src.ulVal = *pvarSrc->pulVal;
        break;
      case VT_INT:
        src.intVal = *pvarSrc->pintVal;
        break;
      case VT_UINT:
        src.uintVal = *pvarSrc->puintVal;
        break;
      case VT_ERROR:
        src.scode = *static_cast<const SCODE*>(pvarSrc->byref);
        break;
      case VT_I8:
        src.llVal = *pvarSrc->pllVal;
        break;
      case VT_UI8:
        src.ullVal = *pvarSrc->pullVal;
        break;
      case VT_BOOL:
        src.boolVal = *pvarSrc->pboolVal;
        break;
      case VT_BSTR:
        src.bstrVal = *pvarSrc->pbstrVal;
        break;
      case VT_DISPATCH:
        src.pdispVal = *pvarSrc->ppdispVal;
        break;
      case VT_UNKNOWN:
        src.punkVal = *pvarSrc->ppunkVal;
        break;
      case VT_VARIANT:
        // The inner variant may itself be by reference; the recursive call then reads through that
        // level too.
        return VariantChangeType(pvargDest, pvarSrc->pvarVal, 0, vt);
      default:
        return DISP_E_TYPEMISMATCH;
    }
    src.vt = base;
  } else if ((pvarSrc->vt & VT_BYREF) != 0) {
    return DISP_E_TYPEMISMATCH;
  } else {
    src = *pvarSrc;  // borrowed: never cleared here
  }

  VARIANT result;
  VariantInit(&result);
  if (src.vt == vt) {
    // src is borrowed, so even equal kinds need a real copy that owns its string or reference.
    // This also serves kinds such as VT_R8 that no later branch converts.
    RETURN_IF_FAILED(VariantCopy(&result, &src));
  } else if (vt == VT_BSTR) {
    long long v = 0;
    bool huge = false;
    if (src.vt == VT_EMPTY) {
      // Empty becomes an allocated zero-length text, so a null result below can only mean that
      // memory ran out.
      result.bstrVal = SysAllocStringLen(nullptr, 0);
    } else if (src.vt == VT_BOOL) {
      result.bstrVal = DecimalText(src.boolVal != 0 ? -1 : 0, false);
    } else if (ReadInteger(src, v, huge)) {
      result.bstrVal = DecimalText(v, huge || src.vt == VT_UI8);
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    if (result.bstrVal == nullptr) return E_OUTOFMEMORY;
    result.vt = VT_BSTR;
  } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    if (src.vt == VT_EMPTY || src.vt == VT_NULL) {
      result.vt = vt;
      result.punkVal = nullptr;
    } else if (src.vt == VT_DISPATCH || src.vt == VT_UNKNOWN) {
      // IDispatch derives from IUnknown alone, so punkVal can read the pointer of either kind.
      IUnknown* unk = src.punkVal;
      if (unk == nullptr) {
        result.vt = vt;
      } else {
        void* p = nullptr;
        // A successful QueryInterface hands back a pointer that already carries a reference;
        // result takes it over without AddRef.
        const HRESULT hr =
            unk->QueryInterface(vt == VT_DISPATCH ? IidOf<IDispatch>() : IidOf<IUnknown>(), &p);
        if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
        result.vt = vt;
        result.punkVal = static_cast<IUnknown*>(p);
      }
    } else {
      return DISP_E_TYPEMISMATCH;
    }
  } else if (IsInteger(vt)) {
    long long v = 0;
    bool huge = false;
    if (src.vt == VT_EMPTY) {
      v = 0;
    } else if (src.vt == VT_BSTR) {
      if (!ParseDecimal(src.bstrVal, v, huge)) return DISP_E_TYPEMISMATCH;
    } else if (!ReadInteger(src, v, huge)) {
      return DISP_E_TYPEMISMATCH;
    }
    // The text "300" parses to 300, which fits VT_I2 but returns DISP_E_OVERFLOW for VT_UI1.
    RETURN_IF_FAILED(StoreInteger(result, v, huge, vt));
  } else {
    return DISP_E_BADVARTYPE;
  }
  // Releasing the old value comes last, because src may still borrow from it until result is
  // complete. The assignment then passes ownership to the destination, so result is not cleared.
  VariantClear(pvargDest);
  *pvargDest = result;
  return S_OK;
}
