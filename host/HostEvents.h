// Connection points for the host's event sources (command hub, timers, settings). Cookies are
// slot index + 1; Unadvise nulls its slot and never compacts, and firing re-reads the slots at
// each step while holding a reference on the sink it calls, so a sink may unadvise itself or
// others, or advise new sinks, from inside its handler. Owner thread only. Not part of the
// component's API.
#pragma once

#include <vector>

#include "host/HostObject.h"
#include "platform/ComPtr.h"
#include "platform/ComVariant.h"

namespace Host {

class CHostConnectionPoint final : public CHostObject<IConnectionPoint> {
 public:
  CHostConnectionPoint(IConnectionPointContainer* pContainer, REFIID iid)
      : m_pContainer(pContainer), m_iid(iid) {}

  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) override;
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) override;
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) override;

  // Calls Invoke(dispid, DISPATCH_METHOD) on each connected sink in cookie order; |args| are in
  // declaration order. Results are ignored.
  void Fire(DISPID dispid, std::vector<CComVariant> args);
  bool IsConnected(DWORD dwCookie) const;
  const IID& Iid() const { return m_iid; }
  // The container is going: later calls no longer reach it.
  void DetachContainer() { m_pContainer = nullptr; }

 private:
  IConnectionPointContainer* m_pContainer;  // not owned; the container outlives its use here
  IID m_iid;
  std::vector<CComPtr<IDispatch>> m_sinks;
};

// The connection points of one source object, which forwards IConnectionPointContainer to it.
class CHostConnectionPoints {
 public:
  CHostConnectionPoints(IConnectionPointContainer* pContainer, const std::vector<IID>& iids);
  ~CHostConnectionPoints();
  CHostConnectionPoints(const CHostConnectionPoints&) = delete;
  CHostConnectionPoints& operator=(const CHostConnectionPoints&) = delete;

  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP);
  CHostConnectionPoint* Find(REFIID riid) const;
  void Fire(REFIID riid, DISPID dispid, std::vector<CComVariant> args);

 private:
  std::vector<CComPtr<CHostConnectionPoint>> m_points;
};

}  // namespace Host
