// A small threaded HTTP/1.1 server on the platform's sockets: one listening socket on
// 127.0.0.1, one thread per connection, keep-alive, replies shaped by the handler. A request
// must arrive whole within its deadline, and a full table makes room for a newcomer by closing
// the connection that has been idle longest, so slow or silent clients cannot lock others out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string_view>

#include "platform/Event.h"
#include "platform/Lock.h"
#include "platform/Socket.h"
#include "platform/Thread.h"
#include "service/HttpMessage.h"

namespace TarvexService {

// The rest of a streamed reply, written while the connection stays open.
class IReplyStream {
 public:
  // Sends |bytes| now; false once the peer is gone or the server stops.
  virtual bool Write(std::string_view bytes) = 0;
  // Waits up to |nMs|; true when the server stops meanwhile.
  virtual bool WaitForStop(int nMs) = 0;

 protected:
  ~IReplyStream() = default;
};

// Takes a request's body piece by piece as it arrives, so that the server never holds it whole
// (a file sent by a page). Destroyed on the connection's thread; a body that did not arrive
// whole is dropped by the destructor.
class IRequestBody {
 public:
  virtual ~IRequestBody() = default;
  // The next piece, in order; false stops the reading (End then says why).
  virtual bool Take(std::string_view bytes) = 0;
  // After the last piece, or after Take refused one: the reply. A refusal closes the
  // connection, the rest of the body unread.
  virtual void End(bool bWhole, CHttpReply& reply) = 0;
};

// How a reply goes out; the default is one send right away.
struct SendPlan {
  int delayMs = 0;    // wait before sending (cut short by Stop)
  int pieces = 1;     // separate sends
  int pauseMs = 0;    // between pieces
  bool drop = false;  // close the connection instead of replying
  // Set: the reply's status and headers go out without a length, then this writes its body
  // for as long as it likes (server-sent events); the connection closes when it returns.
  std::function<void(IReplyStream& stream)> stream;
};

class CHttpServer {
 public:
  // Fills |reply| and |plan| for |request|, the |requestIndex|-th (from 1) of its connection.
  // Called on connection threads, several at once.
  using Handler = std::function<void(const CHttpRequest& request, int requestIndex,
                                     CHttpReply& reply, SendPlan& plan)>;
  // Fills the reply to a request that could not be framed (|status| 400, 413, 431, 501, 505) or
  // did not arrive whole in time (408); the connection closes after it.
  using ErrorHandler = std::function<void(int status, CHttpReply& reply)>;
  // Sees a request's head before its body is read (called on connection threads, several at
  // once). False: |reply| goes out and the connection closes with the body unread, so a refused
  // client cannot make the server take in what it sends after the head.
  using HeadCheck = std::function<bool(const CHttpRequest& head, CHttpReply& reply)>;
  // For a request whose head passed the check: a taker of its body as it comes, or null to
  // leave the request to the handler, read whole within limits.maxBodyBytes. A taken body may
  // be of any announced length, and has no whole-request deadline: it must bring bytes at least
  // every bodyStallTimeoutMs instead.
  using BodyTaker = std::function<std::unique_ptr<IRequestBody>(const CHttpRequest& head)>;

  struct Options {
    HttpLimits limits;
    int idleTimeoutMs = 120000;    // a connection silent this long is closed
    int requestTimeoutMs = 30000;  // from a request's first byte to its last
    int sendTimeoutMs = 30000;
    // A newcomer beyond these closes the longest idle connection that is not being answered,
    // or is closed at once when every one is.
    int maxConnections = 64;
    // The IPv4 address listened on, in host byte order.
    std::uint32_t address = Platform::kLoopbackAddress;
    HeadCheck headCheck;  // none: every framed request reaches the handler
    BodyTaker bodyTaker;  // none: every body is read whole
    int bodyStallTimeoutMs = 30000;
  };

  CHttpServer() = default;
  // Stops the server.
  ~CHttpServer();
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  // Listens on options.address (127.0.0.1 unless set):|port| (0: ephemeral). False when the port
  // cannot be bound or the server already runs. |handler| and |errorHandler| must stay callable
  // until Stop returns.
  bool Start(std::uint16_t port, Handler handler, ErrorHandler errorHandler,
             const Options& options);
  // Closes the listening socket and every connection and joins all threads. Safe to repeat.
  void Stop();
  std::uint16_t Port() const { return m_nPort; }
  // Replies about to go out while the next request's first bytes were already there: requests
  // a client sent ahead of the reply to the one before.
  int RequestsAhead() const { return m_nRequestsAhead.load(); }

 private:
  struct CConnection {
    Platform::CSocket socket;
    Platform::CNativeThread thread;
    std::atomic<bool> bFinished{false};
    std::atomic<bool> bBusy{false};                   // a request is being handled or answered
    std::atomic<std::int64_t> llLastActiveMicros{0};  // bytes last came or went
    bool bEvicted = false;                            // guarded by m_lock
  };

  // What a connection's thread keeps from one read to the next.
  struct CServeState;
  // After a request's head was looked at: close the connection, read the request whole, or
  // start again on what follows a body that was taken.
  enum class EHeadStep { Close, Whole, Again };

  void _AcceptLoop();
  void _Serve(CConnection& connection);
  // Sends the error reply of |status|; the connection closes after it.
  void _Refuse(Platform::CSocket& socket, int status);
  // False when the head check refused |head| (its reply is sent then).
  bool _CheckHead(Platform::CSocket& socket, const CHttpRequest& head);
  // Parses the head in the buffer, checks it, and gives its body to a taker when one wants it.
  EHeadStep _TakeHead(CConnection& connection, CServeState& state);
  // Waits for the next bytes within the idle time-out or the request's deadline; false when
  // the connection must close (after a 408 when a started request ran out of time).
  bool _ReceiveMore(CConnection& connection, CServeState& state);
  // Has the handler answer |request| and sends the reply; false when the connection must close.
  bool _Answer(CConnection& connection, const CHttpRequest& request, CServeState& state);
  // Sends |bytes| as |plan| says; |pConnection|, when given, counts as idle from its last piece.
  // |bAhead|: the next request has begun to arrive already.
  bool _Send(Platform::CSocket& socket, const std::string& bytes, const SendPlan& plan,
             CConnection* pConnection, bool bAhead = false);
  // Feeds the body of |head| (its first bytes in |buffer|, which keeps what follows it) to
  // |body| and sends End's reply; false when the connection must close.
  bool _TakeBody(CConnection& connection, const CHttpRequest& head, IRequestBody& body,
                 std::string& buffer);
  void _ReapFinished();
  // Whether the table has room for one more; closes the longest idle connection when it is
  // full. Caller holds m_lock.
  bool _MakeRoom();

  Handler m_handler;
  ErrorHandler m_errorHandler;
  Options m_options;
  Platform::CSocket m_listener;
  std::uint16_t m_nPort = 0;
  Platform::CNativeThread m_acceptThread;
  Platform::CEvent m_stopEvent{true};
  Platform::CCriticalSection m_lock;  // guards m_connections
  std::list<std::unique_ptr<CConnection>> m_connections;
  std::atomic<int> m_nRequestsAhead{0};
};

}  // namespace TarvexService
