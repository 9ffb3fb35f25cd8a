/*
 * Loads a COM server library and reaches it through four exported functions kept as pointers. Load
 * either resolves all four or unloads the library and nulls the pointers; the remaining methods
 * forward to them and answer a fixed code when the pointer is null. CreateInstance builds on
 * GetClassObject, and the destructor asks CanUnloadNow whether the library may go.
 */
#include "platform/ComPtr.h"
#include "platform/DynamicLibrary.h"

namespace Platform {

CComServerLibrary::~CComServerLibrary() {
  if (!m_library.IsLoaded()) return;
  // Objects or factories still alive run code inside the library, and unloading would leave their
  // vtables dangling. Any answer but S_OK, failures included, therefore goes to Keep.
  if (CanUnloadNow() == S_OK) {
    m_library.Unload();
  } else {
    m_library.Keep();
  }
}

bool CComServerLibrary::Load(WStringView path, std::string* pError) {
  if (!m_library.Load(path, pError)) return false;
  m_pfnGetClassObject = m_library.Function<FnGetClassObject>("DllGetClassObject");
  m_pfnCanUnloadNow = m_library.Function<FnNoArgs>("DllCanUnloadNow");
  m_pfnRegister = m_library.Function<FnNoArgs>("DllRegisterServer");
  m_pfnUnregister = m_library.Function<FnNoArgs>("DllUnregisterServer");
  if (m_pfnGetClassObject != nullptr && m_pfnCanUnloadNow != nullptr && m_pfnRegister != nullptr &&
      m_pfnUnregister != nullptr) {
    return true;
  }
  if (pError != nullptr)
    *pError = "exports no DllGetClassObject, DllCanUnloadNow or the register pair";
  m_library.Unload();
  // These point into the library just unloaded. Once null, they turn later calls into
  // E_UNEXPECTED, or S_OK for CanUnloadNow.
  m_pfnGetClassObject = nullptr;
  m_pfnCanUnloadNow = m_pfnRegister = m_pfnUnregister = nullptr;
  return false;
}

HRESULT CComServerLibrary::GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) const {
  if (m_pfnGetClassObject == nullptr) return E_UNEXPECTED;
  return m_pfnGetClassObject(rclsid, riid, ppv);
}

HRESULT CComServerLibrary::CreateInstance(REFCLSID rclsid, REFIID riid, void** ppv) const {
  CComPtr<IClassFactory> spFactory;
  RETURN_IF_FAILED(GetClassObject(rclsid, IidOf<IClassFactory>(),
                                  reinterpret_cast<void**>(spFactory.Receive())));
  // The null outer object means no aggregation. The factory reference is dropped on return.
  return spFactory->CreateInstance(nullptr, riid, ppv);
}

HRESULT CComServerLibrary::CanUnloadNow() const {
  return m_pfnCanUnloadNow != nullptr ? m_pfnCanUnloadNow() : S_OK;
}
HRESULT CComServerLibrary::Register() const {
  return m_pfnRegister != nullptr ? m_pfnRegister() : E_UNEXPECTED;
}
HRESULT CComServerLibrary::Unregister() const {
  return m_pfnUnregister != nullptr ? m_pfnUnregister() : E_UNEXPECTED;
}

}  // namespace Platform
