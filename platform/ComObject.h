// COM object bases in the manner of ATL, under ATL's names at global scope (like CComPtr and
// CComBSTR; there is no ATL namespace), with helpers of our own in namespace Platform: the
// threading-model policies, the object root with its interface table, the concrete object
// wrappers (plain, aggregated, polymorphic, no-lock and process-global), the module lock count and
// the class factories.
//
// A class T derives from CComObjectRootEx<Model> and its interfaces, declares its table with
// BEGIN_COM_MAP / COM_INTERFACE_ENTRY / END_COM_MAP, and is instantiated only through one of the
// wrappers (CComObject<T> and friends), which implement IUnknown for it. Interfaces declare a
// protected non-virtual destructor, as the base interfaces do; object classes get a virtual one
// from CComObjectRootEx.
#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/ModuleLock.h"

// ---------------------------------------------------------------------------------------------
// Threading models: only the reference count differs. Neither carries an object lock; objects
// that need one use the platform's locks.

class CComSingleThreadModel {
 public:
  using Counter = LONG;
  static LONG Increment(Counter& n) { return ++n; }
  static LONG Decrement(Counter& n) { return --n; }
};

class CComMultiThreadModel {
 public:
  using Counter = std::atomic<LONG>;
  static LONG Increment(Counter& n) { return n.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Release ordering so that the thread deleting the object sees every other thread's writes.
  static LONG Decrement(Counter& n) { return n.fetch_sub(1, std::memory_order_acq_rel) - 1; }
};

using CComMultiThreadModelNoCS = CComMultiThreadModel;

// ---------------------------------------------------------------------------------------------
// Interface table. Each entry casts the object (as its map class) to one interface; the first
// entry also answers IUnknown and so names the object's identity.

struct ComMapEntry {
  const IID* piid;
  IUnknown* (*pfnCast)(void* pThis);
};

// A reference count far from 0 while the object is being destroyed, so that AddRef/Release pairs
// inside FinalRelease cannot delete it a second time.
constexpr LONG kComDestructionGuard = -(std::numeric_limits<LONG>::max() / 2);

template <class ThreadModel>
class CComObjectRootEx {
 public:
  using _ThreadModel = ThreadModel;

  CComObjectRootEx() = default;
  // Virtual so that object classes, which have virtual functions, need not declare a destructor.
  virtual ~CComObjectRootEx() = default;
  CComObjectRootEx(const CComObjectRootEx&) = delete;
  CComObjectRootEx& operator=(const CComObjectRootEx&) = delete;

  // Hooks run by the wrappers: FinalConstruct after construction (a failure destroys the object
  // and is returned by CreateInstance), FinalRelease before destruction.
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  LONG InternalAddRef() { return ThreadModel::Increment(m_dwRef); }
  LONG InternalRelease() { return ThreadModel::Decrement(m_dwRef); }
  LONG InternalRefCount() const { return static_cast<LONG>(m_dwRef); }
  void _SetDestructionGuard() { m_dwRef = kComDestructionGuard; }

  // Set while the object is aggregated: the outer object whose IUnknown this one delegates to.
  void _SetOuterUnknown(IUnknown* pOuter) { m_pOuterUnknown = pOuter; }
  IUnknown* _GetOuterUnknown() const { return m_pOuterUnknown; }
  LONG OuterAddRef() { return static_cast<LONG>(m_pOuterUnknown->AddRef()); }
  LONG OuterRelease() { return static_cast<LONG>(m_pOuterUnknown->Release()); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppv) {
    return m_pOuterUnknown->QueryInterface(iid, ppv);
  }

  // Looks |iid| up in |pEntries| (ended by a null entry). E_NOINTERFACE writes null to |ppv|.
  static HRESULT InternalQueryInterface(void* pThis, const ComMapEntry* pEntries, REFIID iid,
                                        void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (pEntries == nullptr || pEntries[0].pfnCast == nullptr) return E_NOINTERFACE;
    if (IsEqualIID(iid, IidOf<IUnknown>())) {
      IUnknown* pUnk = pEntries[0].pfnCast(pThis);
      pUnk->AddRef();
      *ppv = pUnk;
      return S_OK;
    }
    for (const ComMapEntry* p = pEntries; p->pfnCast != nullptr; ++p) {
      if (p->piid != nullptr && IsEqualIID(*p->piid, iid)) {
        IUnknown* pUnk = p->pfnCast(pThis);
        pUnk->AddRef();
        *ppv = pUnk;
        return S_OK;
      }
    }
    return E_NOINTERFACE;
  }

 private:
  typename ThreadModel::Counter m_dwRef{0};
  IUnknown* m_pOuterUnknown = nullptr;
};

// Declares the class's interface table, _InternalQueryInterface, GetUnknown and the IUnknown
// methods the wrappers implement. The first entry must be an interface of the object's identity.
#define BEGIN_COM_MAP(x)                                                                    \
 public:                                                                                    \
  using _ComMapClass = x;                                                                   \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppv) {                                 \
    return this->InternalQueryInterface(static_cast<void*>(this), _GetEntries(), iid, ppv); \
  }                                                                                         \
  IUnknown* GetUnknown() { return _GetEntries()[0].pfnCast(static_cast<void*>(this)); }     \
  /* The outer object's IUnknown while aggregated, else this object's. */                   \
  IUnknown* GetControllingUnknown() {                                                       \
    IUnknown* pOuter = this->_GetOuterUnknown();                                            \
    return pOuter != nullptr ? pOuter : GetUnknown();                                       \
  }                                                                                         \
  static const ::ComMapEntry* _GetEntries() {                                               \
    static constexpr ::ComMapEntry s_entries[] = {
#define COM_INTERFACE_ENTRY(I)  \
  {&::TvxInterfaceId<I>::value, \
   [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }},

// For an interface reached through more than one base: |Via| names the base to use.
#define COM_INTERFACE_ENTRY2(I, Via) \
  {&::TvxInterfaceId<I>::value,      \
   [](void* p) -> IUnknown* { return static_cast<Via*>(static_cast<_ComMapClass*>(p)); }},

// Answers the interface id |iid| (a constexpr IID object) with the base interface |I|.
#define COM_INTERFACE_ENTRY_IID(iid, I) \
  {&(iid), [](void* p) -> IUnknown* { return static_cast<I*>(static_cast<_ComMapClass*>(p)); }},

#define END_COM_MAP()                          \
  { nullptr, nullptr }                         \
  }                                            \
  ;                                            \
  return s_entries;                            \
  }                                            \
  STDMETHODIMP_(ULONG) AddRef() override = 0;  \
  STDMETHODIMP_(ULONG) Release() override = 0; \
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override = 0;

// Aggregation: a class answers outer objects only when it says so; by default it refuses them.
#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  static constexpr bool _kAggregatable = true;
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  static constexpr bool _kAggregatable = false;

template <class T>
constexpr bool ComIsAggregatable() {
  if constexpr (requires { T::_kAggregatable; }) {
    return T::_kAggregatable;
  } else {
    return false;
  }
}

namespace Platform {
// Runs T's FinalConstruct with a reference held, so that the object may hand itself out and take
// it back (AddRef/Release) inside it without being destroyed.
template <class W>
HRESULT ComRunFinalConstruct(W* p) {
  p->InternalAddRef();
  const HRESULT hr = p->FinalConstruct();
  p->InternalRelease();
  return hr;
}
}  // namespace Platform

// ---------------------------------------------------------------------------------------------
// Wrappers.

// The ordinary object: counts as a module lock while it lives, deleted on its last Release.
template <class T>
class CComObject final : public T {
 public:
  CComObject() { ModuleLock(); }
  ~CComObject() override {
    this->_SetDestructionGuard();
    this->FinalRelease();
    ModuleUnlock();
  }

  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = this->InternalRelease();
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }

  // As ATL: the new object comes back with a reference count of 0; the caller takes the first
  // reference (for example by assigning it to a CComPtr). On failure *pp is null.
  static HRESULT CreateInstance(CComObject<T>** pp) {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) CComObject<T>();
    if (p == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = Platform::ComRunFinalConstruct(p);
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }

  // The safer form: |sp| receives interface Q (or T itself) of a new object with one reference.
  template <class Q>
  static HRESULT CreateInstance(CComPtr<Q>& sp) {
    sp.Release();
    CComObject<T>* p = nullptr;
    RETURN_IF_FAILED(CreateInstance(&p));
    // The analyzer cannot follow the reference count: spHold's Release deletes the object.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks): owned by spHold from here on
    CComPtr<IUnknown> spHold(p->GetUnknown());
    if constexpr (std::is_base_of_v<T, Q>) {  // the class itself rather than an interface
      sp = static_cast<Q*>(p);
      return S_OK;
    } else {
      return spHold->QueryInterface(IidOf<Q>(), reinterpret_cast<void**>(sp.Receive()));
    }
  }
};

// An object that does not hold the module: class objects, and objects the module keeps itself.
template <class T>
class CComObjectNoLock final : public T {
 public:
  CComObjectNoLock() = default;
  ~CComObjectNoLock() override {
    this->_SetDestructionGuard();
    this->FinalRelease();
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(this->InternalAddRef()); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = this->InternalRelease();
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }
};

// A process-wide object whose lifetime its owner (a singleton class object) decides: its
// references count only as module locks, so clients holding it keep the DLL loaded, and Release
// never deletes it.
template <class T>
class CComObjectGlobal final : public T {
 public:
  CComObjectGlobal() { m_hrFinalConstruct = Platform::ComRunFinalConstruct(this); }
  ~CComObjectGlobal() override {
    this->_SetDestructionGuard();
    this->FinalRelease();
  }
  HRESULT FinalConstructResult() const { return m_hrFinalConstruct; }

  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(ModuleLock()); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(ModuleUnlock()); }
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    return this->_InternalQueryInterface(iid, ppv);
  }

 private:
  HRESULT m_hrFinalConstruct = S_OK;
};

// The interfaces of an aggregated object: every IUnknown call goes to the outer object.
template <class T>
class CComContainedObject final : public T {
 public:
  explicit CComContainedObject(IUnknown* pOuter) { this->_SetOuterUnknown(pOuter); }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(this->OuterAddRef()); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(this->OuterRelease()); }
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    return this->OuterQueryInterface(iid, ppv);
  }
};

// Shared by the aggregated and the polymorphic object: the inner (non-delegating) IUnknown that
// owns the contained object. QueryInterface for IUnknown answers this inner unknown; any other
// interface comes from the contained object and so counts on the outer object.
template <class T, class Self>
class _CComInnerUnknown : public IUnknown {
 public:
  explicit _CComInnerUnknown(IUnknown* pOuter) : m_contained(pOuter) { ModuleLock(); }
  virtual ~_CComInnerUnknown() {
    m_nRef = kComDestructionGuard;
    m_contained.FinalRelease();
    ModuleUnlock();
  }
  _CComInnerUnknown(const _CComInnerUnknown&) = delete;
  _CComInnerUnknown& operator=(const _CComInnerUnknown&) = delete;

  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(T::_ThreadModel::Increment(m_nRef));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = T::_ThreadModel::Decrement(m_nRef);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IidOf<IUnknown>())) {
      AddRef();
      *ppv = static_cast<IUnknown*>(this);
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppv);
  }

  CComContainedObject<T>& Contained() { return m_contained; }

  // The new inner unknown comes back with a reference count of 0, as CComObject::CreateInstance.
  static HRESULT CreateInstance(IUnknown* pOuter, Self** pp) {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    auto* p = new (std::nothrow) Self(pOuter);
    if (p == nullptr) return E_OUTOFMEMORY;
    p->AddRef();
    const HRESULT hr = p->m_contained.FinalConstruct();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    T::_ThreadModel::Decrement(p->m_nRef);
    *pp = p;
    return S_OK;
  }

 private:
  typename T::_ThreadModel::Counter m_nRef{0};
  CComContainedObject<T> m_contained;
};

// T aggregated into |pOuter| (which must not be null).
template <class T>
class CComAggObject final : public _CComInnerUnknown<T, CComAggObject<T>> {
 public:
  explicit CComAggObject(IUnknown* pOuter) : _CComInnerUnknown<T, CComAggObject<T>>(pOuter) {}
};

// T either aggregated (|pOuter| given) or standing alone, where it is its own outer object.
template <class T>
class CComPolyObject final : public _CComInnerUnknown<T, CComPolyObject<T>> {
 public:
  explicit CComPolyObject(IUnknown* pOuter) : _CComInnerUnknown<T, CComPolyObject<T>>(pOuter) {
    if (pOuter == nullptr) this->Contained()._SetOuterUnknown(static_cast<IUnknown*>(this));
  }
};

// Creates T as a class factory would: a plain object, or an aggregated one when |pOuter| is given
// and T is aggregatable. Aggregation must ask for IUnknown (CLASS_E_NOAGGREGATION otherwise, and
// for a class that refuses aggregation). |*ppv| is null on failure.
template <class T>
HRESULT ComCreateInstance(IUnknown* pOuter, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (pOuter != nullptr) {
    if constexpr (!ComIsAggregatable<T>()) {
      return CLASS_E_NOAGGREGATION;
    } else {
      if (!IsEqualIID(riid, IidOf<IUnknown>())) return CLASS_E_NOAGGREGATION;
      CComAggObject<T>* p = nullptr;
      RETURN_IF_FAILED(CComAggObject<T>::CreateInstance(pOuter, &p));
      p->AddRef();
      *ppv = static_cast<IUnknown*>(p);
      return S_OK;
    }
  }
  CComObject<T>* p = nullptr;
  RETURN_IF_FAILED(CComObject<T>::CreateInstance(&p));
  p->AddRef();
  const HRESULT hrQi = p->QueryInterface(riid, ppv);
  p->Release();  // the last Release deletes it
  return hrQi;   // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks): freed by that Release
}

// ---------------------------------------------------------------------------------------------
// Class factories. Each is itself an object to wrap in CComObjectNoLock (see
// ComCreateClassObject): class objects do not hold the module, their LockServer calls do.

class CComClassFactoryBase : public IClassFactory {
 public:
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock) {
      ModuleLock();
    } else {
      ModuleUnlock();
    }
    return S_OK;
  }

 protected:
  ~CComClassFactoryBase() = default;
};

// Every CreateInstance makes a new T; aggregation only when T declares DECLARE_AGGREGATABLE.
template <class T>
class CComClassFactory : public CComClassFactoryBase,
                         public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    return ComCreateInstance<T>(pUnkOuter, riid, ppvObject);
  }
};

// One T per class object, created on the first CreateInstance under the class object's lock and
// kept until the class object goes. A failed creation is remembered and returned again.
// Aggregation is refused. T's FinalConstruct must not ask its own class object for an instance.
template <class T>
class CComClassFactorySingleton : public CComClassFactoryBase,
                                  public CComObjectRootEx<CComMultiThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactorySingleton)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bCreated) {
      m_bCreated = true;
      m_pObj.reset(new (std::nothrow) CComObjectGlobal<T>());
      if (m_pObj == nullptr) {
        m_hrCreate = E_OUTOFMEMORY;
      } else if (FAILED(m_pObj->FinalConstructResult())) {
        m_hrCreate = m_pObj->FinalConstructResult();
        m_pObj.reset();
      }
    }
    if (FAILED(m_hrCreate)) return m_hrCreate;
    return m_pObj->QueryInterface(riid, ppvObject);
  }

 private:
  std::mutex m_mutex;
  bool m_bCreated = false;
  HRESULT m_hrCreate = S_OK;
  std::unique_ptr<CComObjectGlobal<T>> m_pObj;  // deleted with the class object
};

// A new class object of type Factory (for example CComClassFactory<T>), handed out as |riid|.
template <class Factory>
HRESULT ComCreateClassObject(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto* p = new (std::nothrow) CComObjectNoLock<Factory>();
  if (p == nullptr) return E_OUTOFMEMORY;
  p->AddRef();
  const HRESULT hr = p->QueryInterface(riid, ppv);
  p->Release();
  return hr;
}

// The class-object base of a COM class: its class id and the factory the module uses for it
// (CComClassFactory unless the class says DECLARE_CLASSFACTORY_SINGLETON).
template <class T, const CLSID* pclsid>
class CComCoClass {
 public:
  using _ClassFactoryClass = CComClassFactory<T>;
  static const CLSID& GetObjectCLSID() { return *pclsid; }

  // A new instance's interface Q (aggregated into |pOuter| when given and allowed).
  template <class Q>
  static HRESULT CreateInstance(IUnknown* pOuter, Q** pp) {
    return ComCreateInstance<T>(pOuter, IidOf<Q>(), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return CreateInstance(nullptr, pp);
  }

 protected:
  ~CComCoClass() = default;
};

#define DECLARE_CLASSFACTORY_SINGLETON(x) \
 public:                                  \
  using _ClassFactoryClass = ::CComClassFactorySingleton<x>;
