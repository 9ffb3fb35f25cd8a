// The class object of UploadList: every CreateInstance makes a new node. One static instance
// lives as long as the DLL; the references clients hold on it lock the module.
#pragma once

#include "platform/ComTypes.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class CUploadListClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // Aggregation is refused (CLASS_E_NOAGGREGATION) until the node supports an outer object.
  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  STDMETHODIMP LockServer(BOOL fLock) override;
};

#pragma GCC diagnostic pop
