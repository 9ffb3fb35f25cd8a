// TarvexUpload.dll as a client sees it: loaded by LoadLibrary, asked for class objects, called
// late-bound through the embedded type library, registered and unregistered.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "module/TypeLibrary.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/ComVariant.h"
#include "platform/UniqueHandle.h"
#include "uploadlist/IUploadList.h"

namespace {

using FnGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using FnNoArgs = HRESULT(STDAPICALLTYPE*)();

// GetProcAddress hands out a generic function pointer; void(*)() converts without a warning.
template <class Fn>
Fn Export(HMODULE hDll, const char* pszName) {
  // A missing export gives null, which passes through both casts and is caught by the check at the
  // end of SetUp.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(hDll, pszName)));
}

// The DLL loaded for one test; it is next to the test program.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    m_hDll = LoadLibraryW(L"TarvexUpload.dll");
    ASSERT_NE(m_hDll, nullptr) << "error " << GetLastError();
    m_pfnGetClassObject = Export<FnGetClassObject>(m_hDll, "DllGetClassObject");
    m_pfnCanUnloadNow = Export<FnNoArgs>(m_hDll, "DllCanUnloadNow");
    m_pfnRegister = Export<FnNoArgs>(m_hDll, "DllRegisterServer");
    m_pfnUnregister = Export<FnNoArgs>(m_hDll, "DllUnregisterServer");
    // Checked together here so that the tests and helpers can call through the four pointers
    // without testing them again.
    ASSERT_TRUE(m_pfnGetClassObject && m_pfnCanUnloadNow && m_pfnRegister && m_pfnUnregister);
  }
  // Runs even when SetUp stopped at an ASSERT, hence the null check. Interface pointers into the
  // DLL must be released before FreeLibrary, which may unmap the code that their Release calls;
  // those local to a test are gone once its body returns.
  void TearDown() override {
    if (m_hDll != nullptr) FreeLibrary(m_hDll);
    CoUninitialize();
  }

  // Asks the DLL's export directly instead of going through CoCreateInstance, so it needs no class
  // registration.
  CComPtr<IClassFactory> Factory() {
    CComPtr<IClassFactory> spFactory;
    EXPECT_EQ(m_pfnGetClassObject(CLSID_UploadList, IidOf<IClassFactory>(),
                                  reinterpret_cast<void**>(spFactory.Receive())),
              S_OK);
    return spFactory;
  }
  // Makes a node that is not aggregated. It returns null if the class object or the node could not
  // be had, so callers check the result before using it.
  CComPtr<IUploadList> NewNode() {
    CComPtr<IUploadList> spNode;
    CComPtr<IClassFactory> spFactory = Factory();
    if (spFactory) {
      EXPECT_EQ(spFactory->CreateInstance(nullptr, IID_IUploadList,
                                          reinterpret_cast<void**>(spNode.Receive())),
                S_OK);
    }
    return spNode;
  }
  std::wstring DllPath() const {
    wchar_t szPath[MAX_PATH];
    GetModuleFileNameW(m_hDll, szPath, MAX_PATH);
    return szPath;
  }

  HMODULE m_hDll = nullptr;
  FnGetClassObject m_pfnGetClassObject = nullptr;
  FnNoArgs m_pfnCanUnloadNow = nullptr;
  FnNoArgs m_pfnRegister = nullptr;
  FnNoArgs m_pfnUnregister = nullptr;
};

// Looks in the merged view of the machine's and the user's classes. Any failure to open the key
// counts as absent, not just a missing key.
bool KeyExists(const wchar_t* pszKey) {
  Platform::CUniqueHKey hKey;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, pszKey, 0, KEY_READ, hKey.put()) == ERROR_SUCCESS;
}

TEST_F(ModuleTest, ClassObjectMakesANewNodePerCallAndKnowsOnlyItsClass) {
  CComPtr<IClassFactory> spFactory = Factory();
  ASSERT_TRUE(spFactory);
  CComPtr<IUploadList> spA;
  CComPtr<IUploadList> spB;
  ASSERT_EQ(
      spFactory->CreateInstance(nullptr, IID_IUploadList, reinterpret_cast<void**>(spA.Receive())),
      S_OK);
  ASSERT_EQ(
      spFactory->CreateInstance(nullptr, IID_IUploadList, reinterpret_cast<void**>(spB.Receive())),
      S_OK);
  // Both nodes are still held here, so their being different cannot come from one object freed and
  // another made in its place.
  EXPECT_FALSE(ComSameObject(spA, spB));

  CComPtr<IClassFactory> spAgain = Factory();
  EXPECT_EQ(spAgain.Get(), spFactory.Get()) << "one class object for the life of the DLL";

  void* pv = reinterpret_cast<void*>(1);
  // The type library's id is a valid GUID that names no class, so the DLL must refuse it and clear
  // the out pointer.
  EXPECT_EQ(m_pfnGetClassObject(LIBID_TARVEXUPLOADLib, IidOf<IClassFactory>(), &pv),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(m_pfnGetClassObject(CLSID_UploadList, IidOf<IClassFactory>(), nullptr), E_POINTER);
  // Aggregation hands the outer object the inner IUnknown, and nothing else.
  pv = reinterpret_cast<void*>(1);
  // The outer object is given but the interface is not IUnknown, which COM's aggregation rules
  // forbid. The same call with IUnknown succeeds below.
  EXPECT_EQ(spFactory->CreateInstance(spA, IID_IUploadList, &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
  // Declared after spA, so it is destroyed first: the inner object goes away while its outer
  // object is still alive.
  CComPtr<IUnknown> spInner;
  ASSERT_EQ(spFactory->CreateInstance(spA, IidOf<IUnknown>(),
                                      reinterpret_cast<void**>(spInner.Receive())),
            S_OK);
  EXPECT_NE(spInner.Get(), nullptr);
}

TEST_F(ModuleTest, CanUnloadOnlyWhenNoNodeOrLockIsHeld) {
  // The baseline: without it, an object left over from elsewhere could be mistaken for the node
  // made below.
  EXPECT_EQ(m_pfnCanUnloadNow(), S_OK);
  {
    CComPtr<IUploadList> spRoot = NewNode();
    ASSERT_TRUE(spRoot);
    EXPECT_EQ(m_pfnCanUnloadNow(), S_FALSE) << "a client holds a node";
    // The child now holds a reference on the root, so releasing spRoot alone would not free the
    // root. Without the clearing below, the module would still count live nodes and refuse to
    // unload.
    ASSERT_EQ(spRoot->AddItem(CComBSTR(OLESTR("child"))), S_OK);
    ASSERT_EQ(spRoot->Internal_ClearAll(), S_OK);  // cuts the child's reference on the root
  }
  EXPECT_EQ(m_pfnCanUnloadNow(), S_OK) << "the last node was released";

  CComPtr<IClassFactory> spFactory = Factory();
  ASSERT_TRUE(spFactory);
  // A client that keeps only the class object therefore has to call LockServer to keep the DLL
  // from reporting that it can unload.
  EXPECT_EQ(m_pfnCanUnloadNow(), S_OK) << "a class object alone does not hold the module";
  ASSERT_EQ(spFactory->LockServer(TRUE), S_OK);
  EXPECT_EQ(m_pfnCanUnloadNow(), S_FALSE) << "the server is locked";
  // Locks are counted, so each LockServer(TRUE) needs its own LockServer(FALSE) before the module
  // can report S_OK again.
  ASSERT_EQ(spFactory->LockServer(FALSE), S_OK);
  EXPECT_EQ(m_pfnCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, RegisterLeavesOnlyTheTypeLibraryAndUnregisterRemovesIt) {
  ASSERT_EQ(m_pfnRegister(), S_OK);
  CComPtr<ITypeLib> spLib;
  // Finds the library through the registry by id, version 1.0 and locale, so success shows what
  // registration wrote and not merely that the DLL contains a type library.
  ASSERT_EQ(LoadRegTypeLib(LIBID_TARVEXUPLOADLib, 1, 0, kTypeLibLcid, spLib.Receive()), S_OK);
  // Owned by the type library and returned by ReleaseTLibAttr. The checks in between are EXPECTs,
  // so that a mismatch does not skip the release.
  TLIBATTR* pAttr = nullptr;
  ASSERT_EQ(spLib->GetLibAttr(&pAttr), S_OK);
  EXPECT_TRUE(IsEqualGUID(pAttr->guid, LIBID_TARVEXUPLOADLib)) << "the library id survived widl";
  EXPECT_EQ(pAttr->wMajorVerNum, 1);
  EXPECT_EQ(pAttr->wMinorVerNum, 0);
  EXPECT_EQ(pAttr->lcid, 1033u);
  spLib->ReleaseTLibAttr(pAttr);
  CComBSTR bstrName;
  CComBSTR bstrHelp;
  // Index -1 asks for the documentation of the library itself and not of one of its types. The
  // help context and help file are not wanted, so null is passed for them.
  ASSERT_EQ(spLib->GetDocumentation(-1, bstrName.Receive(), bstrHelp.Receive(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(bstrName.View(), Platform::WStringView(OLESTR("TARVEXUPLOADLib")));
  EXPECT_EQ(bstrHelp.View(), Platform::WStringView(OLESTR("TarvexUpload 1.0 Type Library")));
  // Drops the reference before the registration is removed and before the same pointer receives
  // the result of the next lookup.
  spLib.Release();

  // Checked while the library is still registered, so an absent key means that registering did not
  // leave it, not that unregistering took it away.
  EXPECT_FALSE(KeyExists(L"AppID\\{FAAFAB52-CDC7-47d1-B281-40A862A238A9}"));
  EXPECT_FALSE(KeyExists(L"AppID\\TarvexUpload.DLL"));
  EXPECT_FALSE(KeyExists(L"CLSID\\{F1FC25E3-D219-4900-B88B-3E10DC493A21}"));

  ASSERT_EQ(m_pfnUnregister(), S_OK);
  // Any failure code will do; what matters is that the id no longer leads to a library.
  EXPECT_TRUE(FAILED(LoadRegTypeLib(LIBID_TARVEXUPLOADLib, 1, 0, kTypeLibLcid, spLib.Receive())));
  EXPECT_EQ(m_pfnUnregister(), S_OK) << "unregistering twice is harmless";
  // The registration lives in the registry and outlasts this test, so the test puts it back.
  ASSERT_EQ(m_pfnRegister(), S_OK) << "left registered for the late-bound tests";
}

// Late-bound calls through the node's IDispatch, which reads the registered type library.
class LateBoundTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // An ASSERT in the base SetUp returns only from that function. Without this check the code
    // below would go on to call through null export pointers.
    if (HasFatalFailure()) return;
    // Comes before any late-bound call, since the node's IDispatch reads the registered library.
    ASSERT_EQ(m_pfnRegister(), S_OK);
    m_spRoot = NewNode();
    ASSERT_TRUE(m_spRoot);
    m_spDisp = ComQuery<IDispatch>(m_spRoot);
    ASSERT_TRUE(m_spDisp);
  }
  void TearDown() override {
    // Children made by a test hold references on the root, so they are cut loose first. Then both
    // references to the root are released, and only after that may the base class free the DLL
    // that holds their code.
    if (m_spRoot) m_spRoot->Internal_ClearAll();
    m_spDisp.Release();
    m_spRoot.Release();
    ModuleTest::TearDown();
  }

  // On failure the id stays DISPID_UNKNOWN, so a following Invoke does not reach some other member
  // by accident. The const_cast is there because GetIDsOfNames takes a non-const string.
  DISPID IdOf(const wchar_t* pszName) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(pszName)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(m_spDisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << "no dispid for that name";
    return id;
  }
  // Arguments in declaration order; they are handed over reversed, as IDispatch wants them.
  HRESULT Call(const wchar_t* pszName, WORD wFlags, std::vector<VARIANT> args, VARIANT* pResult) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    DISPID idNamed = DISPID_PROPERTYPUT;
    // A property put has to name its new value with DISPID_PROPERTYPUT. Setting Name to "clip.mp4"
    // passes one argument, and that one is also the one named argument. The id is a local that
    // must stay alive until Invoke returns.
    if (wFlags == DISPATCH_PROPERTYPUT) {
      params.rgdispidNamedArgs = &idNamed;
      params.cNamedArgs = 1;
    }
    EXCEPINFO excep{};
    UINT nArgErr = 0;
    // A property's get and put share a name and a dispid, so wFlags alone tells Invoke which of
    // the two is meant.
    return m_spDisp->Invoke(IdOf(pszName), IID_NULL, LOCALE_USER_DEFAULT, wFlags, &params, pResult,
                            &excep, &nArgErr);
  }
  static VARIANT Text(BSTR bstr) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = bstr;  // borrowed: the caller's CComBSTR keeps it
    return v;
  }
  static VARIANT Long(LONG n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
  }

  // Two interfaces of the same node: tests set a value through one and read it through the other
  // to show that both reach the same state.
  CComPtr<IUploadList> m_spRoot;
  CComPtr<IDispatch> m_spDisp;
};

TEST_F(LateBoundTest, TypeInfoComesFromTheEmbeddedLibrary) {
  UINT nCount = 0;
  ASSERT_EQ(m_spDisp->GetTypeInfoCount(&nCount), S_OK);
  EXPECT_EQ(nCount, 1u);
  CComPtr<ITypeInfo> spInfo;
  ASSERT_EQ(m_spDisp->GetTypeInfo(0, LOCALE_USER_DEFAULT, spInfo.Receive()), S_OK);
  CComBSTR bstrName;
  // MEMBERID_NIL asks for the name of the interface itself instead of one of its members.
  ASSERT_EQ(spInfo->GetDocumentation(MEMBERID_NIL, bstrName.Receive(), nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(bstrName.View(), Platform::WStringView(OLESTR("IUploadList")));
  // Clients may store dispids instead of looking them up, so the numbers are part of the interface
  // and must not shift when members are added.
  EXPECT_EQ(IdOf(L"AddItemEx"), 10);
  EXPECT_EQ(IdOf(L"getattributebstr"), 19) << "names are matched without regard to case";
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
  DISPID id = 0;
  EXPECT_EQ(m_spDisp->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNNAME);
}

TEST_F(LateBoundTest, MethodsAndPropertiesReachTheNode) {
  CComBSTR bstrId(OLESTR("video-1"));
  CComVariant child;
  ASSERT_EQ(Call(L"AddItemEx", DISPATCH_METHOD, {Text(bstrId)}, &child), S_OK);
  ASSERT_EQ(child.vt, VT_DISPATCH);
  CComVariant count;
  ASSERT_EQ(Call(L"ChildCount", DISPATCH_PROPERTYGET, {}, &count), S_OK);
  ASSERT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 1);

  CComBSTR bstrName(OLESTR("clip.mp4"));
  ASSERT_EQ(Call(L"Name", DISPATCH_PROPERTYPUT, {Text(bstrName)}, nullptr), S_OK);
  CComBSTR bstrDirect;
  // Reads through the direct interface what was set late-bound, so a put that only seemed to
  // succeed would show here.
  ASSERT_EQ(m_spRoot->get_Name(bstrDirect.Receive()), S_OK);
  EXPECT_EQ(bstrDirect.View(), Platform::WStringView(OLESTR("clip.mp4")));
  CComVariant name;
  ASSERT_EQ(Call(L"Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  ASSERT_EQ(name.vt, VT_BSTR);
  EXPECT_EQ(std::wstring(name.bstrVal), L"clip.mp4");

  CComVariant found;
  CComBSTR bstrMissing(OLESTR("video-2"));
  ASSERT_EQ(Call(L"GetUploadList", DISPATCH_METHOD, {Text(bstrId), Long(0)}, &found), S_OK);
  ASSERT_EQ(found.vt, VT_DISPATCH);
  // The lookup must return the child that AddItemEx made, not a copy. Both variants were checked
  // for VT_DISPATCH before their pdispVal is read.
  EXPECT_TRUE(ComSameObject(found.pdispVal, child.pdispVal));
}

TEST_F(LateBoundTest, OmittedOptionalArgumentsTakeTheLibraryDefaults) {
  CComBSTR bstrAttr(OLESTR("Absent"));
  BSTR bstrOut = nullptr;
  VARIANT out;
  VariantInit(&out);
  // An out parameter travels as the address of the caller's variable: the callee writes its string
  // into bstrOut, and the variant owns nothing.
  out.vt = VT_BSTR | VT_BYREF;
  out.pbstrVal = &bstrOut;
  // Only two arguments are passed. Invoke fills in the missing defaultVal from the type library,
  // so an absent attribute comes back as "0".
  ASSERT_EQ(Call(L"GetAttributeBSTR", DISPATCH_METHOD, {Text(bstrAttr), out}, nullptr), S_OK);
  CComBSTR owned;
  // The returned string belongs to the caller, and Attach hands it to an owner that will free it.
  owned.Attach(bstrOut);
  EXPECT_EQ(owned.View(), Platform::WStringView(OLESTR("0")))
      << "the library's default text for defaultVal";

  // A direct call passes its own default; an empty one leaves the value null.
  CComBSTR direct;
  // A direct call does not go through the type library, so the null given here is the default that
  // the node sees.
  ASSERT_EQ(m_spRoot->GetAttributeBSTR(bstrAttr, direct.Receive(), nullptr), S_OK);
  EXPECT_EQ(direct.Get(), nullptr);

  // Starts at a value other than the expected 0, so that an untouched variable cannot pass.
  INT nValue = 42;
  VARIANT outInt;
  VariantInit(&outInt);
  outInt.vt = VT_INT | VT_BYREF;
  outInt.pintVal = &nValue;
  EXPECT_TRUE(
      SUCCEEDED(Call(L"GetAttributeInt", DISPATCH_METHOD, {Text(bstrAttr), outInt}, nullptr)));
  EXPECT_EQ(nValue, 0) << "the library's default 0 for defaultVal";

  CComBSTR bstrValue(OLESTR("present"));
  ASSERT_EQ(Call(L"SetAttributeBSTR", DISPATCH_METHOD, {Text(bstrAttr), Text(bstrValue)}, nullptr),
            S_OK);
  // The old string now belongs to owned, so the slot is cleared before reuse. The variant out
  // still points at bstrOut and needs no change.
  bstrOut = nullptr;
  ASSERT_EQ(Call(L"GetAttributeBSTR", DISPATCH_METHOD, {Text(bstrAttr), out}, nullptr), S_OK);
  owned.Attach(bstrOut);
  // With the attribute set, the stored text wins over the default "0" that is again filled in for
  // the missing argument.
  EXPECT_EQ(owned.View(), Platform::WStringView(OLESTR("present")));
}

}  // namespace
