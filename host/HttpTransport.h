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
  int nErrorCode = 0;       // HTTP status outside 2xx, else the transport's own code
  std::string strBody;      // decoded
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
};

// The platform's transport, posting |uMsg| to |hWnd| as tasks end.
std::unique_ptr<IHttpTransport> CreateHttpTransport(Platform::WindowHandle hWnd, UINT uMsg);

// Whether the platform's transport can run a request for |strUrl| (UTF-8): http or https with a
// host.
bool IsUsableHttpUrl(const std::string& strUrl);
