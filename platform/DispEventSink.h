// Event sinks in the manner of ATL's IDispEventSimpleImpl: a class T derives from
// IDispEventSimpleImpl<nID, T, &DIID__IFooEvents> and declares which event calls which handler,
// with the event's parameter types:
//
//   BEGIN_SINK_MAP(CFooEvents)
//   SINK_ENTRY_INFO(1, OnFoo, VT_I4, VT_BSTR)
//   END_SINK_MAP()
//   virtual void STDMETHODCALLTYPE OnFoo(LONG nId, BSTR bstrText);
//
// The sink's IDispatch is an object inside T that counts no references: T must outlive the
// connection. DispEventAdvise connects it through the source's IConnectionPointContainer and
// keeps the connection point and cookie; DispEventUnadvise (also run by the destructor)
// disconnects it. Incoming arguments are converted to the listed types before the handler runs;
// events missing from the map are accepted and ignored.
#pragma once

#include <initializer_list>

#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "platform/DispatchImpl.h"

namespace Platform {

// A sink map entry: event |dispid| calls member function |Pmf| of a Sink (which may inherit it)
// with arguments of types |vts|.
template <auto Pmf, class Sink>
constexpr DispMemberInfo DispSinkEntry(DISPID dispid, std::initializer_list<VARTYPE> vts) {
  DispMemberInfo m(nullptr, dispid, DispKind::kMethod, &kDispInvoker<Pmf, Sink>, {});
  for (VARTYPE vt : vts) {
    if (m.nParams == kMaxDispParams) {
      m.bTooManyParams = true;
      break;
    }
    m.params[m.nParams++] = DispIn(nullptr, vt);
  }
  return m;
}

}  // namespace Platform

#define BEGIN_SINK_MAP(x)                                     \
 public:                                                      \
  static const ::Platform::DispInterfaceInfo& _GetSinkMap() { \
    using _SinkMapClass = x;                                  \
    static constexpr ::Platform::DispMemberInfo s_sinkEntries[] = {
#define SINK_ENTRY_INFO(dispid, fn, ...) \
  ::Platform::DispSinkEntry<&_SinkMapClass::fn, _SinkMapClass>(dispid, {__VA_ARGS__}),

#define END_SINK_MAP()                                                                       \
  }                                                                                          \
  ;                                                                                          \
  static_assert(                                                                             \
      ::Platform::DispInterfaceIsConsistent(                                                 \
          {nullptr, nullptr, ::Platform::DispInterfaceKind::kDispInterface, s_sinkEntries}), \
      "sink map entries do not match their handlers");                                       \
  static constexpr ::Platform::DispInterfaceInfo s_sinkMap{                                  \
      nullptr, nullptr, ::Platform::DispInterfaceKind::kDispInterface, s_sinkEntries};       \
  return s_sinkMap;                                                                          \
  }

template <UINT nID, class T, const IID* piid>
class IDispEventSimpleImpl {
 public:
  IDispEventSimpleImpl() : m_sink(this) {}
  IDispEventSimpleImpl(const IDispEventSimpleImpl&) = delete;
  IDispEventSimpleImpl& operator=(const IDispEventSimpleImpl&) = delete;
  virtual ~IDispEventSimpleImpl() { DispEventUnadvise(); }

  static constexpr UINT kControlId = nID;

  // Connects to |pSource|'s connection point for *piidEvents. E_POINTER without a source,
  // E_UNEXPECTED when already connected, else the source's FindConnectionPoint / Advise result.
  HRESULT DispEventAdvise(IUnknown* pSource, const IID* piidEvents = piid) {
    if (pSource == nullptr || piidEvents == nullptr) return E_POINTER;
    if (m_spPoint) return E_UNEXPECTED;
    CComPtr<IConnectionPointContainer> spContainer = ComQuery<IConnectionPointContainer>(pSource);
    if (!spContainer) return E_NOINTERFACE;
    CComPtr<IConnectionPoint> spPoint;
    RETURN_IF_FAILED(spContainer->FindConnectionPoint(*piidEvents, spPoint.Receive()));
    m_iidEvents = *piidEvents;
    DWORD dwCookie = 0;
    RETURN_IF_FAILED(spPoint->Advise(&m_sink, &dwCookie));
    m_spPoint = spPoint;
    m_dwEventCookie = dwCookie;
    return S_OK;
  }
  // Disconnects; S_FALSE when not connected.
  HRESULT DispEventUnadvise() {
    if (!m_spPoint) return S_FALSE;
    CComPtr<IConnectionPoint> spPoint = std::move(m_spPoint);
    m_spPoint = nullptr;
    const DWORD dwCookie = m_dwEventCookie;
    m_dwEventCookie = 0;
    return spPoint->Unadvise(dwCookie);
  }
  // The ATL form; the source is already known.
  HRESULT DispEventUnadvise(IUnknown* /*pSource*/, const IID* /*piidEvents*/ = piid) {
    return DispEventUnadvise();
  }

  bool IsAdvised() const { return static_cast<bool>(m_spPoint); }
  // The connection's cookie, 0 when not connected.
  DWORD GetEventCookie() const { return m_dwEventCookie; }
  // The sink's IDispatch (not counted; valid while this object lives).
  IDispatch* GetSinkDispatch() { return &m_sink; }

 private:
  class CSink final : public IDispatch {
   public:
    explicit CSink(IDispEventSimpleImpl* pOwner) : m_pOwner(pOwner) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (ppv == nullptr) return E_POINTER;
      *ppv = nullptr;
      if (IsEqualIID(riid, IidOf<IUnknown>()) || IsEqualIID(riid, IidOf<IDispatch>()) ||
          IsEqualIID(riid, *piid) || IsEqualIID(riid, m_pOwner->m_iidEvents)) {
        *ppv = static_cast<IDispatch*>(this);
        return S_OK;
      }
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
      if (pctinfo == nullptr) return E_POINTER;
      *pctinfo = 0;
      return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT /*iTInfo*/, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
      if (ppTInfo == nullptr) return E_POINTER;
      *ppTInfo = nullptr;
      return E_NOTIMPL;
    }
    STDMETHODIMP GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*rgszNames*/, UINT /*cNames*/,
                               LCID /*lcid*/, DISPID* /*rgDispId*/) override {
      return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override {
      const HRESULT hr =
          Platform::DispInvokeTable(T::_GetSinkMap(), static_cast<T*>(m_pOwner), dispIdMember, riid,
                                    wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
      return hr == DISP_E_MEMBERNOTFOUND ? S_OK : hr;
    }

   private:
    IDispEventSimpleImpl* m_pOwner;
  };

  CSink m_sink;
  CComPtr<IConnectionPoint> m_spPoint;
  DWORD m_dwEventCookie = 0;
  IID m_iidEvents = *piid;
};
