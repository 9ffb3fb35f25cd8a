// COM's types for platforms without COM. Names, values and widths follow Windows so that the
// same code compiles against the system headers there.
#pragma once

#include <cstddef>
#include <cstdint>

#define STDMETHODCALLTYPE
// The calling convention macro is empty here, so this is a plain HRESULT return type; the variant
// below serves methods that return something else, such as AddRef.
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define STDAPICALLTYPE
// C linkage keeps the exported name unmangled, so that a symbol lookup by plain name can find the
// function.
#define STDAPI extern "C" HRESULT STDAPICALLTYPE

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = LONG;
using DATE = double;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;

// A UTF-16 code unit on every platform.
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// A UTF-16 literal, as the Windows headers spell it.
#define OLESTR(str) u##str
// Length-prefixed UTF-16 text; see SysAllocString.
using BSTR = OLECHAR*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
// True is -1, with all bits set, and so differs from TRUE, which is 1. Test a VARIANT_BOOL against
// zero rather than against TRUE.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

// Failure codes have the top bit set and exceed the positive range of HRESULT. Passing through the
// unsigned type keeps the 32 bits, so 0x80004005 turns into a negative number.
#define TVX_HR(v) static_cast<HRESULT>(static_cast<std::uint32_t>(v))
#define S_OK TVX_HR(0)
// Not negative, so SUCCEEDED holds for it; code that must tell it from S_OK has to compare the
// value.
#define S_FALSE TVX_HR(1)
#define E_NOTIMPL TVX_HR(0x80004001u)
#define E_NOINTERFACE TVX_HR(0x80004002u)
#define E_POINTER TVX_HR(0x80004003u)
#define E_ABORT TVX_HR(0x80004004u)
#define E_FAIL TVX_HR(0x80004005u)
#define E_UNEXPECTED TVX_HR(0x8000FFFFu)
#define E_ACCESSDENIED TVX_HR(0x80070005u)
#define E_OUTOFMEMORY TVX_HR(0x8007000Eu)
#define E_INVALIDARG TVX_HR(0x80070057u)
#define CLASS_E_NOAGGREGATION TVX_HR(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE TVX_HR(0x80040111u)
#define CONNECT_E_NOCONNECTION TVX_HR(0x80040200u)
#define CONNECT_E_ADVISELIMIT TVX_HR(0x80040201u)
#define CONNECT_E_CANNOTCONNECT TVX_HR(0x80040202u)
#define DISP_E_UNKNOWNINTERFACE TVX_HR(0x80020001u)
#define DISP_E_MEMBERNOTFOUND TVX_HR(0x80020003u)
#define DISP_E_PARAMNOTFOUND TVX_HR(0x80020004u)
#define DISP_E_TYPEMISMATCH TVX_HR(0x80020005u)
#define DISP_E_UNKNOWNNAME TVX_HR(0x80020006u)
#define DISP_E_NONAMEDARGS TVX_HR(0x80020007u)
#define DISP_E_BADVARTYPE TVX_HR(0x80020008u)
#define DISP_E_EXCEPTION TVX_HR(0x80020009u)
#define DISP_E_OVERFLOW TVX_HR(0x8002000Au)
#define DISP_E_BADINDEX TVX_HR(0x8002000Bu)
#define DISP_E_BADPARAMCOUNT TVX_HR(0x8002000Eu)
#define DISP_E_PARAMNOTOPTIONAL TVX_HR(0x8002000Fu)
#define TYPE_E_ELEMENTNOTFOUND TVX_HR(0x8002802Bu)

// Only the sign counts: zero and positive codes are success, negative ones failure.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding between them.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares field by field so that it can also run in constant expressions, where memcmp is not
// usable.
constexpr bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
constexpr GUID GUID_NULL{};
#define IID_NULL GUID_NULL
#define IsEqualGUID(a, b) ((a) == (b))
#define IsEqualIID(a, b) ((a) == (b))

// The underlying type is the 16-bit VARTYPE, so an enumerator goes into the vt field of a VARIANT
// without narrowing.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  // A flag added to a kind, outside the bits of VT_TYPEMASK. VT_BYREF | VT_I4 is 0x4003, and
  // masking with 0x0fff gives back 3, which is VT_I4.
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0fff,
};

// Declared ahead because the union and the interfaces need only pointers to these types.
struct IUnknown;
struct IDispatch;
struct ITypeInfo;
struct VARIANT;

// A tagged union: vt names the member that may be read. It has no constructor, so VariantInit must
// run first, and plain assignment copies the bits without duplicating a string or adding a
// reference. Use VariantCopy where both sides must own their value.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    // Spans the eight bytes of the union, so VariantInit clears whichever member is read later by
    // zeroing this one.
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    BYTE bVal;
    SHORT iVal;
    USHORT uiVal;
    // Plain char may be signed or unsigned depending on the platform, so code that reads it as
    // VT_I1 has to cast to signed char.
    char cVal;
    INT intVal;
    UINT uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    // The pointer members from here on go with VT_BYREF and refer to storage that the variant does
    // not own.
    BYTE* pbVal;
    SHORT* piVal;
    USHORT* puiVal;
    LONG* plVal;
    ULONG* pulVal;
    LONGLONG* pllVal;
    ULONGLONG* pullVal;
    INT* pintVal;
    UINT* puintVal;
    VARIANT_BOOL* pboolVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    // The untyped view of the same pointer, used for the null test and for kinds without a typed
    // pointer member, such as VT_I1.
    void* byref;
  };
};
using VARIANTARG = VARIANT;

// Arguments travel in reverse order: rgvarg[cArgs - 1] is the first declared parameter.
struct DISPPARAMS {
  // For a call f(a, b), cArgs is 2, rgvarg[1] holds a and rgvarg[0] holds b.
  VARIANTARG* rgvarg;
  // Its cNamedArgs entries name the first elements of rgvarg; a property put passes the new value
  // there under DISPID_PROPERTYPUT.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Filled in by Invoke when it returns DISP_E_EXCEPTION. The caller then owns the three strings and
// frees them with SysFreeString.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When not null, the caller runs this function to have the remaining fields filled in before
  // reading them.
  HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// These are separate bits because a caller may combine them: 0x1 | 0x2 asks for a method or a
// property read.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;

// COM interfaces carry no virtual destructor: objects are destroyed through Release only. The
// destructors are protected so that no one deletes through an interface pointer (and so that
// derived interfaces and objects pass -Wnon-virtual-dtor); interfaces declared elsewhere do the
// same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

struct IUnknown {
  // The order of the virtual functions is the binary contract with separately built objects, so
  // methods must not be moved or inserted. A pointer returned here carries a reference that the
  // caller has to release.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Its own methods follow the three inherited ones in the table, so an IDispatch pointer also
// serves as an IUnknown pointer.
struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                  LCID lcid, DISPID* rgDispId) = 0;
  // puArgErr reports an index into rgvarg, so it counts in the reversed argument order.
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                           EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  // A non-null pUnkOuter asks for aggregation; a class that does not support it answers
  // CLASS_E_NOAGGREGATION.
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                   void** ppvObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The container and the connection point refer to each other, so these names are needed before
// either is defined.
struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  // May deliver fewer items than asked and then returns S_FALSE, so callers rely on pcFetched. The
  // pointers delivered carry references for the caller to release.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, CONNECTDATA* rgcd,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** ppEnum) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // The cookie is the only handle for Unadvise, so the caller must keep it; until then the
  // connection point holds a reference to the sink.
  virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, IConnectionPoint** ppCP,
                                         ULONG* pcFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  // riid names the outgoing interface that the sink implements, not one to query from the
  // container.
  virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

#pragma GCC diagnostic pop

// BSTR: a UTF-16 text preceded by its 32-bit byte length and followed by a NUL; may hold NULs.
// A null BSTR is the empty text for every length query.
BSTR SysAllocString(const OLECHAR* psz);
// cch counts code units, whereas the len of the next function counts bytes.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
BSTR SysAllocStringByteLen(const char* psz, UINT len);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);

void VariantInit(VARIANTARG* pvarg);
HRESULT VariantClear(VARIANTARG* pvarg);
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
// Converts between the scalar kinds, BOOL and BSTR (decimal text); DISP_E_TYPEMISMATCH for kinds
// that do not convert, DISP_E_OVERFLOW when the value does not fit.
HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                          VARTYPE vt);
