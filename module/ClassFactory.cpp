/*
 * Hands out upload list nodes by COM's class factory protocol, with the module's lock count in
 * place of a reference count of its own.
 */
#include "module/ClassFactory.h"

#include "module/Module.h"
#include "platform/ComPtr.h"
#include "uploadlist/UploadList.h"

STDMETHODIMP CUploadListClassFactory::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IidOf<IUnknown>()) || IsEqualIID(riid, IidOf<IClassFactory>())) {
    *ppvObject = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

// The object is static: its references only keep the DLL loaded.
STDMETHODIMP_(ULONG) CUploadListClassFactory::AddRef() {
  return static_cast<ULONG>(g_module.Lock());
}

STDMETHODIMP_(ULONG) CUploadListClassFactory::Release() {
  return static_cast<ULONG>(g_module.Unlock());
}

STDMETHODIMP CUploadListClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  // Refused only after the out pointer is cleared, so the caller reads null.
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  CComPtr<IUploadList> spNode;
  const HRESULT hr = CUploadList::CreateNode(spNode.Receive());
  if (FAILED(hr)) return hr;
  // QueryInterface takes the caller's reference and spNode drops its own on return, so with an
  // unsupported riid this function leaves no reference on the new node.
  return spNode->QueryInterface(riid, ppvObject);
}

STDMETHODIMP CUploadListClassFactory::LockServer(BOOL fLock) {
  if (fLock) {
    g_module.Lock();
  } else {
    g_module.Unlock();
  }
  return S_OK;
}
