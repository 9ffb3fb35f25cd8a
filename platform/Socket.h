// IPv4 TCP sockets. Addresses are 32-bit numbers in host byte order (127.0.0.1 is 0x7F000001),
// ports are in host byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The system's socket errors, translated once here.
enum class SocketError {
  None,
  WouldBlock,   // a non-blocking operation found nothing to do
  Interrupted,  // a signal interrupted the call (retried internally on Linux)
  TryAgain,     // a transient shortage of system resources
  TimedOut,     // a send, receive, connect or accept time-out passed
  Refused,      // nobody listens at the address
  Reset,        // the peer reset or closed the connection under a send
  Closed,       // no socket, or Shutdown was called: the operation cannot proceed
  Other,
};

// Socket library start and end for the process (WSAStartup and WSACleanup on Windows, nothing
// on Linux). Calls nest; each successful startup needs one cleanup.
bool SocketsStartup();
void SocketsCleanup();

// Holds the socket library for its scope.
class CSocketsScope {
 public:
  CSocketsScope() : m_bStarted(SocketsStartup()) {}
  ~CSocketsScope() {
    if (m_bStarted) SocketsCleanup();
  }
  CSocketsScope(const CSocketsScope&) = delete;
  CSocketsScope& operator=(const CSocketsScope&) = delete;
  bool IsStarted() const { return m_bStarted; }

 private:
  bool m_bStarted;
};

constexpr std::uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kAnyAddress = 0;                // 0.0.0.0

// Strict dotted-quad text ("a.b.c.d", each 0 to 255); no name resolution.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);
std::string FormatIPv4(std::uint32_t address);
// Dotted-quad text, or else a host name looked up through the system resolver (may block).
std::optional<std::uint32_t> ResolveIPv4(const std::string& host);

// One IPv4 TCP socket. RAII: the destructor closes it. Movable, not copyable; do not move it
// while another thread may call Shutdown.
//
// Blocking operations (Connect, Send, SendAll, Recv, Accept) belong to one thread at a time.
// Shutdown may be called from any other thread at any moment the object lives: it makes a
// blocked or later Connect, Send, Recv or Accept return promptly with SocketError::Closed, and it
// sticks across Close and Create until ResetShutdown, so a stop request arriving between two
// connections is not lost.
class CSocket {
 public:
  CSocket();
  ~CSocket();
  CSocket(CSocket&& other) noexcept;
  CSocket& operator=(CSocket&& other) noexcept;
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // Closes any socket held and creates a new blocking stream socket.
  bool Create();
  bool IsOpen() const;
  // Closes the socket (with linger 0 on, this resets the connection). Safe to repeat.
  void Close();

  // Connects to |address|:|nPort|, waiting up to |nTimeoutMs| (-1: no limit). Creates the
  // socket first when there is none. The socket is blocking again afterwards; a failed connect
  // closes it (LastError tells why: Refused, TimedOut, Closed after Shutdown...).
  bool Connect(std::uint32_t address, std::uint16_t nPort, int nTimeoutMs);
  // The same with dotted-quad text; a host name is not resolved (use ResolveIPv4).
  bool Connect(std::string_view address, std::uint16_t nPort, int nTimeoutMs);

  // Binds to |address|:|nPort| (0: an ephemeral port); creates the socket when there is none.
  bool Bind(std::uint32_t address, std::uint16_t nPort);
  bool Listen(int nBacklog = 16);
  // Waits up to |nTimeoutMs| (-1: no limit) for a connection. An invalid socket on failure,
  // with LastError (TimedOut after the time-out) set on this listening socket.
  CSocket Accept(int nTimeoutMs);
  // The bound port, 0 when not bound.
  std::uint16_t LocalPort() const;

  // Options; each is false when the system refuses it.
  bool SetSendTimeout(int nMs);  // 0: no limit
  bool SetRecvTimeout(int nMs);  // 0: no limit
  bool SetLinger(bool bOn, int nSeconds);
  bool SetReuseAddress(bool bOn);
  bool SetSendBuffer(int nBytes);
  bool SetRecvBuffer(int nBytes);
  bool SetNoDelay(bool bOn);
  // Whether small sends go out at once (TCP_NODELAY); false also when it cannot be read.
  bool GetNoDelay() const;

  // Sends up to |nBytes| in one call; the bytes sent, or -1 (LastError). A closed peer never
  // raises a signal. A send time-out gives -1 with TimedOut.
  int Send(const void* pData, int nBytes);
  // Sends all |nBytes|; false on the first failure (LastError). True at once for 0 bytes.
  bool SendAll(const void* pData, std::size_t nBytes);
  // Receives up to |nBytes|; the bytes received, 0 when the peer closed the connection, -1 on
  // error (LastError; TimedOut after the receive time-out).
  int Recv(void* pBuffer, int nBytes);
  // Looks at waiting data without removing it or blocking: the bytes seen, 0 when the peer
  // closed the connection, -1 with WouldBlock when nothing is waiting, -1 on other errors.
  int PeekNonBlocking(void* pBuffer, int nBytes);

  // Shuts the connection down in both directions and wakes every blocked operation of this
  // socket. Any thread; see the class comment.
  void Shutdown();
  bool IsShutdown() const;
  // Clears the Shutdown mark and closes the socket it shut down; connect or Create anew.
  void ResetShutdown();

  // The error of the last failed operation on the owning thread; None after a success.
  SocketError LastError() const;

 private:
  struct CState;  // descriptor, wake-up handle, shutdown mark, last error
  // Sets LastError (creating the state for an error when there is none); true for None.
  bool _SetLastError(SocketError error);
  // Where the backend keeps LastError; null when there is no state and |bCreate| is false.
  SocketError* _LastErrorSlot(bool bCreate);

  std::unique_ptr<CState> m_pState;
};

}  // namespace Platform
