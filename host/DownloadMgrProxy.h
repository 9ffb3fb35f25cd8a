// The client's HTTP request service: a requester adds a task, describes the request, starts it,
// and hears once, on its own thread, how it ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "host/HttpEventRecord.h"
#include "platform/ComTypes.h"
#include "platform/MessageLoop.h"

namespace Platform {
class IHttpTransport;
}  // namespace Platform

// Construct, use and destroy on one thread, the owner thread, which must pump its messages
// (Platform::RunMessagesUntil or the client's message loop): completions arrive as messages, and
// a timer collects any completion whose message could not be posted (a full queue), so none is
// lost. Requests run on a worker thread of the proxy; none of the calls below waits for the
// network. Destroying the proxy cancels its running tasks; no callback follows the destruction.
// A proxy destroyed with nothing running leaves its worker (and the connections it keeps) to
// the next proxy made on its thread: a few are kept per thread, until the thread ends.
class CDownloadMgrProxy final : private Platform::IMessageSink {
 public:
  static constexpr int kDefaultConnectTimeoutMs = 15000;
  static constexpr int kDefaultRequestTimeoutMs = 60000;
  // A task added and left unstarted this long is dropped (see AddTask).
  static constexpr int kUnstartedTaskLifetimeMs = 1000;

  CDownloadMgrProxy();
  ~CDownloadMgrProxy() override;
  CDownloadMgrProxy(const CDownloadMgrProxy&) = delete;
  CDownloadMgrProxy& operator=(const CDownloadMgrProxy&) = delete;

  // Ends the workers (and their connections) kept idle on this thread now rather than after
  // their idle time: the next proxy here starts a worker of its own.
  static void EndIdleWorkers();

  // Creates a task for |strUrl| (an http or https address) reporting to |pCallback|, which must
  // stay valid until the task's record was delivered or the proxy is gone. Returns the task id
  // (1 upwards, never reused by this proxy), or 0 when the address is empty or unusable or the
  // callback is null. |strSecondText|, |nMode|, |nOptions| and |nReserved| are accepted for the
  // callers' sake (they pass "", 2, 0xE0, 0) and select nothing on this host. Describe and start
  // the task before returning to the message loop: one left unstarted for
  // kUnstartedTaskLifetimeMs is dropped, and its id then counts as unknown.
  int AddTask(IHttpEventWndCallback* pCallback, const Platform::WString& strUrl,
              const Platform::WString& strSecondText, int nMode, int nOptions, int nReserved);

  // The calls below describe a task that was added and not yet started; each returns 1 when it
  // took effect and 0 for an unknown or already started task or an unusable argument.
  // GET (the default) sends no body; POST sends the post data.
  int SetHttpMethod(int nTaskId, E_HTTP_VERB eVerb);
  // Sent as "name: value", after any earlier header; a header of the same name replaces the one
  // the transport would add by itself. Names or values holding CR or LF are refused.
  int AddHttpHeader(int nTaskId, const Platform::WString& strName,
                    const Platform::WString& strValue);
  // Recorded with the task; no flag changes the request on this host (it never keeps cookies of
  // its own and always reuses connections).
  int AddHttpRequestFlag(int nTaskId, std::uint32_t dwFlags);
  // Appends |nCount| bytes to the task's post data.
  int AddPostData(int nTaskId, const void* pData, std::uint32_t nCount);

  // Hands the task to the worker. Non-zero when started; then exactly one record reaches the
  // task's callback (unless the proxy is destroyed first). 0 leaves no task behind.
  int StartTask(int nTaskId);

  // Time-outs of the tasks started afterwards: establishing the connection, and the whole
  // request (from the start to the reply's last byte, on every platform). Values of 0 or below
  // keep the current setting.
  void SetTimeouts(int nConnectTimeoutMs, int nRequestTimeoutMs);

  // Tasks held: added and not yet dropped, or started and not yet answered.
  std::size_t TaskCount() const { return m_mapTasks.size(); }

 private:
  struct CTask;

  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
  CTask* _FindUnstartedTask(int nTaskId);
  // Hands the kept result of |nTaskId|, if any, to its callback. False when the callback
  // destroyed this proxy.
  bool _Deliver(int nTaskId);
  // On the timer: drops stale unstarted tasks and delivers results whose message was lost.
  void _Sweep();
  void _UpdateSweepTimer();

  std::map<int, std::unique_ptr<CTask>> m_mapTasks;
  std::shared_ptr<bool> m_spAlive = std::make_shared<bool>(true);  // false once destroyed
  bool m_bSweeping = false;
  int m_nLastTaskId = 0;
  int m_nConnectTimeoutMs = kDefaultConnectTimeoutMs;
  int m_nRequestTimeoutMs = kDefaultRequestTimeoutMs;
  class CHome;
  // The window and the transport, the latter made on the first start; kept past the proxy when
  // idle.
  std::unique_ptr<CHome> m_pHome;
};
