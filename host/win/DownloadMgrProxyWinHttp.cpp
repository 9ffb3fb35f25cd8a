// The HTTP transport on WinHTTP in asynchronous mode: WinHTTP's own threads drive each request,
// so the owner thread never waits for the network, and closing a request's handle cancels it.
// Replies are decoded (gzip, deflate) as on Linux, by zlib here: WinHTTP decodes only from
// Windows 8.1 on, and Wine's does not at all.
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
#include <utility>
#include <vector>

#include "host/HttpTransport.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

namespace {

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

// Inflates a gzip or zlib stream (|nWindowBits| 15 + 32) or a raw deflate one (-15).
bool Inflate(const std::string& strIn, int nWindowBits, std::string* pOut) {
  z_stream zs{};
  if (inflateInit2(&zs, nWindowBits) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strIn.data()));
  zs.avail_in = static_cast<uInt>(strIn.size());
  std::string strOut;
  int nRc = Z_OK;
  char buffer[16384];
  while (nRc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    nRc = inflate(&zs, Z_NO_FLUSH);
    strOut.append(buffer, sizeof buffer - zs.avail_out);
    if (nRc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated
  }
  inflateEnd(&zs);
  if (nRc != Z_STREAM_END) return false;
  *pOut = std::move(strOut);
  return true;
}

// Decodes the body by its Content-Encoding; false when it claims a coding it does not hold.
bool DecodeBody(const std::wstring& strEncoding, std::string* pBody) {
  std::wstring coding = strEncoding;
  std::transform(coding.begin(), coding.end(), coding.begin(), ::towlower);
  coding.erase(std::remove(coding.begin(), coding.end(), L' '), coding.end());
  if (coding.empty() || coding == L"identity" || pBody->empty()) return true;
  std::string strOut;
  if (coding == L"gzip" || coding == L"x-gzip") {
    if (!Inflate(*pBody, 15 + 32, &strOut)) return false;
  } else if (coding == L"deflate") {
    // Meant as a zlib stream, sent raw by some servers.
    if (!Inflate(*pBody, 15 + 32, &strOut) && !Inflate(*pBody, -15, &strOut)) return false;
  } else {
    return true;  // not offered; handed on as it came
  }
  *pBody = std::move(strOut);
  return true;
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
  ~CShared() {
    if (m_hSession != nullptr) WinHttpCloseHandle(m_hSession);
  }

  const Platform::WindowHandle m_hWnd;
  const UINT m_uMsg;
  HINTERNET m_hSession = nullptr;

  std::mutex m_mutex;  // guards the four below
  std::condition_variable m_cvIdle;
  bool m_bStop = false;
  std::map<int, HINTERNET> m_mapRunning;  // closed by whoever takes an entry out first
  std::map<int, HttpTransportResult> m_mapResults;
  int m_nAlive = 0;  // requests whose handle has not closed yet
};

// One request, driven by WinHTTP's callbacks from send to the last byte. It deletes itself when
// its request handle has closed.
class CRequest {
 public:
  CRequest(std::shared_ptr<CShared> spShared, HttpTransportRequest request)
      : m_spShared(std::move(spShared)), m_request(std::move(request)) {}
  ~CRequest() {
    if (m_hConnect != nullptr) WinHttpCloseHandle(m_hConnect);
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
  // Ends the request once: keeps the result, posts the message, closes the handle.
  void _Complete(bool bOk, DWORD dwError);

  std::shared_ptr<CShared> m_spShared;
  HttpTransportRequest m_request;
  std::wstring m_strHeaders;
  HINTERNET m_hConnect = nullptr;
  HINTERNET m_hRequest = nullptr;
  DWORD m_dwStatus = 0;
  std::wstring m_strEncoding;
  std::string m_strReply;
  char m_buffer[16384];
  bool m_bCompleted = false;
};

bool CRequest::Begin() {
  SUrlParts parts;
  if (!CrackUrl(m_request.strUrl, &parts)) return false;
  m_hConnect = WinHttpConnect(m_spShared->m_hSession, parts.strHost.c_str(), parts.nPort, 0);
  if (m_hConnect == nullptr) return false;
  const bool bPost = m_request.eVerb == HTTP_VERB_POST;
  m_hRequest = WinHttpOpenRequest(m_hConnect, bPost ? L"POST" : L"GET", parts.strPath.c_str(),
                                  nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                  parts.bSecure ? WINHTTP_FLAG_SECURE : 0);
  if (m_hRequest == nullptr) return false;
  if (WinHttpSetStatusCallback(
          m_hRequest, &_Callback,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    WinHttpCloseHandle(std::exchange(m_hRequest, nullptr));
    return false;
  }
  // From here the request handle's closing deletes this object.
  {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    ++m_spShared->m_nAlive;
  }
  DWORD_PTR dwContext = reinterpret_cast<DWORD_PTR>(this);
  WinHttpSetOption(m_hRequest, WINHTTP_OPTION_CONTEXT_VALUE, &dwContext, sizeof dwContext);
  const int nConnect = m_request.nConnectTimeoutMs > 0 ? m_request.nConnectTimeoutMs : 0;
  const int nTotal = m_request.nRequestTimeoutMs > 0 ? m_request.nRequestTimeoutMs : 0;
  WinHttpSetTimeouts(m_hRequest, nConnect, nConnect, nTotal, nTotal);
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
    if (m_spShared->m_bStop) {
      WinHttpCloseHandle(m_hRequest);
      return true;  // cancelled before it began; the closing deletes this
    }
    m_spShared->m_mapRunning[m_request.nTaskId] = m_hRequest;
  }
  // The body stays in m_request until the send completes.
  const DWORD dwBody = bPost ? static_cast<DWORD>(m_request.strBody.size()) : 0;
  if (!WinHttpSendRequest(
          m_hRequest, m_strHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : m_strHeaders.c_str(),
          static_cast<DWORD>(m_strHeaders.size()),
          bPost ? m_request.strBody.data() : WINHTTP_NO_REQUEST_DATA, dwBody, dwBody, dwContext)) {
    _Complete(false, GetLastError());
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
  pRequest->_OnStatus(dwStatus, pvInfo, dwInfoLength);
}

void CRequest::_OnStatus(DWORD dwStatus, LPVOID pvInfo, DWORD dwInfoLength) {
  if (m_bCompleted) return;
  switch (dwStatus) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(m_hRequest, nullptr)) _Complete(false, GetLastError());
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      _ReadHeaders();
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      const DWORD dwAvailable = *static_cast<DWORD*>(pvInfo);
      if (dwAvailable == 0) {
        _Complete(true, 0);
      } else if (!WinHttpReadData(m_hRequest, m_buffer,
                                  std::min<DWORD>(dwAvailable, sizeof m_buffer), nullptr)) {
        _Complete(false, GetLastError());
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (dwInfoLength == 0) {
        _Complete(true, 0);
      } else {
        m_strReply.append(static_cast<const char*>(pvInfo), dwInfoLength);
        _QueryData();
      }
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* pResult = static_cast<const WINHTTP_ASYNC_RESULT*>(pvInfo);
      _Complete(false, pResult != nullptr ? pResult->dwError : ERROR_WINHTTP_INTERNAL_ERROR);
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
    _Complete(false, GetLastError());
    return;
  }
  wchar_t szEncoding[64] = {};
  dwSize = sizeof szEncoding;
  if (WinHttpQueryHeaders(m_hRequest, WINHTTP_QUERY_CONTENT_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                          szEncoding, &dwSize, WINHTTP_NO_HEADER_INDEX)) {
    m_strEncoding = szEncoding;
  }
  _QueryData();
}

void CRequest::_QueryData() {
  if (!WinHttpQueryDataAvailable(m_hRequest, nullptr)) _Complete(false, GetLastError());
}

void CRequest::_Complete(bool bOk, DWORD dwError) {
  if (m_bCompleted) return;
  m_bCompleted = true;
  HttpTransportResult result;
  if (bOk && !DecodeBody(m_strEncoding, &m_strReply)) {
    bOk = false;
    dwError = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  if (bOk) {
    result.bSucceeded = m_dwStatus >= 200 && m_dwStatus <= 299;
    result.nErrorCode = result.bSucceeded ? 0 : static_cast<int>(m_dwStatus);
    result.strBody = std::move(m_strReply);
  } else {
    result.nErrorCode = static_cast<int>(dwError);
  }
  const int nTaskId = m_request.nTaskId;
  bool bPost = false;
  bool bClose = false;
  {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    bClose = m_spShared->m_mapRunning.erase(nTaskId) != 0;  // else the transport closed it
    if (!m_spShared->m_bStop) {
      m_spShared->m_mapResults[nTaskId] = std::move(result);
      bPost = true;
    }
  }
  if (bPost && !Platform::PostWindowMessage(m_spShared->m_hWnd, m_spShared->m_uMsg,
                                            static_cast<WPARAM>(nTaskId), 0)) {
    std::lock_guard<std::mutex> lock(m_spShared->m_mutex);
    m_spShared->m_mapResults.erase(nTaskId);
  }
  // Last: the closing may delete this object at once.
  if (bClose) WinHttpCloseHandle(m_hRequest);
}

class CWinHttpTransport final : public IHttpTransport {
 public:
  CWinHttpTransport(Platform::WindowHandle hWnd, UINT uMsg)
      : m_spShared(std::make_shared<CShared>(hWnd, uMsg)) {}
  ~CWinHttpTransport() override;

  bool Init();
  bool Start(HttpTransportRequest request) override;
  bool TakeResult(int nTaskId, HttpTransportResult* pResult) override;

 private:
  std::shared_ptr<CShared> m_spShared;
};

bool CWinHttpTransport::Init() {
  m_spShared->m_hSession =
      WinHttpOpen(L"TarvexUpload", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  return m_spShared->m_hSession != nullptr;
}

CWinHttpTransport::~CWinHttpTransport() {
  std::unique_lock<std::mutex> lock(m_spShared->m_mutex);
  m_spShared->m_bStop = true;
  // Closing a request handle cancels what it waits for; its callbacks end with the closing.
  for (auto& [nTaskId, hRequest] : m_spShared->m_mapRunning) WinHttpCloseHandle(hRequest);
  m_spShared->m_mapRunning.clear();
  // Bounded: a late callback finds the shared state alive and the transport stopped anyway.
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

std::unique_ptr<IHttpTransport> CreateHttpTransport(Platform::WindowHandle hWnd, UINT uMsg) {
  auto spTransport = std::make_unique<CWinHttpTransport>(hWnd, uMsg);
  if (!spTransport->Init()) return nullptr;
  return spTransport;
}

bool IsUsableHttpUrl(const std::string& strUrl) {
  SUrlParts parts;
  return CrackUrl(strUrl, &parts);
}
