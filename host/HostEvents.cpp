/*
 * Lets event sinks subscribe to a source object and delivers events to them through IDispatch.
 * CHostConnectionPoints picks the point for an interface, and that point keeps its sinks in slots
 * addressed by cookie. Advise appends a slot, Unadvise empties one, and Fire walks them in order.
 * When the container goes, its destructor detaches the points, which callers may still hold.
 */
#include "host/HostEvents.h"

#include <utility>

namespace Host {

HRESULT CHostConnectionPoint::GetConnectionInterface(IID* pIID) {
  if (pIID == nullptr) return E_POINTER;
  *pIID = m_iid;
  return S_OK;
}

HRESULT CHostConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
  if (ppCPC == nullptr) return E_POINTER;
  *ppCPC = m_pContainer;
  // True once the container has detached; the caller then gets a null pointer along with the
  // error.
  if (m_pContainer == nullptr) return E_UNEXPECTED;
  m_pContainer->AddRef();
  return S_OK;
}

HRESULT CHostConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
  if (pdwCookie == nullptr) return E_POINTER;
  *pdwCookie = 0;
  if (pUnkSink == nullptr) return E_POINTER;
  // A dispinterface pointer is an IDispatch pointer.
  CComPtr<IDispatch> spSink;
  // The sink is asked for the event interface first and for plain IDispatch second, so a sink that
  // knows only IDispatch can still connect.
  if (FAILED(pUnkSink->QueryInterface(m_iid, reinterpret_cast<void**>(spSink.Receive())))) {
    if (FAILED(pUnkSink->QueryInterface(IidOf<IDispatch>(),
                                        reinterpret_cast<void**>(spSink.Receive())))) {
      return CONNECT_E_CANNOTCONNECT;
    }
  }
  // The cookie is the size after the append: the first sink gets 1, the third gets 3, even if the
  // second has left.
  m_sinks.push_back(std::move(spSink));
  *pdwCookie = static_cast<DWORD>(m_sinks.size());
  return S_OK;
}

HRESULT CHostConnectionPoint::Unadvise(DWORD dwCookie) {
  if (!IsConnected(dwCookie)) return CONNECT_E_NOCONNECTION;
  // Released after the slot is cleared: the sink's destructor may call back in.
  CComPtr<IDispatch> spGone = std::move(m_sinks[dwCookie - 1]);
  m_sinks[dwCookie - 1] = nullptr;
  return S_OK;
}

HRESULT CHostConnectionPoint::EnumConnections(IEnumConnections** ppEnum) {
  if (ppEnum != nullptr) *ppEnum = nullptr;
  return E_NOTIMPL;
}

bool CHostConnectionPoint::IsConnected(DWORD dwCookie) const {
  return dwCookie != 0 && dwCookie <= m_sinks.size() && m_sinks[dwCookie - 1] != nullptr;
}

void CHostConnectionPoint::Fire(DISPID dispid, std::vector<CComVariant> args) {
  // DISPPARAMS wants the last argument first, so (a, b, c) is passed as c, b, a. These are shallow
  // copies, so |args| must stay alive throughout.
  std::vector<VARIANTARG> reversed(args.rbegin(), args.rend());
  // Each sink may unadvise or advise while it runs, so the slots are re-read at each step.
  for (std::size_t i = 0; i < m_sinks.size(); ++i) {
    // A sink added by a handler during this loop lands at the end and receives the current event
    // too.
    CComPtr<IDispatch> spSink = m_sinks[i];
    if (!spSink) continue;
    // A fresh copy per sink: a handler may change what it was given.
    std::vector<CComVariant> copies(reversed.size());
    std::vector<VARIANTARG> raw(reversed.size());
    for (std::size_t n = 0; n < reversed.size(); ++n) {
      copies[n] = CComVariant(reversed[n]);
      // |raw| only borrows what |copies| owns, so it must not be cleared separately.
      raw[n] = copies[n];
    }
    DISPPARAMS params{raw.empty() ? nullptr : raw.data(), nullptr, static_cast<UINT>(raw.size()),
                      0};
    spSink->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                   nullptr, nullptr);
  }
}

CHostConnectionPoints::CHostConnectionPoints(IConnectionPointContainer* pContainer,
                                             const std::vector<IID>& iids) {
  for (const IID& iid : iids) {
    m_points.emplace_back(new CHostConnectionPoint(pContainer, iid));
  }
}

CHostConnectionPoints::~CHostConnectionPoints() {
  // A caller may still hold a connection point after its container is gone.
  for (const auto& spPoint : m_points) spPoint->DetachContainer();
}

HRESULT CHostConnectionPoints::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) {
  if (ppCP == nullptr) return E_POINTER;
  *ppCP = nullptr;
  CHostConnectionPoint* pPoint = Find(riid);
  if (pPoint == nullptr) return CONNECT_E_NOCONNECTION;
  *ppCP = pPoint;
  // This reference belongs to the caller; Find itself hands out a pointer without adding one.
  pPoint->AddRef();
  return S_OK;
}

CHostConnectionPoint* CHostConnectionPoints::Find(REFIID riid) const {
  for (const auto& spPoint : m_points) {
    if (spPoint->Iid() == riid) return spPoint.Get();
  }
  return nullptr;
}

void CHostConnectionPoints::Fire(REFIID riid, DISPID dispid, std::vector<CComVariant> args) {
  // Holds the point during the call, in case a handler releases the source that owns it.
  CComPtr<CHostConnectionPoint> spPoint = Find(riid);
  if (spPoint) spPoint->Fire(dispid, std::move(args));
}

}  // namespace Host
