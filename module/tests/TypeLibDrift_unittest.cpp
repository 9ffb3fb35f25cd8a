// The type library embedded in the DLL against the C++ declaration of IUploadList: every member
// must have the declared name, dispid, kind, parameter types, flags and defaults, and sit in the
// vtable slot of the C++ method, or late-bound calls would reach the wrong method.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/ComVariant.h"
#include "uploadlist/IUploadList.h"

namespace {

// The byte offset of a virtual method in its vtable. GCC's (Itanium) representation of a
// pointer to a virtual member function is 1 + that offset, with no adjustment.
template <class Method>
std::ptrdiff_t VtableOffset(Method pMethod) {
  static_assert(sizeof(pMethod) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointers");
  std::ptrdiff_t parts[2];
  std::memcpy(parts, &pMethod, sizeof parts);
  EXPECT_EQ(parts[0] & 1, 1) << "not a virtual method";
  EXPECT_EQ(parts[1], 0);
  return parts[0] - 1;
}

enum Flags : unsigned { kIn = 1, kOut = 2, kRetval = 4, kDefault = 8 };

struct Param {
  const char* type;  // i4, bstr, disp, IUploadList; a '*' per pointer level
  unsigned flags;
  const wchar_t* deflt;  // the default as text, for kDefault
};

struct Member {
  const wchar_t* name;
  DISPID id;
  INVOKEKIND kind;
  std::ptrdiff_t offset;
  std::vector<Param> params;
};

#define TVX_SLOT(m) VtableOffset(&IUploadList::m)

const Param kInLong{"i4", kIn, nullptr};
const Param kInText{"bstr", kIn, nullptr};
const Param kInDisp{"disp", kIn, nullptr};
const Param kOutLong{"i4*", kOut | kRetval, nullptr};
const Param kOutText{"bstr*", kOut | kRetval, nullptr};
const Param kOutDisp{"disp*", kOut | kRetval, nullptr};

std::vector<Member> Declaration() {
  constexpr INVOKEKIND kFunc = INVOKE_FUNC;
  constexpr INVOKEKIND kGet = INVOKE_PROPERTYGET;
  constexpr INVOKEKIND kPut = INVOKE_PROPERTYPUT;
  return {
      {L"ListIndex", 1, kGet, TVX_SLOT(get_ListIndex), {kOutLong}},
      {L"ListIndex", 1, kPut, TVX_SLOT(put_ListIndex), {kInLong}},
      {L"Child", 2, kGet, TVX_SLOT(get_Child), {kInLong, kOutDisp}},
      {L"Child", 2, kPut, TVX_SLOT(put_Child), {kInLong, kInDisp}},
      {L"Depth", 3, kGet, TVX_SLOT(get_Depth), {kOutLong}},
      {L"Depth", 3, kPut, TVX_SLOT(put_Depth), {kInLong}},
      {L"Parent", 4, kGet, TVX_SLOT(get_Parent), {kOutDisp}},
      {L"Parent", 4, kPut, TVX_SLOT(put_Parent), {kInDisp}},
      {L"ChildCount", 5, kGet, TVX_SLOT(get_ChildCount), {kOutLong}},
      {L"ChildCount", 5, kPut, TVX_SLOT(put_ChildCount), {kInLong}},
      {L"Internal_ClearAll", 6, kFunc, TVX_SLOT(Internal_ClearAll), {}},
      {L"Internal_AddChannelID",
       7,
       kFunc,
       TVX_SLOT(Internal_AddChannelID),
       {kInText, {"IUploadList*", kIn, nullptr}}},
      {L"Internal_RemoveChannelID", 8, kFunc, TVX_SLOT(Internal_RemoveChannelID), {kInText}},
      {L"AddItem", 9, kFunc, TVX_SLOT(AddItem), {kInText}},
      {L"AddItemEx", 10, kFunc, TVX_SLOT(AddItemEx), {kInText, kOutDisp}},
      {L"InsertItem", 11, kFunc, TVX_SLOT(InsertItem), {kInLong, kInText, kOutDisp}},
      {L"RemoveItem", 12, kFunc, TVX_SLOT(RemoveItem), {kInDisp}},
      {L"RemoveAll", 13, kFunc, TVX_SLOT(RemoveAll), {}},
      {L"MoveItem", 14, kFunc, TVX_SLOT(MoveItem), {kInLong, kInLong}},
      {L"RemoveKeepCount", 15, kFunc, TVX_SLOT(RemoveKeepCount), {kInLong}},
      {L"GetUploadList", 16, kFunc, TVX_SLOT(GetUploadList), {kInText, kInLong, kOutDisp}},
      {L"GetChildAndRemove",
       17,
       kFunc,
       TVX_SLOT(GetChildAndRemove),
       {kInText, {"IUploadList**", kOut | kRetval, nullptr}}},
      {L"AddChild", 18, kFunc, TVX_SLOT(AddChild), {{"IUploadList*", kIn, nullptr}}},
      {L"GetAttributeBSTR",
       19,
       kFunc,
       TVX_SLOT(GetAttributeBSTR),
       {kInText, {"bstr*", kOut, nullptr}, {"bstr", kIn | kDefault, L"0"}}},
      {L"SetAttributeBSTR", 20, kFunc, TVX_SLOT(SetAttributeBSTR), {kInText, kInText}},
      {L"GetAttributeInt",
       21,
       kFunc,
       TVX_SLOT(GetAttributeInt),
       {kInText, {"i4*", kOut, nullptr}, {"i4", kIn | kDefault, L"0"}}},
      {L"SetAttributeInt", 22, kFunc, TVX_SLOT(SetAttributeInt), {kInText, kInLong}},
      {L"UploadID", 23, kGet, TVX_SLOT(get_UploadID), {kOutText}},
      {L"UploadID", 23, kPut, TVX_SLOT(put_UploadID), {kInText}},
      {L"Name", 24, kGet, TVX_SLOT(get_Name), {kOutText}},
      {L"Name", 24, kPut, TVX_SLOT(put_Name), {kInText}},
      {L"VideoId", 25, kGet, TVX_SLOT(get_VideoId), {kOutText}},
      {L"VideoId", 25, kPut, TVX_SLOT(put_VideoId), {kInText}},
      {L"CoverId", 26, kGet, TVX_SLOT(get_CoverId), {kOutText}},
      {L"CoverId", 26, kPut, TVX_SLOT(put_CoverId), {kInText}},
  };
}

std::string TypeText(ITypeInfo* pInfo, const TYPEDESC& desc) {
  switch (desc.vt) {
    case VT_I4:
    case VT_INT:  // MIDL keeps int as INT, widl as I4; both are 32 bits
      return "i4";
    case VT_BSTR:
      return "bstr";
    case VT_DISPATCH:
      return "disp";
    case VT_PTR:
      return TypeText(pInfo, *desc.lptdesc) + "*";
    case VT_USERDEFINED: {
      CComPtr<ITypeInfo> spRef;
      CComBSTR bstrName;
      if (FAILED(pInfo->GetRefTypeInfo(desc.hreftype, spRef.Receive())) ||
          FAILED(spRef->GetDocumentation(MEMBERID_NIL, bstrName.Receive(), nullptr, nullptr,
                                         nullptr))) {
        return "?";
      }
      const std::wstring name(bstrName.View());
      return std::string(name.begin(), name.end());
    }
    default:
      return "vt" + std::to_string(desc.vt);
  }
}

std::wstring DefaultText(const VARIANT& v) {
  CComVariant copy(v);
  if (FAILED(copy.ChangeType(VT_BSTR))) return L"?";
  return std::wstring(copy.bstrVal, SysStringLen(copy.bstrVal));
}

std::wstring DllPath() {
  HMODULE hDll = LoadLibraryW(L"TarvexUpload.dll");
  wchar_t szPath[MAX_PATH] = {};
  if (hDll != nullptr) {
    GetModuleFileNameW(hDll, szPath, MAX_PATH);
    FreeLibrary(hDll);
  }
  return szPath;
}

TEST(TypeLibDriftTest, EmbeddedIUploadListMatchesTheCppDeclaration) {
  const std::wstring path = DllPath();
  ASSERT_FALSE(path.empty());
  CComPtr<ITypeLib> spLib;
  ASSERT_EQ(LoadTypeLibEx(path.c_str(), REGKIND_NONE, spLib.Receive()), S_OK);
  CComPtr<ITypeInfo> spDispatchHalf;
  ASSERT_EQ(spLib->GetTypeInfoOfGuid(IID_IUploadList, spDispatchHalf.Receive()), S_OK);
  HREFTYPE hRef = 0;
  ASSERT_EQ(spDispatchHalf->GetRefTypeOfImplType(-1, &hRef), S_OK) << "a dual interface";
  CComPtr<ITypeInfo> spInfo;
  ASSERT_EQ(spDispatchHalf->GetRefTypeInfo(hRef, spInfo.Receive()), S_OK);
  TYPEATTR* pAttr = nullptr;
  ASSERT_EQ(spInfo->GetTypeAttr(&pAttr), S_OK);
  EXPECT_EQ(pAttr->typekind, TKIND_INTERFACE);
  const WORD nFuncs = pAttr->cFuncs;
  spInfo->ReleaseTypeAttr(pAttr);

  const std::vector<Member> declared = Declaration();
  ASSERT_EQ(nFuncs, declared.size()) << "members added to one side only";
  for (WORD i = 0; i < nFuncs; ++i) {
    FUNCDESC* pFunc = nullptr;
    ASSERT_EQ(spInfo->GetFuncDesc(i, &pFunc), S_OK);
    const Member& m = declared[i];
    SCOPED_TRACE(std::string(m.name, m.name + wcslen(m.name)));
    CComBSTR bstrName;
    UINT nNames = 0;
    ASSERT_EQ(spInfo->GetNames(pFunc->memid, bstrName.Receive(), 1, &nNames), S_OK);
    EXPECT_EQ(std::wstring(bstrName.View()), m.name);
    EXPECT_EQ(pFunc->memid, m.id);
    EXPECT_EQ(pFunc->invkind, m.kind);
    EXPECT_EQ(pFunc->oVft, m.offset) << "vtable slot";
    EXPECT_EQ(pFunc->elemdescFunc.tdesc.vt, VT_HRESULT);
    ASSERT_EQ(static_cast<std::size_t>(pFunc->cParams), m.params.size());
    EXPECT_EQ(pFunc->cParamsOpt, 0) << "optional arguments are given by their defaults";
    for (SHORT p = 0; p < pFunc->cParams; ++p) {
      const ELEMDESC& elem = pFunc->lprgelemdescParam[p];
      const Param& want = m.params[static_cast<std::size_t>(p)];
      SCOPED_TRACE("parameter " + std::to_string(p));
      EXPECT_EQ(TypeText(spInfo, elem.tdesc), want.type);
      const USHORT f = elem.paramdesc.wParamFlags;
      EXPECT_EQ((f & PARAMFLAG_FIN) != 0, (want.flags & kIn) != 0);
      EXPECT_EQ((f & PARAMFLAG_FOUT) != 0, (want.flags & kOut) != 0);
      EXPECT_EQ((f & PARAMFLAG_FRETVAL) != 0, (want.flags & kRetval) != 0);
      EXPECT_EQ((f & PARAMFLAG_FHASDEFAULT) != 0, (want.flags & kDefault) != 0);
      if ((f & PARAMFLAG_FHASDEFAULT) != 0 && want.deflt != nullptr) {
        ASSERT_NE(elem.paramdesc.pparamdescex, nullptr);
        EXPECT_EQ(DefaultText(elem.paramdesc.pparamdescex->varDefaultValue), want.deflt);
      }
    }
    spInfo->ReleaseFuncDesc(pFunc);
  }
}

TEST(TypeLibDriftTest, CoclassUploadListDefaultsToIUploadList) {
  CComPtr<ITypeLib> spLib;
  ASSERT_EQ(LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, spLib.Receive()), S_OK);
  CComPtr<ITypeInfo> spClass;
  ASSERT_EQ(spLib->GetTypeInfoOfGuid(CLSID_UploadList, spClass.Receive()), S_OK);
  CComBSTR bstrName;
  CComBSTR bstrHelp;
  ASSERT_EQ(spClass->GetDocumentation(MEMBERID_NIL, bstrName.Receive(), bstrHelp.Receive(), nullptr,
                                      nullptr),
            S_OK);
  EXPECT_EQ(std::wstring(bstrName.View()), L"UploadList");
  EXPECT_EQ(std::wstring(bstrHelp.View()), L"UploadList Class");
  INT nFlags = 0;
  ASSERT_EQ(spClass->GetImplTypeFlags(0, &nFlags), S_OK);
  EXPECT_TRUE(nFlags & IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE hRef = 0;
  ASSERT_EQ(spClass->GetRefTypeOfImplType(0, &hRef), S_OK);
  CComPtr<ITypeInfo> spDefault;
  ASSERT_EQ(spClass->GetRefTypeInfo(hRef, spDefault.Receive()), S_OK);
  TYPEATTR* pAttr = nullptr;
  ASSERT_EQ(spDefault->GetTypeAttr(&pAttr), S_OK);
  EXPECT_TRUE(IsEqualGUID(pAttr->guid, IID_IUploadList));
  spDefault->ReleaseTypeAttr(pAttr);
}

}  // namespace
