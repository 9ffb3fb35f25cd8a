// Reference counting and QueryInterface for the host's small in-process components. The first
// listed interface carries the object's IUnknown identity. Not part of the component's API.
// These objects stand for the client's other modules, so they keep out of the component's own
// object bases: they must not count toward its module lock (DllCanUnloadNow).
#pragma once

#include <atomic>
#include <utility>

#include "platform/ComTypes.h"

namespace Host {

// COM interfaces have no virtual destructor; this class deletes itself through its own one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class TFirst, class... TRest>
class CHostObject : public TFirst, public TRest... {
 public:
  CHostObject() = default;
  CHostObject(const CHostObject&) = delete;
  CHostObject& operator=(const CHostObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IidOf<IUnknown>()) {
      *ppv = static_cast<IUnknown*>(static_cast<TFirst*>(this));
    } else {
      _Find<TFirst, TRest...>(riid, ppv);
    }
    if (*ppv == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG nLeft = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (nLeft == 0) delete this;
    return nLeft;
  }

 protected:
  virtual ~CHostObject() = default;

  // Adds a reference unless the count already reached 0 (the object is being destroyed); for
  // registries that hold objects without a reference.
  bool _TryAddRef() {
    ULONG nRef = m_nRef.load(std::memory_order_relaxed);
    while (nRef != 0) {
      if (m_nRef.compare_exchange_weak(nRef, nRef + 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }

 private:
  template <class T, class... TMore>
  void _Find(REFIID riid, void** ppv) {
    if (riid == IidOf<T>()) {
      *ppv = static_cast<T*>(this);
      return;
    }
    if constexpr (sizeof...(TMore) > 0) _Find<TMore...>(riid, ppv);
  }

  std::atomic<ULONG> m_nRef{0};
};
#pragma GCC diagnostic pop

// Creates a T and hands out its |riid| interface; the object is gone again when that fails.
template <class T, class... Args>
HRESULT CreateHostObject(REFIID riid, void** ppv, Args&&... args) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  T* pObject = new T(std::forward<Args>(args)...);
  pObject->AddRef();
  const HRESULT hr = pObject->QueryInterface(riid, ppv);
  pObject->Release();
  return hr;
}

}  // namespace Host
