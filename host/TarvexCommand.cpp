/*
 * Provides window timers and a shared event hub, both reporting to sinks through connection
 * points. GetCommuInst finds or makes the hub; the Raise functions fire only on a hub that already
 * lives, so without one the event is dropped and the result is false. Timers come from the hub's
 * CreateTimer but keep no link back to it. In manual mode a timer records its ids without starting
 * window timers, and FireInterval delivers the ticks instead. The registries hold plain pointers
 * under locks, which are released before sinks are called.
 */
#include "host/TarvexCommand.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "host/HostConfig.h"
#include "host/HostEvents.h"
#include "host/HostObject.h"
#include "platform/ComPtr.h"
#include "platform/MessageLoop.h"

namespace Host {
namespace {

class CTarvexTimer;
std::mutex g_manualLock;
bool g_bManualTimers = false;
std::vector<CTarvexTimer*> g_manualTimers;  // weak: each removes itself when it goes

// One message window serves several numbered timers. m_running decides which ids are active: a
// start adds an id, a kill removes it, and a tick for an id not in it is dropped.
class CTarvexTimer final : public CHostObject<ITarvexTimer, IConnectionPointContainer>,
                           public Platform::IMessageSink {
 public:
  CTarvexTimer() : m_points(this, {DIID__ITarvexTimerEvents}), m_window(this) {
    std::lock_guard<std::mutex> guard(g_manualLock);
    // The mode is fixed here for the object's life; a CScopedManualTimers made or destroyed later
    // doesn't convert it.
    m_bManual = g_bManualTimers;
    if (m_bManual) g_manualTimers.push_back(this);
  }

  HRESULT STDMETHODCALLTYPE SetTimer(ULONG ulIntervalMs, LONG* plTimerId) override {
    if (plTimerId == nullptr) return E_POINTER;
    *plTimerId = 0;
    if (!m_window.IsValid()) return E_FAIL;
    const LONG lId = m_lNextId + 1;
    // Interval 0 is raised to 1 ms for the window timer, while m_running keeps the 0 as given, so
    // FireInterval(0) finds it and FireInterval(1) does not.
    const UINT uElapse = static_cast<UINT>(std::max<ULONG>(ulIntervalMs, 1));
    if (!m_bManual &&
        !Platform::SetWindowTimer(m_window.Handle(), static_cast<UINT_PTR>(lId), uElapse)) {
      return E_FAIL;  // not the creating thread
    }
    // Committed only after the timer started, so a failed call uses up no id. Ids count up from 1
    // and a kill doesn't free one for reuse, so a late tick isn't taken for a newer timer's.
    m_lNextId = lId;
    m_running[lId] = ulIntervalMs;
    *plTimerId = lId;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE KillTimer(LONG lTimerId) override {
    if (m_running.erase(lTimerId) == 0) return S_FALSE;
    if (!m_bManual) Platform::KillWindowTimer(m_window.Handle(), static_cast<UINT_PTR>(lTimerId));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE KillAllTimers() override {
    for (const auto& [lId, ulInterval] : std::exchange(m_running, {})) {
      if (!m_bManual) Platform::KillWindowTimer(m_window.Handle(), static_cast<UINT_PTR>(lId));
    }
    return S_OK;
  }

  bool TryAddRef() { return _TryAddRef(); }

  // Manual timers: what runs, and firing them by interval.
  void CollectIntervals(std::vector<std::pair<LONG, ULONG>>& out) const {
    for (const auto& entry : m_running) out.push_back(entry);
  }
  std::vector<LONG> IdsOfInterval(ULONG ulIntervalMs) const {
    // A copy of the ids, because sinks may start or kill timers while FireInterval walks them and
    // so change m_running.
    std::vector<LONG> ids;
    for (const auto& [lId, ulInterval] : m_running) {
      if (ulInterval == ulIntervalMs) ids.push_back(lId);
    }
    return ids;
  }
  // The caller holds a reference: a sink may release the timer's last other one.
  bool FireIfRunning(LONG lId) {
    if (m_running.count(lId) == 0) return false;  // an earlier tick's sink killed it
    m_points.Fire(DIID__ITarvexTimerEvents, DISPID_TARVEXTIMER_ONTIMER,
                  {CComVariant(static_cast<LONG>(lId))});
    return true;
  }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    return m_points.FindConnectionPoint(riid, ppCP);
  }

  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/) override {
    if (uMsg != Platform::kTimerMessage) return 0;
    const LONG lId = static_cast<LONG>(wParam);
    // A tick already queued can arrive after its timer was killed; without this check sinks would
    // still hear of it.
    if (m_running.count(lId) == 0) return 0;
    _Fire(lId);
    return 0;
  }

 private:
  ~CTarvexTimer() override {
    KillAllTimers();
    std::lock_guard<std::mutex> guard(g_manualLock);
    g_manualTimers.erase(std::remove(g_manualTimers.begin(), g_manualTimers.end(), this),
                         g_manualTimers.end());
  }

  void _Fire(LONG lId) {
    // A sink may release the last reference to this object from its handler.
    CComPtr<ITarvexTimer> spSelf(this);
    m_points.Fire(DIID__ITarvexTimerEvents, DISPID_TARVEXTIMER_ONTIMER,
                  {CComVariant(static_cast<LONG>(lId))});
  }

  CHostConnectionPoints m_points;
  // Declared after m_points, so it is destroyed first, while the points that OnWindowMessage fires
  // on still exist.
  Platform::CMessageWindow m_window;
  LONG m_lNextId = 0;
  std::map<LONG, ULONG> m_running;  // id -> interval
  bool m_bManual = false;
};

class CTarvexCommand;
std::mutex g_hubLock;
CTarvexCommand* g_pLiveHub = nullptr;  // weak: the hub clears it when it goes
bool g_bHubAvailable = true;

class CTarvexCommand final : public CHostObject<ITarvexCommand, IConnectionPointContainer> {
 public:
  CTarvexCommand() : m_points(this, {DIID__ITarvexCommandEvents}) {}

  HRESULT STDMETHODCALLTYPE CreateTimer(ITarvexTimer** ppTimer) override {
    if (ppTimer == nullptr) return E_POINTER;
    CComPtr<ITarvexTimer> spTimer(new CTarvexTimer());
    *ppTimer = spTimer.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterEventSink(DWORD dwCookie, DWORD* pdwRegistration) override {
    if (pdwRegistration == nullptr) return E_POINTER;
    *pdwRegistration = 0;
    const CHostConnectionPoint* pPoint = m_points.Find(DIID__ITarvexCommandEvents);
    // The sink has to connect first: the cookie must belong to a present connection on the command
    // event point.
    if (pPoint == nullptr || !pPoint->IsConnected(dwCookie)) return E_INVALIDARG;
    std::lock_guard<std::mutex> guard(m_lock);
    // Numbers start at 1, leaving 0 as the mark of a failed call. One cookie may be registered
    // repeatedly, each time under a new number.
    const DWORD dwRegistration = ++m_dwLastRegistration;
    m_registrations[dwRegistration] = dwCookie;
    *pdwRegistration = dwRegistration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEventSink(DWORD dwRegistration) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // Ends the registration only. The connection stays and goes on receiving events, since Fire
    // doesn't consult registrations.
    return m_registrations.erase(dwRegistration) == 0 ? E_INVALIDARG : S_OK;
  }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
    return m_points.FindConnectionPoint(riid, ppCP);
  }

  void Fire(DISPID dispid, std::vector<CComVariant> args) {
    CComPtr<ITarvexCommand> spSelf(this);
    m_points.Fire(DIID__ITarvexCommandEvents, dispid, std::move(args));
  }
  int RegisteredCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_registrations.size());
  }

  // The live hub with an added reference, or a new one; null while the hub is made missing.
  static CComPtr<CTarvexCommand> Acquire(bool bCreate) {
    std::lock_guard<std::mutex> guard(g_hubLock);
    // Checked first, so while the hub is made missing even a live one isn't handed out, though its
    // present holders keep it.
    if (!g_bHubAvailable) return nullptr;
    // A hub at count 0 may still be listed while its destructor waits for g_hubLock. It can't be
    // revived, so a replacement is made when bCreate allows.
    if (g_pLiveHub != nullptr && g_pLiveHub->_TryAddRef()) {
      CComPtr<CTarvexCommand> sp;
      sp.Attach(g_pLiveHub);
      return sp;
    }
    if (!bCreate) return nullptr;
    CComPtr<CTarvexCommand> sp(new CTarvexCommand());
    g_pLiveHub = sp.Get();
    return sp;
  }

 private:
  ~CTarvexCommand() override {
    std::lock_guard<std::mutex> guard(g_hubLock);
    if (g_pLiveHub == this) g_pLiveHub = nullptr;
  }

  CHostConnectionPoints m_points;
  mutable std::mutex m_lock;  // registrations may be counted from any thread
  DWORD m_dwLastRegistration = 0;
  std::map<DWORD, DWORD> m_registrations;  // registration number -> connection cookie
};

bool FireOnLiveHub(DISPID dispid, std::vector<CComVariant> args) {
  CComPtr<CTarvexCommand> spHub = CTarvexCommand::Acquire(false);
  if (!spHub) return false;
  // Acquire has released g_hubLock by now, so a sink may call GetCommuInst from its handler
  // without a deadlock.
  spHub->Fire(dispid, std::move(args));
  return true;
}

}  // namespace

CScopedManualTimers::CScopedManualTimers() {
  std::lock_guard<std::mutex> guard(g_manualLock);
  g_bManualTimers = true;
}

CScopedManualTimers::~CScopedManualTimers() {
  std::lock_guard<std::mutex> guard(g_manualLock);
  // Manual timers that still live stay manual and stay listed; only timers created from here on
  // use the window.
  g_bManualTimers = false;
}

std::vector<ULONG> CScopedManualTimers::RunningIntervals() const {
  std::vector<std::pair<LONG, ULONG>> entries;
  {
    std::lock_guard<std::mutex> guard(g_manualLock);
    for (const CTarvexTimer* pTimer : g_manualTimers) pTimer->CollectIntervals(entries);
  }
  std::vector<ULONG> intervals;
  intervals.reserve(entries.size());
  for (const auto& entry : entries) intervals.push_back(entry.second);
  return intervals;
}

int CScopedManualTimers::FireInterval(ULONG ulIntervalMs) {
  // References are gathered under the lock and sinks fired outside it, because a handler that
  // creates or destroys a timer takes g_manualLock itself.
  std::vector<CComPtr<CTarvexTimer>> timers;
  {
    std::lock_guard<std::mutex> guard(g_manualLock);
    for (CTarvexTimer* pTimer : g_manualTimers) {
      if (pTimer->TryAddRef()) {
        CComPtr<CTarvexTimer> sp;
        sp.Attach(pTimer);
        timers.push_back(std::move(sp));
      }
    }
  }
  int nFired = 0;
  for (const CComPtr<CTarvexTimer>& spTimer : timers) {
    // Ids are collected when each object's turn comes. With ids 1 and 2 both at 500,
    // FireInterval(500) fires both and returns 2; if the sink of 1 kills 2, it returns 1. A timer
    // that a sink starts on this same object waits for the next call.
    for (const LONG lId : spTimer->IdsOfInterval(ulIntervalMs)) {
      if (spTimer->FireIfRunning(lId)) ++nFired;
    }
  }
  return nFired;
}

bool RaiseHubObjectEvent(DISPID dispid, IDispatch* pObject) {
  if (dispid < DISPID_TARVEXCMD_OBJECT1 || dispid > DISPID_TARVEXCMD_OBJECT3) return false;
  std::vector<CComVariant> args;
  args.emplace_back(pObject);
  return FireOnLiveHub(dispid, std::move(args));
}

bool RaiseHubCommand(Platform::WStringView name, SHORT nCommand, ULONG ulFlags, LONG lParam1,
                     LONG lParam2) {
  std::vector<CComVariant> args;
  args.emplace_back(name);
  args.emplace_back(nCommand);
  args.emplace_back(ulFlags);
  args.emplace_back(lParam1);
  args.emplace_back(lParam2);
  return FireOnLiveHub(DISPID_TARVEXCMD_COMMAND, std::move(args));
}

bool RaiseHubQuery(Platform::WStringView name, SHORT nCommand, ULONG ulFlags, LONG lParam) {
  std::vector<CComVariant> args;
  args.emplace_back(name);
  args.emplace_back(nCommand);
  args.emplace_back(ulFlags);
  args.emplace_back(lParam);
  return FireOnLiveHub(DISPID_TARVEXCMD_QUERY, std::move(args));
}

bool RaiseNetConnectionChanged(bool bConnected) {
  // Set before the event and even without a hub, so a false result doesn't mean that the online
  // state was left as it was.
  CHostConfig::Instance().SetOnline(bConnected);
  std::vector<CComVariant> args;
  args.emplace_back(bConnected);
  return FireOnLiveHub(DISPID_TARVEXCMD_NETCONNECTION, std::move(args));
}

int HubRegisteredSinkCount() {
  // Asking must not create a hub, so no live hub counts as 0. Registrations are counted, not
  // connections.
  CComPtr<CTarvexCommand> spHub = CTarvexCommand::Acquire(false);
  return spHub ? spHub->RegisteredCount() : 0;
}

CScopedNoCommandHub::CScopedNoCommandHub() {
  std::lock_guard<std::mutex> guard(g_hubLock);
  // Each guard puts back what it found, so with two nested ones the inner restores false and the
  // outer restores true.
  m_bPrevious = std::exchange(g_bHubAvailable, false);
}

CScopedNoCommandHub::~CScopedNoCommandHub() {
  std::lock_guard<std::mutex> guard(g_hubLock);
  g_bHubAvailable = m_bPrevious;
}

}  // namespace Host

HRESULT GetCommuInst(ITarvexCommand** ppCommand, ULONGLONG /*ullReserved*/) {
  if (ppCommand == nullptr) return E_POINTER;
  // The callers' references are what keep the hub alive: once the last is released, the next call
  // gets a fresh hub without registrations.
  CComPtr<Host::CTarvexCommand> spHub = Host::CTarvexCommand::Acquire(true);
  *ppCommand = spHub.Detach();
  return *ppCommand == nullptr ? E_FAIL : S_OK;
}
