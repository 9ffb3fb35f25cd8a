// CUploadModule: the DLL's module object. Its lock count decides DllCanUnloadNow.
#pragma once

#include "platform/Atomic.h"
#include "platform/ComTypes.h"

class CUploadModule {
 public:
  // Class-object locks and references that clients hold on class objects.
  LONG Lock() { return Platform::AtomicIncrement(m_nLockCount); }
  LONG Unlock() { return Platform::AtomicDecrement(m_nLockCount); }
  // Module locks plus the live UploadList nodes (each node counts itself for now).
  LONG GetLockCount() const;

  HINSTANCE Instance() const { return m_hInstance; }
  void SetInstance(HINSTANCE hInstance) { m_hInstance = hInstance; }

  // DllRegisterServer and DllUnregisterServer.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

 private:
  HRESULT _RegisterTypeLib();
  HRESULT _UnregisterTypeLib();
  // The registry script: writes or removes the application id keys.
  HRESULT _UpdateRegistryFromScript(bool bRegister);

  Platform::AtomicLong m_nLockCount{0};
  HINSTANCE m_hInstance = nullptr;
};

extern CUploadModule g_module;
