// An HTTP client that moves bytes off the caller's thread: libcurl on Linux, WinHTTP on Windows.
// A transport keeps no tasks or callbacks of its own; it runs requests and tells its owner's
// window when each one ended.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"

namespace Platform {

enum class HttpVerb { Get, Post };

// The longest decoded reply body a transport hands out.
constexpr std::uint32_t kMaxHttpReplyBytes = std::uint32_t{1} << 20;

// Why a request got no whole HTTP reply. All below 100, so that none reads as an HTTP status.
//
// Host not found, or it refused or could not be reached.
constexpr int kHttpErrorConnect = 1;
// Connecting, or the whole request, took longer than its time-out.
constexpr int kHttpErrorTimeout = 2;
// The decoded reply body passed kMaxHttpReplyBytes.
constexpr int kHttpErrorReplyTooLarge = 3;
// Not HTTP, cut short, an undecodable body, or too many redirects.
constexpr int kHttpErrorBadReply = 4;
// Sending or receiving failed midway.
constexpr int kHttpErrorConnectionLost = 5;
// The TLS handshake or the certificate check failed.
constexpr int kHttpErrorSecureChannel = 6;
// The transport itself failed (memory, setup).
constexpr int kHttpErrorInternal = 7;
// Any other failure.
constexpr int kHttpErrorOther = 99;

struct HttpTransportRequest {
  int nTaskId = 0;
  std::string strUrl;  // UTF-8
  HttpVerb eVerb = HttpVerb::Get;
  std::vector<std::string> vecHeaders;  // "Name: value" lines
  std::string strBody;                  // sent with POST only
  int nConnectTimeoutMs = 0;
  int nRequestTimeoutMs = 0;
};

struct HttpTransportResult {
  bool bSucceeded = false;  // a 2xx reply arrived whole
  int nErrorCode = 0;       // HTTP status outside 2xx, else a kHttpError* code
  int nSystemCode = 0;      // the platform's own code behind a kHttpError* code, for the log
  std::string strBody;      // decoded, at most kMaxHttpReplyBytes
};

class IHttpTransport {
 public:
  virtual ~IHttpTransport() = default;
  // Queues |request|; false when the transport cannot run it. When it ends, the transport keeps
  // the result and posts its message (first word: the task id) to its window. Destroying the
  // transport cancels what still runs and waits for its threads.
  virtual bool Start(HttpTransportRequest request) = 0;
  // Hands out the kept result of |nTaskId| once; false when there is none.
  virtual bool TakeResult(int nTaskId, HttpTransportResult* pResult) = 0;
  // The tasks whose results are kept and not yet taken: a result stays kept when its message
  // could not be posted, until the owner takes it.
  virtual std::vector<int> FinishedTasks() = 0;
  // Requests started and not yet wholly gone (a cancelled one may still be closing).
  virtual int LiveRequests() = 0;
};

// How a transport tells the owner that |nTaskId| ended: posts |uMsg| to |hWnd|. False when the
// owner's queue cannot take it (full on Windows) or the owner is gone.
bool PostTaskEnded(WindowHandle hWnd, UINT uMsg, int nTaskId);

// Test seam: PostTaskEnded goes through |pfnPost| (null: PostWindowMessage).
using TaskEndedPoster = bool (*)(WindowHandle hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
void SetTaskEndedPosterForTest(TaskEndedPoster pfnPost);

// The platform's transport, posting |uMsg| to |hWnd| as tasks end.
std::unique_ptr<IHttpTransport> CreateHttpTransport(WindowHandle hWnd, UINT uMsg);

// Whether the platform's transport can run a request for |strUrl| (UTF-8): http or https with a
// host.
bool IsUsableHttpUrl(const std::string& strUrl);

}  // namespace Platform
