#include "service/HttpMessage.h"

#include <cstdint>

namespace TarvexService {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Changes ASCII letters only, so the result does not depend on the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A decimal Content-Length; nothing for anything else or a value that does not fit.
std::optional<std::uint64_t> ParseLength(std::string_view text) {
  // At most 18 digits, so the sum below cannot overflow. An empty text, a sign or a blank inside
  // is refused too.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

ParseResult Fail(int status) { return ParseResult{EParse::Error, 0, status}; }

// Compares whole list elements: "close" is found in "foo, Close" but not in "closed".
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (EqualsIgnoreCase(TrimBlanks(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> CHttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The view points into this request's headers, so it must not outlive them.
    if (EqualsIgnoreCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

bool CHttpRequest::KeepAlive() const {
  const auto connection = Header("Connection");
  // HTTP/1.0 closes unless the client asks for keep-alive, while HTTP/1.1 stays open unless it
  // asks for close.
  if (minorVersion == 0) return connection && HasToken(*connection, "keep-alive");
  return !(connection && HasToken(*connection, "close"));
}

std::string CHttpReply::Serialize() const {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += ReasonPhrase(status);
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (!withoutLength) {
    out += "Content-Length: ";
    out += std::to_string(body.size());
    out += "\r\n";
  }
  out += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
  out += "\r\n";
  out += body;
  return out;
}

namespace {

// The method, target and version of |requestLine| into |request|; 0, or the status that refuses it.
int ParseRequestLine(std::string_view requestLine, CHttpRequest& request) {
  const std::size_t sp1 = requestLine.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
    return 400;
  }
  const std::string_view method = requestLine.substr(0, sp1);
  const std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = requestLine.substr(sp2 + 1);
  if (!IsToken(method) || target.empty() || target.front() != '/') return 400;
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/") return 400;
  if (version == "HTTP/1.1") {
    request.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    request.minorVersion = 0;
  } else {
    return 505;
  }
  for (char c : target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
  }
  request.method = method;
  request.target = target;
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);
  return 0;
}

// One header line into |request|, its Content-Length into |contentLength|; 0, or the status that
// refuses it.
int ParseHeaderLine(std::string_view line, CHttpRequest& request,
                    std::optional<std::uint64_t>& contentLength) {
  const std::size_t colon = line.find(':');
  // No folded lines and no blank before the colon: both are ways to smuggle a header.
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return 400;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = TrimBlanks(line.substr(colon + 1));
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') return 400;
  }
  if (EqualsIgnoreCase(name, "Transfer-Encoding")) return 501;
  if (EqualsIgnoreCase(name, "Content-Length")) {
    const auto length = ParseLength(value);
    if (!length || (contentLength && *contentLength != *length)) return 400;
    contentLength = length;
  }
  request.headers.emplace_back(name, value);
  return 0;
}

// With |bHeadOnly| the request is done once its head is whole; its body is left unread.
ParseResult ParseRequest(std::string_view buffer, const HttpLimits& limits, CHttpRequest& out,
                         bool bHeadOnly) {
  const std::size_t headEnd = buffer.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    return buffer.size() >= limits.maxHeaderBytes ? Fail(431) : ParseResult{};
  }
  if (headEnd + 4 > limits.maxHeaderBytes) return Fail(431);

  std::string_view head = buffer.substr(0, headEnd + 2);  // each line keeps its CRLF
  const std::size_t lineEnd = head.find(kCrLf);
  const std::string_view requestLine = head.substr(0, lineEnd);
  head.remove_prefix(lineEnd + 2);

  CHttpRequest request;
  if (const int status = ParseRequestLine(requestLine, request); status != 0) return Fail(status);

  std::optional<std::uint64_t> contentLength;
  while (!head.empty()) {
    const std::size_t end = head.find(kCrLf);
    const std::string_view line = head.substr(0, end);
    head.remove_prefix(end + 2);
    if (const int status = ParseHeaderLine(line, request, contentLength); status != 0) {
      return Fail(status);
    }
  }

  const std::uint64_t bodyLength = contentLength.value_or(0);
  if (bodyLength > limits.maxBodyBytes) return Fail(413);
  const std::size_t bodyStart = headEnd + 4;
  if (bHeadOnly) {
    out = std::move(request);
    return ParseResult{EParse::Done, bodyStart, 0};
  }
  if (buffer.size() - bodyStart < bodyLength) return ParseResult{};
  request.body = buffer.substr(bodyStart, static_cast<std::size_t>(bodyLength));
  out = std::move(request);
  return ParseResult{EParse::Done, bodyStart + static_cast<std::size_t>(bodyLength), 0};
}

}  // namespace

ParseResult ParseHttpRequest(std::string_view buffer, const HttpLimits& limits, CHttpRequest& out) {
  return ParseRequest(buffer, limits, out, false);
}

ParseResult ParseHttpHead(std::string_view buffer, const HttpLimits& limits, CHttpRequest& out) {
  return ParseRequest(buffer, limits, out, true);
}

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    case 421:
      return "Misdirected Request";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    default:
      return "Unknown";
  }
}

}  // namespace TarvexService
