// Connection points in the manner of ATL: a class T derives from IConnectionPointImpl<T, &iid>
// (usually through a proxy class that adds Fire_... methods) for each event interface it raises,
// and from IConnectionPointContainerImpl<T> with a connection point map:
//
//   BEGIN_CONNECTION_POINT_MAP(CFoo)
//   CONNECTION_POINT_ENTRY(DIID__IFooEvents)
//   END_CONNECTION_POINT_MAP()
//
// The connection point is an object of its own inside T whose references count on T. A cookie is
// the sink's slot + 1. Unadvise empties the slot and the array never shrinks or reuses a slot, so
// a cookie names one connection for the life of the object and a stale cookie cannot disconnect a
// newer sink. Connection points are used on the owner's thread only (no lock).
#pragma once

#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/ComVariant.h"

namespace Platform {

// The VARIANT an event argument travels as: integers by width and signedness (bool as
// VT_BOOL), OLECHAR* as a BSTR (copied; it must be one), const OLECHAR* and wide strings as new
// BSTRs, interface pointers as VT_DISPATCH or VT_UNKNOWN (with a reference), VARIANTs copied.
// VARIANT_BOOL shares its C++ type with SHORT: pass bool for VT_BOOL.
template <class A>
void MakeEventArg(A&& arg, VARIANT& v) {
  using D = std::remove_cv_t<std::remove_reference_t<A>>;
  VariantInit(&v);
  if constexpr (std::is_same_v<D, bool>) {
    v.vt = VT_BOOL;
    v.boolVal = arg ? VARIANT_TRUE : VARIANT_FALSE;
  } else if constexpr (std::is_integral_v<D> && !std::is_same_v<D, OLECHAR>) {
    constexpr bool kSigned = std::is_signed_v<D>;
    if constexpr (sizeof(D) == 1) {
      v.vt = kSigned ? VT_I1 : VT_UI1;
      v.bVal = static_cast<BYTE>(arg);
    } else if constexpr (sizeof(D) == 2) {
      v.vt = kSigned ? VT_I2 : VT_UI2;
      v.iVal = static_cast<SHORT>(arg);
    } else if constexpr (sizeof(D) == 4) {
      v.vt = kSigned ? VT_I4 : VT_UI4;
      v.lVal = static_cast<LONG>(arg);
    } else {
      v.vt = kSigned ? VT_I8 : VT_UI8;
      v.llVal = static_cast<LONGLONG>(arg);
    }
  } else if constexpr (std::is_same_v<D, BSTR>) {
    v.vt = VT_BSTR;
    v.bstrVal = BstrCopy(arg);
  } else if constexpr (std::is_same_v<D, CComBSTR>) {
    v.vt = VT_BSTR;
    v.bstrVal = arg.Copy();
  } else if constexpr (std::is_convertible_v<const D&, WStringView>) {
    const WStringView text(arg);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  } else if constexpr (std::is_convertible_v<D, IDispatch*>) {
    IDispatch* p = arg;
    v.vt = VT_DISPATCH;
    v.pdispVal = p;
    if (p != nullptr) p->AddRef();
  } else if constexpr (std::is_convertible_v<D, IUnknown*>) {
    IUnknown* p = arg;
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    if (p != nullptr) p->AddRef();
  } else if constexpr (std::is_base_of_v<VARIANT, D>) {
    VariantCopy(&v, &arg);
  } else {
    static_assert(sizeof(D) == 0, "event argument type has no VARIANT form");
  }
}

// Calls |dispid| as a method on each sink in |sinks| that is connected when the call starts, in
// connection order. The array is read again at every step and each sink is held while it runs, so
// a sink may unadvise itself or others, advise new sinks (which hear the next event) or call back
// into the source. Returns the result of the last sink called (S_OK when none was).
inline HRESULT FireToSinks(const std::vector<CComPtr<IDispatch>>& sinks, DISPID dispid,
                           DISPPARAMS& params) {
  HRESULT hrLast = S_OK;
  const std::size_t nConnected = sinks.size();
  for (std::size_t i = 0; i < nConnected && i < sinks.size(); ++i) {
    // A copy, not a reference: while it runs the sink may unadvise itself (its slot lets go of
    // it) or advise another sink (|sinks| grows and may move).
    CComPtr<IDispatch> spSink = sinks[i];  // NOLINT(performance-unnecessary-copy-initialization)
    if (!spSink) continue;
    hrLast = spSink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                            nullptr, nullptr, nullptr);
  }
  return hrLast;
}

}  // namespace Platform

struct ConnectionPointMapEntry {
  const IID* piid;
  IConnectionPoint* (*pfnGet)(void* pThis);
};

// One connection point of T for the event interface *piid (a dispinterface). T must also derive
// from IConnectionPointContainerImpl<T>, through which the point counts its references.
template <class T, const IID* piid>
class IConnectionPointImpl {
 public:
  IConnectionPointImpl() : m_point(this) {}
  IConnectionPointImpl(const IConnectionPointImpl&) = delete;
  IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;

  IConnectionPoint* GetConnectionPoint() { return &m_point; }
  // Connected sinks by slot; an unadvised slot holds null.
  const std::vector<CComPtr<IDispatch>>& GetSinks() const { return m_point.m_sinks; }

  // Raises event |dispid| with |args| in declaration order (see Platform::MakeEventArg). The
  // source object stays alive until the last sink has returned. Always S_OK.
  template <class... Args>
  HRESULT Fire(DISPID dispid, Args&&... args) {
    FireForResult(dispid, std::forward<Args>(args)...);
    return S_OK;
  }
  // Fire, answering the last sink's result (S_OK without sinks).
  template <class... Args>
  HRESULT FireForResult(DISPID dispid, Args&&... args) {
    constexpr std::size_t kCount = sizeof...(Args);
    _ArgArray<kCount> vars;
    std::size_t next = kCount;
    // DISPPARAMS carries the last argument first.
    (Platform::MakeEventArg(std::forward<Args>(args), vars.m_v[--next]), ...);
    DISPPARAMS params{kCount > 0 ? vars.m_v : nullptr, nullptr, static_cast<UINT>(kCount), 0};
    CComPtr<IConnectionPointContainer> spKeepAlive(m_point._Container());
    return Platform::FireToSinks(m_point.m_sinks, dispid, params);
  }

 protected:
  ~IConnectionPointImpl() = default;

 private:
  template <std::size_t N>
  struct _ArgArray {
    VARIANT m_v[N > 0 ? N : 1];
    _ArgArray() {
      for (VARIANT& v : m_v) VariantInit(&v);
    }
    ~_ArgArray() {
      for (VARIANT& v : m_v) VariantClear(&v);
    }
  };

  class CPoint final : public IConnectionPoint {
   public:
    explicit CPoint(IConnectionPointImpl* pOwner) : m_pOwner(pOwner) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      if (!IsEqualIID(riid, IidOf<IUnknown>()) && !IsEqualIID(riid, IidOf<IConnectionPoint>())) {
        return E_NOINTERFACE;
      }
      AddRef();
      *ppv = static_cast<IConnectionPoint*>(this);
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return _Container()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return _Container()->Release(); }

    STDMETHODIMP GetConnectionInterface(IID* pIID) override {
      if (pIID == nullptr) return E_POINTER;
      *pIID = *piid;
      return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
      if (ppCPC == nullptr) return E_POINTER;
      *ppCPC = _Container();
      (*ppCPC)->AddRef();
      return S_OK;
    }
    // The sink must answer *piid or IDispatch; it is held until Unadvise or the source's end.
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
      if (pdwCookie == nullptr) return E_POINTER;
      *pdwCookie = 0;
      if (pUnkSink == nullptr) return E_POINTER;
      if (m_sinks.size() >= std::numeric_limits<DWORD>::max()) return CONNECT_E_ADVISELIMIT;
      CComPtr<IDispatch> spSink;
      // An event interface is a dispinterface, so its pointer is an IDispatch.
      if (FAILED(pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(spSink.Receive()))) &&
          FAILED(pUnkSink->QueryInterface(IidOf<IDispatch>(),
                                          reinterpret_cast<void**>(spSink.Receive())))) {
        return CONNECT_E_CANNOTCONNECT;
      }
      m_sinks.push_back(std::move(spSink));
      *pdwCookie = static_cast<DWORD>(m_sinks.size());
      return S_OK;
    }
    STDMETHODIMP Unadvise(DWORD dwCookie) override {
      if (dwCookie == 0 || dwCookie > m_sinks.size() || !m_sinks[dwCookie - 1]) {
        return CONNECT_E_NOCONNECTION;
      }
      // CComPtr empties the slot before releasing, so a sink whose end calls back finds it empty.
      m_sinks[dwCookie - 1] = nullptr;
      return S_OK;
    }
    STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override {
      if (ppEnum == nullptr) return E_POINTER;
      *ppEnum = nullptr;
      return E_NOTIMPL;
    }

    IConnectionPointContainer* _Container() const {
      return static_cast<IConnectionPointContainer*>(static_cast<T*>(m_pOwner));
    }

    std::vector<CComPtr<IDispatch>> m_sinks;

   private:
    IConnectionPointImpl* m_pOwner;
  };

  CPoint m_point;
};

// The container interface over T's connection point map.
template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    if (ppCP == nullptr) return E_POINTER;
    *ppCP = nullptr;
    T* pThis = static_cast<T*>(this);
    for (const ConnectionPointMapEntry* p = T::_GetConnMap(); p->piid != nullptr; ++p) {
      if (IsEqualIID(*p->piid, riid)) {
        IConnectionPoint* pCP = p->pfnGet(static_cast<void*>(pThis));
        pCP->AddRef();
        *ppCP = pCP;
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    return E_NOTIMPL;
  }

 protected:
  ~IConnectionPointContainerImpl() = default;
};

#define BEGIN_CONNECTION_POINT_MAP(x)                     \
 public:                                                  \
  using _CPMapClass = x;                                  \
  static const ::ConnectionPointMapEntry* _GetConnMap() { \
    static constexpr ::ConnectionPointMapEntry s_cpEntries[] = {
// |iid| is the constexpr IID object the IConnectionPointImpl base was declared with.
#define CONNECTION_POINT_ENTRY(iid)                                    \
  {&(iid), [](void* p) -> IConnectionPoint* {                          \
     return static_cast<::IConnectionPointImpl<_CPMapClass, &(iid)>*>( \
                static_cast<_CPMapClass*>(p))                          \
         ->GetConnectionPoint();                                       \
   }},

#define END_CONNECTION_POINT_MAP() \
  { nullptr, nullptr }             \
  }                                \
  ;                                \
  return s_cpEntries;              \
  }
