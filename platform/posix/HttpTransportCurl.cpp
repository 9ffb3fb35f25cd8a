// The HTTP transport on libcurl: one worker thread per proxy drives all of the proxy's requests
// through one multi handle, so the owner thread never waits for the network.
#include <curl/curl.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/HttpTransport.h"
#include "platform/Lock.h"
#include "platform/Thread.h"

namespace Platform {

namespace {

// How long the worker sleeps in one wait when nothing happens; new requests and the stop
// request wake it at once.
constexpr int kIdleWaitMs = 1000;
constexpr long kMaxRedirects = 5;

bool InitCurlOnce() {
  static std::once_flag s_once;
  static bool s_bOk = false;
  std::call_once(s_once, [] { s_bOk = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return s_bOk;
}

struct CEasyDeleter {
  void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct CSlistDeleter {
  void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct CMultiDeleter {
  void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct CUrlDeleter {
  void operator()(CURLU* p) const { curl_url_cleanup(p); }
};

bool HasHeader(const std::vector<std::string>& vecHeaders, const char* pszName) {
  const std::size_t nLen = std::char_traits<char>::length(pszName);
  for (const std::string& strLine : vecHeaders) {
    if (strLine.size() > nLen && strLine[nLen] == ':' &&
        curl_strnequal(strLine.c_str(), pszName, nLen)) {
      return true;
    }
  }
  return false;
}

// What the write callback found, when it stopped the transfer.
enum class EWriteStop { kNone, kTooLarge, kNoMemory };

// The reply of one transfer as curl writes it, decoded.
struct SReply {
  std::string strBody;
  EWriteStop eStop = EWriteStop::kNone;
};

// curl calls this from C: nothing may be thrown through it. A short count stops the transfer.
size_t AppendReply(char* pData, size_t nSize, size_t nCount, void* pUser) noexcept {
  auto* pReply = static_cast<SReply*>(pUser);
  const size_t nBytes = nSize * nCount;
  if (nBytes > kMaxHttpReplyBytes - pReply->strBody.size()) {
    pReply->eStop = EWriteStop::kTooLarge;
    return 0;
  }
  try {
    pReply->strBody.append(pData, nBytes);
  } catch (...) {
    pReply->eStop = EWriteStop::kNoMemory;
    return 0;
  }
  return nBytes;
}

int TransportCode(CURLcode code, EWriteStop eStop) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return kHttpErrorConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return kHttpErrorTimeout;
    case CURLE_WRITE_ERROR:
      return eStop == EWriteStop::kTooLarge ? kHttpErrorReplyTooLarge : kHttpErrorInternal;
    case CURLE_FILESIZE_EXCEEDED:
      return kHttpErrorReplyTooLarge;
    case CURLE_UNSUPPORTED_PROTOCOL:  // a redirect elsewhere than http or https
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:
      return kHttpErrorBadReply;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return kHttpErrorConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kHttpErrorSecureChannel;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return kHttpErrorInternal;
    default:
      return kHttpErrorOther;
  }
}

HttpTransportResult Failed(CURLcode code, EWriteStop eStop = EWriteStop::kNone) {
  HttpTransportResult result;
  result.nErrorCode = TransportCode(code, eStop);
  result.nSystemCode = static_cast<int>(code);
  return result;
}

class CCurlTransport final : public IHttpTransport {
 public:
  CCurlTransport(Platform::WindowHandle hWnd, UINT uMsg) : m_hWnd(hWnd), m_uMsg(uMsg) {}
  ~CCurlTransport() override;

  bool Init();
  bool Start(HttpTransportRequest request) override;
  bool TakeResult(int nTaskId, HttpTransportResult* pResult) override;
  std::vector<int> FinishedTasks() override;
  int LiveRequests() override { return m_nLive.load(); }

 private:
  // One request in flight; owned by the worker thread.
  struct CTransfer {
    int nTaskId = 0;
    std::unique_ptr<curl_slist, CSlistDeleter> spHeaders;
    std::string strBody;  // curl reads the post data from here while the transfer runs
    SReply reply;
    std::unique_ptr<CURL, CEasyDeleter> spEasy;  // last: cleaned up before what it points to
  };

  void _Run();
  void _AddTransfer(HttpTransportRequest request);
  void _CollectFinished();
  void _Finish(int nTaskId, HttpTransportResult result);

  const Platform::WindowHandle m_hWnd;
  const UINT m_uMsg;
  std::unique_ptr<CURLM, CMultiDeleter> m_spMulti;  // the worker's; wakeups come from any thread

  Platform::CCriticalSection m_cs;  // guards the three below
  bool m_bStop = false;
  std::deque<HttpTransportRequest> m_queNew;
  std::map<int, HttpTransportResult> m_mapResults;
  std::atomic<int> m_nLive{0};  // queued or running

  std::map<CURL*, std::unique_ptr<CTransfer>> m_mapTransfers;  // worker thread only
  Platform::CNativeThread m_thread;                            // last: joined first
};

bool CCurlTransport::Init() {
  if (!InitCurlOnce()) return false;
  m_spMulti.reset(curl_multi_init());
  if (!m_spMulti) return false;
  return m_thread.Start([this] { _Run(); });
}

CCurlTransport::~CCurlTransport() {
  {
    Platform::CAutoLock lock(m_cs);
    m_bStop = true;
  }
  if (m_spMulti) curl_multi_wakeup(m_spMulti.get());
  m_thread.Join(Platform::kInfinite);
}

bool CCurlTransport::Start(HttpTransportRequest request) {
  {
    Platform::CAutoLock lock(m_cs);
    if (m_bStop) return false;
    m_queNew.push_back(std::move(request));
    ++m_nLive;
  }
  curl_multi_wakeup(m_spMulti.get());
  return true;
}

std::vector<int> CCurlTransport::FinishedTasks() {
  Platform::CAutoLock lock(m_cs);
  std::vector<int> vecIds;
  vecIds.reserve(m_mapResults.size());
  for (const auto& entry : m_mapResults) vecIds.push_back(entry.first);
  return vecIds;
}

bool CCurlTransport::TakeResult(int nTaskId, HttpTransportResult* pResult) {
  Platform::CAutoLock lock(m_cs);
  auto it = m_mapResults.find(nTaskId);
  if (it == m_mapResults.end()) return false;
  *pResult = std::move(it->second);
  m_mapResults.erase(it);
  return true;
}

void CCurlTransport::_Run() {
  for (;;) {
    std::deque<HttpTransportRequest> queNew;
    {
      Platform::CAutoLock lock(m_cs);
      if (m_bStop) break;
      queNew.swap(m_queNew);
    }
    for (HttpTransportRequest& request : queNew) _AddTransfer(std::move(request));
    int nRunning = 0;
    curl_multi_perform(m_spMulti.get(), &nRunning);
    _CollectFinished();
    curl_multi_poll(m_spMulti.get(), nullptr, 0, kIdleWaitMs, nullptr);
  }
  // Cancelled: the transfers end here without a result.
  for (auto& [pEasy, spTransfer] : m_mapTransfers) curl_multi_remove_handle(m_spMulti.get(), pEasy);
  m_nLive -= static_cast<int>(m_mapTransfers.size());
  m_mapTransfers.clear();
  Platform::CAutoLock lock(m_cs);
  m_nLive -= static_cast<int>(m_queNew.size());
  m_queNew.clear();
}

void CCurlTransport::_AddTransfer(HttpTransportRequest request) {
  auto spTransfer = std::make_unique<CTransfer>();
  spTransfer->nTaskId = request.nTaskId;
  spTransfer->spEasy.reset(curl_easy_init());
  CURL* pEasy = spTransfer->spEasy.get();
  if (pEasy == nullptr) {
    _Finish(request.nTaskId, Failed(CURLE_OUT_OF_MEMORY));
    return;
  }

  auto appendHeader = [&](const char* pszLine) {
    curl_slist* pList = curl_slist_append(spTransfer->spHeaders.get(), pszLine);
    if (pList == nullptr) return false;
    (void)spTransfer->spHeaders.release();  // the same list, now one longer
    spTransfer->spHeaders.reset(pList);
    return true;
  };
  bool bHeadersOk = true;
  for (const std::string& strLine : request.vecHeaders) {
    bHeadersOk = bHeadersOk && appendHeader(strLine.c_str());
  }
  // curl would otherwise hold larger bodies back waiting for "100 Continue".
  if (request.eVerb == HttpVerb::Post && !HasHeader(request.vecHeaders, "Expect")) {
    bHeadersOk = bHeadersOk && appendHeader("Expect:");
  }
  if (!bHeadersOk) {
    _Finish(request.nTaskId, Failed(CURLE_OUT_OF_MEMORY));
    return;
  }
  spTransfer->strBody = std::move(request.strBody);

  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(pEasy, option, value);
  };
  set(CURLOPT_URL, request.strUrl.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.nConnectTimeoutMs));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.nRequestTimeoutMs));
  // "" offers every coding this libcurl decodes and turns decoding on; a caller's own
  // Accept-Encoding header replaces the offer but decoding stays on.
  set(CURLOPT_ACCEPT_ENCODING, "");
  set(CURLOPT_HTTPHEADER, spTransfer->spHeaders.get());
  set(CURLOPT_WRITEFUNCTION, &AppendReply);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&spTransfer->reply));
  set(CURLOPT_PRIVATE, static_cast<void*>(spTransfer.get()));
  if (request.eVerb == HttpVerb::Post) {
    set(CURLOPT_POST, 1L);
    // A POST changes something. curl silently sends a request again when a reused connection
    // closes before any reply, so a change the server made would be made twice: a POST goes on
    // a connection of its own, never kept, which curl never re-sends on.
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spTransfer->strBody.size()));
    set(CURLOPT_POSTFIELDS, spTransfer->strBody.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (code != CURLE_OK) {
    _Finish(request.nTaskId, Failed(code));
    return;
  }
  if (curl_multi_add_handle(m_spMulti.get(), pEasy) != CURLM_OK) {
    _Finish(request.nTaskId, Failed(CURLE_FAILED_INIT));
    return;
  }
  m_mapTransfers.emplace(pEasy, std::move(spTransfer));
}

void CCurlTransport::_CollectFinished() {
  int nQueued = 0;
  while (CURLMsg* pMsg = curl_multi_info_read(m_spMulti.get(), &nQueued)) {
    if (pMsg->msg != CURLMSG_DONE) continue;
    CURL* pEasy = pMsg->easy_handle;
    const CURLcode code = pMsg->data.result;  // pMsg dies with the handle's removal
    auto it = m_mapTransfers.find(pEasy);
    if (it == m_mapTransfers.end()) continue;
    std::unique_ptr<CTransfer> spTransfer = std::move(it->second);
    m_mapTransfers.erase(it);
    curl_multi_remove_handle(m_spMulti.get(), pEasy);

    HttpTransportResult result;
    if (code != CURLE_OK) {
      // Without the body: what arrived of a reply cut short is no use to anyone.
      result = Failed(code, spTransfer->reply.eStop);
    } else {
      result.strBody = std::move(spTransfer->reply.strBody);
      long nStatus = 0;
      curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &nStatus);
      result.bSucceeded = nStatus >= 200 && nStatus <= 299;
      result.nErrorCode = result.bSucceeded ? 0 : static_cast<int>(nStatus);
    }
    _Finish(spTransfer->nTaskId, std::move(result));
  }
}

void CCurlTransport::_Finish(int nTaskId, HttpTransportResult result) {
  {
    Platform::CAutoLock lock(m_cs);
    m_mapResults[nTaskId] = std::move(result);
    --m_nLive;
  }
  // When the owner cannot take the message now, the result stays kept: the owner collects what
  // it was not told about (FinishedTasks).
  PostTaskEnded(m_hWnd, m_uMsg, nTaskId);
}

}  // namespace

std::unique_ptr<IHttpTransport> CreateHttpTransport(WindowHandle hWnd, UINT uMsg) {
  auto spTransport = std::make_unique<CCurlTransport>(hWnd, uMsg);
  if (!spTransport->Init()) return nullptr;
  return spTransport;
}

bool IsUsableHttpUrl(const std::string& strUrl) {
  if (!InitCurlOnce()) return false;
  std::unique_ptr<CURLU, CUrlDeleter> spUrl(curl_url());
  if (!spUrl || curl_url_set(spUrl.get(), CURLUPART_URL, strUrl.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  char* pszScheme = nullptr;
  if (curl_url_get(spUrl.get(), CURLUPART_SCHEME, &pszScheme, 0) != CURLUE_OK) return false;
  const bool bHttp = curl_strequal(pszScheme, "http") || curl_strequal(pszScheme, "https");
  curl_free(pszScheme);
  char* pszHost = nullptr;
  if (!bHttp || curl_url_get(spUrl.get(), CURLUPART_HOST, &pszHost, 0) != CURLUE_OK) return false;
  const bool bHost = pszHost[0] != '\0';
  curl_free(pszHost);
  return bHost;
}

}  // namespace Platform
