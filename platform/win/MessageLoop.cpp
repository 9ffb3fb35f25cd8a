// The owner-thread loop on Windows: the thread's own message queue and real message-only windows
// of one window class, registered once per process (per loaded copy of the module).
//
// Message numbers. The POSIX loop carries any UINT; Windows gives meaning to most of that range:
// numbers below WM_USER are system messages that the default window procedure acts on, numbers
// from 0xC000 to 0xFFFF are handed out by RegisterWindowMessage, and numbers above 0xFFFF are
// reserved (Wine delivers them, Windows need not). So only WM_USER..0xBFFF travel as they are;
// every other number travels as a registered message named after it and is translated back
// before the sink sees it. Each distinct number so mapped costs one session-wide atom, so the
// component keeps to a handful of them.
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "platform/ComTypes.h"
#include "platform/MessageLoop.h"
#include "platform/RelayWindow.h"

namespace Platform {
namespace {

constexpr UINT kFirstDirectMessage = WM_USER;
constexpr UINT kLastDirectMessage = 0xBFFF;

bool _IsDirect(UINT uMsg) { return uMsg >= kFirstDirectMessage && uMsg <= kLastDirectMessage; }

// Numbers outside the direct range and the registered messages standing for them.
class CMessageMap {
 public:
  // The number to post for |uMsg|; 0 when the system refuses to register one.
  UINT ToWire(UINT uMsg) {
    if (_IsDirect(uMsg)) return uMsg;
    {
      std::shared_lock<std::shared_mutex> lock(m_mutex);
      if (auto it = m_mapToWire.find(uMsg); it != m_mapToWire.end()) return it->second;
    }
    wchar_t szName[64];
    wsprintfW(szName, L"TarvexUpload.WindowMessage.%08X", uMsg);
    const UINT uWire = RegisterWindowMessageW(szName);
    if (uWire == 0) return 0;
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    m_mapToWire.emplace(uMsg, uWire);
    m_mapFromWire.emplace(uWire, uMsg);
    return uWire;
  }

  // The number a received registered message stands for, if it is one of ours.
  bool FromWire(UINT uWire, UINT& uMsg) {
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    auto it = m_mapFromWire.find(uWire);
    if (it == m_mapFromWire.end()) return false;
    uMsg = it->second;
    return true;
  }

 private:
  std::shared_mutex m_mutex;
  std::unordered_map<UINT, UINT> m_mapToWire;
  std::unordered_map<UINT, UINT> m_mapFromWire;
};

CMessageMap& MessageMap() {
  static CMessageMap s_map;
  return s_map;
}

HWND _ToHwnd(WindowHandle hWnd) { return reinterpret_cast<HWND>(hWnd); }

LRESULT CALLBACK _WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_NCCREATE) {
    const auto* pCreate = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
  }
  auto* pSink = reinterpret_cast<IMessageSink*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
  if (pSink != nullptr) {
    if (uMsg == WM_TIMER) return pSink->OnWindowMessage(kTimerMessage, wParam, lParam);
    if (_IsDirect(uMsg)) return pSink->OnWindowMessage(uMsg, wParam, lParam);
    UINT uOriginal = 0;
    if (uMsg >= 0xC000 && uMsg <= 0xFFFF && MessageMap().FromWire(uMsg, uOriginal)) {
      return pSink->OnWindowMessage(uOriginal, wParam, lParam);
    }
  }
  return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

// The module holding _WindowProc: the DLL when the loop lives in one, else the program.
HINSTANCE _ThisModule() {
  HMODULE hModule = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&_WindowProc), &hModule);
  return hModule;
}

// Registers the class on first use. Windows keeps a DLL's classes after the DLL is unloaded,
// with a window procedure that no longer exists, so the class goes with this module's statics.
class CWindowClass {
 public:
  CWindowClass() {
    m_hInstance = _ThisModule();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &_WindowProc;
    wc.hInstance = m_hInstance;
    wc.lpszClassName = kRelayWindowClassName;
    m_atom = RegisterClassExW(&wc);
  }
  ~CWindowClass() {
    if (m_atom != 0) UnregisterClassW(kRelayWindowClassName, m_hInstance);
  }
  CWindowClass(const CWindowClass&) = delete;
  CWindowClass& operator=(const CWindowClass&) = delete;

  bool IsRegistered() const { return m_atom != 0; }
  HINSTANCE Instance() const { return m_hInstance; }

 private:
  HINSTANCE m_hInstance = nullptr;
  ATOM m_atom = 0;
};

CWindowClass& WindowClass() {
  static CWindowClass s_class;
  return s_class;
}

bool _IsOwnWindow(WindowHandle hWnd) {
  if (hWnd == kNoWindow || !IsWindow(_ToHwnd(hWnd))) return false;
  return GetWindowThreadProcessId(_ToHwnd(hWnd), nullptr) == GetCurrentThreadId();
}

// A thread message that marks where RunMessagesUntilIdle began.
UINT _IdleMarkerMessage() {
  static const UINT s_uMarker = RegisterWindowMessageW(L"TarvexUpload.IdleMarker");
  return s_uMarker;
}

thread_local WPARAM t_nIdleMarker = 0;

// False for WM_QUIT, which goes back into the queue for the thread's outer loop.
bool _Dispatch(const MSG& msg) {
  if (msg.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(msg.wParam));
    return false;
  }
  if (msg.hwnd == nullptr && msg.message == _IdleMarkerMessage()) return true;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
  return true;
}

}  // namespace

CMessageWindow::CMessageWindow(IMessageSink* pSink) {
  CWindowClass& wc = WindowClass();
  if (!wc.IsRegistered()) return;
  HWND hWnd = CreateWindowExW(0, kRelayWindowClassName, L"", WS_POPUP, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, wc.Instance(), pSink);
  m_hWnd = reinterpret_cast<WindowHandle>(hWnd);
}

CMessageWindow::~CMessageWindow() {
  // A window whose thread ended is gone already; one of another thread is not ours to destroy.
  if (!_IsOwnWindow(m_hWnd)) return;
  HWND hWnd = _ToHwnd(m_hWnd);
  SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
  DestroyWindow(hWnd);
}

bool PostWindowMessage(WindowHandle hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == kNoWindow) return false;
  const UINT uWire = MessageMap().ToWire(uMsg);
  if (uWire == 0) return false;
  return PostMessageW(_ToHwnd(hWnd), uWire, wParam, lParam) != FALSE;
}

bool WakeWindowOwner(WindowHandle hWnd) {
  // WM_NULL is never passed to the sink: it only ends the owner's wait.
  return hWnd != kNoWindow && PostMessageW(_ToHwnd(hWnd), WM_NULL, 0, 0) != FALSE;
}

bool SetWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent, UINT uElapseMs) {
  if (!_IsOwnWindow(hWnd)) return false;
  const UINT uElapse = uElapseMs < kMinTimerElapseMs ? kMinTimerElapseMs : uElapseMs;
  return SetTimer(_ToHwnd(hWnd), nIdEvent, uElapse, nullptr) != 0;
}

bool KillWindowTimer(WindowHandle hWnd, UINT_PTR nIdEvent) {
  if (!_IsOwnWindow(hWnd)) return false;
  return KillTimer(_ToHwnd(hWnd), nIdEvent) != FALSE;
}

bool RunMessagesUntil(const std::function<bool()>& done, int timeoutMs) {
  const bool bHasDeadline = timeoutMs >= 0;
  const ULONGLONG ullDeadline = bHasDeadline ? GetTickCount64() + timeoutMs : 0;
  for (;;) {
    if (done()) return true;
    const ULONGLONG ullNow = GetTickCount64();
    if (bHasDeadline && ullNow >= ullDeadline) return false;
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (!_Dispatch(msg)) return done();
      continue;
    }
    const DWORD dwWait = bHasDeadline ? static_cast<DWORD>(ullDeadline - ullNow) : INFINITE;
    MsgWaitForMultipleObjectsEx(0, nullptr, dwWait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void RunMessagesUntilIdle() {
  // Posted messages come out in order, so everything queued before the marker is handled when
  // the marker comes out; what handlers post meanwhile waits behind it.
  const UINT uMarker = _IdleMarkerMessage();
  const WPARAM nMarker = ++t_nIdleMarker;
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes sure the thread has a queue
  bool bMarked = uMarker != 0 && PostThreadMessageW(GetCurrentThreadId(), uMarker, nMarker, 0);
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (bMarked && msg.hwnd == nullptr && msg.message == uMarker && msg.wParam == nMarker) {
      break;
    }
    if (!_Dispatch(msg)) return;
  }
  // Timers that are due come out only once no posted message is left; take each one once, and
  // stop at the first that comes round again, as it fell due after this call began.
  std::set<std::pair<HWND, WPARAM>> setSeen;
  while (PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE)) {
    if (!setSeen.emplace(msg.hwnd, msg.wParam).second) break;
    if (!PeekMessageW(&msg, msg.hwnd, WM_TIMER, WM_TIMER, PM_REMOVE)) break;
    _Dispatch(msg);
  }
}

}  // namespace Platform
