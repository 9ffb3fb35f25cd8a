// What the HTTP request service hands a requester when one of its tasks ends.
#pragma once

#include <cstdint>

#include "platform/ComTypes.h"

// The request verb of a task: GET sends no body, POST sends the task's post data.
enum E_HTTP_VERB : std::int32_t {
  HTTP_VERB_GET = 0,
  HTTP_VERB_POST = 1,
};

// The longest decoded reply body a task accepts.
constexpr std::uint32_t kMaxHttpReplyBytes = std::uint32_t{1} << 20;

// Event kinds of a finished task. Requesters ignore any other kind.
constexpr std::int32_t HTTP_EVENT_DONE = 0x20;
constexpr std::int32_t HTTP_EVENT_FAILED = 0x80;

// Transport error codes of a failed task: the request got no whole HTTP reply. All below 100, so
// that none reads as an HTTP status.
//
// Host not found, or it refused or could not be reached.
constexpr std::int32_t HTTP_ERROR_CONNECT = 1;
// Connecting, or the whole request, took longer than its time-out.
constexpr std::int32_t HTTP_ERROR_TIMEOUT = 2;
// The decoded reply body passed kMaxHttpReplyBytes.
constexpr std::int32_t HTTP_ERROR_REPLY_TOO_LARGE = 3;
// Not HTTP, cut short, an undecodable body, or too many redirects.
constexpr std::int32_t HTTP_ERROR_BAD_REPLY = 4;
// Sending or receiving failed midway.
constexpr std::int32_t HTTP_ERROR_CONNECTION_LOST = 5;
// The TLS handshake or the certificate check failed.
constexpr std::int32_t HTTP_ERROR_SECURE_CHANNEL = 6;
// The transport itself failed (memory, setup).
constexpr std::int32_t HTTP_ERROR_INTERNAL = 7;
// Any other failure.
constexpr std::int32_t HTTP_ERROR_OTHER = 99;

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
