#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/Signal.h"

namespace Platform {

namespace {

// A signal handler may only touch lock-free atomics and async-signal-safe calls, and waking the
// owner takes a lock: the handler writes a byte to a pipe, and a watcher thread does the waking.
struct SWatchState {
  std::atomic<bool> bActive{false};
  std::atomic<bool> bInterrupted{false};
  std::atomic<int> fdWrite{-1};
  int fdRead = -1;
  WindowHandle hWnd = kNoWindow;
  std::thread watcher;
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
};

SWatchState g_state;

constexpr char kWakeByte = 'i';
constexpr char kQuitByte = 'q';

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

void OnInterruptSignal(int) {
  const int nSavedErrno = errno;
  g_state.bInterrupted.store(true);
  const int fd = g_state.fdWrite.load();
  if (fd >= 0) {
    const char c = kWakeByte;
    // The write end does not block: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
  }
  errno = nSavedErrno;
}

void WatchPipe(int fdRead, WindowHandle hWnd) {
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fdRead, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == kQuitByte) return;
    WakeWindowOwner(hWnd);
  }
}

}  // namespace

CInterruptWatch::CInterruptWatch(WindowHandle hWnd) {
  if (g_state.bActive.exchange(true)) return;
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_state.bActive.store(false);
    return;
  }
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_state.fdRead = fds[0];
  g_state.fdWrite.store(fds[1]);
  g_state.hWnd = hWnd;
  g_state.bInterrupted.store(false);
  g_state.watcher = std::thread(WatchPipe, fds[0], hWnd);

  struct sigaction action {};
  action.sa_handler = OnInterruptSignal;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a worker's file read or socket wait must not see the interrupt.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_state.oldInt);
  ::sigaction(SIGTERM, &action, &g_state.oldTerm);
  m_bWatching = true;
}

CInterruptWatch::~CInterruptWatch() {
  if (!m_bWatching) return;
  ::sigaction(SIGINT, &g_state.oldInt, nullptr);
  ::sigaction(SIGTERM, &g_state.oldTerm, nullptr);
  const int fdWrite = g_state.fdWrite.exchange(-1);
  const char c = kQuitByte;
  while (::write(fdWrite, &c, 1) < 0 && errno == EINTR) {
  }
  g_state.watcher.join();
  ::close(fdWrite);
  ::close(g_state.fdRead);
  g_state.fdRead = -1;
  g_state.hWnd = kNoWindow;
  g_state.bActive.store(false);
}

bool CInterruptWatch::IsInterrupted() const { return m_bWatching && g_state.bInterrupted.load(); }

bool RaiseInterrupt() { return ::kill(::getpid(), SIGINT) == 0; }

}  // namespace Platform
