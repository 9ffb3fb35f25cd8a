// COM's types on Windows: the system's own, from the Windows SDK headers and oleaut32. Only the
// names the POSIX side adds beyond the SDK are defined here.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include <windows.h>
// windows.h must come first.
#include <oaidl.h>
#include <objbase.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdint>

// OLECHAR is wchar_t here, 16 bits wide as on every other platform.
static_assert(sizeof(OLECHAR) == 2, "OLECHAR must be a UTF-16 code unit");

#ifndef TVX_HR
#define TVX_HR(v) static_cast<HRESULT>(static_cast<std::uint32_t>(v))
#endif

// The mingw-w64 headers declare the source of these as non-const; the current SDK and the POSIX
// runtime take it const, and oleaut32 never writes it.
inline HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  return ::VariantCopy(pvargDest, const_cast<VARIANTARG*>(pvargSrc));
}
inline HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                 VARTYPE vt) {
  return ::VariantChangeType(pvargDest, const_cast<VARIANTARG*>(pvarSrc), wFlags, vt);
}
