#include "host/DownloadMgrProxy.h"

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "platform/Clock.h"
#include "platform/HttpTransport.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

// Posted by the transport when a task ended; the first word is the task id.
constexpr UINT kTaskEndedMessage = 0x8000 + 0x120;

// The sweep timer. A timer message is made when due rather than queued, so it arrives even while
// the owner's queue is too full to take a posted one.
constexpr UINT_PTR kSweepTimerId = 1;
// Also sets how late a stale task may go: an unstarted one is dropped at the first sweep after its
// lifetime, up to about 250 ms past it.
constexpr UINT kSweepPeriodMs = 250;

// A CR or LF would end the header line early and let the text forge further headers.
bool HasLineBreak(Platform::WStringView text) {
  return text.find_first_of(OLESTR("\r\n")) != Platform::WStringView::npos;
}

// Idle homes kept per owner thread: each holds a worker thread and its connections, for this
// long at most (a running thread keeps the module loaded).
constexpr std::size_t kMaxIdleHomes = 16;
constexpr UINT_PTR kIdleTimerId = 2;
constexpr UINT kIdleMs = 1000;

}  // namespace

// What a proxy posts through and runs its requests on: its window, whose messages go to the
// proxy using the home (none while it idles), and its transport.
class CDownloadMgrProxy::CHome final : private Platform::IMessageSink {
 public:
  CHome() = default;
  CHome(const CHome&) = delete;
  CHome& operator=(const CHome&) = delete;

  // A home left idle on this thread, or a new one.
  static std::unique_ptr<CHome> Take() {
    std::vector<std::unique_ptr<CHome>>& idle = Idle();
    if (idle.empty()) return std::make_unique<CHome>();
    std::unique_ptr<CHome> pHome = std::move(idle.back());
    idle.pop_back();
    Platform::KillWindowTimer(pHome->Handle(), kIdleTimerId);
    return pHome;
  }
  // Keeps |pHome| for a later proxy when its transport holds nothing of the last one's (no
  // request running or closing, no result untaken); else it goes, cancelling what runs.
  static void Leave(std::unique_ptr<CHome> pHome) {
    pHome->m_pSink = nullptr;
    if (pHome->m_window.IsValid()) Platform::KillWindowTimer(pHome->Handle(), kSweepTimerId);
    std::vector<std::unique_ptr<CHome>>& idle = Idle();
    // A home still idle when its thread ends goes with it, joining its worker.
    if (!Platform::CanJoinAtThreadExit() || !pHome->m_pTransport ||
        pHome->m_pTransport->LiveRequests() != 0 || !pHome->m_pTransport->FinishedTasks().empty() ||
        idle.size() >= kMaxIdleHomes ||
        !Platform::SetWindowTimer(pHome->Handle(), kIdleTimerId, kIdleMs)) {
      return;
    }
    idle.push_back(std::move(pHome));
  }

  static void EndIdle() { Idle().clear(); }

  void Attach(Platform::IMessageSink* pSink) { m_pSink = pSink; }
  bool IsValid() const { return m_window.IsValid(); }
  Platform::WindowHandle Handle() const { return m_window.Handle(); }
  Platform::IHttpTransport* Transport() {
    if (!m_pTransport && m_window.IsValid()) {
      m_pTransport = Platform::CreateHttpTransport(m_window.Handle(), kTaskEndedMessage);
    }
    return m_pTransport.get();
  }
  Platform::IHttpTransport* TransportIfMade() const { return m_pTransport.get(); }

 private:
  // Ended with the thread, maybe after its message loop: a window then finds its loop gone, and
  // a post from it fails.
  static std::vector<std::unique_ptr<CHome>>& Idle() {
    thread_local std::vector<std::unique_ptr<CHome>> t_idle;
    return t_idle;
  }
  LRESULT OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    // A message posted for the last proxy finds none, or the next one, which takes only the
    // results of its own tasks.
    if (m_pSink != nullptr) return m_pSink->OnWindowMessage(uMsg, wParam, lParam);
    if (uMsg == Platform::kTimerMessage && wParam == kIdleTimerId) {
      // Idle too long: this home ends here, from its own window's message as a proxy may.
      std::vector<std::unique_ptr<CHome>>& idle = Idle();
      const auto it =
          std::find_if(idle.begin(), idle.end(),
                       [this](const std::unique_ptr<CHome>& p) { return p.get() == this; });
      if (it != idle.end()) {
        std::unique_ptr<CHome> pSelf = std::move(*it);
        idle.erase(it);
      }
    }
    return 0;
  }

  Platform::IMessageSink* m_pSink = nullptr;
  Platform::CMessageWindow m_window{this};
  std::unique_ptr<Platform::IHttpTransport> m_pTransport;  // after m_window: stopped first
};

// pCallback is borrowed, not owned. StartTask moves request away, so it must not be read once
// bStarted is set; strUrl is a separate UTF-16 copy that still serves the event record.
struct CDownloadMgrProxy::CTask {
  IHttpEventWndCallback* pCallback = nullptr;
  Platform::WString strUrl;
  Platform::HttpTransportRequest request;
  std::uint32_t dwFlags = 0;
  bool bStarted = false;
  std::int64_t llAddedMicros = 0;
};

void CDownloadMgrProxy::EndIdleWorkers() { CHome::EndIdle(); }

CDownloadMgrProxy::CDownloadMgrProxy() : m_pHome(CHome::Take()) {
  m_pHome->Attach(static_cast<Platform::IMessageSink*>(this));
}

CDownloadMgrProxy::~CDownloadMgrProxy() {
  *m_spAlive = false;
  // Detached, the home passes nothing more to this proxy. Left to the next proxy, or gone: the
  // worker first, so that nothing is posted once the window is gone, then the window with what
  // is still queued and its timer.
  CHome::Leave(std::move(m_pHome));
}

int CDownloadMgrProxy::AddTask(IHttpEventWndCallback* pCallback, const Platform::WString& strUrl,
                               const Platform::WString& /*strSecondText*/, int /*nMode*/,
                               int /*nOptions*/, int /*nReserved*/) {
  if (pCallback == nullptr || strUrl.empty() || HasLineBreak(strUrl)) return 0;
  std::string strUtf8Url = Platform::Utf16ToUtf8(strUrl);
  if (!Platform::IsUsableHttpUrl(strUtf8Url)) return 0;
  // Ids are never reused, so adding stops here rather than overflow the counter.
  if (m_nLastTaskId == INT_MAX) return 0;

  auto spTask = std::make_unique<CTask>();
  spTask->pCallback = pCallback;
  spTask->strUrl = strUrl;
  spTask->request.nTaskId = ++m_nLastTaskId;
  spTask->request.strUrl = std::move(strUtf8Url);
  spTask->llAddedMicros = Platform::MonotonicMicros();
  m_mapTasks.emplace(m_nLastTaskId, std::move(spTask));
  _UpdateSweepTimer();
  return m_nLastTaskId;
}

// Gate for the calls that describe or start a task: after the start the request belongs to the
// transport, and a change here would be lost. The pointer is good until the map entry is erased.
CDownloadMgrProxy::CTask* CDownloadMgrProxy::_FindUnstartedTask(int nTaskId) {
  auto it = m_mapTasks.find(nTaskId);
  if (it == m_mapTasks.end() || it->second->bStarted) return nullptr;
  return it->second.get();
}

int CDownloadMgrProxy::SetHttpMethod(int nTaskId, E_HTTP_VERB eVerb) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  if (pTask == nullptr || (eVerb != HTTP_VERB_GET && eVerb != HTTP_VERB_POST)) return 0;
  pTask->request.eVerb =
      eVerb == HTTP_VERB_POST ? Platform::HttpVerb::Post : Platform::HttpVerb::Get;
  return 1;
}

int CDownloadMgrProxy::AddHttpHeader(int nTaskId, const Platform::WString& strName,
                                     const Platform::WString& strValue) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  // A colon or blank in the name would blur where the name ends and the value begins. An empty
  // value is accepted.
  if (pTask == nullptr || strName.empty() || HasLineBreak(strName) || HasLineBreak(strValue) ||
      strName.find_first_of(OLESTR(": \t")) != Platform::WString::npos) {
    return 0;
  }
  pTask->request.vecHeaders.push_back(Platform::Utf16ToUtf8(strName) + ": " +
                                      Platform::Utf16ToUtf8(strValue));
  return 1;
}

int CDownloadMgrProxy::AddHttpRequestFlag(int nTaskId, std::uint32_t dwFlags) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  if (pTask == nullptr) return 0;
  pTask->dwFlags |= dwFlags;
  return 1;
}

int CDownloadMgrProxy::AddPostData(int nTaskId, const void* pData, std::uint32_t nCount) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  // Null with a count of 0 is accepted and adds nothing.
  if (pTask == nullptr || (pData == nullptr && nCount > 0)) return 0;
  pTask->request.strBody.append(static_cast<const char*>(pData), nCount);
  return 1;
}

int CDownloadMgrProxy::StartTask(int nTaskId) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  if (pTask == nullptr) return 0;
  Platform::IHttpTransport* pTransport = m_pHome->Transport();
  pTask->request.nConnectTimeoutMs = m_nConnectTimeoutMs;
  pTask->request.nRequestTimeoutMs = m_nRequestTimeoutMs;
  if (pTransport == nullptr || !pTransport->Start(std::move(pTask->request))) {
    m_mapTasks.erase(nTaskId);
    _UpdateSweepTimer();
    return 0;
  }
  pTask->bStarted = true;
  return 1;
}

void CDownloadMgrProxy::SetTimeouts(int nConnectTimeoutMs, int nRequestTimeoutMs) {
  if (nConnectTimeoutMs > 0) m_nConnectTimeoutMs = nConnectTimeoutMs;
  if (nRequestTimeoutMs > 0) m_nRequestTimeoutMs = nRequestTimeoutMs;
}

LRESULT CDownloadMgrProxy::OnWindowMessage(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/) {
  if (uMsg == kTaskEndedMessage) {
    _Deliver(static_cast<int>(wParam));
  } else if (uMsg == Platform::kTimerMessage && wParam == kSweepTimerId) {
    _Sweep();
  }
  return 0;
}

bool CDownloadMgrProxy::_Deliver(int nTaskId) {
  Platform::IHttpTransport* pTransport = m_pHome->TransportIfMade();
  Platform::HttpTransportResult result;
  if (pTransport == nullptr || !pTransport->TakeResult(nTaskId, &result)) return true;
  auto it = m_mapTasks.find(nTaskId);
  if (it == m_mapTasks.end() || !it->second->bStarted) return true;

  // Everything the callback sees lives on this frame: the requester may add tasks, or destroy
  // this proxy, from inside the callback.
  IHttpEventWndCallback* pCallback = it->second->pCallback;
  HttpEventRecord record;
  record.nTaskId = nTaskId;
  record.nEventKind = result.bSucceeded ? HTTP_EVENT_DONE : HTTP_EVENT_FAILED;
  record.pBody = result.strBody.data();
  record.nBodyLength = static_cast<std::uint32_t>(result.strBody.size());
  record.nErrorCode = result.bSucceeded ? 0 : result.nErrorCode;
  record.strUrl = std::move(it->second->strUrl);
  m_mapTasks.erase(it);
  _UpdateSweepTimer();
  if (!result.bSucceeded && result.nSystemCode != 0 && IsDoLog()) {
    LogToFile(OLESTR("[info][%s] task %d failed: %d (transport code %d)"),
              OLESTR("CDownloadMgrProxy::_Deliver"), nTaskId, result.nErrorCode,
              result.nSystemCode);
  }
  const std::shared_ptr<bool> spAlive = m_spAlive;
  pCallback->OnHttpEventWndCallback(&record);
  return *spAlive;
}

void CDownloadMgrProxy::_Sweep() {
  const std::int64_t llStale =
      Platform::MonotonicMicros() - std::int64_t{kUnstartedTaskLifetimeMs} * 1000;
  for (auto it = m_mapTasks.begin(); it != m_mapTasks.end();) {
    if (!it->second->bStarted && it->second->llAddedMicros <= llStale) {
      it = m_mapTasks.erase(it);
    } else {
      ++it;
    }
  }
  if (Platform::IHttpTransport* pTransport = m_pHome->TransportIfMade()) {
    for (const int nTaskId : pTransport->FinishedTasks()) {
      if (!_Deliver(nTaskId)) return;
    }
  }
  _UpdateSweepTimer();
}

void CDownloadMgrProxy::_UpdateSweepTimer() {
  const bool bWanted = !m_mapTasks.empty();
  if (bWanted == m_bSweeping || !m_pHome->IsValid()) return;
  if (bWanted) {
    m_bSweeping = Platform::SetWindowTimer(m_pHome->Handle(), kSweepTimerId, kSweepPeriodMs);
  } else {
    Platform::KillWindowTimer(m_pHome->Handle(), kSweepTimerId);
    m_bSweeping = false;
  }
}
