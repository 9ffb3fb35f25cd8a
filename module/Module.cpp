// The DLL's entry points. Clients obtain class objects by loading the DLL and calling
// DllGetClassObject; registration leaves only the type library in the registry.
#include "module/Module.h"

#include "module/TypeLibrary.h"
#include "platform/ComBstr.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/Lock.h"
#include "uploadlist/IUploadList.h"
#include "uploadlist/UploadList.h"

CUploadModule g_module;

namespace {

// The class table. A class object held here does not lock the module; clients' LockServer
// calls and the objects it makes do.
struct SClassEntry {
  const CLSID* pclsid;
  HRESULT (*pfnCreateClassObject)(REFIID riid, void** ppv);
  CComPtr<IUnknown> spClassObject;  // created on first request
};

Platform::CCriticalSection g_csClasses;
SClassEntry g_classes[] = {
    {&CLSID_UploadList, &CUploadList::CreateClassObject, nullptr},
};

// The application id exactly as the registry script writes it.
constexpr wchar_t kAppId[] = L"{FAAFAB52-CDC7-47d1-B281-40A862A238A9}";
constexpr wchar_t kAppIdKey[] = L"AppID\\{FAAFAB52-CDC7-47d1-B281-40A862A238A9}";
constexpr wchar_t kAppIdDllKey[] = L"AppID\\TarvexUpload.DLL";

HRESULT _SetStringValue(const wchar_t* pszKey, const wchar_t* pszName, const wchar_t* pszValue) {
  HKEY hKey = nullptr;
  LONG nErr = RegCreateKeyExW(HKEY_CLASSES_ROOT, pszKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &hKey, nullptr);
  if (nErr != ERROR_SUCCESS) return HRESULT_FROM_WIN32(nErr);
  const DWORD cbValue = static_cast<DWORD>((lstrlenW(pszValue) + 1) * sizeof(wchar_t));
  nErr = RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue), cbValue);
  RegCloseKey(hKey);
  return HRESULT_FROM_WIN32(nErr);
}

HRESULT _DeleteKey(const wchar_t* pszKey) {
  const LONG nErr = RegDeleteKeyW(HKEY_CLASSES_ROOT, pszKey);
  return nErr == ERROR_SUCCESS || nErr == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(nErr);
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

}  // namespace

LONG CUploadModule::GetLockCount() const { return ModuleLockCount(); }

HRESULT CUploadModule::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  for (SClassEntry& entry : g_classes) {
    if (!IsEqualCLSID(rclsid, *entry.pclsid)) continue;
    Platform::CAutoLock lock(g_csClasses);
    if (!entry.spClassObject) {
      const HRESULT hr = entry.pfnCreateClassObject(
          IidOf<IUnknown>(), reinterpret_cast<void**>(entry.spClassObject.Receive()));
      if (FAILED(hr)) return hr;
    }
    return entry.spClassObject->QueryInterface(riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CUploadModule::_UpdateRegistryFromScript(bool bRegister) {
  // HKCR { NoRemove AppID { '%APPID%' = s 'TarvexUpload'
  //                         'TarvexUpload.DLL' { val AppID = s '%APPID%' } } }
  if (!bRegister) {
    const HRESULT hr = _DeleteKey(kAppIdDllKey);
    const HRESULT hr2 = _DeleteKey(kAppIdKey);
    return FAILED(hr) ? hr : hr2;
  }
  HRESULT hr = _SetStringValue(kAppIdKey, nullptr, L"TarvexUpload");
  if (SUCCEEDED(hr)) hr = _SetStringValue(kAppIdDllKey, L"AppID", kAppId);
  return hr;
}

HRESULT CUploadModule::_RegisterTypeLib() {
  wchar_t szPath[MAX_PATH];
  const DWORD n = GetModuleFileNameW(m_hInstance, szPath, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return E_FAIL;
  ITypeLib* pLib = nullptr;
  HRESULT hr = LoadTypeLibEx(szPath, REGKIND_NONE, &pLib);
  if (FAILED(hr)) return hr;
  hr = RegisterTypeLib(pLib, szPath, nullptr);
  pLib->Release();
  return hr;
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
    HRESULT hr = _UpdateRegistryFromScript(true);
    if (SUCCEEDED(hr)) hr = _RegisterTypeLib();
    if (FAILED(hr)) return hr;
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

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    g_module.SetInstance(hInstance);
    DisableThreadLibraryCalls(hInstance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return g_module.GetClassObject(rclsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return g_module.GetLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return g_module.RegisterServer(); }

STDAPI DllUnregisterServer() { return g_module.UnregisterServer(); }
