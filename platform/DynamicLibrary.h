// Loading a shared library (a DLL on Windows) at run time and finding its exported functions.
#pragma once

#include <string>

#include "platform/ComTypes.h"

namespace Platform {

// One loaded library. Unload() (or the destructor) gives it back to the system; the owner must
// be sure no code or object of it is still in use (for a COM server: DllCanUnloadNow said S_OK).
// Not copyable.
class CDynamicLibrary {
 public:
  CDynamicLibrary() = default;
  ~CDynamicLibrary();
  CDynamicLibrary(const CDynamicLibrary&) = delete;
  CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

  // Loads |path|. False, with the system's reason in |pError|, when it cannot be loaded.
  bool Load(WStringView path, std::string* pError);
  // The exported function |pszName| as Fn; null when the library does not export it.
  template <class Fn>
  Fn Function(const char* pszName) const {
    return reinterpret_cast<Fn>(_Symbol(pszName));
  }
  void Unload();
  // Leaves the library loaded for the rest of the process (when it cannot unload yet).
  void Keep() { m_hLibrary = nullptr; }
  bool IsLoaded() const { return m_hLibrary != nullptr; }

 private:
  using FnAny = void (*)();
  FnAny _Symbol(const char* pszName) const;

  void* m_hLibrary = nullptr;
};

// An in-process COM server (a DLL, or a shared library with the same four exports) as its
// clients load it. The destructor unloads it only when DllCanUnloadNow allows; otherwise it
// stays for the rest of the process, since some code or object of it is still in use.
class CComServerLibrary {
 public:
  CComServerLibrary() = default;
  ~CComServerLibrary();
  CComServerLibrary(const CComServerLibrary&) = delete;
  CComServerLibrary& operator=(const CComServerLibrary&) = delete;

  // Loads |path| and finds DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
  // DllUnregisterServer. False, with the reason in |pError|, when any is missing.
  bool Load(WStringView path, std::string* pError);

  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const;
  // A new instance of |rclsid| handed out as |riid|, through the class's class object.
  HRESULT CreateInstance(REFCLSID rclsid, REFIID riid, void** ppv) const;
  HRESULT CanUnloadNow() const;
  HRESULT Register() const;
  HRESULT Unregister() const;

 private:
  using FnGetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using FnNoArgs = HRESULT(STDAPICALLTYPE*)();

  CDynamicLibrary m_library;
  FnGetClassObject m_pfnGetClassObject = nullptr;
  FnNoArgs m_pfnCanUnloadNow = nullptr;
  FnNoArgs m_pfnRegister = nullptr;
  FnNoArgs m_pfnUnregister = nullptr;
};

}  // namespace Platform
