// Table-driven GetIDsOfNames and Invoke, the IDL description of a table, and the process's type
// information source.
#include <atomic>
#include <cstdio>
#include <string>

#include "platform/ComVariant.h"
#include "platform/DispatchImpl.h"

namespace Platform {

namespace {

// Folds A to Z only, so name matching does not depend on the locale.
OLECHAR LowerAscii(OLECHAR c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<OLECHAR>(c - u'A' + u'a') : c;
}

// |wide| is NUL-terminated UTF-16; |narrow| ASCII.
bool NameMatches(const OLECHAR* wide, const char* narrow) {
  // Table entries may have no name, as those built by DispSinkEntry do; they match nothing.
  if (wide == nullptr || narrow == nullptr) return false;
  for (; *wide != 0 && *narrow != '\0'; ++wide, ++narrow) {
    const auto n = static_cast<OLECHAR>(static_cast<unsigned char>(*narrow));
    if (LowerAscii(*wide) != LowerAscii(n)) return false;
  }
  // Both must end together: "Foo" against "FooBar" leaves the loop with 'B' still unread and does
  // not match.
  return *wide == 0 && *narrow == '\0';
}

// Automation's marker for an argument the caller left out while keeping its place in the list.
bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The declared default as a VARIANT of the declared type.
HRESULT MakeDefault(const DispParamInfo& p, VARIANT* pOut) {
  // Builds the default in its widest form, VT_I8 or VT_BSTR, then converts it: 5 for a VT_I4
  // parameter starts as VT_I8 and ends as VT_I4.
  CComVariant value;
  switch (p.defaultKind) {
    case DispDefaultKind::kInt:
      value.vt = VT_I8;
      value.llVal = p.llDefault;
      break;
    case DispDefaultKind::kText:
      value.vt = VT_BSTR;
      value.bstrVal = SysAllocString(p.pszDefault);
      if (value.bstrVal == nullptr) return E_OUTOFMEMORY;
      break;
    // The callee is to see the omission itself, so the marker is handed on without the conversion
    // below.
    case DispDefaultKind::kMissing:
      VariantClear(pOut);
      pOut->vt = VT_ERROR;
      pOut->scode = DISP_E_PARAMNOTFOUND;
      return S_OK;
    case DispDefaultKind::kNone:
      return DISP_E_PARAMNOTOPTIONAL;
  }
  // VT_VARIANT is not a type to convert to; such a parameter receives the VT_I8 or VT_BSTR as
  // built.
  if (p.vt == VT_VARIANT) return VariantCopy(pOut, &value);
  return VariantChangeType(pOut, &value, 0, p.vt);
}

// Points |slot| at by-reference storage of the declared type for an out or in/out parameter.
HRESULT BindByRef(const DispParamInfo& p, VARIANT& arg, VARIANT& slot) {
  // The callee writes straight into the caller's storage, with no copy back afterwards. A typed
  // reference must therefore match exactly: a reference to VT_I2 is refused for a VT_I4 parameter,
  // since a four-byte write would overrun it.
  if ((arg.vt & VT_BYREF) == 0 || arg.byref == nullptr) return DISP_E_TYPEMISMATCH;
  const auto base = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
  slot.vt = static_cast<VARTYPE>(VT_BYREF | p.vt);
  if (base == p.vt) {
    slot.byref = arg.byref;
    return S_OK;
  }
  if (base != VT_VARIANT) return DISP_E_TYPEMISMATCH;
  // A VARIANT given by reference receives the declared type.
  VARIANT* inner = arg.pvarVal;
  if (p.vt == VT_VARIANT && inner != nullptr) {
    slot.byref = inner;
    return S_OK;
  }
  if (inner == nullptr) return DISP_E_TYPEMISMATCH;
  if (inner->vt == p.vt) {
    // Already the declared type: the callee sees the value as it is, as with a typed reference.
  } else if (p.dir == DispDir::kInOut) {
    // Converts the caller's own VARIANT in place, so it keeps the new type even if a later
    // argument is refused.
    const HRESULT hr = VariantChangeType(inner, inner, 0, p.vt);
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
  } else {
    VariantClear(inner);
    inner->vt = p.vt;
  }
  slot.byref = &inner->llVal;  // every member of the value union starts here
  return S_OK;
}

// |index| is a position in the caller's rgvarg, not the declared parameter number.
void SetArgErr(UINT* puArgErr, UINT index) {
  if (puArgErr != nullptr) *puArgErr = index;
}

}  // namespace

// A property's get and put share one dispid, so the flags decide between them. If a table repeats
// both dispid and kind, the last entry wins.
const DispMemberInfo* DispFindMember(const DispInterfaceInfo& itf, DISPID dispid, WORD wFlags) {
  const DispMemberInfo* pMethod = nullptr;
  const DispMemberInfo* pGet = nullptr;
  const DispMemberInfo* pPut = nullptr;
  for (const DispMemberInfo& m : itf.members) {
    if (m.dispid != dispid) continue;
    switch (m.kind) {
      case DispKind::kMethod:
        pMethod = &m;
        break;
      case DispKind::kPropGet:
        pGet = &m;
        break;
      case DispKind::kPropPut:
        pPut = &m;
        break;
    }
  }
  // Put flags are tested first and never fall back to a method or getter. DISPATCH_METHOD combined
  // with DISPATCH_PROPERTYGET, sent by callers that cannot tell a call from a read, takes the
  // method if there is one and otherwise the getter.
  if ((wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) return pPut;
  if ((wFlags & DISPATCH_METHOD) != 0 && pMethod != nullptr) return pMethod;
  if ((wFlags & DISPATCH_PROPERTYGET) != 0) return pGet;
  return nullptr;
}

// The first name is a member and the others are its parameters. A parameter's id is its zero-based
// declared position, which DispInvokeTable accepts back as a named argument.
HRESULT DispGetIDsOfNames(const DispInterfaceInfo& itf, REFIID riid, LPOLESTR* rgszNames,
                          UINT cNames, DISPID* rgDispId) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  if (rgszNames == nullptr || rgDispId == nullptr) return E_POINTER;
  if (cNames == 0) return E_INVALIDARG;
  // Filled before any lookup, so names that stay unresolved read DISPID_UNKNOWN; the parameter
  // loop also uses this value to tell which names are still open.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;

  const DispMemberInfo* pFirst = nullptr;
  for (const DispMemberInfo& m : itf.members) {
    if (NameMatches(rgszNames[0], m.pszName)) {
      pFirst = &m;
      break;
    }
  }
  if (pFirst == nullptr) return DISP_E_UNKNOWNNAME;
  rgDispId[0] = pFirst->dispid;

  HRESULT hr = S_OK;
  for (UINT n = 1; n < cNames; ++n) {
    // A property's get and put may name their parameters differently: look at both.
    for (const DispMemberInfo& m : itf.members) {
      if (m.dispid != pFirst->dispid || rgDispId[n] != DISPID_UNKNOWN) continue;
      for (UINT i = 0; i < m.nParams; ++i) {
        if (NameMatches(rgszNames[n], m.params[i].pszName)) {
          rgDispId[n] = static_cast<DISPID>(i);
          break;
        }
      }
    }
    // The search goes on after an unknown name, so the caller still gets the ids of the others.
    if (rgDispId[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// Works in stages: pick the member, map each declared parameter to a place in rgvarg, convert or
// bind the arguments, call the invoker, then hand over the result. The target is not called until
// every argument has been accepted.
HRESULT DispInvokeTable(const DispInterfaceInfo& itf, void* pTarget, DISPID dispIdMember,
                        REFIID riid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                        EXCEPINFO* pExcepInfo, UINT* puArgErr) {
  if (!IsEqualIID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const DispMemberInfo* pMember = DispFindMember(itf, dispIdMember, wFlags);
  // Tested before the argument block, so an unknown dispid gets this answer whatever its arguments
  // are. CSink::Invoke turns it into S_OK to ignore unmapped events.
  if (pMember == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (pDispParams == nullptr) return E_INVALIDARG;
  const DISPPARAMS& dp = *pDispParams;
  if (dp.cArgs > 0 && dp.rgvarg == nullptr) return E_INVALIDARG;
  if (dp.cNamedArgs > dp.cArgs || (dp.cNamedArgs > 0 && dp.rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }

  const DispMemberInfo& m = *pMember;
  const UINT nPassed = m.PassedCount();
  const UINT nPositional = dp.cArgs - dp.cNamedArgs;
  if (nPositional > nPassed) return DISP_E_BADPARAMCOUNT;

  // Where each declared parameter sits in rgvarg: positional ones last-first after the named.
  constexpr UINT kAbsent = 0xFFFFFFFFu;
  UINT argIndex[kMaxDispParams];
  for (UINT i = 0; i < kMaxDispParams; ++i) argIndex[i] = kAbsent;
  // With cArgs 3 and one named argument, parameter 0 is at rgvarg[2], parameter 1 at rgvarg[1],
  // and the named one at rgvarg[0].
  for (UINT i = 0; i < nPositional; ++i) argIndex[i] = dp.cArgs - 1 - i;
  for (UINT k = 0; k < dp.cNamedArgs; ++k) {
    const DISPID id = dp.rgdispidNamedArgs[k];
    UINT param = kAbsent;
    // The value being assigned comes under this reserved negative id and belongs to the last
    // passed parameter: with an index and a value, nPassed is 2 and it lands on parameter 1.
    if (id == DISPID_PROPERTYPUT) {
      if (m.kind == DispKind::kPropPut && nPassed > 0) param = nPassed - 1;
    } else if (id >= 0 && static_cast<UINT>(id) < nPassed) {
      param = static_cast<UINT>(id);
    }
    if (param == kAbsent) {
      SetArgErr(puArgErr, k);
      return DISP_E_PARAMNOTFOUND;
    }
    // The parameter was given twice, by position and by name or by two names.
    if (argIndex[param] != kAbsent) return DISP_E_BADPARAMCOUNT;
    argIndex[param] = k;
  }

  CComVariant values[kMaxDispParams];  // converted in-values and the retval
  // Slots hold bitwise copies of |values| or pointers to storage owned elsewhere. They must not be
  // cleared: |values| frees the contents on every return path.
  VARIANT slots[kMaxDispParams];       // what the invoker reads; by-reference ones borrow
  for (UINT i = 0; i < m.nParams; ++i) VariantInit(&slots[i]);

  for (UINT i = 0; i < nPassed; ++i) {
    const DispParamInfo& p = m.params[i];
    VARIANT* pArg = argIndex[i] == kAbsent ? nullptr : &dp.rgvarg[argIndex[i]];
    // An argument left out and one passed as the missing marker both take the default. Without a
    // default the codes differ, because only the marker has a place in rgvarg to report.
    if (pArg == nullptr || IsMissing(*pArg)) {
      if (!p.IsOptional()) {
        if (pArg == nullptr) return DISP_E_BADPARAMCOUNT;
        SetArgErr(puArgErr, argIndex[i]);
        return DISP_E_PARAMNOTOPTIONAL;
      }
      RETURN_IF_FAILED(MakeDefault(p, &values[i]));
      slots[i] = values[i];
      continue;
    }
    if (p.IsOut()) {
      const HRESULT hr = BindByRef(p, *pArg, slots[i]);
      if (FAILED(hr)) {
        SetArgErr(puArgErr, argIndex[i]);
        return hr;
      }
      continue;
    }
    HRESULT hr = S_OK;
    if (p.vt == VT_VARIANT) {
      // A VARIANT parameter takes the value itself, read through a VARIANT reference.
      const VARIANT* pSrc = pArg->vt == (VT_BYREF | VT_VARIANT) ? pArg->pvarVal : pArg;
      // A copy keeps whatever type the caller sent; a VARIANT reference that points nowhere is a
      // type mismatch.
      hr = pSrc == nullptr ? DISP_E_TYPEMISMATCH : VariantCopy(&values[i], pSrc);
    } else {
      hr = VariantChangeType(&values[i], pArg, 0, p.vt);
      // Overflow and lack of memory keep their own codes; other conversion failures become a type
      // mismatch.
      if (FAILED(hr) && hr != DISP_E_OVERFLOW && hr != E_OUTOFMEMORY) hr = DISP_E_TYPEMISMATCH;
    }
    if (FAILED(hr)) {
      SetArgErr(puArgErr, argIndex[i]);
      return hr;
    }
    slots[i] = values[i];
  }

  CComVariant* pResult = nullptr;
  // The return value is the last declared parameter and callers do not pass it. Its slot refers
  // into |values|, so a result left behind by a failed call is cleared there.
  if (m.HasRetval()) {
    const UINT r = m.nParams - 1;
    pResult = &values[r];
    slots[r].vt = static_cast<VARTYPE>(VT_BYREF | m.params[r].vt);
    if (m.params[r].vt == VT_VARIANT) {
      // The callee writes a whole VARIANT, vt included, so the slot points at the VARIANT itself
      // and not at its value union.
      slots[r].byref = static_cast<VARIANT*>(pResult);
    } else {
      // The callee writes only the value. The type has to be set here for Detach or the destructor
      // to treat the contents correctly.
      pResult->vt = m.params[r].vt;
      slots[r].byref = &pResult->llVal;
    }
  }

  DispCallFrame frame;
  frame.pArgs = slots;
  frame.nArgs = m.nParams;
  const HRESULT hr = m.pInvoker->pfnInvoke(pTarget, frame);
  // nBadArg separates an argument the invoker could not unpack from a member that itself returned
  // this code. With nBadArg outside the passed range, the code is handled as an ordinary failure
  // below.
  if (hr == DISP_E_TYPEMISMATCH && frame.nBadArg < nPassed) {
    // An interface argument without the declared interface.
    SetArgErr(puArgErr, argIndex[frame.nBadArg]);
    return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) {
    if (pExcepInfo != nullptr) {
      *pExcepInfo = EXCEPINFO{};
      // The member's own HRESULT travels only here; the return value is DISP_E_EXCEPTION for every
      // such failure.
      pExcepInfo->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  // Ownership moves to the caller, whose VARIANT is overwritten without being cleared. If no
  // result was asked for, |values| frees it. Success codes such as S_FALSE are returned as S_OK.
  if (pResult != nullptr && pVarResult != nullptr) pResult->Detach(pVarResult);
  return S_OK;
}

namespace {

// A type name given in the table wins over the one derived from vt, and a vt not listed here
// prints as void.
std::string IdlType(const DispParamInfo& p) {
  if (p.pszTypeName != nullptr) return p.pszTypeName;
  switch (p.vt) {
    case VT_I1:
      return "char";
    case VT_UI1:
      return "unsigned char";
    case VT_I2:
      return "short";
    case VT_UI2:
      return "unsigned short";
    case VT_I4:
      return "long";
    case VT_UI4:
      return "unsigned long";
    case VT_INT:
      return "int";
    case VT_UINT:
      return "unsigned int";
    case VT_I8:
      return "__int64";
    case VT_UI8:
      return "unsigned __int64";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_BSTR:
      return "BSTR";
    case VT_DISPATCH:
      return "IDispatch*";
    case VT_UNKNOWN:
      return "IUnknown*";
    case VT_VARIANT:
      return "VARIANT";
    case VT_ERROR:
      return "SCODE";
    case VT_HRESULT:
      return "HRESULT";
    case VT_R4:
      return "float";
    case VT_R8:
      return "double";
    case VT_DATE:
      return "DATE";
    default:
      return "void";
  }
}

std::string GuidText(const IID& g) {
  char buf[40];
  // The text has 36 characters and no braces, so it fits the buffer with its NUL.
  std::snprintf(buf, sizeof(buf), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Makes a quoted ASCII literal; null text gives an empty pair of quotes.
std::string IdlText(const OLECHAR* text) {
  std::string out = "\"";
  for (; text != nullptr && *text != 0; ++text) {
    const OLECHAR c = *text;
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // Two characters, four digits and the NUL take 7 of the 8 bytes: U+00E9 becomes \x00E9.
      std::snprintf(buf, sizeof(buf), "\\x%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

// An unnamed VT_I4 input at index 1 with default 5 gives "[in, defaultvalue(5)] long p2"; made-up
// names count from 1.
std::string ParamIdl(const DispParamInfo& p, UINT index) {
  std::string attrs;
  switch (p.dir) {
    case DispDir::kIn:
      attrs = "in";
      break;
    case DispDir::kOut:
      attrs = "out";
      break;
    case DispDir::kInOut:
      attrs = "in, out";
      break;
    case DispDir::kRetval:
      attrs = "out, retval";
      break;
  }
  switch (p.defaultKind) {
    case DispDefaultKind::kNone:
      break;
    case DispDefaultKind::kInt:
      attrs += ", defaultvalue(" + std::to_string(p.llDefault) + ")";
      break;
    case DispDefaultKind::kText:
      attrs += ", defaultvalue(" + IdlText(p.pszDefault) + ")";
      break;
    case DispDefaultKind::kMissing:
      attrs += ", optional";
      break;
  }
  const std::string name = p.pszName != nullptr ? p.pszName : "p" + std::to_string(index + 1);
  return "[" + attrs + "] " + IdlType(p) + (p.IsOut() ? "* " : " ") + name;
}

}  // namespace

// Writes the members in table order, so equal tables give equal text. A missing piid prints as the
// null GUID, and an unnamed method with dispid 3 and no parameters becomes "[id(3)] HRESULT
// Event3();".
std::string DescribeInterfaceIdl(const DispInterfaceInfo& itf) {
  std::string out = "[\n  uuid(" + (itf.piid != nullptr ? GuidText(*itf.piid) : GuidText(GUID{})) +
                    ")" + (itf.kind == DispInterfaceKind::kDual ? ",\n  dual" : "") + "\n]\n";
  const std::string name = itf.pszName != nullptr ? itf.pszName : "IUnnamed";
  const bool bDispInterface = itf.kind == DispInterfaceKind::kDispInterface;
  out += bDispInterface ? "dispinterface " + name + " {\n  properties:\n  methods:\n"
                        : "interface " + name + " : IDispatch {\n";
  for (const DispMemberInfo& m : itf.members) {
    std::string line = "  [id(" + std::to_string(m.dispid) + ")";
    if (m.kind == DispKind::kPropGet) line += ", propget";
    if (m.kind == DispKind::kPropPut) line += ", propput";
    const std::string member =
        m.pszName != nullptr ? m.pszName : "Event" + std::to_string(m.dispid);
    line += "] HRESULT " + member + "(";
    for (UINT i = 0; i < m.nParams; ++i) {
      if (i > 0) line += ", ";
      line += ParamIdl(m.params[i], i);
    }
    out += line + ");\n";
  }
  return out + "};\n";
}

namespace {
// Shared by the whole process and atomic, so it can be set and read on different threads without a
// lock. Null means no source is set.
std::atomic<PfnDispTypeInfoSource> g_pfnTypeInfoSource{nullptr};
}  // namespace

void SetDispTypeInfoSource(PfnDispTypeInfoSource pfnSource) { g_pfnTypeInfoSource = pfnSource; }

PfnDispTypeInfoSource GetDispTypeInfoSource() { return g_pfnTypeInfoSource; }

}  // namespace Platform
