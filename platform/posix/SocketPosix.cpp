/*
 * Gives the component IPv4 TCP sockets over Linux descriptors, with errno reduced to SocketError
 * and a Shutdown that a second thread may call to end a blocked operation. The descriptor, an
 * eventfd, the shutdown flag and the last error live in a CState behind CSocket. Connect and
 * Accept wait in WaitFor, which polls descriptor and eventfd together; Send and Recv block in the
 * system call and are ended by ::shutdown. After a Shutdown these calls fail with Closed until
 * ResetShutdown, which also drops the descriptor. A moved-from CSocket has no state, hence the
 * null checks.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <utility>

#include "platform/Clock.h"
#include "platform/Socket.h"

namespace Platform {

namespace {

std::atomic<int> g_nStartups{0};

SocketError MapErrno(int nErr) {
  switch (nErr) {
    case 0:
      return SocketError::None;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, and two equal case labels do not compile;
    // hence the condition around the next one.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return SocketError::WouldBlock;
    case EINTR:
      return SocketError::Interrupted;
    case ENOBUFS:
    case ENOMEM:
      return SocketError::TryAgain;
    case ETIMEDOUT:
      return SocketError::TimedOut;
    case ECONNREFUSED:
      return SocketError::Refused;
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
      return SocketError::Reset;
    case EBADF:
    case ENOTCONN:
    case ENOTSOCK:
      return SocketError::Closed;
    default:
      return SocketError::Other;
  }
}

sockaddr_in MakeAddress(std::uint32_t address, std::uint16_t nPort) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(nPort);
  return sa;
}

// Changes O_NONBLOCK alone and keeps the other status flags; when the mode is already right the
// second call is saved.
bool SetBlocking(int fd, bool bBlocking) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  const int wanted = bBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

}  // namespace

// Linux needs no set-up before socket calls, so this only counts and cannot fail.
bool SocketsStartup() {
  ++g_nStartups;
  return true;
}

void SocketsCleanup() { --g_nStartups; }

// Dotted addresses are answered without the resolver. For names the first IPv4 result wins,
// returned in host order as MakeAddress expects it.
std::optional<std::uint32_t> ResolveIPv4(const std::string& host) {
  if (auto numeric = ParseIPv4(host)) return numeric;
  if (host.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver would list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pList = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &pList) != 0 || pList == nullptr) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> result;
  for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
      result = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
      break;
    }
  }
  ::freeaddrinfo(pList);
  return result;
}

// The descriptor is written only by the owning thread and always under the mutex, so Shutdown
// (which reads it under the mutex) never acts on a descriptor number that was closed and reused.
struct CSocket::CState {
  int fd = -1;
  int wakeFd = -1;  // an eventfd, readable once Shutdown was called; lives as long as the state
  // Atomic because the owner tests it without the mutex, between and after its system calls.
  std::atomic<bool> bShutdown{false};
  std::mutex mutex;
  // Not guarded: it belongs to the owning thread, and Shutdown leaves it alone.
  SocketError lastError = SocketError::None;

  // Closes without the mutex, so no other thread may still be inside Shutdown when the state goes.
  ~CState() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  bool Fail(SocketError error) {
    lastError = error;
    return false;
  }
  int FailInt(SocketError error) {
    lastError = error;
    return -1;
  }
  // Errors seen after a local Shutdown are its consequence, whatever the system called them.
  SocketError ErrorFor(int nErr) const { return bShutdown ? SocketError::Closed : MapErrno(nErr); }

  // Makes the eventfd once. A Shutdown that came before it existed could not signal it, so that is
  // made up for here. If eventfd fails, wakeFd stays -1 and WaitFor polls the socket alone.
  void EnsureWake() {
    if (wakeFd < 0) {
      const int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      std::lock_guard<std::mutex> lock(mutex);
      wakeFd = efd;
      if (bShutdown && wakeFd >= 0) Signal();
    }
  }
  // Adds 1 to the eventfd's counter, which keeps it readable until ResetShutdown reads it. It does
  // not block, so holding the mutex around it is fine.
  void Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
  }
  // Closes the old descriptor and stores the new one in one locked step; -1 just closes. A
  // Shutdown that ran before the new descriptor was stored is applied to it here.
  void SetFd(int newFd) {
    std::lock_guard<std::mutex> lock(mutex);
    if (fd >= 0) ::close(fd);
    fd = newFd;
    if (bShutdown && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }

  // Waits for |events| on the descriptor or for Shutdown. 1 ready, 0 time-out, -1 error or
  // shutdown (lastError set).
  int WaitFor(short events, int nTimeoutMs) {
    // A fixed deadline, so that interrupted polls do not stretch the wait: 250 ms becomes now +
    // 250000 microseconds. Negative means no limit.
    const std::int64_t llDeadline =
        nTimeoutMs < 0 ? 0 : MonotonicMicros() + std::int64_t{nTimeoutMs} * 1000;
    for (;;) {
      if (bShutdown) return FailInt(SocketError::Closed);
      pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
      int nWait = -1;
      if (nTimeoutMs >= 0) {
        const std::int64_t llLeft = llDeadline - MonotonicMicros();
        // Rounded up: with 1500 microseconds left poll gets 2 ms. Rounding down would turn the
        // last part of a millisecond into 0 and report the time-out early.
        nWait = llLeft <= 0 ? 0 : static_cast<int>((llLeft + 999) / 1000);
      }
      const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, nWait);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FailInt(ErrorFor(errno));
      }
      // Tested before the results, because ::shutdown also makes the descriptor ready and would
      // pass for success.
      if (bShutdown) return FailInt(SocketError::Closed);
      if (n == 0) {
        lastError = SocketError::TimedOut;
        return 0;
      }
      // Errors and hang-ups count as ready too; the caller's next system call fetches the reason.
      if (fds[0].revents != 0) return 1;
    }
  }
};

CSocket::CSocket() : m_pState(std::make_unique<CState>()) {}

CSocket::~CSocket() = default;

CSocket::CSocket(CSocket&& other) noexcept = default;

CSocket& CSocket::operator=(CSocket&& other) noexcept = default;

// The eventfd comes before the socket, so that a later wait can be woken. A descriptor still open
// from before is closed by SetFd.
bool CSocket::Create() {
  if (!m_pState) m_pState = std::make_unique<CState>();
  m_pState->EnsureWake();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    m_pState->SetFd(-1);
    return m_pState->Fail(MapErrno(errno));
  }
  m_pState->SetFd(fd);
  m_pState->lastError = SocketError::None;
  return true;
}

bool CSocket::IsOpen() const { return m_pState && m_pState->fd >= 0; }

void CSocket::Close() {
  if (m_pState) m_pState->SetFd(-1);
}

bool CSocket::Connect(std::uint32_t address, std::uint16_t nPort, int nTimeoutMs) {
  if (!IsOpen() && !Create()) return false;
  CState& s = *m_pState;
  if (s.bShutdown) return s.Fail(SocketError::Closed);
  // Non-blocking for the connect only, so that WaitFor sets the time limit and Shutdown can end
  // the wait.
  if (!SetBlocking(s.fd, false)) return s.Fail(MapErrno(errno));
  const sockaddr_in sa = MakeAddress(address, nPort);
  bool bOk = false;
  if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    bOk = true;
  } else if (errno == EINPROGRESS || errno == EINTR) {
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for, not called again.
    const int nReady = s.WaitFor(POLLOUT, nTimeoutMs);
    if (nReady > 0) {
      // Writable only means the attempt is over; SO_ERROR tells whether it succeeded.
      int nErr = 0;
      socklen_t len = sizeof nErr;
      if (::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &nErr, &len) != 0) nErr = errno;
      bOk = nErr == 0;
      if (!bOk) s.lastError = s.ErrorFor(nErr);
    }
  } else {
    s.lastError = s.ErrorFor(errno);
  }
  // Send and Recv need a blocking socket: they read "would block" as a passed time-out.
  if (bOk && !SetBlocking(s.fd, true)) {
    s.lastError = MapErrno(errno);
    bOk = false;
  }
  if (!bOk) {
    const SocketError error = s.lastError;
    Close();  // a failed connect leaves the socket unusable
    return s.Fail(error);
  }
  s.lastError = SocketError::None;
  return true;
}

// The pointer leads into the state and is valid only as long as that lives; null when there is no
// state and none is wanted.
SocketError* CSocket::_LastErrorSlot(bool bCreate) {
  if (!m_pState && bCreate) m_pState = std::make_unique<CState>();
  return m_pState ? &m_pState->lastError : nullptr;
}

bool CSocket::Bind(std::uint32_t address, std::uint16_t nPort) {
  if (!IsOpen() && !Create()) return false;
  const sockaddr_in sa = MakeAddress(address, nPort);
  if (::bind(m_pState->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return m_pState->Fail(MapErrno(errno));
  }
  return true;
}

bool CSocket::Listen(int nBacklog) {
  if (!IsOpen()) return m_pState ? m_pState->Fail(SocketError::Closed) : false;
  if (::listen(m_pState->fd, nBacklog) != 0) return m_pState->Fail(MapErrno(errno));
  return true;
}

// On failure the returned socket is not open, and the reason is in this listening socket's
// LastError, not in the returned one's.
CSocket CSocket::Accept(int nTimeoutMs) {
  CSocket accepted;
  if (!IsOpen()) {
    if (m_pState) m_pState->lastError = SocketError::Closed;
    return accepted;
  }
  CState& s = *m_pState;
  if (s.WaitFor(POLLIN, nTimeoutMs) <= 0) return accepted;
  int fd = -1;
  do {
    fd = ::accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    s.lastError = s.ErrorFor(errno);
    return accepted;
  }
  accepted.m_pState->EnsureWake();
  accepted.m_pState->SetFd(fd);
  s.lastError = SocketError::None;
  return accepted;
}

std::uint16_t CSocket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(m_pState->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

namespace {

// The option's length is taken from the type of value, so flags must be passed as int, not bool.
template <class T>
bool SetOption(int fd, int level, int name, const T& value) {
  return fd >= 0 && ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// 1500 ms becomes 1 s and 500000 microseconds. Negative becomes 0, which the system takes as no
// time-out.
timeval ToTimeval(int nMs) {
  if (nMs < 0) nMs = 0;
  timeval tv{};
  tv.tv_sec = nMs / 1000;
  tv.tv_usec = static_cast<suseconds_t>(nMs % 1000) * 1000;
  return tv;
}

}  // namespace

bool CSocket::SetSendTimeout(int nMs) {
  return IsOpen() && SetOption(m_pState->fd, SOL_SOCKET, SO_SNDTIMEO, ToTimeval(nMs));
}

bool CSocket::SetRecvTimeout(int nMs) {
  return IsOpen() && SetOption(m_pState->fd, SOL_SOCKET, SO_RCVTIMEO, ToTimeval(nMs));
}

bool CSocket::SetLinger(bool bOn, int nSeconds) {
  const linger value{bOn ? 1 : 0, nSeconds < 0 ? 0 : nSeconds};
  return IsOpen() && SetOption(m_pState->fd, SOL_SOCKET, SO_LINGER, value);
}

// Must come between Create and Bind to matter for the bind; like the other setters it returns
// false while no socket is open.
bool CSocket::SetReuseAddress(bool bOn) {
  return IsOpen() && SetOption(m_pState->fd, SOL_SOCKET, SO_REUSEADDR, int{bOn ? 1 : 0});
}

bool CSocket::SetSendBuffer(int nBytes) {
  return IsOpen() && SetOption(m_pState->fd, SOL_SOCKET, SO_SNDBUF, nBytes);
}

bool CSocket::SetRecvBuffer(int nBytes) {
  return IsOpen() && SetOption(m_pState->fd, SOL_SOCKET, SO_RCVBUF, nBytes);
}

bool CSocket::SetNoDelay(bool bOn) {
  return IsOpen() && SetOption(m_pState->fd, IPPROTO_TCP, TCP_NODELAY, int{bOn ? 1 : 0});
}

bool CSocket::GetNoDelay() const {
  if (!IsOpen()) return false;
  int nValue = 0;
  socklen_t nLength = sizeof nValue;
  return ::getsockopt(m_pState->fd, IPPROTO_TCP, TCP_NODELAY, &nValue, &nLength) == 0 &&
         nValue != 0;
}

// May send less than asked: the caller must go on from the returned count.
int CSocket::Send(const void* pData, int nBytes) {
  if (!IsOpen()) return m_pState ? m_pState->FailInt(SocketError::Closed) : -1;
  CState& s = *m_pState;
  if (s.bShutdown) return s.FailInt(SocketError::Closed);
  if (nBytes < 0) return s.FailInt(SocketError::Other);
  for (;;) {
    // Without MSG_NOSIGNAL a peer that closed the connection would raise SIGPIPE, which by default
    // ends the process.
    const ssize_t n = ::send(s.fd, pData, static_cast<std::size_t>(nBytes), MSG_NOSIGNAL);
    if (n >= 0) {
      s.lastError = SocketError::None;
      return static_cast<int>(n);
    }
    if (errno == EINTR && !s.bShutdown) continue;
    // The socket is blocking, so "would block" can only mean the send time-out passed.
    const bool bTimedOut = errno == EAGAIN || errno == EWOULDBLOCK;
    return s.FailInt(bTimedOut && !s.bShutdown ? SocketError::TimedOut : s.ErrorFor(errno));
  }
}

// Returns 0 for the peer's end of stream, or when 0 bytes were asked for; time-out, error and
// local Shutdown give -1.
int CSocket::Recv(void* pBuffer, int nBytes) {
  if (!IsOpen()) return m_pState ? m_pState->FailInt(SocketError::Closed) : -1;
  CState& s = *m_pState;
  if (s.bShutdown) return s.FailInt(SocketError::Closed);
  if (nBytes < 0) return s.FailInt(SocketError::Other);
  for (;;) {
    const ssize_t n = ::recv(s.fd, pBuffer, static_cast<std::size_t>(nBytes), 0);
    if (n > 0 || (n == 0 && nBytes == 0)) {
      s.lastError = SocketError::None;
      return static_cast<int>(n);
    }
    if (n == 0) {
      // Our own Shutdown also reads as the end of the stream; tell the two apart.
      if (s.bShutdown) return s.FailInt(SocketError::Closed);
      s.lastError = SocketError::None;
      return 0;
    }
    if (errno == EINTR && !s.bShutdown) continue;
    const bool bTimedOut = errno == EAGAIN || errno == EWOULDBLOCK;
    return s.FailInt(bTimedOut && !s.bShutdown ? SocketError::TimedOut : s.ErrorFor(errno));
  }
}

// Leaves the bytes queued for the next Recv. Having none is -1 with WouldBlock, not TimedOut as in
// Recv, since nothing was waited for.
int CSocket::PeekNonBlocking(void* pBuffer, int nBytes) {
  if (!IsOpen()) return m_pState ? m_pState->FailInt(SocketError::Closed) : -1;
  CState& s = *m_pState;
  if (s.bShutdown) return s.FailInt(SocketError::Closed);
  if (nBytes < 0) return s.FailInt(SocketError::Other);
  for (;;) {
    const ssize_t n =
        ::recv(s.fd, pBuffer, static_cast<std::size_t>(nBytes), MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) {
      if (n == 0 && s.bShutdown) return s.FailInt(SocketError::Closed);
      s.lastError = SocketError::None;
      return static_cast<int>(n);
    }
    if (errno == EINTR && !s.bShutdown) continue;
    return s.FailInt(s.ErrorFor(errno));
  }
}

void CSocket::Shutdown() {
  if (!m_pState) return;
  CState& s = *m_pState;
  std::lock_guard<std::mutex> lock(s.mutex);
  // Set before the wake-ups, so that the woken thread finds it and reports Closed.
  s.bShutdown = true;
  if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
  if (s.wakeFd >= 0) s.Signal();
}

bool CSocket::IsShutdown() const { return m_pState && m_pState->bShutdown; }

// For the owner, with no operation under way. A descriptor that was shut down cannot connect
// again, so it is closed and the next Create or Connect makes another.
void CSocket::ResetShutdown() {
  if (!m_pState) return;
  CState& s = *m_pState;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.bShutdown = false;
  if (s.fd >= 0) {
    ::close(s.fd);
    s.fd = -1;
  }
  // Reading sets the counter back to 0. Left readable, it would make each later poll return at
  // once and WaitFor spin.
  std::uint64_t value = 0;
  if (s.wakeFd >= 0) {
    [[maybe_unused]] ssize_t n = ::read(s.wakeFd, &value, sizeof value);
  }
}

SocketError CSocket::LastError() const {
  return m_pState ? m_pState->lastError : SocketError::Closed;
}

}  // namespace Platform
