// Winsock sockets. Every socket is non-blocking underneath; the blocking operations wait in
// select() in short slices, so that Shutdown from another thread wakes any of them within one
// slice whatever Winsock does with a shutdown under a blocked call, and the send and receive
// time-outs are kept here.
#include <winsock2.h>
// winsock2.h first.
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/Clock.h"
#include "platform/ComTypes.h"
#include "platform/Socket.h"

namespace Platform {

namespace {

constexpr int kWakeSliceMs = 20;

SocketError _MapError(int nErr) {
  switch (nErr) {
    case 0:
      return SocketError::None;
    case WSAEWOULDBLOCK:
      return SocketError::WouldBlock;
    case WSAEINTR:
      return SocketError::Interrupted;
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY:
      return SocketError::TryAgain;
    case WSAETIMEDOUT:
      return SocketError::TimedOut;
    case WSAECONNREFUSED:
      return SocketError::Refused;
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETRESET:
      return SocketError::Reset;
    case WSAENOTSOCK:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
      return SocketError::Closed;
    default:
      return SocketError::Other;
  }
}

// Takes address and port in host byte order and swaps both to network order.
sockaddr_in _MakeAddress(std::uint32_t address, std::uint16_t nPort) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address);
  sa.sin_port = htons(nPort);
  return sa;
}

enum class Wait { Read, Write, Connect };

}  // namespace

bool SocketsStartup() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void SocketsCleanup() { WSACleanup(); }

std::optional<std::uint32_t> ResolveIPv4(const std::string& host) {
  // A numeric address is answered without starting Winsock or asking a name server.
  if (auto numeric = ParseIPv4(host)) return numeric;
  if (host.empty()) return std::nullopt;
  CSocketsScope scope;
  if (!scope.IsStarted()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* pList = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &pList) != 0 || pList == nullptr) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> result;
  for (const addrinfo* p = pList; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addr != nullptr) {
      // The first IPv4 entry wins. It is turned back to host order, the form that Connect and Bind
      // take, and copied out before the list is freed.
      result = ntohl(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
      break;
    }
  }
  freeaddrinfo(pList);
  return result;
}

// The socket is written only by the owning thread and always under the mutex, so Shutdown
// (which reads it under the mutex) never acts on a handle that was closed and reused. Each state
// holds one Winsock start of its own, so a socket works whoever started the library.
struct CSocket::CState {
  SOCKET s = INVALID_SOCKET;
  // Set under the mutex but read without it in the wait loops, hence atomic. It belongs to the
  // state and not to the handle: Close and Create leave it set, and ResetShutdown clears it.
  std::atomic<bool> bShutdown{false};
  std::mutex mutex;
  // Not atomic, as it belongs to the owning thread; Shutdown does not touch it.
  SocketError lastError = SocketError::None;
  int nSendTimeoutMs = 0;  // 0: no limit
  int nRecvTimeoutMs = 0;
  CSocketsScope scope;

  // The body runs before the members are destroyed, so closesocket still happens under the Winsock
  // start that scope holds.
  ~CState() {
    if (s != INVALID_SOCKET) closesocket(s);
  }

  bool Fail(SocketError error) {
    lastError = error;
    return false;
  }
  int FailInt(SocketError error) {
    lastError = error;
    return -1;
  }
  // Errors seen after a local Shutdown are its consequence, whatever Winsock called them.
  SocketError ErrorFor(int nErr) const { return bShutdown ? SocketError::Closed : _MapError(nErr); }

  // Takes ownership of newSocket and closes the previous handle; INVALID_SOCKET just closes. The
  // time-outs belong to the handle, so a new one starts without limits.
  void SetSocket(SOCKET newSocket) {
    std::lock_guard<std::mutex> lock(mutex);
    if (s != INVALID_SOCKET) closesocket(s);
    s = newSocket;
    nSendTimeoutMs = 0;
    nRecvTimeoutMs = 0;
    if (s == INVALID_SOCKET) return;
    // The operations rely on WSAEWOULDBLOCK to know when to wait. On a blocking handle they would
    // hang inside Winsock, out of reach of the slices and the time-outs.
    u_long nNonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nNonBlocking);
    // A Shutdown that came before this handle existed is applied to it now, so it is not lost when
    // it falls between two sockets.
    if (bShutdown) shutdown(s, SD_BOTH);
  }

  // Waits until the socket is ready for |what| or Shutdown. 1 ready, 0 time-out (TimedOut),
  // -1 error or shutdown (lastError set). A failed connect shows as ready; SO_ERROR tells.
  int WaitFor(Wait what, int nTimeoutMs) {
    // A negative time-out means no deadline. Otherwise the deadline is fixed once, so that many
    // slices cannot stretch the total wait.
    const std::int64_t llDeadline =
        nTimeoutMs < 0 ? 0 : MonotonicMicros() + std::int64_t{nTimeoutMs} * 1000;
    for (;;) {
      if (bShutdown) return FailInt(SocketError::Closed);
      int nSlice = kWakeSliceMs;
      if (nTimeoutMs >= 0) {
        const std::int64_t llLeft = llDeadline - MonotonicMicros();
        if (llLeft <= 0) {
          lastError = SocketError::TimedOut;
          return 0;
        }
        // The rest is rounded up to whole milliseconds, so that a last fraction does not become a
        // zero wait that spins: 15,300 microseconds left give 16 ms, 300 give 1 ms, and 45,000 are
        // cut to the 20 ms slice.
        nSlice = static_cast<int>(std::min<std::int64_t>(kWakeSliceMs, (llLeft + 999) / 1000));
      }
      fd_set readSet;
      fd_set writeSet;
      fd_set exceptSet;
      // select() overwrites the sets with its result, so they are built anew for each slice.
      FD_ZERO(&readSet);
      FD_ZERO(&writeSet);
      FD_ZERO(&exceptSet);
      if (what == Wait::Read) FD_SET(s, &readSet);
      if (what != Wait::Read) FD_SET(s, &writeSet);
      if (what == Wait::Connect) FD_SET(s, &exceptSet);  // where a refused connect shows
      timeval tv{nSlice / 1000, (nSlice % 1000) * 1000};
      // Winsock ignores the first argument. A result of 0 means only that this slice has passed,
      // and the loop goes on to test the flag and the deadline again.
      const int n = select(0, &readSet, &writeSet, &exceptSet, &tv);
      if (n == SOCKET_ERROR) return FailInt(ErrorFor(WSAGetLastError()));
      // A shutdown itself makes the socket ready, so the flag is tested once more before readiness
      // is reported.
      if (bShutdown) return FailInt(SocketError::Closed);
      if (n > 0) return 1;
    }
  }
};

CSocket::CSocket() : m_pState(std::make_unique<CState>()) {}

CSocket::~CSocket() = default;

// A move leaves the source without a state, which is why the methods test m_pState before using
// it. The mutex moves along with the state, so it cannot protect a move that runs while another
// thread calls Shutdown.
CSocket::CSocket(CSocket&& other) noexcept = default;

CSocket& CSocket::operator=(CSocket&& other) noexcept = default;

bool CSocket::Create() {
  if (!m_pState) m_pState = std::make_unique<CState>();
  // Without the no-inherit flag a child process could receive a copy of the handle and keep the
  // connection open after it is closed here.
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    // Read before SetSocket, whose closesocket may replace the thread's last Winsock error.
    const int nErr = WSAGetLastError();
    m_pState->SetSocket(INVALID_SOCKET);
    return m_pState->Fail(_MapError(nErr));
  }
  m_pState->SetSocket(s);
  m_pState->lastError = SocketError::None;
  return true;
}

bool CSocket::IsOpen() const { return m_pState && m_pState->s != INVALID_SOCKET; }

void CSocket::Close() {
  if (m_pState) m_pState->SetSocket(INVALID_SOCKET);
}

bool CSocket::Connect(std::uint32_t address, std::uint16_t nPort, int nTimeoutMs) {
  if (!IsOpen() && !Create()) return false;
  CState& st = *m_pState;
  // Create does not clear the flag, so after a Shutdown connecting fails until ResetShutdown is
  // called.
  if (st.bShutdown) return st.Fail(SocketError::Closed);
  const sockaddr_in sa = _MakeAddress(address, nPort);
  bool bOk = false;
  if (connect(st.s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
    // The usual outcome on a non-blocking socket: the handshake has begun, and its result is
    // collected after the wait.
    bOk = true;
  } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
    if (st.WaitFor(Wait::Connect, nTimeoutMs) > 0) {
      int nErr = 0;
      int len = sizeof nErr;
      // The socket's pending error is the result of the handshake: 0 for connected, or a code such
      // as WSAECONNREFUSED, which becomes Refused. If the query itself fails, its own error takes
      // that place.
      if (getsockopt(st.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nErr), &len) != 0) {
        nErr = WSAGetLastError();
      }
      bOk = nErr == 0;
      if (!bOk) st.lastError = st.ErrorFor(nErr);
    }
  } else {
    st.lastError = st.ErrorFor(WSAGetLastError());
  }
  // On a time-out or a shutdown WaitFor has already recorded the reason, so lastError is set on
  // every path that gets here without success.
  if (!bOk) {
    const SocketError error = st.lastError;
    Close();  // a failed connect leaves the socket unusable
    return st.Fail(error);
  }
  st.lastError = SocketError::None;
  return true;
}

// The pointer leads into the state, so it must not be kept beyond a move or the object's
// destruction. A moved-from object gets a state only when bCreate is set; otherwise the result is
// null.
SocketError* CSocket::_LastErrorSlot(bool bCreate) {
  if (!m_pState && bCreate) m_pState = std::make_unique<CState>();
  return m_pState ? &m_pState->lastError : nullptr;
}

bool CSocket::Bind(std::uint32_t address, std::uint16_t nPort) {
  // Opens a socket on demand. Port 0 lets the system choose one, which LocalPort then tells.
  if (!IsOpen() && !Create()) return false;
  const sockaddr_in sa = _MakeAddress(address, nPort);
  if (bind(m_pState->s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    return m_pState->Fail(_MapError(WSAGetLastError()));
  }
  return true;
}

bool CSocket::Listen(int nBacklog) {
  // Unlike Bind it opens nothing, since a fresh socket would have no address to listen on.
  if (!IsOpen()) return m_pState ? m_pState->Fail(SocketError::Closed) : false;
  if (listen(m_pState->s, nBacklog) != 0) return m_pState->Fail(_MapError(WSAGetLastError()));
  return true;
}

// Failure shows as a returned socket that is not open. The reason is in the listening socket's
// LastError, not in that of the returned object.
CSocket CSocket::Accept(int nTimeoutMs) {
  CSocket accepted;
  if (!IsOpen()) {
    if (m_pState) m_pState->lastError = SocketError::Closed;
    return accepted;
  }
  CState& st = *m_pState;
  for (;;) {
    if (st.WaitFor(Wait::Read, nTimeoutMs) <= 0) return accepted;
    const SOCKET s = accept(st.s, nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // accept() has no flag against inheritance, so it is taken off the handle afterwards.
      SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
      // SetSocket also makes the new handle non-blocking and starts it without time-outs, whatever
      // the listening socket has set.
      accepted.m_pState->SetSocket(s);
      st.lastError = SocketError::None;
      return accepted;
    }
    const int nErr = WSAGetLastError();
    // The peer may have gone between the select and the accept; wait for the next one.
    if (nErr == WSAEWOULDBLOCK || nErr == WSAECONNRESET) continue;
    st.lastError = st.ErrorFor(nErr);
    return accepted;
  }
}

std::uint16_t CSocket::LocalPort() const {
  if (!IsOpen()) return 0;
  sockaddr_in sa{};
  int len = sizeof sa;
  if (getsockname(m_pState->s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
  return ntohs(sa.sin_port);
}

namespace {

// The size passed to Winsock is that of T, so callers must choose the option's exact type: BOOL
// for switches, DWORD for time-outs.
template <class T>
bool _SetOption(SOCKET s, int level, int name, const T& value) {
  return s != INVALID_SOCKET &&
         setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace

bool CSocket::SetSendTimeout(int nMs) {
  if (!IsOpen() || !_SetOption(m_pState->s, SOL_SOCKET, SO_SNDTIMEO, DWORD(nMs < 0 ? 0 : nMs))) {
    return false;
  }
  // This is the value Send goes by. It is stored only once Winsock has accepted the option, and a
  // negative time becomes 0, no limit.
  m_pState->nSendTimeoutMs = nMs < 0 ? 0 : nMs;
  return true;
}

bool CSocket::SetRecvTimeout(int nMs) {
  if (!IsOpen() || !_SetOption(m_pState->s, SOL_SOCKET, SO_RCVTIMEO, DWORD(nMs < 0 ? 0 : nMs))) {
    return false;
  }
  m_pState->nRecvTimeoutMs = nMs < 0 ? 0 : nMs;
  return true;
}

bool CSocket::SetLinger(bool bOn, int nSeconds) {
  // Winsock keeps the seconds in 16 bits. Without the clamp 70,000 would wrap to 4,464; with it
  // the value becomes 65,535, and a negative one 0.
  const linger value{static_cast<u_short>(bOn ? 1 : 0),
                     static_cast<u_short>(std::clamp(nSeconds, 0, 0xFFFF))};
  return IsOpen() && _SetOption(m_pState->s, SOL_SOCKET, SO_LINGER, value);
}

bool CSocket::SetReuseAddress(bool bOn) {
  return IsOpen() && _SetOption(m_pState->s, SOL_SOCKET, SO_REUSEADDR, BOOL{bOn ? TRUE : FALSE});
}

bool CSocket::SetSendBuffer(int nBytes) {
  return IsOpen() && _SetOption(m_pState->s, SOL_SOCKET, SO_SNDBUF, nBytes);
}

bool CSocket::SetRecvBuffer(int nBytes) {
  return IsOpen() && _SetOption(m_pState->s, SOL_SOCKET, SO_RCVBUF, nBytes);
}

// On disables Nagle's algorithm, so small writes are not held back to be joined with later ones.
bool CSocket::SetNoDelay(bool bOn) {
  return IsOpen() && _SetOption(m_pState->s, IPPROTO_TCP, TCP_NODELAY, BOOL{bOn ? TRUE : FALSE});
}

bool CSocket::GetNoDelay() const {
  if (!IsOpen()) return false;
  BOOL bValue = FALSE;
  int nLength = sizeof bValue;
  return getsockopt(m_pState->s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&bValue),
                    &nLength) == 0 &&
         bValue != FALSE;
}

// Tries to send at once and waits only while the send buffer is full. The result may be less than
// nBytes, so the caller must send the rest itself.
int CSocket::Send(const void* pData, int nBytes) {
  if (!IsOpen()) return m_pState ? m_pState->FailInt(SocketError::Closed) : -1;
  CState& st = *m_pState;
  if (st.bShutdown) return st.FailInt(SocketError::Closed);
  if (nBytes < 0) return st.FailInt(SocketError::Other);
  const int nTimeoutMs = st.nSendTimeoutMs > 0 ? st.nSendTimeoutMs : -1;
  // One deadline covers all passes, and WaitFor gets only what is left of it.
  const std::int64_t llDeadline =
      nTimeoutMs < 0 ? 0 : MonotonicMicros() + std::int64_t{nTimeoutMs} * 1000;
  for (;;) {
    const int n = send(st.s, static_cast<const char*>(pData), nBytes, 0);
    if (n != SOCKET_ERROR) {
      st.lastError = SocketError::None;
      return n;
    }
    const int nErr = WSAGetLastError();
    if (nErr != WSAEWOULDBLOCK) return st.FailInt(st.ErrorFor(nErr));
    int nLeft = -1;
    if (nTimeoutMs >= 0) {
      const std::int64_t llLeft = llDeadline - MonotonicMicros();
      if (llLeft <= 0) return st.FailInt(SocketError::TimedOut);
      // With a time-out of 500 ms and 120.4 ms gone, 379,600 microseconds are left and 380 ms are
      // passed on.
      nLeft = static_cast<int>((llLeft + 999) / 1000);
    }
    const int nReady = st.WaitFor(Wait::Write, nLeft);
    if (nReady == 0) return st.FailInt(SocketError::TimedOut);
    if (nReady < 0) return -1;
  }
}

int CSocket::Recv(void* pBuffer, int nBytes) {
  if (!IsOpen()) return m_pState ? m_pState->FailInt(SocketError::Closed) : -1;
  CState& st = *m_pState;
  if (st.bShutdown) return st.FailInt(SocketError::Closed);
  if (nBytes < 0) return st.FailInt(SocketError::Other);
  // A recv of no bytes would return 0, which otherwise means that the peer has ended the stream,
  // and would first wait for data.
  if (nBytes == 0) {
    st.lastError = SocketError::None;
    return 0;
  }
  const int nTimeoutMs = st.nRecvTimeoutMs > 0 ? st.nRecvTimeoutMs : -1;
  // Waits before the first recv, so a Shutdown or an expired time-out is reported by WaitFor.
  const int nReady = st.WaitFor(Wait::Read, nTimeoutMs);
  if (nReady == 0) return st.FailInt(SocketError::TimedOut);
  if (nReady < 0) return -1;
  for (;;) {
    const int n = recv(st.s, static_cast<char*>(pBuffer), nBytes, 0);
    if (n > 0) {
      st.lastError = SocketError::None;
      return n;
    }
    if (n == 0) {
      // Our own Shutdown also reads as the end of the stream; tell the two apart.
      if (st.bShutdown) return st.FailInt(SocketError::Closed);
      st.lastError = SocketError::None;
      return 0;
    }
    const int nErr = WSAGetLastError();
    if (nErr != WSAEWOULDBLOCK) return st.FailInt(st.ErrorFor(nErr));
    // Readiness without data (it went to nobody else, so this is rare): wait again.
    const int nAgain = st.WaitFor(Wait::Read, nTimeoutMs);
    if (nAgain == 0) return st.FailInt(SocketError::TimedOut);
    if (nAgain < 0) return -1;
  }
}

// Copies waiting bytes without removing them, so the next Recv delivers them again. It does not
// wait: with nothing there it gives -1 and WouldBlock, while 0 for a non-empty buffer means that
// the peer has closed.
int CSocket::PeekNonBlocking(void* pBuffer, int nBytes) {
  if (!IsOpen()) return m_pState ? m_pState->FailInt(SocketError::Closed) : -1;
  CState& st = *m_pState;
  if (st.bShutdown) return st.FailInt(SocketError::Closed);
  if (nBytes < 0) return st.FailInt(SocketError::Other);
  const int n = recv(st.s, static_cast<char*>(pBuffer), nBytes, MSG_PEEK);
  if (n != SOCKET_ERROR) {
    if (n == 0 && st.bShutdown) return st.FailInt(SocketError::Closed);
    st.lastError = SocketError::None;
    return n;
  }
  return st.FailInt(st.ErrorFor(WSAGetLastError()));
}

void CSocket::Shutdown() {
  if (!m_pState) return;
  CState& st = *m_pState;
  std::lock_guard<std::mutex> lock(st.mutex);
  // Set before the shutdown() call, so that a thread woken by it finds the flag and reports
  // Closed. The handle is left for the owning thread to close, which may still be using it.
  st.bShutdown = true;
  if (st.s != INVALID_SOCKET) shutdown(st.s, SD_BOTH);
}

bool CSocket::IsShutdown() const { return m_pState && m_pState->bShutdown; }

// For the owning thread, as it writes the handle. A socket that was shut down cannot be used
// again, so it is closed, and the next Connect or Bind opens a new one.
void CSocket::ResetShutdown() {
  if (!m_pState) return;
  CState& st = *m_pState;
  std::lock_guard<std::mutex> lock(st.mutex);
  st.bShutdown = false;
  if (st.s != INVALID_SOCKET) {
    closesocket(st.s);
    st.s = INVALID_SOCKET;
  }
}

SocketError CSocket::LastError() const {
  return m_pState ? m_pState->lastError : SocketError::Closed;
}

}  // namespace Platform
