#include "service/HttpServer.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace TarvexService {

namespace {
constexpr int kRecvChunk = 64 * 1024;

class CSocketReplyStream final : public IReplyStream {
 public:
  CSocketReplyStream(Platform::CSocket& socket, Platform::CEvent& stopEvent)
      : m_socket(socket), m_stopEvent(stopEvent) {}
  bool Write(std::string_view bytes) override {
    return !m_stopEvent.IsSet() && m_socket.SendAll(bytes.data(), bytes.size());
  }
  bool WaitForStop(int nMs) override { return m_stopEvent.Wait(nMs); }

 private:
  Platform::CSocket& m_socket;
  Platform::CEvent& m_stopEvent;
};
}  // namespace

CHttpServer::~CHttpServer() { Stop(); }

bool CHttpServer::Start(std::uint16_t port, Handler handler, ErrorHandler errorHandler,
                        const Options& options) {
  if (m_acceptThread.IsStarted()) return false;
  m_handler = std::move(handler);
  m_errorHandler = std::move(errorHandler);
  m_options = options;
  m_stopEvent.Reset();
  m_listener.ResetShutdown();
  if (!m_listener.Create() || !m_listener.SetReuseAddress(true) ||
      !m_listener.Bind(options.address, port) || !m_listener.Listen(64)) {
    m_listener.Close();
    return false;
  }
  m_nPort = m_listener.LocalPort();
  if (!m_acceptThread.Start([this] { _AcceptLoop(); })) {
    m_listener.Close();
    m_nPort = 0;
    return false;
  }
  return true;
}

void CHttpServer::Stop() {
  m_stopEvent.Set();
  m_listener.Shutdown();
  // The accept thread goes first so that no connection is added behind our back.
  if (m_acceptThread.IsStarted()) m_acceptThread.Join(Platform::kInfinite);
  std::list<std::unique_ptr<CConnection>> connections;
  {
    Platform::CAutoLock lock(m_lock);
    connections.swap(m_connections);
    for (auto& connection : connections) connection->socket.Shutdown();
  }
  // _Serve holds a reference to its entry, so the list may be destroyed only after these joins.
  for (auto& connection : connections) connection->thread.Join(Platform::kInfinite);
  m_listener.Close();
}

void CHttpServer::_AcceptLoop() {
  while (!m_stopEvent.IsSet()) {
    Platform::CSocket socket = m_listener.Accept(Platform::kInfinite);
    // Stop ends the Accept by shutting the listener down, so the event is checked before the
    // result is used.
    if (m_stopEvent.IsSet()) break;
    _ReapFinished();
    if (!socket.IsOpen()) {
      Platform::SleepMs(10);  // e.g. out of descriptors: let connections end first
      continue;
    }
    Platform::CAutoLock lock(m_lock);
    // The refused socket is closed as it goes out of scope.
    if (!_MakeRoom()) continue;
    auto connection = std::make_unique<CConnection>();
    connection->socket = std::move(socket);
    // Set before the entry joins the list; left at 0 it would look like the longest idle one to
    // _MakeRoom.
    connection->llLastActiveMicros.store(Platform::MonotonicMicros());
    CConnection* pConnection = connection.get();
    m_connections.push_back(std::move(connection));
    if (!pConnection->thread.Start([this, pConnection] { _Serve(*pConnection); })) {
      // The lock is still held, so the last entry is the one just added.
      m_connections.pop_back();
    }
  }
}

bool CHttpServer::_MakeRoom() {
  int nLive = 0;
  CConnection* pIdlest = nullptr;
  for (auto& connection : m_connections) {
    // An evicted connection stays listed until it is reaped. Skipping it keeps it from being
    // counted, or chosen again, while its thread ends.
    if (connection->bEvicted || connection->bFinished.load()) continue;
    ++nLive;
    if (connection->bBusy.load()) continue;
    if (pIdlest == nullptr ||
        connection->llLastActiveMicros.load() < pIdlest->llLastActiveMicros.load()) {
      pIdlest = connection.get();
    }
  }
  if (nLive < m_options.maxConnections) return true;
  // With a limit of 64 and 64 live connections, one eviction leaves 63 and the newcomer fits; when
  // all are busy, the newcomer is turned away.
  if (pIdlest == nullptr) return false;
  // Its thread sees the shutdown at once and ends; the reaper joins it later.
  pIdlest->bEvicted = true;
  pIdlest->socket.Shutdown();
  return true;
}

void CHttpServer::_ReapFinished() {
  std::list<std::unique_ptr<CConnection>> finished;
  {
    Platform::CAutoLock lock(m_lock);
    for (auto it = m_connections.begin(); it != m_connections.end();) {
      // Taken before the splice, which moves the node into the other list.
      auto next = std::next(it);
      if ((*it)->bFinished.load()) finished.splice(finished.end(), m_connections, it);
      it = next;
    }
  }
  // Joined outside the lock; bFinished is the last thing a thread sets, so the wait is short.
  for (auto& connection : finished) connection->thread.Join(Platform::kInfinite);
}

struct CHttpServer::CServeState {
  std::string buffer;
  std::vector<char> chunk = std::vector<char>(kRecvChunk);
  int requestIndex = 0;
  std::int64_t llRequestMicros = 0;
  std::int64_t llDeadline = 0;  // of the request in |buffer|, set by its first byte
  bool bHeadChecked = false;    // of the request in |buffer|
  // A taken body may be longer than the server would read whole.
  HttpLimits headLimits;
};

void CHttpServer::_Serve(CConnection& connection) {
  Platform::CSocket& socket = connection.socket;
  socket.SetRecvTimeout(m_options.idleTimeoutMs);
  socket.SetSendTimeout(m_options.sendTimeoutMs);
  socket.SetNoDelay(true);
  CServeState state;
  state.llRequestMicros = std::int64_t{m_options.requestTimeoutMs} * 1000;
  state.headLimits = m_options.limits;
  if (m_options.bodyTaker) state.headLimits.maxBodyBytes = std::numeric_limits<std::size_t>::max();
  while (!m_stopEvent.IsSet()) {
    if (!state.bHeadChecked) {
      const EHeadStep step = _TakeHead(connection, state);
      if (step == EHeadStep::Close) break;
      if (step == EHeadStep::Again) continue;
    }
    CHttpRequest request;
    const ParseResult parsed = ParseHttpRequest(state.buffer, m_options.limits, request);
    if (parsed.state == EParse::NeedMore) {
      if (!_ReceiveMore(connection, state)) break;
      continue;
    }
    if (parsed.state == EParse::Error) {
      _Refuse(socket, parsed.errorStatus);
      break;
    }
    state.bHeadChecked = false;
    state.buffer.erase(0, parsed.consumed);
    if (!_Answer(connection, request, state)) break;
  }
  socket.Close();
  connection.bFinished.store(true);
}

void CHttpServer::_Refuse(Platform::CSocket& socket, int status) {
  CHttpReply reply;
  reply.status = status;
  m_errorHandler(status, reply);
  reply.close = true;
  _Send(socket, reply.Serialize(), SendPlan{}, nullptr);
}

bool CHttpServer::_CheckHead(Platform::CSocket& socket, const CHttpRequest& head) {
  if (!m_options.headCheck) return true;
  CHttpReply reply;
  if (m_options.headCheck(head, reply)) return true;
  reply.close = true;
  _Send(socket, reply.Serialize(), SendPlan{}, nullptr);
  return false;
}

CHttpServer::EHeadStep CHttpServer::_TakeHead(CConnection& connection, CServeState& state) {
  CHttpRequest head;
  const ParseResult headParsed = ParseHttpHead(state.buffer, state.headLimits, head);
  if (headParsed.state == EParse::Error) {
    _Refuse(connection.socket, headParsed.errorStatus);
    return EHeadStep::Close;
  }
  if (headParsed.state != EParse::Done) return EHeadStep::Whole;
  state.bHeadChecked = true;
  if (!_CheckHead(connection.socket, head)) return EHeadStep::Close;
  std::unique_ptr<IRequestBody> pBody = m_options.bodyTaker ? m_options.bodyTaker(head) : nullptr;
  if (!pBody) return EHeadStep::Whole;
  state.buffer.erase(0, headParsed.consumed);
  ++state.requestIndex;
  connection.bBusy.store(true);
  if (!_TakeBody(connection, head, *pBody, state.buffer)) return EHeadStep::Close;
  state.bHeadChecked = false;
  if (!state.buffer.empty()) {
    state.llDeadline = Platform::MonotonicMicros() + state.llRequestMicros;
  }
  return EHeadStep::Again;
}

bool CHttpServer::_ReceiveMore(CConnection& connection, CServeState& state) {
  Platform::CSocket& socket = connection.socket;
  // Between requests only the idle time-out applies; a started request must also end by its
  // deadline, however often bytes trickle in.
  int nWaitMs = m_options.idleTimeoutMs;
  if (!state.buffer.empty()) {
    const std::int64_t llLeftMs = (state.llDeadline - Platform::MonotonicMicros() + 999) / 1000;
    if (llLeftMs <= 0) {
      _Refuse(socket, 408);
      return false;
    }
    nWaitMs = static_cast<int>(std::min<std::int64_t>(llLeftMs, nWaitMs));
  }
  socket.SetRecvTimeout(nWaitMs);
  const int received = socket.Recv(state.chunk.data(), static_cast<int>(state.chunk.size()));
  if (received < 0 && !state.buffer.empty() &&
      socket.LastError() == Platform::SocketError::TimedOut) {
    _Refuse(socket, 408);
    return false;
  }
  if (received <= 0) return false;
  const std::int64_t llNow = Platform::MonotonicMicros();
  if (state.buffer.empty()) state.llDeadline = llNow + state.llRequestMicros;
  state.buffer.append(state.chunk.data(), static_cast<std::size_t>(received));
  connection.llLastActiveMicros.store(llNow);
  return true;
}

bool CHttpServer::_Answer(CConnection& connection, const CHttpRequest& request,
                          CServeState& state) {
  Platform::CSocket& socket = connection.socket;
  CHttpReply reply;
  SendPlan plan;
  connection.bBusy.store(true);
  m_handler(request, ++state.requestIndex, reply, plan);
  if (!request.KeepAlive()) reply.close = true;
  if (plan.drop) return false;
  if (plan.stream) {
    reply.close = true;
    reply.withoutLength = true;
    if (!_Send(socket, reply.Serialize(), SendPlan{}, nullptr)) return false;
    CSocketReplyStream stream(socket, m_stopEvent);
    plan.stream(stream);
    return false;
  }
  if (!_Send(socket, reply.Serialize(), plan, &connection, !state.buffer.empty()) || reply.close) {
    return false;
  }
  // The next one came early.
  if (!state.buffer.empty()) {
    state.llDeadline = Platform::MonotonicMicros() + state.llRequestMicros;
  }
  return true;
}

bool CHttpServer::_TakeBody(CConnection& connection, const CHttpRequest& head, IRequestBody& body,
                            std::string& buffer) {
  Platform::CSocket& socket = connection.socket;
  std::uint64_t ullLeft = 0;
  if (const auto length = head.Header("Content-Length")) {
    std::from_chars(length->data(), length->data() + length->size(), ullLeft);
  }
  // A client that asks first (curl does for a large body) would wait a second for this.
  if (const auto expect = head.Header("Expect");
      expect && EqualsIgnoreCase(*expect, "100-continue")) {
    const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!socket.SendAll(kContinue.data(), kContinue.size())) return false;
  }
  bool bRefused = false;
  std::vector<char> chunk(kRecvChunk);
  while (ullLeft > 0 && !bRefused) {
    if (buffer.empty()) {
      if (m_stopEvent.IsSet()) return false;
      socket.SetRecvTimeout(m_options.bodyStallTimeoutMs);
      const int received = socket.Recv(chunk.data(), static_cast<int>(chunk.size()));
      if (received < 0 && socket.LastError() == Platform::SocketError::TimedOut) {
        CHttpReply reply;
        m_errorHandler(408, reply);
        reply.status = 408;
        reply.close = true;
        _Send(socket, reply.Serialize(), SendPlan{}, nullptr);
        return false;
      }
      if (received <= 0) return false;
      connection.llLastActiveMicros.store(Platform::MonotonicMicros());
      buffer.assign(chunk.data(), static_cast<std::size_t>(received));
    }
    const std::size_t nPiece =
        static_cast<std::size_t>(std::min<std::uint64_t>(ullLeft, buffer.size()));
    bRefused = !body.Take(std::string_view(buffer).substr(0, nPiece));
    buffer.erase(0, nPiece);
    ullLeft -= nPiece;
  }
  CHttpReply reply;
  body.End(!bRefused, reply);
  if (bRefused || !head.KeepAlive()) reply.close = true;
  return _Send(socket, reply.Serialize(), SendPlan{}, &connection, !buffer.empty()) && !reply.close;
}

bool CHttpServer::_Send(Platform::CSocket& socket, const std::string& bytes, const SendPlan& plan,
                        CConnection* pConnection, bool bAhead) {
  // Marked idle before the last bytes leave, so that once the peer has the whole reply the
  // connection counts as idle from a moment before that, whatever this thread does next.
  auto markIdle = [pConnection] {
    if (pConnection == nullptr) return;
    pConnection->llLastActiveMicros.store(Platform::MonotonicMicros());
    pConnection->bBusy.store(false);
  };
  if (plan.delayMs > 0 && m_stopEvent.Wait(plan.delayMs)) return false;
  if (pConnection != nullptr) {
    char c = 0;
    if (bAhead || socket.PeekNonBlocking(&c, 1) > 0) ++m_nRequestsAhead;
  }
  if (bytes.empty()) {
    markIdle();
    return true;
  }
  const std::size_t pieces =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(plan.pieces, 1)), 1, bytes.size());
  const std::size_t pieceSize = (bytes.size() + pieces - 1) / pieces;
  for (std::size_t start = 0; start < bytes.size(); start += pieceSize) {
    if (start > 0 && plan.pauseMs > 0 && m_stopEvent.Wait(plan.pauseMs)) return false;
    const std::size_t length = std::min(pieceSize, bytes.size() - start);
    if (start + length == bytes.size()) markIdle();
    if (!socket.SendAll(bytes.data() + start, length)) return false;
  }
  return true;
}

}  // namespace TarvexService
