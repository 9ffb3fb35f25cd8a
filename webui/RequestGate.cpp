/*
 * Decides from a request's head alone whether it is served. CheckHead tests the host, then the
 * token, then either the page's files or the API's origin, route, method and content type; the
 * first failed test returns a status and reason made by Refuse. A passing verdict carries the
 * route, a decoded file name for uploads, or the wish to set the token cookie. The last two
 * functions build the headers that go with replies.
 */
#include "webui/RequestGate.h"

#include <optional>

#include "platform/Text.h"
#include "webui/PageFiles.h"

namespace TarvexWebUi {

using TarvexService::CHttpReply;
using TarvexService::CHttpRequest;
using TarvexService::EqualsIgnoreCase;

namespace {

constexpr std::string_view kFilePrefix = "/api/files/";

struct SRouteRow {
  std::string_view path;  // exact, or a prefix for kFile
  ERoute eRoute;
  std::string_view method;
};

// Only the kFile row is matched as a prefix; the others need the whole path.
constexpr SRouteRow kRoutes[] = {
    {"/api/state", ERoute::kState, "GET"},     {"/api/events", ERoute::kEvents, "GET"},
    {"/api/library", ERoute::kLibrary, "GET"}, {"/api/call", ERoute::kCall, "POST"},
    {kFilePrefix, ERoute::kFile, "PUT"},
};

SGateVerdict Refuse(int nStatus, std::string strReason) {
  SGateVerdict verdict;
  verdict.nStatus = nStatus;
  verdict.strReason = std::move(strReason);
  return verdict;
}

// Turns "a%20b" into "a b"; "+" stays a plus. A cut-off or non-hex escape such as "%4" or "%zz"
// fails the whole text.
std::optional<std::string> PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, "%4" has size 2
    // and does not.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex(text[i + 1]);
    const int lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%2F" gives 2 * 16 + 15 = 47, a slash, so names must be checked after decoding, not before.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The value of |name| among "a=b; c=d" cookies, or of "a=b&c=d" query parameters.
std::optional<std::string_view> Parameter(std::string_view list, char separator,
                                          std::string_view name) {
  while (!list.empty()) {
    const std::size_t end = list.find(separator);
    std::string_view item = list.substr(0, end);
    // Without a further separator the rest becomes empty, which ends the loop after this item.
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos && item.substr(0, equals) == name) {
      // The first match wins. The value is returned undecoded, as a view into |list|, so it lives
      // no longer than that text.
      return item.substr(equals + 1);
    }
  }
  return std::nullopt;
}

bool TokenMatches(std::optional<std::string_view> given, const std::string& strToken) {
  return given && ConstantTimeEquals(*given, strToken);
}

}  // namespace

// Differences are gathered over the full length instead of stopping at the first, so the time
// taken does not tell how many leading bytes of a guess were right. The size test also keeps the
// loop inside |b|.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// An empty result means the name can be used; otherwise it is the first problem found, in words
// for the reply.
std::string StagingNameProblem(std::string_view strName) {
  if (strName.empty()) return "the file has no name";
  if (strName == "." || strName == "..") return "\"" + std::string(strName) + "\" is no file name";
  if (strName.size() > 255) return "the file name is longer than 255 bytes";
  for (char c : strName) {
    if (c == '/' || c == '\\') return "the file name holds a folder";
    if (c == ':') return "the file name holds a drive or stream";
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would count as control
    // characters without the cast.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "the file name holds a control character";
    }
  }
  // The name goes into a path: bytes that are not UTF-8 would not come back as they were.
  if (Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(strName)) != strName) {
    return "the file name is not UTF-8";
  }
  return {};
}

SGateVerdict CheckHead(const CHttpRequest& head, const SGateConfig& config) {
  const std::string strOrigin = "http://127.0.0.1:" + std::to_string(config.nPort);
  // A name that resolves to 127.0.0.1 (DNS rebinding) brings its own Host.
  const auto host = head.Header("Host");
  if (!host || *host != strOrigin.substr(7))
    return Refuse(421, "this server answers 127.0.0.1 only");
  // No cross-origin use at all, so no preflight is ever granted.
  if (head.method == "OPTIONS") return Refuse(405, "OPTIONS is not served");

  const bool bApi = head.path.rfind("/api/", 0) == 0;
  // The page's own files; every other path outside /api/ is unknown.
  const bool bPage = !bApi && FindPageFile(head.path) != nullptr;
  bool bSetCookie = false;
  // The token is looked for in the header, then the cookie, and for "/" alone in the query.
  bool bToken = TokenMatches(head.Header(kTokenHeader), config.strToken);
  if (!bToken) {
    if (const auto cookies = head.Header("Cookie")) {
      bToken = TokenMatches(Parameter(*cookies, ';', kTokenCookie), config.strToken);
    }
  }
  if (!bToken && head.path == "/") {
    // A first visit with "?t=" gets the cookie, so the browser can then fetch the scripts and
    // styles without the token in their addresses.
    bSetCookie = bToken = TokenMatches(Parameter(head.query, '&', "t"), config.strToken);
  }
  // This comes before the path is judged, so a caller without the token gets 401 for known and
  // unknown paths alike.
  if (!bToken) return Refuse(401, "the token of this run is missing or wrong");

  if (!bApi) {
    if (!bPage) return Refuse(404, "no such page");
    if (head.method != "GET" && head.method != "HEAD") return Refuse(405, "the page is read only");
    SGateVerdict verdict;
    verdict.bSetCookie = bSetCookie;
    return verdict;
  }

  // Ports are not sites: a page on another port of 127.0.0.1 sends the SameSite cookie too, so
  // the origin itself must be ours.
  if (const auto site = head.Header("Sec-Fetch-Site"); site && *site != "same-origin") {
    return Refuse(403, "requests from other sites are refused");
  }
  // Browsers leave Origin out of same-origin GET requests, so its absence passes here; writes are
  // held to it further down.
  const auto origin = head.Header("Origin");
  if (origin && *origin != strOrigin) return Refuse(403, "requests from other origins are refused");

  const SRouteRow* pRow = nullptr;
  for (const SRouteRow& row : kRoutes) {
    const bool bMatch =
        row.eRoute == ERoute::kFile ? head.path.rfind(row.path, 0) == 0 : head.path == row.path;
    if (bMatch) {
      pRow = &row;
      break;
    }
  }
  if (pRow == nullptr) return Refuse(404, "no such call");
  if (head.method != pRow->method) {
    return Refuse(405, std::string(pRow->path) + " takes " + std::string(pRow->method) + " only");
  }
  SGateVerdict verdict;
  verdict.eRoute = pRow->eRoute;
  // Reads are done here; what follows concerns only POST and PUT.
  if (pRow->method == "GET") return verdict;

  // A form or a no-cors fetch from another page sends no Origin or a simple content type.
  if (!origin) return Refuse(403, "a write needs the page's Origin");
  const auto type = head.Header("Content-Type");
  // Parameters are cut off, so "application/json; charset=utf-8" compares as "application/json".
  const std::string_view strType = type ? type->substr(0, type->find(';')) : std::string_view();
  if (verdict.eRoute == ERoute::kCall) {
    if (!EqualsIgnoreCase(strType, "application/json")) {
      return Refuse(415, "a call is sent as application/json");
    }
  } else {
    // The types a form can send without asking first are no file's own.
    const bool bFormType = EqualsIgnoreCase(strType, "application/x-www-form-urlencoded") ||
                           EqualsIgnoreCase(strType, "multipart/form-data") ||
                           EqualsIgnoreCase(strType, "text/plain");
    if (strType.empty() || bFormType) {
      return Refuse(415, "a file is sent with its own content type");
    }
    // The name is judged in its decoded form: "a%2Fb" becomes "a/b" and is refused for its folder.
    const auto name = PercentDecode(head.path.substr(kFilePrefix.size()));
    if (!name) return Refuse(400, "the file name is not well encoded");
    if (std::string strProblem = StagingNameProblem(*name); !strProblem.empty()) {
      return Refuse(400, std::move(strProblem));
    }
    verdict.strFileName = *name;
  }
  return verdict;
}

void AddSecurityHeaders(CHttpReply& reply, std::string_view strImageHost) {
  // Scripts and styles must come from this server's own files; inline ones are blocked by this
  // policy.
  std::string strPolicy = "default-src 'self'; frame-ancestors 'none'; base-uri 'none'";
  if (!strImageHost.empty()) {
    // An img-src rule replaces default-src for images, so 'self' has to be repeated beside the
    // added host.
    strPolicy += "; img-src 'self' ";
    strPolicy += strImageHost;
  }
  reply.headers.emplace_back("Content-Security-Policy", std::move(strPolicy));
  reply.headers.emplace_back("X-Frame-Options", "DENY");
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.headers.emplace_back("Referrer-Policy", "no-referrer");
  reply.headers.emplace_back("Cache-Control", "no-store");
}

// HttpOnly keeps page scripts from reading the token. Without an expiry the browser treats it as a
// session cookie, and Path=/ sends it for the page files and the API alike.
std::string TokenCookie(std::string_view strToken) {
  return std::string(kTokenCookie) + "=" + std::string(strToken) +
         "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace TarvexWebUi
