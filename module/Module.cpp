// The module's entry points. Clients obtain class objects by loading the DLL (or the shared
// library) and calling DllGetClassObject; registration leaves only the type library in the
// registry.
#include "module/Module.h"

#include "manager/IUploadListManger.h"
#include "manager/UploadListManger.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/Lock.h"
#include "upload/IUploadModel.h"
#include "upload/UploadModel.h"
#include "uploadlist/IUploadList.h"
#include "uploadlist/UploadList.h"

#if defined(_WIN32)
#include <string>

#include "module/RegistryScript.h"
#include "module/TypeLibrary.h"
#include "platform/ComBstr.h"
#include "platform/DispatchImpl.h"
#include "platform/win/RegisteredTypeInfo.h"
#endif

CUploadModule g_module;

namespace {

// The class table. A class object held here does not lock the module; clients' LockServer
// calls and the objects it makes do. A singleton's instance, owned by its class object, counts
// only while clients hold it. The table releases nothing as it is destroyed: its singletons
// still use other statics of the library as they go (see ReleaseClassObjects' callers).
struct SClassEntry {
  const CLSID* pclsid;
  HRESULT (*pfnCreateClassObject)(REFIID riid, void** ppv);
  IUnknown* pClassObject;  // created on first request
};

Platform::CCriticalSection g_csClasses;
SClassEntry g_classes[] = {
    {&CLSID_UploadList, &CUploadList::CreateClassObject, nullptr},
    {&CLSID_UploadModel, &CUploadModel::CreateClassObject, nullptr},
    {&CLSID_UploadListManger, &CUploadListManger::CreateClassObject, nullptr},
};

#if !defined(_WIN32)
// dlclose runs the library's destructor functions before its statics go; exit runs them after.
// So the class objects, whose singletons use the host's statics as they go, are released on
// unload only; at exit, as on Windows, nothing is done.
bool g_bStaticsGone = false;
struct SStaticsSentinel {
  SStaticsSentinel() = default;
  SStaticsSentinel(const SStaticsSentinel&) = delete;
  SStaticsSentinel& operator=(const SStaticsSentinel&) = delete;
  ~SStaticsSentinel() { g_bStaticsGone = true; }
} g_staticsSentinel;

__attribute__((destructor)) void ReleaseClassObjectsOnUnload() {
  if (!g_bStaticsGone) g_module.ReleaseClassObjects();
}
#endif

#if defined(_WIN32)
// The application id exactly as the registry script writes it.
constexpr char kAppId[] = "{FAAFAB52-CDC7-47d1-B281-40A862A238A9}";
constexpr WORD kRegistryScriptId = 101;

// What IDispatch::GetTypeInfo of the module's classes answers: their interface's description
// from the registered type library.
HRESULT GetRegisteredTypeInfo(REFIID riid, ITypeInfo** ppTInfo) {
  static Platform::Win::CRegisteredTypeInfo s_list(LIBID_TARVEXUPLOADLib, kTypeLibMajorVersion,
                                                   kTypeLibMinorVersion, kTypeLibLcid,
                                                   IID_IUploadList);
  static Platform::Win::CRegisteredTypeInfo s_model(LIBID_TARVEXUPLOADLib, kTypeLibMajorVersion,
                                                    kTypeLibMinorVersion, kTypeLibLcid,
                                                    IID_IUploadModel);
  static Platform::Win::CRegisteredTypeInfo s_manager(LIBID_TARVEXUPLOADLib, kTypeLibMajorVersion,
                                                      kTypeLibMinorVersion, kTypeLibLcid,
                                                      IID_IUploadListManger);
  if (IsEqualGUID(riid, IID_IUploadList)) return s_list.Get(ppTInfo);
  if (IsEqualGUID(riid, IID_IUploadModel)) return s_model.Get(ppTInfo);
  if (IsEqualGUID(riid, IID_IUploadListManger)) return s_manager.Get(ppTInfo);
  return TYPE_E_ELEMENTNOTFOUND;
}

// Registration runs in the system's default locale and gives the thread's back afterwards.
class CSystemLocaleScope {
 public:
  CSystemLocaleScope() : m_lcid(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~CSystemLocaleScope() { SetThreadLocale(m_lcid); }
  CSystemLocaleScope(const CSystemLocaleScope&) = delete;
  CSystemLocaleScope& operator=(const CSystemLocaleScope&) = delete;

 private:
  LCID m_lcid;
};
#endif

}  // namespace

LONG CUploadModule::GetLockCount() const { return ModuleLockCount(); }

void CUploadModule::ReleaseClassObjects() {
  Platform::CAutoLock lock(g_csClasses);
  for (SClassEntry& entry : g_classes) {
    if (entry.pClassObject != nullptr) entry.pClassObject->Release();
    entry.pClassObject = nullptr;
  }
}

HRESULT CUploadModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (SClassEntry& entry : g_classes) {
    if (!IsEqualGUID(rclsid, *entry.pclsid)) continue;
    Platform::CAutoLock lock(g_csClasses);
    if (entry.pClassObject == nullptr) {
      RETURN_IF_FAILED(entry.pfnCreateClassObject(IidOf<IUnknown>(),
                                                  reinterpret_cast<void**>(&entry.pClassObject)));
    }
    return entry.pClassObject->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

#if defined(_WIN32)
HRESULT CUploadModule::_UpdateRegistryFromScript(bool bRegister) {
  HRSRC hRes = FindResourceW(m_hInstance, MAKEINTRESOURCEW(kRegistryScriptId), L"REGISTRY");
  if (hRes == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  HGLOBAL hData = LoadResource(m_hInstance, hRes);
  const void* pData = hData != nullptr ? LockResource(hData) : nullptr;
  if (pData == nullptr) return E_FAIL;
  const std::string_view script(static_cast<const char*>(pData), SizeofResource(m_hInstance, hRes));
  const auto parsed = ParseRegistryScript(script, {{"APPID", kAppId}}, nullptr);
  if (!parsed) return E_UNEXPECTED;  // the embedded script is checked by the tests
  return ApplyRegistryScript(*parsed, bRegister);
}

HRESULT CUploadModule::_RegisterTypeLib() {
  wchar_t szPath[MAX_PATH];
  const DWORD n = GetModuleFileNameW(m_hInstance, szPath, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  CComPtr<ITypeLib> spLib;
  RETURN_IF_FAILED(LoadTypeLibEx(szPath, REGKIND_NONE, spLib.Receive()));
  return RegisterTypeLib(spLib, szPath, nullptr);
}

HRESULT CUploadModule::_UnregisterTypeLib() {
  // Not registered is what unregistration wants; Windows and Wine report that differently.
  CComBSTR bstrPath;
  if (FAILED(QueryPathOfRegTypeLib(LIBID_TARVEXUPLOADLib, kTypeLibMajorVersion,
                                   kTypeLibMinorVersion, kTypeLibLcid, bstrPath.Receive()))) {
    return S_OK;
  }
  return UnRegisterTypeLib(LIBID_TARVEXUPLOADLib, kTypeLibMajorVersion, kTypeLibMinorVersion,
                           kTypeLibLcid, SYS_WIN64);
}

HRESULT CUploadModule::RegisterServer() {
  {
    CSystemLocaleScope locale;
    // The classes write nothing; the type library is what stays.
    RETURN_IF_FAILED(_UpdateRegistryFromScript(true));
    RETURN_IF_FAILED(_RegisterTypeLib());
  }
  CSystemLocaleScope locale;
  return _UpdateRegistryFromScript(false);
}

HRESULT CUploadModule::UnregisterServer() {
  CSystemLocaleScope locale;
  const HRESULT hr = _UnregisterTypeLib();
  const HRESULT hrScript = _UpdateRegistryFromScript(false);
  return FAILED(hr) ? hr : hrScript;
}

// Nothing in the module's set-up can fail, so attaching always succeeds. The classes' type
// information comes from the module, which alone knows the library that describes them. On
// FreeLibrary the class objects, and with them the singletons, go before the DLL's statics do:
// the model's relay window must be gone before its window class is unregistered, or a later load
// of the DLL finds the class taken. At process exit the system reclaims everything, and nothing
// is done.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID pReserved) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    g_module.SetInstance(hInstance);
    DisableThreadLibraryCalls(hInstance);
    Platform::SetDispTypeInfoSource(&GetRegisteredTypeInfo);
  } else if (dwReason == DLL_PROCESS_DETACH && pReserved == nullptr) {
    g_module.ReleaseClassObjects();
  }
  return TRUE;
}
#else
// No registry: the class objects come from dlopen and DllGetClassObject alone.
HRESULT CUploadModule::RegisterServer() { return S_OK; }
HRESULT CUploadModule::UnregisterServer() { return S_OK; }
#endif

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return g_module.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_module.GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return g_module.RegisterServer(); }

STDAPI DllUnregisterServer() { return g_module.UnregisterServer(); }
