// CUploadModule: the module object of TarvexUpload.dll (and of libTarvexUpload.so on Linux).
// Its lock count (live objects held by clients, class-object locks and running threads of the
// component) decides DllCanUnloadNow.
#pragma once

#include "platform/ComTypes.h"

class CUploadModule {
 public:
  LONG GetLockCount() const;

#if defined(_WIN32)
  HINSTANCE Instance() const { return m_hInstance; }
  void SetInstance(HINSTANCE hInstance) { m_hInstance = hInstance; }
#endif

  // The class object of |rclsid|, created on first request and kept for the life of the module;
  // CLASS_E_CLASSNOTAVAILABLE for a class the module does not serve.
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

  // Releases every class object (and a singleton's instance with it); at unload.
  void ReleaseClassObjects();

  // DllRegisterServer and DllUnregisterServer. Only the type library stays registered; on Linux
  // there is no registry, and both succeed without writing anything.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

 private:
  HRESULT _RegisterTypeLib();
  HRESULT _UnregisterTypeLib();
  // Applies the registry script (resource "REGISTRY" 101) with its one replacement "APPID".
  HRESULT _UpdateRegistryFromScript(bool bRegister);

#if defined(_WIN32)
  HINSTANCE m_hInstance = nullptr;
#endif
};

extern CUploadModule g_module;
