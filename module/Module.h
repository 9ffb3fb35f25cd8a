// CUploadModule: the DLL's module object. Its lock count (live objects held by clients and
// class-object locks, kept by the COM object bases) decides DllCanUnloadNow.
#pragma once

#include "platform/ComTypes.h"

class CUploadModule {
 public:
  LONG GetLockCount() const;

  HINSTANCE Instance() const { return m_hInstance; }
  void SetInstance(HINSTANCE hInstance) { m_hInstance = hInstance; }

  // The class object of |rclsid|, created on first request and kept for the life of the DLL.
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

  // DllRegisterServer and DllUnregisterServer.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

 private:
  HRESULT _RegisterTypeLib();
  HRESULT _UnregisterTypeLib();
  // The registry script: writes or removes the application id keys.
  HRESULT _UpdateRegistryFromScript(bool bRegister);

  HINSTANCE m_hInstance = nullptr;
};

extern CUploadModule g_module;
