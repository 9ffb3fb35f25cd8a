// The host's command hub (GetCommuInst) and its timer objects. Both are event sources: they
// implement IConnectionPointContainer and fire dispatch events, on the thread that created them,
// to sinks advised for the event interfaces below.
//
// _ITarvexTimerEvents   {7F11F004-1C29-4640-AD79-AD8315F96F5B}
//   dispid 1  OnTimer(VT_I4 timer id)                      every interval until killed
// _ITarvexCommandEvents {05FCCD04-2D52-4F61-AE39-390E9229EB94}
//   dispid 1..3  (VT_DISPATCH object)                      host objects handed around
//   dispid 4  OnCommand(VT_BSTR name, VT_I2 command id, VT_UI4 flags, VT_I4 param1, VT_I4 param2)
//   dispid 5  OnQuery(VT_BSTR name, VT_I2 command id, VT_UI4 flags, VT_I4 param)
//   dispid 6  OnNetConnectionChanged(VT_BOOL connected)
// Parameters are listed in declaration order (DISPPARAMS holds them reversed).
#pragma once

#include <vector>

#include "platform/ComTypes.h"

inline constexpr IID DIID__ITarvexTimerEvents =
    TvxGuidFromString("{7F11F004-1C29-4640-AD79-AD8315F96F5B}");
inline constexpr IID DIID__ITarvexCommandEvents =
    TvxGuidFromString("{05FCCD04-2D52-4F61-AE39-390E9229EB94}");

enum : DISPID {
  DISPID_TARVEXTIMER_ONTIMER = 1,

  DISPID_TARVEXCMD_OBJECT1 = 1,
  DISPID_TARVEXCMD_OBJECT2 = 2,
  DISPID_TARVEXCMD_OBJECT3 = 3,
  DISPID_TARVEXCMD_COMMAND = 4,
  DISPID_TARVEXCMD_QUERY = 5,
  DISPID_TARVEXCMD_NETCONNECTION = 6,
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Timers on the creating thread's message loop; ids start at 1 and are never reused by one
// timer object. Call on the creating thread only.
struct ITarvexTimer : IUnknown {
  // Starts a repeating timer of |ulIntervalMs| (0 counts as 1) and writes its id.
  virtual HRESULT STDMETHODCALLTYPE SetTimer(ULONG ulIntervalMs, LONG* plTimerId) = 0;
  // S_FALSE for an id that is not running.
  virtual HRESULT STDMETHODCALLTYPE KillTimer(LONG lTimerId) = 0;
  virtual HRESULT STDMETHODCALLTYPE KillAllTimers() = 0;
};

struct ITarvexCommand : IUnknown {
  // A new timer object owned by the calling thread.
  virtual HRESULT STDMETHODCALLTYPE CreateTimer(ITarvexTimer** ppTimer) = 0;
  // Registers the connection |dwCookie| of a sink already advised to this hub and writes a
  // registration number (above 0). E_INVALIDARG when no such connection exists.
  virtual HRESULT STDMETHODCALLTYPE RegisterEventSink(DWORD dwCookie, DWORD* pdwRegistration) = 0;
  // E_INVALIDARG for an unknown registration number.
  virtual HRESULT STDMETHODCALLTYPE UnregisterEventSink(DWORD dwRegistration) = 0;
};

#pragma GCC diagnostic pop

TVX_DECLARE_IID(ITarvexTimer, "{77032EBE-DF8C-4F38-A56B-6CAEFE5CDB79}");
TVX_DECLARE_IID(ITarvexCommand, "{4F7B3BB3-7761-445F-936F-47F7A352FADA}");

namespace Host {

// Tools and tests raise host commands with these; they fire on the live command hub (if any) on
// the calling thread, which must be the hub's thread. False when there is no live hub.
bool RaiseHubObjectEvent(DISPID dispid, IDispatch* pObject);  // dispid 1..3
bool RaiseHubCommand(Platform::WStringView name, SHORT nCommand, ULONG ulFlags, LONG lParam1,
                     LONG lParam2);
bool RaiseHubQuery(Platform::WStringView name, SHORT nCommand, ULONG ulFlags, LONG lParam);
// Also sets the online state that GetOnLine reports.
bool RaiseNetConnectionChanged(bool bConnected);

// How many sinks are registered with the live hub (0 without one).
int HubRegisteredSinkCount();

// Timer objects created while the guard lives arm no system timer: their timers fire only when
// the test fires them, on the calling thread (the timers' thread).
class CScopedManualTimers {
 public:
  CScopedManualTimers();
  ~CScopedManualTimers();
  CScopedManualTimers(const CScopedManualTimers&) = delete;
  CScopedManualTimers& operator=(const CScopedManualTimers&) = delete;

  // The intervals of the running timers, in the order they were set.
  std::vector<ULONG> RunningIntervals() const;
  // Fires once every running timer of interval |ulIntervalMs|; the number fired.
  int FireInterval(ULONG ulIntervalMs);
};

// Makes the command hub missing (GetCommuInst hands out null) for the guard's life.
class CScopedNoCommandHub {
 public:
  CScopedNoCommandHub();
  ~CScopedNoCommandHub();
  CScopedNoCommandHub(const CScopedNoCommandHub&) = delete;
  CScopedNoCommandHub& operator=(const CScopedNoCommandHub&) = delete;

 private:
  bool m_bPrevious;
};

}  // namespace Host
