// The type library embedded in the DLL against the dispatch declaration that serves late-bound
// calls (kUploadListMembers): every member must have the declared name, dispid, kind, parameter
// types, flags and defaults, and sit in the vtable slot of its C++ method, so that a client
// reading the library calls what the object answers.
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
#include "uploadlist/UploadList.h"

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

// The C++ methods in the order of kUploadListMembers, for the vtable slots.
#define TVX_SLOT(m) VtableOffset(&IUploadList::m)
std::vector<std::ptrdiff_t> CppSlots() {
  return {TVX_SLOT(get_ListIndex),
          TVX_SLOT(put_ListIndex),
          TVX_SLOT(get_Child),
          TVX_SLOT(put_Child),
          TVX_SLOT(get_Depth),
          TVX_SLOT(put_Depth),
          TVX_SLOT(get_Parent),
          TVX_SLOT(put_Parent),
          TVX_SLOT(get_ChildCount),
          TVX_SLOT(put_ChildCount),
          TVX_SLOT(Internal_ClearAll),
          TVX_SLOT(Internal_AddChannelID),
          TVX_SLOT(Internal_RemoveChannelID),
          TVX_SLOT(AddItem),
          TVX_SLOT(AddItemEx),
          TVX_SLOT(InsertItem),
          TVX_SLOT(RemoveItem),
          TVX_SLOT(RemoveAll),
          TVX_SLOT(MoveItem),
          TVX_SLOT(RemoveKeepCount),
          TVX_SLOT(GetUploadList),
          TVX_SLOT(GetChildAndRemove),
          TVX_SLOT(AddChild),
          TVX_SLOT(GetAttributeBSTR),
          TVX_SLOT(SetAttributeBSTR),
          TVX_SLOT(GetAttributeInt),
          TVX_SLOT(SetAttributeInt),
          TVX_SLOT(get_UploadID),
          TVX_SLOT(put_UploadID),
          TVX_SLOT(get_Name),
          TVX_SLOT(put_Name),
          TVX_SLOT(get_VideoId),
          TVX_SLOT(put_VideoId),
          TVX_SLOT(get_CoverId),
          TVX_SLOT(put_CoverId)};
}
#undef TVX_SLOT

std::string VtText(VARTYPE vt) {
  switch (vt) {
    case VT_I4:
      return "i4";
    case VT_INT:
      return "int";
    case VT_BSTR:
      return "bstr";
    case VT_DISPATCH:
      return "disp";
    default:
      return "vt" + std::to_string(vt);
  }
}

// The parameter's type as the dispatch declaration gives it, in TypeText's spelling.
std::string DeclaredType(const Platform::DispParamInfo& p) {
  std::string type = p.pszTypeName != nullptr ? p.pszTypeName : VtText(p.vt);
  return p.IsOut() ? type + "*" : type;
}

INVOKEKIND KindOf(Platform::DispKind kind) {
  switch (kind) {
    case Platform::DispKind::kPropGet:
      return INVOKE_PROPERTYGET;
    case Platform::DispKind::kPropPut:
      return INVOKE_PROPERTYPUT;
    case Platform::DispKind::kMethod:
      break;
  }
  return INVOKE_FUNC;
}

std::string TypeText(ITypeInfo* pInfo, const TYPEDESC& desc) {
  switch (desc.vt) {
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
      return VtText(desc.vt);
  }
}

std::wstring Wide(const char* psz) { return std::wstring(psz, psz + std::strlen(psz)); }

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

  const auto& declared = kUploadListDispatch.members;
  const std::vector<std::ptrdiff_t> slots = CppSlots();
  ASSERT_EQ(nFuncs, declared.size()) << "members added to one side only";
  ASSERT_EQ(slots.size(), declared.size());
  for (WORD i = 0; i < nFuncs; ++i) {
    FUNCDESC* pFunc = nullptr;
    ASSERT_EQ(spInfo->GetFuncDesc(i, &pFunc), S_OK);
    const Platform::DispMemberInfo& m = declared[i];
    SCOPED_TRACE(m.pszName);
    CComBSTR bstrName;
    UINT nNames = 0;
    ASSERT_EQ(spInfo->GetNames(pFunc->memid, bstrName.Receive(), 1, &nNames), S_OK);
    EXPECT_EQ(std::wstring(bstrName.View()), Wide(m.pszName));
    EXPECT_EQ(pFunc->memid, m.dispid);
    EXPECT_EQ(pFunc->invkind, KindOf(m.kind));
    EXPECT_EQ(pFunc->oVft, slots[i]) << "vtable slot of the C++ method";
    EXPECT_EQ(pFunc->elemdescFunc.tdesc.vt, VT_HRESULT);
    ASSERT_EQ(static_cast<UINT>(pFunc->cParams), m.nParams);
    for (SHORT p = 0; p < pFunc->cParams; ++p) {
      const ELEMDESC& elem = pFunc->lprgelemdescParam[p];
      const Platform::DispParamInfo& want = m.params[p];
      SCOPED_TRACE(want.pszName);
      EXPECT_EQ(TypeText(spInfo, elem.tdesc), DeclaredType(want));
      const USHORT f = elem.paramdesc.wParamFlags;
      const bool bIn = want.dir == Platform::DispDir::kIn || want.dir == Platform::DispDir::kInOut;
      EXPECT_EQ((f & PARAMFLAG_FIN) != 0, bIn);
      EXPECT_EQ((f & PARAMFLAG_FOUT) != 0, want.IsOut());
      EXPECT_EQ((f & PARAMFLAG_FRETVAL) != 0, want.dir == Platform::DispDir::kRetval);
      ASSERT_EQ((f & PARAMFLAG_FHASDEFAULT) != 0, want.IsOptional());
      if (want.IsOptional()) {
        ASSERT_NE(elem.paramdesc.pparamdescex, nullptr);
        const std::wstring expected = want.defaultKind == Platform::DispDefaultKind::kText
                                          ? std::wstring(want.pszDefault)
                                          : std::to_wstring(want.llDefault);
        EXPECT_EQ(DefaultText(elem.paramdesc.pparamdescex->varDefaultValue), expected);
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
