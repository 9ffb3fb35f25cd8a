// HTTP/1.1 requests and replies as the local service reads and writes them: a request line,
// header lines, and a body framed by Content-Length (no chunked bodies).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TarvexService {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct CHttpRequest {
  std::string method;    // "GET", "POST", ...
  std::string target;    // as sent: path and query
  std::string path;      // target up to "?"
  std::string query;     // after "?", undecoded; empty without one
  int minorVersion = 1;  // HTTP/1.<minorVersion>
  Fields headers;        // names as sent, values without surrounding blanks
  std::string body;

  // The first header of that name (case-insensitive), or nothing.
  std::optional<std::string_view> Header(std::string_view name) const;
  // Whether the connection may carry another request after this one.
  bool KeepAlive() const;
};

struct CHttpReply {
  int status = 200;
  Fields headers;  // Content-Length and Connection are added by Serialize
  std::string body;
  bool close = false;  // close the connection after this reply
  // Leaves Content-Length out, as a fault: the body then has no end mark.
  bool withoutLength = false;

  // Status line, headers, empty line and body as one byte sequence.
  std::string Serialize() const;
};

struct HttpLimits {
  // The request line and headers with the empty line.
  std::size_t maxHeaderBytes = std::size_t{16} * 1024;
  std::size_t maxBodyBytes = std::size_t{64} * 1024;
};

enum class EParse { NeedMore, Done, Error };

struct ParseResult {
  EParse state = EParse::NeedMore;
  std::size_t consumed = 0;  // bytes of the buffer that the request took (with Done)
  int errorStatus = 0;       // 400, 413, 431, 501 or 505 (with Error)
};

// Parses one request from the start of |buffer| into |out|. NeedMore until the whole body is
// there; Error for a request that cannot be framed, after which the connection must close.
ParseResult ParseHttpRequest(std::string_view buffer, const HttpLimits& limits, CHttpRequest& out);
// The same for the request line and headers alone: Done once they are whole, with |consumed|
// the head's length and |out|'s body empty; the same errors as ParseHttpRequest for the head.
ParseResult ParseHttpHead(std::string_view buffer, const HttpLimits& limits, CHttpRequest& out);

// The reason phrase of a status ("OK", "Not Found", ...; "Unknown" for others).
const char* ReasonPhrase(int status);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace TarvexService
