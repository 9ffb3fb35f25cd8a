#include "host/DownloadMgrProxy.h"

#include <climits>
#include <string>
#include <utility>

#include "host/HttpTransport.h"

namespace {

// Posted by the transport when a task ended; the first word is the task id.
constexpr UINT kTaskEndedMessage = 0x8000 + 0x120;

bool IsSurrogateLead(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsSurrogateTrail(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Addresses and header texts are sent as UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(Platform::WStringView text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (IsSurrogateLead(c) && i + 1 < text.size() && IsSurrogateTrail(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsSurrogateLead(c) || IsSurrogateTrail(c)) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A CR or LF would end the header line early and let the text forge further headers.
bool HasLineBreak(Platform::WStringView text) {
  return text.find_first_of(OLESTR("\r\n")) != Platform::WStringView::npos;
}

}  // namespace

struct CDownloadMgrProxy::CTask {
  IHttpEventWndCallback* pCallback = nullptr;
  Platform::WString strUrl;
  HttpTransportRequest request;
  std::uint32_t dwFlags = 0;
  bool bStarted = false;
};

CDownloadMgrProxy::CDownloadMgrProxy()
    : m_pWindow(
          std::make_unique<Platform::CMessageWindow>(static_cast<Platform::IMessageSink*>(this))) {}

CDownloadMgrProxy::~CDownloadMgrProxy() {
  // The worker goes first, so nothing is posted once the window is gone; the window then drops
  // what is still queued, and no callback runs after this.
  m_pTransport.reset();
  m_pWindow.reset();
}

int CDownloadMgrProxy::AddTask(IHttpEventWndCallback* pCallback, const Platform::WString& strUrl,
                               const Platform::WString& /*strSecondText*/, int /*nMode*/,
                               int /*nOptions*/, int /*nReserved*/) {
  if (pCallback == nullptr || strUrl.empty() || HasLineBreak(strUrl)) return 0;
  std::string strUtf8Url = ToUtf8(strUrl);
  if (!IsUsableHttpUrl(strUtf8Url)) return 0;
  if (m_nLastTaskId == INT_MAX) return 0;

  auto spTask = std::make_unique<CTask>();
  spTask->pCallback = pCallback;
  spTask->strUrl = strUrl;
  spTask->request.nTaskId = ++m_nLastTaskId;
  spTask->request.strUrl = std::move(strUtf8Url);
  m_mapTasks.emplace(m_nLastTaskId, std::move(spTask));
  return m_nLastTaskId;
}

CDownloadMgrProxy::CTask* CDownloadMgrProxy::_FindUnstartedTask(int nTaskId) {
  auto it = m_mapTasks.find(nTaskId);
  if (it == m_mapTasks.end() || it->second->bStarted) return nullptr;
  return it->second.get();
}

int CDownloadMgrProxy::SetHttpMethod(int nTaskId, E_HTTP_VERB eVerb) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  if (pTask == nullptr || (eVerb != HTTP_VERB_GET && eVerb != HTTP_VERB_POST)) return 0;
  pTask->request.eVerb = eVerb;
  return 1;
}

int CDownloadMgrProxy::AddHttpHeader(int nTaskId, const Platform::WString& strName,
                                     const Platform::WString& strValue) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  if (pTask == nullptr || strName.empty() || HasLineBreak(strName) || HasLineBreak(strValue) ||
      strName.find_first_of(OLESTR(": \t")) != Platform::WString::npos) {
    return 0;
  }
  pTask->request.vecHeaders.push_back(ToUtf8(strName) + ": " + ToUtf8(strValue));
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
  if (pTask == nullptr || (pData == nullptr && nCount > 0)) return 0;
  pTask->request.strBody.append(static_cast<const char*>(pData), nCount);
  return 1;
}

int CDownloadMgrProxy::StartTask(int nTaskId) {
  CTask* pTask = _FindUnstartedTask(nTaskId);
  if (pTask == nullptr) return 0;
  if (!m_pTransport && m_pWindow->IsValid()) {
    m_pTransport = CreateHttpTransport(m_pWindow->Handle(), kTaskEndedMessage);
  }
  pTask->request.nConnectTimeoutMs = m_nConnectTimeoutMs;
  pTask->request.nRequestTimeoutMs = m_nRequestTimeoutMs;
  if (!m_pTransport || !m_pTransport->Start(std::move(pTask->request))) {
    m_mapTasks.erase(nTaskId);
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
  if (uMsg != kTaskEndedMessage || !m_pTransport) return 0;
  const int nTaskId = static_cast<int>(wParam);
  HttpTransportResult result;
  if (!m_pTransport->TakeResult(nTaskId, &result)) return 0;
  auto it = m_mapTasks.find(nTaskId);
  if (it == m_mapTasks.end() || !it->second->bStarted) return 0;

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
  pCallback->OnHttpEventWndCallback(&record);
  return 0;
}
