// The seam between the proxy's owner-thread side and the platform's HTTP client. The proxy keeps
// tasks and callbacks; a transport only moves bytes, off the owner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HttpEventRecord.h"
#include "platform/MessageLoop.h"

struct HttpTransportRequest {
  int nTaskId = 0;
  std::string strUrl;  // UTF-8
  E_HTTP_VERB eVerb = HTTP_VERB_GET;
  std::vector<std::string> vecHeaders;  // "Name: value" lines
  std::string strBody;                  // sent with POST only
  int nConnectTimeoutMs = 0;
  int nRequestTimeoutMs = 0;
};

struct HttpTransportResult {
  bool bSucceeded = false;  // a 2xx reply arrived whole
  int nErrorCode = 0;       // HTTP status outside 2xx, else an HTTP_ERROR_* code
  int nSystemCode = 0;      // the platform's own code behind an HTTP_ERROR_* code, for the log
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
bool PostTaskEnded(Platform::WindowHandle hWnd, UINT uMsg, int nTaskId);

// Test seam: PostTaskEnded goes through |pfnPost| (null: Platform::PostWindowMessage).
using TaskEndedPoster = bool (*)(Platform::WindowHandle hWnd, UINT uMsg, WPARAM wParam,
                                 LPARAM lParam);
void SetTaskEndedPosterForTest(TaskEndedPoster pfnPost);

// The platform's transport, posting |uMsg| to |hWnd| as tasks end.
std::unique_ptr<IHttpTransport> CreateHttpTransport(Platform::WindowHandle hWnd, UINT uMsg);

// Whether the platform's transport can run a request for |strUrl| (UTF-8): http or https with a
// host.
bool IsUsableHttpUrl(const std::string& strUrl);
