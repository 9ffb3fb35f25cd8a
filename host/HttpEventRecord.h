// What the HTTP request service hands a requester when one of its tasks ends.
#pragma once

#include <cstdint>

#include "platform/ComTypes.h"
#include "platform/HttpTransport.h"

// The request verb of a task: GET sends no body, POST sends the task's post data.
enum E_HTTP_VERB : std::int32_t {
  HTTP_VERB_GET = 0,
  HTTP_VERB_POST = 1,
};

// The longest decoded reply body a task accepts.
constexpr std::uint32_t kMaxHttpReplyBytes = Platform::kMaxHttpReplyBytes;

// Event kinds of a finished task. Requesters ignore any other kind.
constexpr std::int32_t HTTP_EVENT_DONE = 0x20;
constexpr std::int32_t HTTP_EVENT_FAILED = 0x80;

// Transport error codes of a failed task: the request got no whole HTTP reply. All below 100, so
// that none reads as an HTTP status; the transport's own codes, meanings in
// platform/HttpTransport.h.
constexpr std::int32_t HTTP_ERROR_CONNECT = Platform::kHttpErrorConnect;
constexpr std::int32_t HTTP_ERROR_TIMEOUT = Platform::kHttpErrorTimeout;
constexpr std::int32_t HTTP_ERROR_REPLY_TOO_LARGE = Platform::kHttpErrorReplyTooLarge;
constexpr std::int32_t HTTP_ERROR_BAD_REPLY = Platform::kHttpErrorBadReply;
constexpr std::int32_t HTTP_ERROR_CONNECTION_LOST = Platform::kHttpErrorConnectionLost;
constexpr std::int32_t HTTP_ERROR_SECURE_CHANNEL = Platform::kHttpErrorSecureChannel;
constexpr std::int32_t HTTP_ERROR_INTERNAL = Platform::kHttpErrorInternal;
constexpr std::int32_t HTTP_ERROR_OTHER = Platform::kHttpErrorOther;

// One task's end. Valid only during OnHttpEventWndCallback; the requester copies what it keeps.
// The client's own HTTP library lays this record out at fixed byte offsets; nothing here depends
// on them, so the fields are in natural order.
struct HttpEventRecord {
  std::int32_t nTaskId = 0;
  std::int32_t nEventKind = 0;
  // The reply body, already decoded (no transfer or content encoding left). UTF-8 as the server
  // sent it, not zero-terminated. A failed task may still carry the server's error page.
  const char* pBody = nullptr;
  std::uint32_t nBodyLength = 0;
  // For HTTP_EVENT_FAILED: the HTTP status (100 and above) when the server answered with a
  // status outside 2xx, else one of the HTTP_ERROR_* codes above. 0 for HTTP_EVENT_DONE.
  std::int32_t nErrorCode = 0;
  // The request address exactly as given to AddTask.
  Platform::WString strUrl;
};

// Implemented by a requester. Called on the thread that created the proxy, once per started task.
class IHttpEventWndCallback {
 public:
  virtual void OnHttpEventWndCallback(HttpEventRecord* pData) = 0;

 protected:
  virtual ~IHttpEventWndCallback() = default;
};
