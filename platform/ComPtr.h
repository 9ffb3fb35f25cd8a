// Owning interface pointer: one reference held for the wrapper's life, never copied implicitly
// without an AddRef.
#pragma once

#include <utility>

#include "platform/ComTypes.h"

template <class T>
class CComPtr {
 public:
  CComPtr() = default;
  CComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Adds a reference to |p|.
  CComPtr(T* p) : m_p(p) {  // NOLINT(google-explicit-constructor)
    if (m_p != nullptr) m_p->AddRef();
  }
  CComPtr(const CComPtr& other) : CComPtr(other.m_p) {}
  CComPtr(CComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  ~CComPtr() { Release(); }

  CComPtr& operator=(const CComPtr& other) {
    if (this != &other) CComPtr(other).Swap(*this);
    return *this;
  }
  CComPtr& operator=(CComPtr&& other) noexcept {
    CComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  CComPtr& operator=(T* p) {
    CComPtr(p).Swap(*this);
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) {
    Release();
    return *this;
  }

  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  operator T*() const { return m_p; }  // NOLINT(google-explicit-constructor)
  T* Get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

  // For out-parameters: releases what the wrapper held, then takes the reference written.
  T** operator&() {  // NOLINT(google-runtime-operator)
    Release();
    return &m_p;
  }
  T** Receive() { return &*this; }

  void Release() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Takes |p| without adding a reference.
  void Attach(T* p) {
    Release();
    m_p = p;
  }
  // Hands the reference out.
  T* Detach() { return std::exchange(m_p, nullptr); }
  // Writes an added reference to |pp| (which is overwritten, not released).
  HRESULT CopyTo(T** pp) const {
    if (pp == nullptr) return E_POINTER;
    *pp = m_p;
    if (m_p != nullptr) m_p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const {
    if (pp == nullptr) return E_POINTER;
    if (m_p == nullptr) return E_POINTER;
    return m_p->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(pp));
  }
  bool IsEqualObject(IUnknown* other) const;

  void Swap(CComPtr& other) noexcept { std::swap(m_p, other.m_p); }

 private:
  T* m_p = nullptr;
};

// Holds whatever interface Q the given object answers to, or nothing.
template <class Q>
CComPtr<Q> ComQuery(IUnknown* unk) {
  CComPtr<Q> result;
  if (unk != nullptr) unk->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(result.Receive()));
  return result;
}

// COM identity: two pointers name one object when their IUnknowns are equal.
inline bool ComSameObject(IUnknown* a, IUnknown* b) {
  if (a == nullptr || b == nullptr) return a == b;
  CComPtr<IUnknown> ua = ComQuery<IUnknown>(a);
  CComPtr<IUnknown> ub = ComQuery<IUnknown>(b);
  return ua.Get() == ub.Get();
}

template <class T>
bool CComPtr<T>::IsEqualObject(IUnknown* other) const {
  return ComSameObject(m_p, other);
}
