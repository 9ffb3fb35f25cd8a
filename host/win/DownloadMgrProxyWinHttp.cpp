// The HTTP transport on WinHTTP: each request runs synchronously on a thread of its own, so the
// owner thread never waits for the network. Replies are decoded (gzip, deflate) as on Linux, by
// zlib here: WinHTTP decodes only from Windows 8.1 on, and Wine's does not at all.
#include <windows.h>
// windows.h first.
#include <winhttp.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/HttpTransport.h"
#include "platform/Lock.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

constexpr DWORD kMaxRedirects = 5;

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

struct CInternetDeleter {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using CInternet = std::unique_ptr<void, CInternetDeleter>;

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

class CWinHttpTransport final : public IHttpTransport {
 public:
  CWinHttpTransport(Platform::WindowHandle hWnd, UINT uMsg) : m_hWnd(hWnd), m_uMsg(uMsg) {}
  ~CWinHttpTransport() override;

  bool Init();
  bool Start(HttpTransportRequest request) override;
  bool TakeResult(int nTaskId, HttpTransportResult* pResult) override;

 private:
  HttpTransportResult _Run(const HttpTransportRequest& request);
  void _Finish(int nTaskId, HttpTransportResult result);
  // The request handle of a running task, closed by whoever takes it out first: the task when
  // it ends, or the destructor to cancel it (which makes the blocked WinHTTP call return).
  // False (nothing tracked) once the transport is stopping.
  bool _Track(int nTaskId, HINTERNET hRequest);
  void _Untrack(int nTaskId, CInternet& spRequest);

  const Platform::WindowHandle m_hWnd;
  const UINT m_uMsg;
  CInternet m_spSession;

  Platform::CCriticalSection m_cs;  // guards the three below
  bool m_bStop = false;
  std::map<int, HINTERNET> m_mapRunning;
  std::map<int, HttpTransportResult> m_mapResults;

  std::vector<std::unique_ptr<Platform::CNativeThread>> m_vecThreads;  // owner thread only
};

bool CWinHttpTransport::Init() {
  m_spSession.reset(WinHttpOpen(L"TarvexUpload", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  return m_spSession != nullptr;
}

CWinHttpTransport::~CWinHttpTransport() {
  {
    Platform::CAutoLock lock(m_cs);
    m_bStop = true;
    for (auto& [nTaskId, hRequest] : m_mapRunning) WinHttpCloseHandle(hRequest);
    m_mapRunning.clear();
  }
  m_vecThreads.clear();  // joins each
}

bool CWinHttpTransport::Start(HttpTransportRequest request) {
  {
    Platform::CAutoLock lock(m_cs);
    if (m_bStop) return false;
  }
  std::erase_if(m_vecThreads, [](const auto& spThread) { return spThread->Join(0); });
  auto spThread = std::make_unique<Platform::CNativeThread>();
  const bool bStarted = spThread->Start(
      [this, request = std::move(request)] { _Finish(request.nTaskId, _Run(request)); });
  if (!bStarted) return false;
  m_vecThreads.push_back(std::move(spThread));
  return true;
}

bool CWinHttpTransport::TakeResult(int nTaskId, HttpTransportResult* pResult) {
  Platform::CAutoLock lock(m_cs);
  auto it = m_mapResults.find(nTaskId);
  if (it == m_mapResults.end()) return false;
  *pResult = std::move(it->second);
  m_mapResults.erase(it);
  return true;
}

bool CWinHttpTransport::_Track(int nTaskId, HINTERNET hRequest) {
  Platform::CAutoLock lock(m_cs);
  if (m_bStop) return false;
  m_mapRunning[nTaskId] = hRequest;
  return true;
}

void CWinHttpTransport::_Untrack(int nTaskId, CInternet& spRequest) {
  Platform::CAutoLock lock(m_cs);
  if (m_mapRunning.erase(nTaskId) == 0) (void)spRequest.release();  // closed by the destructor
}

HttpTransportResult CWinHttpTransport::_Run(const HttpTransportRequest& request) {
  HttpTransportResult result;
  auto fail = [&result] {
    result.bSucceeded = false;
    result.nErrorCode = static_cast<int>(GetLastError());
    result.strBody.clear();
    return result;
  };
  SUrlParts parts;
  if (!CrackUrl(request.strUrl, &parts)) {
    SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    return fail();
  }
  CInternet spConnect(WinHttpConnect(m_spSession.get(), parts.strHost.c_str(), parts.nPort, 0));
  if (!spConnect) return fail();
  const wchar_t* pszVerb = request.eVerb == HTTP_VERB_POST ? L"POST" : L"GET";
  CInternet spRequest(WinHttpOpenRequest(spConnect.get(), pszVerb, parts.strPath.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         parts.bSecure ? WINHTTP_FLAG_SECURE : 0));
  if (!spRequest) return fail();
  HINTERNET hRequest = spRequest.get();
  if (!_Track(request.nTaskId, hRequest)) {
    SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
    return fail();
  }

  const int nConnect = request.nConnectTimeoutMs > 0 ? request.nConnectTimeoutMs : 0;
  const int nTotal = request.nRequestTimeoutMs > 0 ? request.nRequestTimeoutMs : 0;
  WinHttpSetTimeouts(hRequest, nConnect, nConnect, nTotal, nTotal);
  DWORD dwRedirects = kMaxRedirects;
  WinHttpSetOption(hRequest, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &dwRedirects,
                   sizeof dwRedirects);

  std::wstring strHeaders;
  for (const std::string& strLine : request.vecHeaders) strHeaders += Wide(strLine) + L"\r\n";
  // What the decoder below handles; a caller's own offer replaces it, decoding stays on.
  if (!HasHeader(request.vecHeaders, "Accept-Encoding")) {
    strHeaders += L"Accept-Encoding: gzip, deflate\r\n";
  }
  const bool bPost = request.eVerb == HTTP_VERB_POST;
  const DWORD dwBody = bPost ? static_cast<DWORD>(request.strBody.size()) : 0;
  bool bOk = WinHttpSendRequest(
                 hRequest, strHeaders.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : strHeaders.c_str(),
                 static_cast<DWORD>(strHeaders.size()),
                 bPost ? const_cast<char*>(request.strBody.data()) : WINHTTP_NO_REQUEST_DATA,
                 dwBody, dwBody, 0) &&
             WinHttpReceiveResponse(hRequest, nullptr);
  DWORD dwStatus = 0;
  if (bOk) {
    DWORD dwSize = sizeof dwStatus;
    bOk = WinHttpQueryHeaders(hRequest, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &dwStatus, &dwSize,
                              WINHTTP_NO_HEADER_INDEX);
  }
  while (bOk) {
    DWORD dwAvailable = 0;
    bOk = WinHttpQueryDataAvailable(hRequest, &dwAvailable);
    if (!bOk || dwAvailable == 0) break;
    const std::size_t nOld = result.strBody.size();
    result.strBody.resize(nOld + dwAvailable);
    DWORD dwRead = 0;
    bOk = WinHttpReadData(hRequest, result.strBody.data() + nOld, dwAvailable, &dwRead);
    result.strBody.resize(nOld + (bOk ? dwRead : 0));
  }
  if (bOk) {
    wchar_t szEncoding[64] = {};
    DWORD dwSize = sizeof szEncoding;
    std::wstring strEncoding;
    if (WinHttpQueryHeaders(hRequest, WINHTTP_QUERY_CONTENT_ENCODING, WINHTTP_HEADER_NAME_BY_INDEX,
                            szEncoding, &dwSize, WINHTTP_NO_HEADER_INDEX)) {
      strEncoding = szEncoding;
    }
    if (!DecodeBody(strEncoding, &result.strBody)) {
      SetLastError(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
      bOk = false;
    }
  }
  if (!bOk) {
    fail();
  } else {
    result.bSucceeded = dwStatus >= 200 && dwStatus <= 299;
    result.nErrorCode = result.bSucceeded ? 0 : static_cast<int>(dwStatus);
  }
  _Untrack(request.nTaskId, spRequest);
  return result;
}

void CWinHttpTransport::_Finish(int nTaskId, HttpTransportResult result) {
  {
    Platform::CAutoLock lock(m_cs);
    if (m_bStop) return;  // cancelled: no result
    m_mapResults[nTaskId] = std::move(result);
  }
  if (!Platform::PostWindowMessage(m_hWnd, m_uMsg, static_cast<WPARAM>(nTaskId), 0)) {
    Platform::CAutoLock lock(m_cs);
    m_mapResults.erase(nTaskId);
  }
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
