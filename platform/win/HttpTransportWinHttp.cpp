// The HTTP transport on WinHTTP in asynchronous mode: WinHTTP's own threads drive each request,
// so the owner thread never waits for the network, and closing a request's handle cancels it.
// Replies are decoded (gzip, deflate) as on Linux, by zlib here: WinHTTP decodes only from
// Windows 8.1 on, and Wine's does not at all. WinHTTP's own time-outs apply to each send and
// receive, so a watchdog thread ends requests at their whole deadline, as curl does.
#include <windows.h>
// windows.h first.
#include <winhttp.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/HttpTransport.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/UniqueHandle.h"

namespace Platform {

namespace {

using CUniqueHInternet = CUniqueAny<HINTERNET, &WinHttpCloseHandle>;

constexpr DWORD kMaxRedirects = 5;
// How long a destroyed transport waits for WinHTTP to close its cancelled requests. Windows
// closes them at once; Wine lets a request blocked in a receive run on until it ends.
constexpr int kCloseWaitMs = 2000;

bool HasHeader(const std::vector<std::string>& vecHeaders, const char* pszName) {
  const std::string strName(pszName);
  for (const std::string& strLine : vecHeaders) {
    if (strLine.size() > strName.size() && strLine[strName.size()] == ':' &&
        std::equal(strName.begin(), strName.end(), strLine.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      return true;
    }
  }
  return false;
}

enum class EDecode { kOk, kBad, kTooLarge };

// Inflates a gzip or zlib stream (|nWindowBits| 15 + 32) or a raw deflate one (-15), to at most
// kMaxHttpReplyBytes.
EDecode Inflate(const std::string& strIn, int nWindowBits, std::string* pOut) {
  z_stream zs{};
  if (inflateInit2(&zs, nWindowBits) != Z_OK) return EDecode::kBad;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strIn.data()));
  zs.avail_in = static_cast<uInt>(strIn.size());
  std::string strOut;
  int nRc = Z_OK;
  char buffer[16384];
  while (nRc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    nRc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t nProduced = sizeof buffer - zs.avail_out;
    if (nProduced > kMaxHttpReplyBytes - strOut.size()) {
      inflateEnd(&zs);
      return EDecode::kTooLarge;
    }
    strOut.append(buffer, nProduced);
    if (nRc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated
  }
  inflateEnd(&zs);
  if (nRc != Z_STREAM_END) return EDecode::kBad;
  *pOut = std::move(strOut);
  return EDecode::kOk;
}

std::wstring NormalisedCoding(const std::wstring& strEncoding) {
  std::wstring coding = strEncoding;
  std::transform(coding.begin(), coding.end(), coding.begin(), ::towlower);
  coding.erase(std::remove(coding.begin(), coding.end(), L' '), coding.end());
  return coding;
}

bool IsDecodedCoding(const std::wstring& strEncoding) {
  const std::wstring coding = NormalisedCoding(strEncoding);
  return coding == L"gzip" || coding == L"x-gzip" || coding == L"deflate";
}

// Decodes the body by its Content-Encoding.
EDecode DecodeBody(const std::wstring& strEncoding, std::string* pBody) {
  if (!IsDecodedCoding(strEncoding) || pBody->empty()) return EDecode::kOk;  // handed on as is
  const std::wstring coding = NormalisedCoding(strEncoding);
  std::string strOut;
  EDecode eResult = Inflate(*pBody, 15 + 32, &strOut);
  // Meant as a zlib stream, sent raw by some servers.
  if (eResult == EDecode::kBad && coding == L"deflate") eResult = Inflate(*pBody, -15, &strOut);
  if (eResult == EDecode::kOk) *pBody = std::move(strOut);
  return eResult;
}

int TransportCode(DWORD dwError) {
  switch (dwError) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return kHttpErrorConnect;
    case ERROR_WINHTTP_TIMEOUT:
      return kHttpErrorTimeout;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_REDIRECT_FAILED:
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
    case ERROR_WINHTTP_CHUNKED_ENCODING_HEADER_SIZE_OVERFLOW:
      return kHttpErrorBadReply;
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return kHttpErrorConnectionLost;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return kHttpErrorSecureChannel;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_PARAMETER:
    case ERROR_WINHTTP_OUT_OF_HANDLES:
    case ERROR_WINHTTP_INTERNAL_ERROR:
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INCORRECT_HANDLE_TYPE:
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
      return kHttpErrorInternal;
    default:
      return kHttpErrorOther;
  }
}

HttpTransportResult Failed(int nErrorCode, DWORD dwSystemCode) {
  HttpTransportResult result;
  result.nErrorCode = nErrorCode;
  result.nSystemCode = static_cast<int>(dwSystemCode);
  return result;
}

std::wstring Wide(const std::string& strUtf8) {
  const Platform::WString text = Platform::Utf8ToUtf16(strUtf8);
  return std::wstring(text.begin(), text.end());
}

// The parts of an http or https address; false for anything else.
struct SUrlParts {
  std::wstring strHost;
  std::wstring strPath;  // path and query
  INTERNET_PORT nPort = 0;
  bool bSecure = false;
};

bool CrackUrl(const std::string& strUrl, SUrlParts* pParts) {
  const std::wstring url = Wide(strUrl);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.empty() || !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    return false;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (parts.dwHostNameLength == 0) return false;
  pParts->strHost.assign(parts.lpszHostName, parts.dwHostNameLength);
  pParts->strPath.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.dwExtraInfoLength > 0)
    pParts->strPath.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (pParts->strPath.empty()) pParts->strPath = L"/";
  pParts->nPort = parts.nPort;
  pParts->bSecure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// What the transport and its requests share. A request in flight keeps it alive, so WinHTTP's
// last callbacks never reach a destroyed transport.
struct CShared {
  CShared(Platform::WindowHandle hWnd, UINT uMsg) : m_hWnd(hWnd), m_uMsg(uMsg) {}

  const Platform::WindowHandle m_hWnd;
  const UINT m_uMsg;
  CUniqueHInternet m_hSession;

  struct SRunning {
    CUniqueHInternet hRequest;
    std::chrono::steady_clock::time_point tDeadline;
  };

  std::mutex m_mutex;  // guards the members below
  std::condition_variable m_cvIdle;
  std::condition_variable m_cvWatch;  // a deadline was added, or the transport stops
  bool m_bStop = false;
  // Whoever takes an entry out first (the request's end, its deadline, the transport's end) keeps
  // its result, if any, and closes its handle, outside the lock: a closing may call back at once.
  std::map<int, SRunning> m_mapRunning;
  std::map<int, HttpTransportResult> m_mapResults;
  int m_nAlive = 0;  // requests created and not yet deleted
};

// One request, driven by WinHTTP's callbacks from send to the last byte. It deletes itself when
// its request handle has closed.
class CRequest {
 public:
  CRequest(std::shared_ptr<CShared> spShared, HttpTransportRequest request)
      : m_spShared(std::move(spShared)), m_request(std::move(request)) {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    ++m_spShared->m_nAlive;
  }
  ~CRequest() {
    m_hConnect.reset();  // before the count drops: the transport's end waits for this too
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    if (--m_spShared->m_nAlive == 0) m_spShared->m_cvIdle.notify_all();
  }

  // False when the request could not start; the caller then deletes it.
  bool Begin();

 private:
  static void CALLBACK _Callback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwStatus,
                                 LPVOID pvInfo, DWORD dwInfoLength);
  void _OnStatus(DWORD dwStatus, LPVOID pvInfo, DWORD dwInfoLength);
  void _ReadHeaders();
  void _QueryData();
  void _OnRead(const char* pData, DWORD dwLength);
  void _Succeed();
  void _Fail(DWORD dwError) { _Complete(Failed(TransportCode(dwError), dwError)); }
  // Ends the request once, unless its deadline or the transport's end came first: keeps the
  // result, posts the message, closes the handle.
  void _Complete(HttpTransportResult result);

  std::shared_ptr<CShared> m_spShared;
  HttpTransportRequest m_request;
  std::wstring m_strHeaders;
  CUniqueHInternet m_hConnect;
  HINTERNET m_hRequest = nullptr;  // owned by its entry in m_mapRunning, or by Begin until then
  DWORD m_dwStatus = 0;
  std::wstring m_strEncoding;
  std::size_t m_nWireLimit = kMaxHttpReplyBytes;  // of the body as it arrives, still coded
  std::string m_strReply;
  char m_buffer[16384];
  bool m_bCompleted = false;
};

bool CRequest::Begin() {
  SUrlParts parts;
  if (!CrackUrl(m_request.strUrl, &parts)) return false;
  m_hConnect.reset(
      WinHttpConnect(m_spShared->m_hSession.get(), parts.strHost.c_str(), parts.nPort, 0));
  if (!m_hConnect) return false;
  const bool bPost = m_request.eVerb == HttpVerb::Post;
  CUniqueHInternet hRequest(WinHttpOpenRequest(
      m_hConnect.get(), bPost ? L"POST" : L"GET", parts.strPath.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, parts.bSecure ? WINHTTP_FLAG_SECURE : 0));
  if (!hRequest) return false;
  m_hRequest = hRequest.get();
  if (WinHttpSetStatusCallback(
          m_hRequest, &_Callback,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    m_hRequest = nullptr;
    return false;  // closes the handle, which has no callback to delete this yet
  }
  // From here the request handle's closing deletes this object.
  DWORD_PTR dwContext = reinterpret_cast<DWORD_PTR>(this);
  WinHttpSetOption(m_hRequest, WINHTTP_OPTION_CONTEXT_VALUE, &dwContext, sizeof dwContext);
  const int nConnect = m_request.nConnectTimeoutMs > 0 ? m_request.nConnectTimeoutMs : 0;
  const int nTotal = m_request.nRequestTimeoutMs > 0 ? m_request.nRequestTimeoutMs : 0;
  WinHttpSetTimeouts(m_hRequest, nConnect, nConnect, nTotal, nTotal);
  if (bPost) {
    // A POST changes something and must not be sent twice: WinHTTP may send a request again
    // when a pooled connection turns out closed, so a POST never rides on a kept connection.
    DWORD dwFeature = WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(m_hRequest, WINHTTP_OPTION_DISABLE_FEATURE, &dwFeature, sizeof dwFeature);
  }
  DWORD dwRedirects = kMaxRedirects;
  WinHttpSetOption(m_hRequest, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &dwRedirects,
                   sizeof dwRedirects);

  for (const std::string& strLine : m_request.vecHeaders) m_strHeaders += Wide(strLine) + L"\r\n";
  // What the decoder below handles; a caller's own offer replaces it, decoding stays on.
  if (!HasHeader(m_request.vecHeaders, "Accept-Encoding")) {
    m_strHeaders += L"Accept-Encoding: gzip, deflate\r\n";
  }
  {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    // Cancelled before it began: the closing, after the lock, deletes this.
    if (m_spShared->m_bStop) return true;
    CShared::SRunning& running = m_spShared->m_mapRunning[m_request.nTaskId];
    running.hRequest = std::move(hRequest);
    running.tDeadline = nTotal > 0
                            ? std::chrono::steady_clock::now() + std::chrono::milliseconds(nTotal)
                            : std::chrono::steady_clock::time_point::max();
  }
  m_spShared->m_cvWatch.notify_all();
  // The body stays in m_request until the send completes.
  const DWORD dwBody = bPost ? static_cast<DWORD>(m_request.strBody.size()) : 0;
  if (!WinHttpSendRequest(
          m_hRequest, m_strHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : m_strHeaders.c_str(),
          static_cast<DWORD>(m_strHeaders.size()),
          bPost ? m_request.strBody.data() : WINHTTP_NO_REQUEST_DATA, dwBody, dwBody, dwContext)) {
    _Fail(GetLastError());
  }
  return true;
}

void CALLBACK CRequest::_Callback(HINTERNET, DWORD_PTR dwContext, DWORD dwStatus, LPVOID pvInfo,
                                  DWORD dwInfoLength) {
  auto* pRequest = reinterpret_cast<CRequest*>(dwContext);
  if (pRequest == nullptr) return;
  if (dwStatus == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete pRequest;
    return;
  }
  // WinHTTP calls from C: nothing may be thrown through it.
  try {
    pRequest->_OnStatus(dwStatus, pvInfo, dwInfoLength);
  } catch (...) {
    try {
      pRequest->_Fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
    }
  }
}

void CRequest::_OnStatus(DWORD dwStatus, LPVOID pvInfo, DWORD dwInfoLength) {
  if (m_bCompleted) return;
  switch (dwStatus) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(m_hRequest, nullptr)) _Fail(GetLastError());
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      _ReadHeaders();
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      const DWORD dwAvailable = *static_cast<DWORD*>(pvInfo);
      if (dwAvailable == 0) {
        _Succeed();
      } else if (!WinHttpReadData(m_hRequest, m_buffer,
                                  std::min<DWORD>(dwAvailable, sizeof m_buffer), nullptr)) {
        _Fail(GetLastError());
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      _OnRead(static_cast<const char*>(pvInfo), dwInfoLength);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* pResult = static_cast<const WINHTTP_ASYNC_RESULT*>(pvInfo);
      _Fail(pResult != nullptr ? pResult->dwError : ERROR_WINHTTP_INTERNAL_ERROR);
      break;
    }
    default:
      break;
  }
}

void CRequest::_ReadHeaders() {
  DWORD dwSize = sizeof m_dwStatus;
  if (!WinHttpQueryHeaders(m_hRequest, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &m_dwStatus, &dwSize,
                           WINHTTP_NO_HEADER_INDEX)) {
    _Fail(GetLastError());
    return;
  }
  wchar_t szEncoding[64] = {};
  dwSize = sizeof szEncoding;
  if (WinHttpQueryHeaders(m_hRequest, WINHTTP_QUERY_CONTENT_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                          szEncoding, &dwSize, WINHTTP_NO_HEADER_INDEX)) {
    m_strEncoding = szEncoding;
  }
  // Coding barely adds to what it holds, so a coded body more than twice the limit cannot
  // decode to within it.
  if (IsDecodedCoding(m_strEncoding)) m_nWireLimit = std::size_t{2} * kMaxHttpReplyBytes;
  _QueryData();
}

void CRequest::_QueryData() {
  if (!WinHttpQueryDataAvailable(m_hRequest, nullptr)) _Fail(GetLastError());
}

void CRequest::_OnRead(const char* pData, DWORD dwLength) {
  if (dwLength == 0) {
    _Succeed();
  } else if (dwLength > m_nWireLimit - m_strReply.size()) {
    _Complete(Failed(kHttpErrorReplyTooLarge, 0));
  } else {
    m_strReply.append(pData, dwLength);
    _QueryData();
  }
}

void CRequest::_Succeed() {
  switch (DecodeBody(m_strEncoding, &m_strReply)) {
    case EDecode::kBad:
      _Complete(Failed(kHttpErrorBadReply, ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
      return;
    case EDecode::kTooLarge:
      _Complete(Failed(kHttpErrorReplyTooLarge, 0));
      return;
    case EDecode::kOk:
      break;
  }
  if (m_strReply.size() > kMaxHttpReplyBytes) {
    _Complete(Failed(kHttpErrorReplyTooLarge, 0));
    return;
  }
  if (m_dwStatus < 100 || m_dwStatus > 999) {  // else it would read as a transport code
    _Complete(Failed(kHttpErrorBadReply, ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
    return;
  }
  HttpTransportResult result;
  result.bSucceeded = m_dwStatus >= 200 && m_dwStatus <= 299;
  result.nErrorCode = result.bSucceeded ? 0 : static_cast<int>(m_dwStatus);
  result.strBody = std::move(m_strReply);
  _Complete(std::move(result));
}

void CRequest::_Complete(HttpTransportResult result) {
  if (m_bCompleted) return;
  m_bCompleted = true;
  const int nTaskId = m_request.nTaskId;
  CUniqueHInternet hRequest;
  {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    const auto it = m_spShared->m_mapRunning.find(nTaskId);
    if (it == m_spShared->m_mapRunning.end()) return;  // its deadline or the end came first
    hRequest = std::move(it->second.hRequest);
    m_spShared->m_mapRunning.erase(it);
    m_spShared->m_mapResults[nTaskId] = std::move(result);
  }
  // A refused post leaves the result kept; the owner collects it (FinishedTasks).
  PostTaskEnded(m_spShared->m_hWnd, m_spShared->m_uMsg, nTaskId);
  // Last: the closing may delete this object at once.
  hRequest.reset();
}

class CWinHttpTransport final : public IHttpTransport {
 public:
  CWinHttpTransport(Platform::WindowHandle hWnd, UINT uMsg)
      : m_spShared(std::make_shared<CShared>(hWnd, uMsg)) {}
  ~CWinHttpTransport() override;

  bool Init();
  bool Start(HttpTransportRequest request) override;
  bool TakeResult(int nTaskId, HttpTransportResult* pResult) override;
  std::vector<int> FinishedTasks() override;
  int LiveRequests() override;

 private:
  // The watchdog: ends each request whose whole deadline passed, as timed out.
  void _Watch();

  std::shared_ptr<CShared> m_spShared;
  std::thread m_watchdog;
};

bool CWinHttpTransport::Init() {
  m_spShared->m_hSession.reset(WinHttpOpen(L"TarvexUpload", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                                           WINHTTP_FLAG_ASYNC));
  if (!m_spShared->m_hSession) return false;
  m_watchdog = std::thread([this] { _Watch(); });
  return true;
}

void CWinHttpTransport::_Watch() {
  using Clock = std::chrono::steady_clock;
  CShared& shared = *m_spShared;
  std::unique_lock<std::mutex> lock(shared.m_mutex);
  while (!shared.m_bStop) {
    const Clock::time_point tNow = Clock::now();
    Clock::time_point tNext = Clock::time_point::max();
    std::vector<std::pair<int, CUniqueHInternet>> vecExpired;
    for (auto it = shared.m_mapRunning.begin(); it != shared.m_mapRunning.end();) {
      if (it->second.tDeadline <= tNow) {
        vecExpired.emplace_back(it->first, std::move(it->second.hRequest));
        shared.m_mapResults[it->first] = Failed(kHttpErrorTimeout, ERROR_WINHTTP_TIMEOUT);
        it = shared.m_mapRunning.erase(it);
      } else {
        tNext = std::min(tNext, it->second.tDeadline);
        ++it;
      }
    }
    if (!vecExpired.empty()) {
      lock.unlock();
      for (auto& [nTaskId, hRequest] : vecExpired) {
        PostTaskEnded(shared.m_hWnd, shared.m_uMsg, nTaskId);
        hRequest.reset();  // cancels it; its callbacks then find it ended
      }
      lock.lock();
      continue;
    }
    if (tNext == Clock::time_point::max()) {
      shared.m_cvWatch.wait(lock);
    } else {
      shared.m_cvWatch.wait_until(lock, tNext);
    }
  }
}

std::vector<int> CWinHttpTransport::FinishedTasks() {
  std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
  std::vector<int> vecIds;
  vecIds.reserve(m_spShared->m_mapResults.size());
  for (const auto& entry : m_spShared->m_mapResults) vecIds.push_back(entry.first);
  return vecIds;
}

int CWinHttpTransport::LiveRequests() {
  std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
  return m_spShared->m_nAlive;
}

CWinHttpTransport::~CWinHttpTransport() {
  std::map<int, CShared::SRunning> mapRunning;
  {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    m_spShared->m_bStop = true;
    mapRunning.swap(m_spShared->m_mapRunning);
  }
  m_spShared->m_cvWatch.notify_all();
  if (m_watchdog.joinable()) m_watchdog.join();
  // Closing a request handle cancels what it waits for; its callbacks end with the closing.
  // Outside the lock: a closing may call back at once.
  mapRunning.clear();
  // Bounded: a late callback finds the shared state alive and the transport stopped anyway.
  std::unique_lock<std::mutex> lock(m_spShared->m_mutex);
  m_spShared->m_cvIdle.wait_for(lock, std::chrono::milliseconds(kCloseWaitMs),
                                [this] { return m_spShared->m_nAlive == 0; });
}

bool CWinHttpTransport::Start(HttpTransportRequest request) {
  {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    if (m_spShared->m_bStop) return false;
  }
  auto pRequest = std::make_unique<CRequest>(m_spShared, std::move(request));
  if (!pRequest->Begin()) return false;
  (void)pRequest.release();  // owned by its request handle now
  return true;
}

bool CWinHttpTransport::TakeResult(int nTaskId, HttpTransportResult* pResult) {
  std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
  auto it = m_spShared->m_mapResults.find(nTaskId);
  if (it == m_spShared->m_mapResults.end()) return false;
  *pResult = std::move(it->second);
  m_spShared->m_mapResults.erase(it);
  return true;
}

}  // namespace

std::unique_ptr<IHttpTransport> CreateHttpTransport(WindowHandle hWnd, UINT uMsg) {
  auto spTransport = std::make_unique<CWinHttpTransport>(hWnd, uMsg);
  if (!spTransport->Init()) return nullptr;
  return spTransport;
}

bool IsUsableHttpUrl(const std::string& strUrl) {
  SUrlParts parts;
  return CrackUrl(strUrl, &parts);
}

}  // namespace Platform
