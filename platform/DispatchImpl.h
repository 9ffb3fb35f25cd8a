// Table-driven IDispatch. One constexpr table per interface names each member (name, dispid,
// kind), its parameters (name, variant type, direction, optional default) and the C++ function it
// calls; IDispatchImpl answers GetIDsOfNames and Invoke from it, and tools read the same table to
// describe or check the interface (see DescribeInterfaceIdl).
//
//   inline constexpr Platform::DispMemberInfo kFooMembers[] = {
//       Platform::DispPropGet<&IFoo::get_Count>("Count", 1, {Platform::DispRetval("pVal", VT_I4)}),
//       Platform::DispMethod<&IFoo::Find>("Find", 2, {Platform::DispIn("bstrId", VT_BSTR),
//                                          Platform::DispOptionalText("def", VT_BSTR, OLESTR("0")),
//                                          Platform::DispRetval("pVal", VT_DISPATCH)}),
//   };
//   inline constexpr Platform::DispInterfaceInfo kFooDispatch{"IFoo", &TvxInterfaceId<IFoo>::value,
//       Platform::DispInterfaceKind::kDual, kFooMembers};
//   static_assert(Platform::DispInterfaceIsConsistent(kFooDispatch));
//   class CFoo : public IDispatchImpl<CFoo, IFoo, kFooDispatch>, ... {};
//
// The member functions must belong to the interface itself (or a base on its single-inheritance
// chain) and return HRESULT (or void, for event handlers). Parameters are declared in the
// function's order; a trailing [out, retval] parameter is the result written to pVarResult.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/ComPtr.h"
#include "platform/ComTypes.h"

namespace Platform {

// ---------------------------------------------------------------------------------------------
// The table.

enum class DispKind : std::uint8_t { kMethod, kPropGet, kPropPut };
enum class DispDir : std::uint8_t { kIn, kOut, kInOut, kRetval };
// kMissing: optional without a value; the callee receives VT_ERROR / DISP_E_PARAMNOTFOUND (only
// for VARIANT parameters).
enum class DispDefaultKind : std::uint8_t { kNone, kInt, kText, kMissing };
enum class DispInterfaceKind : std::uint8_t { kDual, kDispatchDerived, kDispInterface };

struct DispParamInfo {
  const char* pszName = nullptr;
  VARTYPE vt = VT_EMPTY;
  DispDir dir = DispDir::kIn;
  DispDefaultKind defaultKind = DispDefaultKind::kNone;
  LONGLONG llDefault = 0;
  const OLECHAR* pszDefault = nullptr;
  // The type as an interface description spells it, for interface pointers ("IUploadList*");
  // null when the variant type says it all.
  const char* pszTypeName = nullptr;

  constexpr bool IsOptional() const { return defaultKind != DispDefaultKind::kNone; }
  constexpr bool IsOut() const { return dir != DispDir::kIn; }
  constexpr DispParamInfo Typed(const char* typeName) const {
    DispParamInfo copy = *this;
    copy.pszTypeName = typeName;
    return copy;
  }
};

constexpr DispParamInfo DispIn(const char* name, VARTYPE vt) { return {name, vt, DispDir::kIn}; }
constexpr DispParamInfo DispOut(const char* name, VARTYPE vt) { return {name, vt, DispDir::kOut}; }
constexpr DispParamInfo DispInOut(const char* name, VARTYPE vt) {
  return {name, vt, DispDir::kInOut};
}
constexpr DispParamInfo DispRetval(const char* name, VARTYPE vt) {
  return {name, vt, DispDir::kRetval};
}
constexpr DispParamInfo DispOptionalInt(const char* name, VARTYPE vt, LONGLONG value) {
  return {name, vt, DispDir::kIn, DispDefaultKind::kInt, value};
}
constexpr DispParamInfo DispOptionalText(const char* name, VARTYPE vt, const OLECHAR* text) {
  return {name, vt, DispDir::kIn, DispDefaultKind::kText, 0, text};
}
constexpr DispParamInfo DispOptionalMissing(const char* name) {
  return {name, VT_VARIANT, DispDir::kIn, DispDefaultKind::kMissing};
}

// What a C++ parameter accepts, so that a table can be checked against the function it calls.
enum class DispArgCategory : std::uint8_t { kInteger, kBstr, kInterface, kVariant };
struct DispArgShape {
  DispArgCategory category;
  std::uint8_t nSize;  // bytes, for integers
  bool bOut;           // passed by pointer
};

// One call as the invoker sees it: one VARIANT per declared parameter in declaration order. In
// parameters hold the value already converted to the declared type; out, in/out and retval ones
// are VT_BYREF | declared type and point at the storage to write.
struct DispCallFrame {
  VARIANT* pArgs = nullptr;
  UINT nArgs = 0;
  UINT nBadArg = 0;  // set with DISP_E_TYPEMISMATCH: the parameter that failed to load
};

struct DispInvokerInfo {
  HRESULT (*pfnInvoke)(void* pTarget, DispCallFrame& frame);
  const DispArgShape* pShapes;  // nArgs entries when bShapesKnown
  UINT nArgs;
  bool bShapesKnown;  // false for hand-written invokers, whose parameters are not checked
};

constexpr UINT kMaxDispParams = 12;

struct DispMemberInfo {
  const char* pszName = nullptr;
  DISPID dispid = DISPID_UNKNOWN;
  DispKind kind = DispKind::kMethod;
  const DispInvokerInfo* pInvoker = nullptr;
  DispParamInfo params[kMaxDispParams] = {};
  UINT nParams = 0;
  bool bTooManyParams = false;  // caught by DispMemberIsConsistent

  constexpr DispMemberInfo() = default;
  constexpr DispMemberInfo(const char* name, DISPID id, DispKind memberKind,
                           const DispInvokerInfo* invoker,
                           std::initializer_list<DispParamInfo> list)
      : pszName(name), dispid(id), kind(memberKind), pInvoker(invoker) {
    for (const DispParamInfo& p : list) {
      if (nParams == kMaxDispParams) {
        bTooManyParams = true;
        break;
      }
      params[nParams++] = p;
    }
  }

  constexpr std::span<const DispParamInfo> Params() const { return {params, nParams}; }
  constexpr bool HasRetval() const {
    return nParams > 0 && params[nParams - 1].dir == DispDir::kRetval;
  }
  // The parameters a caller passes in DISPPARAMS (all but the retval).
  constexpr UINT PassedCount() const { return HasRetval() ? nParams - 1 : nParams; }
  constexpr UINT RequiredCount() const {
    const UINT n = PassedCount();
    for (UINT i = 0; i < n; ++i) {
      if (params[i].IsOptional()) return i;
    }
    return n;
  }
};

struct DispInterfaceInfo {
  const char* pszName = nullptr;
  const IID* piid = nullptr;
  DispInterfaceKind kind = DispInterfaceKind::kDual;
  std::span<const DispMemberInfo> members;
};

// ---------------------------------------------------------------------------------------------
// Member-function adaptor.

namespace DispDetail {

template <class X>
constexpr DispArgShape InShape() {
  if constexpr (std::is_same_v<X, BSTR> || std::is_same_v<X, const OLECHAR*>) {
    return {DispArgCategory::kBstr, 0, false};
  } else if constexpr (std::is_same_v<X, VARIANT>) {
    return {DispArgCategory::kVariant, 0, false};
  } else if constexpr (std::is_pointer_v<X> &&
                       std::is_base_of_v<IUnknown, std::remove_cv_t<std::remove_pointer_t<X>>>) {
    return {DispArgCategory::kInterface, 0, false};
  } else if constexpr (std::is_integral_v<X> || std::is_enum_v<X>) {
    static_assert(!std::is_same_v<X, bool>, "declare VARIANT_BOOL, not bool");
    return {DispArgCategory::kInteger, static_cast<std::uint8_t>(sizeof(X)), false};
  } else {
    static_assert(sizeof(X) == 0, "parameter type not supported by the dispatch adaptor");
    return {};
  }
}

template <class P>
constexpr DispArgShape ShapeOf() {
  if constexpr (std::is_pointer_v<P> && !std::is_same_v<P, BSTR> &&
                !std::is_same_v<P, const OLECHAR*> &&
                !std::is_base_of_v<IUnknown, std::remove_cv_t<std::remove_pointer_t<P>>>) {
    DispArgShape s = InShape<std::remove_pointer_t<P>>();
    s.bOut = true;
    return s;
  } else {
    return InShape<P>();
  }
}

// Reads the integer a converted VARIANT holds, whatever its integer kind.
inline LONGLONG ReadInteger(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1:
      return static_cast<signed char>(v.cVal);
    case VT_UI1:
      return v.bVal;
    case VT_I2:
      return v.iVal;
    case VT_UI2:
      return v.uiVal;
    case VT_BOOL:
      return v.boolVal;
    case VT_I4:
      return v.lVal;
    case VT_UI4:
      return v.ulVal;
    case VT_INT:
      return v.intVal;
    case VT_UINT:
      return v.uintVal;
    case VT_ERROR:
      return v.scode;
    case VT_I8:
      return v.llVal;
    case VT_UI8:
      return static_cast<LONGLONG>(v.ullVal);
    default:
      return 0;
  }
}

template <class P>
class ArgHolder {
 public:
  bool Load(VARIANT& v) {
    constexpr DispArgShape kShape = ShapeOf<P>();
    if constexpr (kShape.bOut) {
      m_value = static_cast<P>(v.byref);
    } else if constexpr (kShape.category == DispArgCategory::kInteger) {
      m_value = static_cast<P>(ReadInteger(v));
    } else if constexpr (kShape.category == DispArgCategory::kBstr) {
      m_value = v.bstrVal;
    } else if constexpr (kShape.category == DispArgCategory::kVariant) {
      m_value = v;
    } else {
      using I = std::remove_cv_t<std::remove_pointer_t<P>>;
      IUnknown* pUnk = v.punkVal;  // VT_DISPATCH and VT_UNKNOWN share the slot
      if constexpr (std::is_same_v<I, IUnknown>) {
        m_value = pUnk;
      } else {
        if (pUnk == nullptr) {
          m_value = nullptr;
          return true;
        }
        if constexpr (std::is_same_v<I, IDispatch>) {
          if (v.vt == VT_DISPATCH) {
            m_value = v.pdispVal;
            return true;
          }
        }
        {
          I* pItf = nullptr;
          if (FAILED(pUnk->QueryInterface(IidOf<I>(), reinterpret_cast<void**>(&pItf)))) {
            return false;
          }
          m_spHold.Attach(pItf);
          m_value = pItf;
        }
      }
    }
    return true;
  }
  P Get() const { return m_value; }

 private:
  P m_value{};
  CComPtr<IUnknown> m_spHold;  // the interface queried for an interface parameter
};

// Member functions of the default calling convention: every 64-bit target. A 32-bit Windows build
// (where STDMETHODCALLTYPE is __stdcall) needs a second specialization.
template <class F>
struct FnTraits;
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  static constexpr UINT kArity = sizeof...(A);
  static constexpr std::array<DispArgShape, sizeof...(A)> kShapes = {ShapeOf<A>()...};

  // |pTarget| points at a Target, which is C or derives from it.
  template <R (C::*Pmf)(A...), class Target>
  static HRESULT Invoke(void* pTarget, DispCallFrame& frame) {
    return _Invoke<Pmf, Target>(pTarget, frame, std::index_sequence_for<A...>{});
  }

 private:
  template <R (C::*Pmf)(A...), class Target, std::size_t... I>
  static HRESULT _Invoke(void* pTarget, DispCallFrame& frame, std::index_sequence<I...>) {
    static_assert(std::is_same_v<R, HRESULT> || std::is_void_v<R>,
                  "dispatched functions return HRESULT or nothing");
    if (frame.nArgs != sizeof...(A)) return DISP_E_BADPARAMCOUNT;
    std::tuple<ArgHolder<A>...> holders;
    const bool bLoaded = ((std::get<I>(holders).Load(frame.pArgs[I]) ||
                           (frame.nBadArg = static_cast<UINT>(I), false)) &&
                          ...);
    if (!bLoaded) return DISP_E_TYPEMISMATCH;
    Target* p = static_cast<Target*>(pTarget);
    if constexpr (std::is_void_v<R>) {
      (p->*Pmf)(std::get<I>(holders).Get()...);
      return S_OK;
    } else {
      return (p->*Pmf)(std::get<I>(holders).Get()...);
    }
  }
};

}  // namespace DispDetail

// The invoker of member function |Pmf| on an object given as a Target (by default the function's
// own class): a constant to point a table entry at.
template <auto Pmf, class Target = typename DispDetail::FnTraits<decltype(Pmf)>::Class>
inline constexpr DispInvokerInfo kDispInvoker = {
    &DispDetail::FnTraits<decltype(Pmf)>::template Invoke<Pmf, Target>,
    DispDetail::FnTraits<decltype(Pmf)>::kShapes.data(),
    DispDetail::FnTraits<decltype(Pmf)>::kArity, true};

template <auto Pmf>
constexpr DispMemberInfo DispMethod(const char* name, DISPID id,
                                    std::initializer_list<DispParamInfo> params) {
  return DispMemberInfo(name, id, DispKind::kMethod, &kDispInvoker<Pmf>, params);
}
template <auto Pmf>
constexpr DispMemberInfo DispPropGet(const char* name, DISPID id,
                                     std::initializer_list<DispParamInfo> params) {
  return DispMemberInfo(name, id, DispKind::kPropGet, &kDispInvoker<Pmf>, params);
}
template <auto Pmf>
constexpr DispMemberInfo DispPropPut(const char* name, DISPID id,
                                     std::initializer_list<DispParamInfo> params) {
  return DispMemberInfo(name, id, DispKind::kPropPut, &kDispInvoker<Pmf>, params);
}

// ---------------------------------------------------------------------------------------------
// Checks a table against itself and against the functions it calls; meant for static_assert.

constexpr std::uint8_t DispIntegerSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
    case VT_HRESULT:
      return 4;
    case VT_I8:
    case VT_UI8:
      return 8;
    default:
      return 0;
  }
}

constexpr bool DispVarTypeFits(VARTYPE vt, DispArgShape shape) {
  switch (shape.category) {
    case DispArgCategory::kInteger:
      return DispIntegerSize(vt) == shape.nSize;
    case DispArgCategory::kBstr:
      return vt == VT_BSTR;
    case DispArgCategory::kInterface:
      return vt == VT_DISPATCH || vt == VT_UNKNOWN;
    case DispArgCategory::kVariant:
      return vt == VT_VARIANT;
  }
  return false;
}

constexpr bool DispNamesEqualNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

constexpr bool DispMemberIsConsistent(const DispMemberInfo& m) {
  if (m.bTooManyParams) return false;
  // GCC cannot compare a variable's address with null in constant evaluation under UBSan; there a
  // null invoker fails the evaluation itself.
  if (!std::is_constant_evaluated() &&
      (m.pInvoker == nullptr || m.pInvoker->pfnInvoke == nullptr)) {
    return false;
  }
  if (m.pInvoker->nArgs != m.nParams) return false;
  const UINT nPassed = m.PassedCount();
  bool bOptionalSeen = false;
  for (UINT i = 0; i < m.nParams; ++i) {
    const DispParamInfo& p = m.params[i];
    if (p.dir == DispDir::kRetval && i + 1 != m.nParams) return false;
    if (i < nPassed) {
      if (p.IsOptional())
        bOptionalSeen = true;
      else if (bOptionalSeen)
        return false;  // optional parameters trail
      if (p.IsOptional() && p.IsOut()) return false;
    }
    if (p.defaultKind == DispDefaultKind::kMissing && p.vt != VT_VARIANT) return false;
    if (p.defaultKind == DispDefaultKind::kText && p.pszDefault == nullptr) return false;
    if (m.pInvoker->bShapesKnown) {
      const DispArgShape s = m.pInvoker->pShapes[i];
      if (s.bOut != p.IsOut() || !DispVarTypeFits(p.vt, s)) return false;
    }
  }
  if (m.kind == DispKind::kPropGet && !m.HasRetval()) return false;
  if (m.kind == DispKind::kPropPut &&
      (m.HasRetval() || nPassed == 0 || m.params[nPassed - 1].IsOut())) {
    return false;
  }
  return true;
}

// Every member consistent; a dispid names one member per kind; one name, one dispid.
constexpr bool DispInterfaceIsConsistent(const DispInterfaceInfo& itf) {
  const auto& members = itf.members;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!DispMemberIsConsistent(members[i])) return false;
    for (std::size_t j = i + 1; j < members.size(); ++j) {
      const bool bSameId = members[i].dispid == members[j].dispid;
      if (bSameId && members[i].kind == members[j].kind) return false;
      if (members[i].pszName != nullptr && members[j].pszName != nullptr &&
          bSameId != DispNamesEqualNoCase(members[i].pszName, members[j].pszName)) {
        return false;
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The IDispatch work, shared by IDispatchImpl and the event sinks.

// The member for |dispid| that |wFlags| asks for, or null.
const DispMemberInfo* DispFindMember(const DispInterfaceInfo& itf, DISPID dispid, WORD wFlags);

// Names are matched without regard to ASCII case. rgszNames[0] is the member; further names are
// its parameters, answered with their positions. Unknown names get DISPID_UNKNOWN and the call
// DISP_E_UNKNOWNNAME.
HRESULT DispGetIDsOfNames(const DispInterfaceInfo& itf, REFIID riid, LPOLESTR* rgszNames,
                          UINT cNames, DISPID* rgDispId);

// Calls the member of |itf| on |pTarget| (the object the member functions belong to). Arguments
// are converted to the declared types; omitted optional ones receive their defaults; by-reference
// out arguments must have the declared type or be VARIANTs. Named arguments name parameter
// positions (DISPID_PROPERTYPUT the value of a property put). A failing member gives
// DISP_E_EXCEPTION with its HRESULT in pExcepInfo->scode. *puArgErr is the rgvarg index of a
// rejected argument.
HRESULT DispInvokeTable(const DispInterfaceInfo& itf, void* pTarget, DISPID dispIdMember,
                        REFIID riid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                        EXCEPINFO* pExcepInfo, UINT* puArgErr);

// The interface in IDL, from its table (for generating or checking the type library text).
std::string DescribeInterfaceIdl(const DispInterfaceInfo& itf);

// Where IDispatchImpl finds the type information it hands out, by interface id: set by the module
// that owns the type library (the DLL, as it loads), so that the classes need not know which
// library describes them. Null, the default, where there is none: GetTypeInfoCount answers 0.
using PfnDispTypeInfoSource = HRESULT (*)(REFIID riid, ITypeInfo** ppTInfo);
void SetDispTypeInfoSource(PfnDispTypeInfoSource pfnSource);
PfnDispTypeInfoSource GetDispTypeInfoSource();

}  // namespace Platform

// IDispatch for interface I of class T from |kTable|. GetTypeInfoCount answers 1 while the process
// has a type information source (Platform::SetDispTypeInfoSource) and the table names its
// interface id, and GetTypeInfo then asks the source for that interface; otherwise 0.
template <class T, class I, const Platform::DispInterfaceInfo& kTable>
class IDispatchImpl : public I {
 public:
  static const Platform::DispInterfaceInfo& GetDispInterfaceInfo() { return kTable; }

  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = _TypeInfoSource() != nullptr ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    const Platform::PfnDispTypeInfoSource pfnSource = _TypeInfoSource();
    if (pfnSource == nullptr) return DISP_E_BADINDEX;
    return pfnSource(*kTable.piid, ppTInfo);
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/,
                             DISPID* rgDispId) override {
    return Platform::DispGetIDsOfNames(kTable, riid, rgszNames, cNames, rgDispId);
  }
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags,
                      DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                      UINT* puArgErr) override {
    return Platform::DispInvokeTable(kTable, static_cast<I*>(this), dispIdMember, riid, wFlags,
                                     pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

 protected:
  ~IDispatchImpl() = default;

 private:
  static Platform::PfnDispTypeInfoSource _TypeInfoSource() {
    return kTable.piid != nullptr ? Platform::GetDispTypeInfoSource() : nullptr;
  }
};
