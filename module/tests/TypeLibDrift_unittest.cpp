// The type library embedded in the DLL against the dispatch declarations that serve late-bound
// calls (kUploadListMembers, kUploadModelMembers, kUploadListMangerMembers) and the event
// declarations: every member must have the declared name, dispid, kind, parameter types, flags and
// defaults, and an interface member must sit in the vtable slot of its C++ method, so that a client
// reading the library calls what the object answers and implements the events it is sent.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "manager/IUploadListManagerEvents.h"
#include "manager/IUploadListManger.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/ComVariant.h"
#include "upload/IUploadModel.h"
#include "uploadlist/IUploadList.h"
#include "uploadlist/UploadList.h"

namespace {

// The byte offset of a virtual method in its vtable. GCC's (Itanium) representation of a
// pointer to a virtual member function is 1 + that offset, with no adjustment.
template <class Method>
std::ptrdiff_t VtableOffset(Method pMethod) {
  // The representation is two words: the encoded offset, then the adjustment to the object
  // pointer. The size check stops the build where a member pointer has another size, as memcpy
  // would then read the wrong bytes.
  static_assert(sizeof(pMethod) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointers");
  std::ptrdiff_t parts[2];
  std::memcpy(parts, &pMethod, sizeof parts);
  // The low bit tells the two kinds apart: a non-virtual method stores its aligned code address,
  // which is even. With 8-byte pointers, slot 7 has offset 56, is stored as 57 and comes back as
  // 56.
  EXPECT_EQ(parts[0] & 1, 1) << "not a virtual method";
  // A non-zero adjustment would mean that the method belongs to a base at another address, so its
  // offset would refer to a different vtable.
  EXPECT_EQ(parts[1], 0);
  return parts[0] - 1;
}

// The C++ methods in the order of kUploadListMembers, for the vtable slots.
#define TVX_SLOT(m) VtableOffset(&IUploadList::m)
// The order matters: entry i is compared with function i of the library and with entry i of the
// declared members. A property with a getter and a putter takes two entries. A new method must go
// in at the same position in each of them.
std::vector<std::ptrdiff_t> UploadListSlots() {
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

// The macro is defined again for each interface because the class name is part of the member
// pointer. The #undef after each list keeps an entry from being resolved against the wrong
// interface.
#define TVX_SLOT(m) VtableOffset(&IUploadModel::m)
std::vector<std::ptrdiff_t> UploadModelSlots() {
  return {TVX_SLOT(AddTask),
          TVX_SLOT(RemoveTask),
          TVX_SLOT(StartTask),
          TVX_SLOT(StopTask),
          TVX_SLOT(ResumeTask),
          TVX_SLOT(SuspendTask),
          TVX_SLOT(GetMD5ProcessedBytes),
          TVX_SLOT(GetSHA1ProcessedBytes),
          TVX_SLOT(GetUploadedBytes),
          TVX_SLOT(GetTotalBytes),
          TVX_SLOT(GetUploadSpeed),
          TVX_SLOT(SetUploadTaskInfo),
          TVX_SLOT(GetUploadTaskInfo),
          TVX_SLOT(RemoveAllTask),
          TVX_SLOT(StartUploadWithVerification)};
}
#undef TVX_SLOT

#define TVX_SLOT(m) VtableOffset(&IUploadListManger::m)
// A misspelt name here fails to compile and a missing one fails the size check in
// ExpectMembersMatch. Two swapped entries compile and have the right count; only the slot
// comparison finds them. Names must be spelt as in the C++ interface, for example
// GetUploadalbumDate with its small a.
std::vector<std::ptrdiff_t> UploadListMangerSlots() {
  return {TVX_SLOT(GetUploadRootList),
          TVX_SLOT(GetUploadFileList),
          TVX_SLOT(GetUploadVideoList),
          TVX_SLOT(GetUploadAlbumList),
          TVX_SLOT(GetUploadAlbumVideoList),
          TVX_SLOT(AddUploadFile),
          TVX_SLOT(SwitchUploadFileStatus),
          TVX_SLOT(RemoveUploadFile),
          TVX_SLOT(RemoveCompleteUploadFile),
          TVX_SLOT(SetUploadFileChecked),
          TVX_SLOT(StartAllCheckedUploadFile),
          TVX_SLOT(PauseAllCheckedUploadFile),
          TVX_SLOT(DeleteAllCheckedUploadFile),
          TVX_SLOT(RetryUploadFileItem),
          TVX_SLOT(GetTotalUploadFileCount),
          TVX_SLOT(GetSelectUploadFileCount),
          TVX_SLOT(GetNeedDeleteUploadListCount),
          TVX_SLOT(GetNeedDeleteUploadList),
          TVX_SLOT(SetKeltoUser),
          TVX_SLOT(GetKeltoUser),
          TVX_SLOT(StartUploadWithVerification),
          TVX_SLOT(GetUploadAlbumListByCid),
          TVX_SLOT(SaveUploadFileList),
          TVX_SLOT(GetUploadFilePath),
          TVX_SLOT(SetUploadFilePath),
          TVX_SLOT(GetUploadFileStatus),
          TVX_SLOT(GetUploadFileEditStatus),
          TVX_SLOT(IsUploadListChecked),
          TVX_SLOT(IsUploadFileListPaused),
          TVX_SLOT(SetUploadFileListPaused),
          TVX_SLOT(IsUploadFileMD5Finish),
          TVX_SLOT(IsUploadFileSHAFinish),
          TVX_SLOT(GetUploadFileErrorCode),
          TVX_SLOT(GetUploadFileReEditStatus),
          TVX_SLOT(GetUploadVideoVid),
          TVX_SLOT(GetUploadVideoTime),
          TVX_SLOT(GetUploadVideoFinishTime),
          TVX_SLOT(GetUploadTags),
          TVX_SLOT(GetUploadVideoViewCount),
          TVX_SLOT(GetUploadVideoCommentCount),
          TVX_SLOT(GetUploadVideoPicUrl),
          TVX_SLOT(GetUploadShareUserNick),
          TVX_SLOT(GetUploadVideoUncensoredCode),
          TVX_SLOT(GetUploadVideoUncensoredShort),
          TVX_SLOT(GetUploadVideoUncensoredFull),
          TVX_SLOT(GetUploadVideoRecommendStatus),
          TVX_SLOT(GetUploadAlbumCid),
          TVX_SLOT(GetUploadAlbumPicUrl),
          TVX_SLOT(GetUploadalbumDate),
          TVX_SLOT(GetUploadAlbumVideosCount),
          TVX_SLOT(GetUploadAlbumVideoPlayCount),
          TVX_SLOT(GetTotalCount),
          TVX_SLOT(GetUploadedBytes),
          TVX_SLOT(GetTotalBytes),
          TVX_SLOT(GetMD5ProcessedBytes),
          TVX_SLOT(GetSHA1ProcessedBytes),
          TVX_SLOT(GetUploadCurrentSpeed),
          TVX_SLOT(OnLoginStateChange),
          TVX_SLOT(OnGetWebKey),
          TVX_SLOT(RequestUploadVideos),
          TVX_SLOT(SortUploadVideos),
          TVX_SLOT(OnVideoListPageDown),
          TVX_SLOT(OnVideoListPageUp),
          TVX_SLOT(OnVideoListPageClick),
          TVX_SLOT(GetVideoListPageInfo),
          TVX_SLOT(SetUploadVideoChecked),
          TVX_SLOT(GetTotalUploadVideoCount),
          TVX_SLOT(GetSelectUploadVideoCount),
          TVX_SLOT(HasCheckedCullVides),
          TVX_SLOT(DeleteUploadedVideo),
          TVX_SLOT(DeleteAllCheckedUploadVideo),
          TVX_SLOT(RequestDeleteUploadFileItem),
          TVX_SLOT(RecommendAllCheckedUploadVideo),
          TVX_SLOT(OnRecommendVideos),
          TVX_SLOT(OnUploadManualRelease),
          TVX_SLOT(RetryUploadVideoItem),
          TVX_SLOT(RequestEditedVideosStatus),
          TVX_SLOT(OnEditedUploadVideo),
          TVX_SLOT(RequestUploadAlbumList),
          TVX_SLOT(RequestUploadAlbumVideos),
          TVX_SLOT(AddAllCheckedUploadVideoToAlbum),
          TVX_SLOT(AddUploadVideoToAlbum),
          TVX_SLOT(GetNeedMoveToAlbumVideoCount),
          TVX_SLOT(GetUploadVideoAlbumCount),
          TVX_SLOT(GetUploadVideoAlbumData),
          TVX_SLOT(MoveAlbumVideo),
          TVX_SLOT(OnDeleteUploadAlbum),
          TVX_SLOT(CustomOrderAlbumVideos)};
}
#undef TVX_SLOT

// Both sides of the type comparison go through this function, so a type without its own spelling
// still compares correctly by number: VT_BOOL is 11 and gives "vt11". VT_I4 and VT_INT have the
// same width but stay distinct, so exchanging one for the other is reported as drift.
std::string VtText(VARTYPE vt) {
  switch (vt) {
    case VT_I4:
      return "i4";
    case VT_INT:
      return "int";
    case VT_I8:
      return "i8";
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
  // A declared type name takes precedence over the VARTYPE. An output adds one star, so VT_BSTR
  // becomes "bstr*". A named type has to carry any pointer level of its own, because TypeText
  // writes one star for each level it finds.
  std::string type = p.pszTypeName != nullptr ? p.pszTypeName : VtText(p.vt);
  return p.IsOut() ? type + "*" : type;
}

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a kind is added. Until then such a kind would count as a plain function.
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

// Spells a type by following pointers down to the base type and adding a star on the way back. A
// pointer to a pointer to IUploadList goes through VT_PTR twice, then VT_USERDEFINED, and gives
// "IUploadList**". The nested descriptors belong to the FUNCDESC, so this must run before that is
// released.
std::string TypeText(ITypeInfo* pInfo, const TYPEDESC& desc) {
  switch (desc.vt) {
    case VT_PTR:
      return TypeText(pInfo, *desc.lptdesc) + "*";
    case VT_USERDEFINED: {
      CComPtr<ITypeInfo> spRef;
      CComBSTR bstrName;
      // The handle has a meaning only within the type info it came from, so pInfo must be the one
      // that supplied the descriptor. A failed lookup gives "?", which shows up as a type mismatch
      // in the caller's comparison.
      if (FAILED(pInfo->GetRefTypeInfo(desc.hreftype, spRef.Receive())) ||
          FAILED(spRef->GetDocumentation(MEMBERID_NIL, bstrName.Receive(), nullptr, nullptr,
                                         nullptr))) {
        return "?";
      }
      const std::wstring name(bstrName.View());
      // Narrows character by character, which is correct for ASCII identifiers only.
      return std::string(name.begin(), name.end());
    }
    default:
      return VtText(desc.vt);
  }
}

// Widens byte by byte without a code page, so it suits ASCII names only; psz must not be null.
std::wstring Wide(const char* psz) { return std::wstring(psz, psz + std::strlen(psz)); }

// Converts a copy, because the VARIANT passed in belongs to the type library's descriptor. As
// text, numeric and string defaults can share one comparison: an integer default of 5 becomes "5",
// as std::to_wstring writes it. A value that can't be converted gives "?".
std::wstring DefaultText(const VARIANT& v) {
  CComVariant copy(v);
  if (FAILED(copy.ChangeType(VT_BSTR))) return L"?";
  return Platform::BstrString(copy.bstrVal);
}

// Loading by bare name lets the system's search order find the DLL, and the module handle then
// gives the full path. The path must be read before FreeLibrary, which may invalidate the handle.
// The buffer starts zeroed, so a failed load returns an empty path.
std::wstring DllPath() {
  HMODULE hDll = LoadLibraryW(L"TarvexUpload.dll");
  wchar_t szPath[MAX_PATH] = {};
  if (hDll != nullptr) {
    GetModuleFileNameW(hDll, szPath, MAX_PATH);
    FreeLibrary(hDll);
  }
  return szPath;
}

CComPtr<ITypeLib> EmbeddedLibrary() {
  CComPtr<ITypeLib> spLib;
  // REGKIND_NONE loads the library without registering it, so the test does not change the
  // registry. EXPECT is used because ASSERT needs a function returning void; callers must
  // therefore check the pointer themselves.
  EXPECT_EQ(LoadTypeLibEx(DllPath().c_str(), REGKIND_NONE, spLib.Receive()), S_OK);
  return spLib;
}

// The description of |guid|: for a dual interface its interface half, which lists the vtable.
CComPtr<ITypeInfo> Described(ITypeLib* pLib, const GUID& guid, TYPEKIND expectedKind) {
  CComPtr<ITypeInfo> spInfo;
  EXPECT_EQ(pLib->GetTypeInfoOfGuid(guid, spInfo.Receive()), S_OK);
  // A null result is passed on. ExpectMembersMatch and the help string test both stop on a null
  // pointer.
  if (!spInfo) return spInfo;
  TYPEATTR* pAttr = nullptr;
  EXPECT_EQ(spInfo->GetTypeAttr(&pAttr), S_OK);
  if (pAttr == nullptr) return nullptr;
  // The kind and flags are copied out first, since pAttr is not valid after ReleaseTypeAttr.
  const TYPEKIND kind = pAttr->typekind;
  const bool bDual = (pAttr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  spInfo->ReleaseTypeAttr(pAttr);
  // A lookup by GUID yields the dispatch half of a dual interface, and index -1 is the documented
  // way from there to the other half. IUploadList takes this branch; IUploadModel is a plain
  // interface already and goes to the kind check below. The event types are asked for as
  // TKIND_DISPATCH and are also returned as they are.
  if (bDual && kind == TKIND_DISPATCH && expectedKind == TKIND_INTERFACE) {
    HREFTYPE hRef = 0;
    EXPECT_EQ(spInfo->GetRefTypeOfImplType(-1, &hRef), S_OK) << "the interface half";
    CComPtr<ITypeInfo> spHalf;
    EXPECT_EQ(spInfo->GetRefTypeInfo(hRef, spHalf.Receive()), S_OK);
    return spHalf;
  }
  EXPECT_EQ(kind, expectedKind);
  return spInfo;
}

// Every function of |pInfo| against |declared|; |pSlots| gives the C++ vtable offsets of an
// interface (null for a dispinterface, whose members are reached through Invoke only).
void ExpectMembersMatch(ITypeInfo* pInfo, std::span<const Platform::DispMemberInfo> declared,
                        const std::vector<std::ptrdiff_t>* pSlots) {
  // An ASSERT here leaves only this helper, so the calling test goes on to its next interface
  // after a failure.
  ASSERT_NE(pInfo, nullptr);
  TYPEATTR* pAttr = nullptr;
  ASSERT_EQ(pInfo->GetTypeAttr(&pAttr), S_OK);
  // For the interface half this counts the interface's own functions and leaves out those
  // inherited from IUnknown and IDispatch. The dispatch half of a dual interface would add those
  // seven, and neither the count nor the indexes would then line up with |declared|.
  const WORD nFuncs = pAttr->cFuncs;
  pInfo->ReleaseTypeAttr(pAttr);
  ASSERT_EQ(nFuncs, declared.size()) << "members added to one side only";
  if (pSlots != nullptr) {
    // Has to hold before the loop, which indexes the slots with the same i as the declared
    // members.
    ASSERT_EQ(pSlots->size(), declared.size());
  }
  for (WORD i = 0; i < nFuncs; ++i) {
    FUNCDESC* pFunc = nullptr;
    // Each description obtained here has to be given back with ReleaseFuncDesc, on the property
    // path as well as at the end of the loop.
    ASSERT_EQ(pInfo->GetFuncDesc(i, &pFunc), S_OK);
    const Platform::DispMemberInfo& m = declared[i];
    SCOPED_TRACE(m.pszName);
    CComBSTR bstrName;
    UINT nNames = 0;
    // Room for one name returns just the member's own name; the parameter names are fetched
    // separately below.
    ASSERT_EQ(pInfo->GetNames(pFunc->memid, bstrName.Receive(), 1, &nNames), S_OK);
    EXPECT_EQ(std::wstring(bstrName.View()), Wide(m.pszName));
    EXPECT_EQ(pFunc->memid, m.dispid);
    EXPECT_EQ(pFunc->invkind, KindOf(m.kind));
    // The interface half keeps the raw signature: the method returns HRESULT and its result is an
    // ordinary last parameter marked as retval. That is why the return type is the same for every
    // interface method and the retval flag is checked among the parameters.
    if (pSlots != nullptr) {
      // oVft is a byte offset, the same unit that VtableOffset returns, so no conversion from slot
      // numbers is needed.
      EXPECT_EQ(pFunc->oVft, (*pSlots)[i]) << "vtable slot of the C++ method";
      EXPECT_EQ(pFunc->elemdescFunc.tdesc.vt, VT_HRESULT);
    } else {
      EXPECT_EQ(pFunc->elemdescFunc.tdesc.vt, VT_VOID) << "events return nothing";
    }
    // Must match before the parameter loop, which uses p to index both the library's list and the
    // declared one.
    ASSERT_EQ(static_cast<UINT>(pFunc->cParams), m.nParams);
    for (SHORT p = 0; p < pFunc->cParams; ++p) {
      const ELEMDESC& elem = pFunc->lprgelemdescParam[p];
      const Platform::DispParamInfo& want = m.params[p];
      SCOPED_TRACE(want.pszName);
      EXPECT_EQ(TypeText(pInfo, elem.tdesc), DeclaredType(want));
      const USHORT f = elem.paramdesc.wParamFlags;
      // The in flag is expected for kIn and kInOut; a retval or a plain output must not have it.
      // This is compared for interfaces only, while the out, retval and default flags are compared
      // for events too.
      const bool bIn = want.dir == Platform::DispDir::kIn || want.dir == Platform::DispDir::kInOut;
      if (pSlots != nullptr) {
        EXPECT_EQ((f & PARAMFLAG_FIN) != 0, bIn);
      }
      EXPECT_EQ((f & PARAMFLAG_FOUT) != 0, want.IsOut());
      EXPECT_EQ((f & PARAMFLAG_FRETVAL) != 0, want.dir == Platform::DispDir::kRetval);
      // An ASSERT, because pparamdescex may be read only when PARAMFLAG_FHASDEFAULT is set.
      // Continuing after a mismatch could follow a pointer that holds nothing.
      ASSERT_EQ((f & PARAMFLAG_FHASDEFAULT) != 0, want.IsOptional());
      if (want.IsOptional()) {
        ASSERT_NE(elem.paramdesc.pparamdescex, nullptr);
        // Both kinds of default are brought to text to match DefaultText: a text default is used
        // as it is, a numeric one is written in decimal.
        const std::wstring expected = want.defaultKind == Platform::DispDefaultKind::kText
                                          ? std::wstring(want.pszDefault)
                                          : std::to_wstring(want.llDefault);
        EXPECT_EQ(DefaultText(elem.paramdesc.pparamdescex->varDefaultValue), expected);
      }
    }
    // By dispid: a property's put and get share one, and GetNames answers for the first.
    if (m.kind != Platform::DispKind::kMethod) {
      pInfo->ReleaseFuncDesc(pFunc);
      continue;
    }
    // GetNames puts the member's name first and the parameters after it, hence one extra entry.
    // For a method with two parameters, names[1] belongs to m.params[0] and names[2] to
    // m.params[1].
    std::vector<BSTR> names(pFunc->cParams + 1u, nullptr);
    UINT nGot = 0;
    ASSERT_EQ(pInfo->GetNames(pFunc->memid, names.data(), static_cast<UINT>(names.size()), &nGot),
              S_OK);
    // Stops at the number of names returned, which may be smaller than the array, so an entry that
    // was left null is not compared.
    for (UINT n = 1; n < nGot; ++n) {
      EXPECT_EQ(Platform::BstrString(names[n]), Wide(m.params[n - 1].pszName));
    }
    // The caller owns the returned strings. SysFreeString accepts null, so entries that were not
    // filled need no special case.
    for (BSTR b : names) SysFreeString(b);
    pInfo->ReleaseFuncDesc(pFunc);
  }
}

TEST(TypeLibDriftTest, EmbeddedInterfacesMatchTheirCppDeclarations) {
  CComPtr<ITypeLib> spLib = EmbeddedLibrary();
  ASSERT_TRUE(spLib);
  // The declared members and the slots of a row must describe the same interface in the same
  // order. Each row holds its own slot vector, so the pointer passed to ExpectMembersMatch stays
  // valid during the call.
  const struct {
    const char* pszName;
    IID iid;
    bool bDual;  // false: derived from IDispatch, reached through the vtable or Invoke alike
    std::span<const Platform::DispMemberInfo> members;
    std::vector<std::ptrdiff_t> slots;
  } kInterfaces[] = {
      {"IUploadList", IID_IUploadList, true, kUploadListDispatch.members, UploadListSlots()},
      {"IUploadModel", IID_IUploadModel, false, kUploadModelDispatch.members, UploadModelSlots()},
      {"IUploadListManger", IID_IUploadListManger, true, kUploadListMangerDispatch.members,
       UploadListMangerSlots()},
  };
  for (const auto& i : kInterfaces) {
    SCOPED_TRACE(i.pszName);
    CComPtr<ITypeInfo> spInfo;
    ASSERT_EQ(spLib->GetTypeInfoOfGuid(i.iid, spInfo.Receive()), S_OK);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(spInfo->GetTypeAttr(&pAttr), S_OK);
    // Checked on the type info as the library first returns it. Described may move on to the
    // interface half, where the difference between a dual and a plain interface no longer shows in
    // the kind.
    EXPECT_EQ((pAttr->wTypeFlags & TYPEFLAG_FDUAL) != 0, i.bDual);
    EXPECT_EQ(pAttr->typekind, i.bDual ? TKIND_DISPATCH : TKIND_INTERFACE);
    spInfo->ReleaseTypeAttr(pAttr);
    // The pointer returned by Described is a temporary that lives until the end of this statement,
    // which covers the whole comparison.
    ExpectMembersMatch(Described(spLib, i.iid, TKIND_INTERFACE), i.members, &i.slots);
  }
}

TEST(TypeLibDriftTest, EmbeddedEventDispinterfacesMatchTheirDeclarations) {
  CComPtr<ITypeLib> spLib = EmbeddedLibrary();
  ASSERT_TRUE(spLib);
  {
    SCOPED_TRACE("_ITarvexUploadEvents");
    // The null slot list selects the event rules: a void return type, no vtable comparison and no
    // check of the in flag.
    ExpectMembersMatch(Described(spLib, DIID__ITarvexUploadEvents, TKIND_DISPATCH),
                       kTarvexUploadEventsMembers, nullptr);
  }
  {
    SCOPED_TRACE("_IUploadListManagerEvents");
    ExpectMembersMatch(Described(spLib, DIID__IUploadListManagerEvents, TKIND_DISPATCH),
                       kUploadListManagerEventsMembers, nullptr);
  }
}

// Each declared kind, id and help string, in the order the library lists them.
TEST(TypeLibDriftTest, LibraryDeclaresItsTypesWithTheirIdsAndHelpStrings) {
  CComPtr<ITypeLib> spLib = EmbeddedLibrary();
  ASSERT_TRUE(spLib);
  // The row number is also the library's type index, so moving a declaration within the library
  // fails here even when nothing else about it has changed.
  const struct {
    const wchar_t* pszName;
    TYPEKIND kind;
    GUID guid;
    const wchar_t* pszHelp;
  } kTypes[] = {
      {L"IUploadList", TKIND_DISPATCH, IID_IUploadList, L"IUploadList Interface"},
      {L"_ITarvexUploadEvents", TKIND_DISPATCH, DIID__ITarvexUploadEvents,
       L"_ITarvexUploadEvents Interface"},
      {L"_IUploadListManagerEvents", TKIND_DISPATCH, DIID__IUploadListManagerEvents,
       L"_IUploadListManagerEvents Interface"},
      {L"UploadList", TKIND_COCLASS, CLSID_UploadList, L"UploadList Class"},
      {L"UploadModel", TKIND_COCLASS, CLSID_UploadModel, L"UploadModel Class"},
      {L"IUploadModel", TKIND_INTERFACE, IID_IUploadModel, L"IUploadModel Interface"},
      {L"UploadListManger", TKIND_COCLASS, CLSID_UploadListManger, L"UploadListManger Class"},
      {L"IUploadListManger", TKIND_DISPATCH, IID_IUploadListManger, L"IUploadListManger Interface"},
  };
  // With equal counts, each index in the loop is valid for the library and a type missing from the
  // table can't go unnoticed.
  ASSERT_EQ(spLib->GetTypeInfoCount(), std::size(kTypes));
  for (UINT i = 0; i < std::size(kTypes); ++i) {
    SCOPED_TRACE(i);
    CComPtr<ITypeInfo> spInfo;
    ASSERT_EQ(spLib->GetTypeInfo(i, spInfo.Receive()), S_OK);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(spInfo->GetTypeAttr(&pAttr), S_OK);
    EXPECT_EQ(pAttr->typekind, kTypes[i].kind);
    EXPECT_TRUE(IsEqualGUID(pAttr->guid, kTypes[i].guid));
    spInfo->ReleaseTypeAttr(pAttr);
    CComBSTR bstrName;
    CComBSTR bstrHelp;
    // Asked of the library, not of spInfo, so the first argument is a type index; a type info
    // would take a member id there.
    ASSERT_EQ(spLib->GetDocumentation(static_cast<INT>(i), bstrName.Receive(), bstrHelp.Receive(),
                                      nullptr, nullptr),
              S_OK);
    EXPECT_EQ(std::wstring(bstrName.View()), kTypes[i].pszName);
    EXPECT_EQ(std::wstring(bstrHelp.View()), kTypes[i].pszHelp);
  }
}

// Commands say they belong to the main thread; the task info says when each value is known.
// The library keeps its texts in the client's ANSI code page (GBK); the loader widens them with
// the running system's, so the test compares the bytes the library holds.
TEST(TypeLibDriftTest, UploadModelMembersCarryTheirHelpStrings) {
  CComPtr<ITypeLib> spLib = EmbeddedLibrary();
  ASSERT_TRUE(spLib);
  // The member ids below are looked up in this interface's description, so they are the dispids of
  // IUploadModel.
  CComPtr<ITypeInfo> spInfo = Described(spLib, IID_IUploadModel, TKIND_INTERFACE);
  ASSERT_TRUE(spInfo);
  // Turns the help string of one member back into bytes with the running system's code page, which
  // undoes the widening done by the loader. An expected string can then be searched for whatever
  // characters it was shown as.
  const auto HelpBytes = [&](DISPID id) {
    CComBSTR bstrHelp;
    EXPECT_EQ(spInfo->GetDocumentation(id, nullptr, bstrHelp.Receive(), nullptr, nullptr), S_OK);
    const int nLen = static_cast<int>(bstrHelp.Length());
    // Two bytes for each UTF-16 unit are enough for a double-byte code page: 10 units get a buffer
    // of 20 bytes, later cut to the length used. If the conversion fails it returns 0 and the
    // result is empty, so the searches below fail.
    std::string bytes(static_cast<size_t>(nLen) * 2, '\0');
    const int n = WideCharToMultiByte(CP_ACP, 0, bstrHelp.Get(), nLen, bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, nullptr);
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
  };
  // "Callable on the main thread only", in GBK.
  const std::string mainThreadOnly =
      "\xd6\xbb\xc4\xdc\xd4\xda\xd6\xf7\xcf\xdf\xb3\xcc\xb5\xf7\xd3\xc3";
  // These are the ids of the members documented as commands. A new command needs its id added
  // here, or its help string is not checked.
  for (DISPID id : {1, 2, 3, 4, 5, 6, 12, 14, 15}) {
    SCOPED_TRACE(id);
    EXPECT_NE(HelpBytes(id).find(mainThreadOnly), std::string::npos)
        << "a command: main thread only";
  }
  // The phrases below are plain ASCII, so they can be searched for in the same bytes without
  // regard to the code page.
  const std::string info = HelpBytes(13);
  for (const char* psz : {"Md5 after EVENT_UPLOAD_MD5_END", "Sha1 after EVENT_UPLOAD_SHA_END",
                          "after EVENT_UPLOAD_REQUESTEND"}) {
    EXPECT_NE(info.find(psz), std::string::npos) << psz;
  }
}

// Follows entry nIndex of a coclass to the interface it refers to and returns that interface's id.
// The reference must be resolved through pClass, since the handle belongs to it. The GUID is
// copied before the attributes are released. As the function returns a value, it uses EXPECT and
// still returns after a failure.
GUID ImplementedGuid(ITypeInfo* pClass, UINT nIndex) {
  HREFTYPE hRef = 0;
  EXPECT_EQ(pClass->GetRefTypeOfImplType(nIndex, &hRef), S_OK);
  CComPtr<ITypeInfo> spRef;
  EXPECT_EQ(pClass->GetRefTypeInfo(hRef, spRef.Receive()), S_OK);
  GUID guid{};
  TYPEATTR* pAttr = nullptr;
  if (spRef && SUCCEEDED(spRef->GetTypeAttr(&pAttr))) {
    guid = pAttr->guid;
    spRef->ReleaseTypeAttr(pAttr);
  }
  return guid;
}

TEST(TypeLibDriftTest, CoclassesNameTheirDefaultAndSourceInterfaces) {
  CComPtr<ITypeLib> spLib = EmbeddedLibrary();
  ASSERT_TRUE(spLib);
  const struct {
    GUID clsid;
    GUID defaultIid;
    const GUID* pSourceIid;  // null: no events
  } kClasses[] = {
      {CLSID_UploadList, IID_IUploadList, nullptr},
      {CLSID_UploadModel, IID_IUploadModel, &DIID__ITarvexUploadEvents},
      {CLSID_UploadListManger, IID_IUploadListManger, &DIID__IUploadListManagerEvents},
  };
  for (const auto& c : kClasses) {
    CComPtr<ITypeInfo> spClass;
    ASSERT_EQ(spLib->GetTypeInfoOfGuid(c.clsid, spClass.Receive()), S_OK);
    TYPEATTR* pAttr = nullptr;
    ASSERT_EQ(spClass->GetTypeAttr(&pAttr), S_OK);
    const UINT nImpl = pAttr->cImplTypes;
    spClass->ReleaseTypeAttr(pAttr);
    // One entry for the default interface, and a second only for a class that sends events. It has
    // to hold before index 1 is read below.
    ASSERT_EQ(nImpl, c.pSourceIid != nullptr ? 2u : 1u);
    INT nFlags = 0;
    ASSERT_EQ(spClass->GetImplTypeFlags(0, &nFlags), S_OK);
    // An exact comparison, so an additional flag such as restricted or source fails as well.
    EXPECT_EQ(nFlags, IMPLTYPEFLAG_FDEFAULT);
    EXPECT_TRUE(IsEqualGUID(ImplementedGuid(spClass, 0), c.defaultIid));
    if (c.pSourceIid != nullptr) {
      ASSERT_EQ(spClass->GetImplTypeFlags(1, &nFlags), S_OK);
      // Default together with source marks the outgoing interface that a client's event sink
      // implements. Without the source flag, tools would take it for an interface that the object
      // itself answers.
      EXPECT_EQ(nFlags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
      EXPECT_TRUE(IsEqualGUID(ImplementedGuid(spClass, 1), *c.pSourceIid));
    }
  }
}

}  // namespace
