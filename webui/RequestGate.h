// What a request to the page's server must show before it is served, judged from its head
// alone so that a refused request is answered before its body is read. The server listens on
// 127.0.0.1 only, but any web page the user opens can send requests there; these checks keep
// such pages, and names that resolve to 127.0.0.1 by DNS rebinding, out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/HttpMessage.h"

namespace TarvexWebUi {

// What the requests are for.
enum class ERoute {
  kPage,     // GET / and the page's files
  kState,    // GET /api/state
  kEvents,   // GET /api/events
  kLibrary,  // GET /api/library: the video page, the albums, the album shown
  kCall,     // POST /api/call
  kFile,     // PUT /api/files/<name>
};

struct SGateConfig {
  std::uint16_t nPort = 0;
  std::string strToken;  // of this run
};

struct SGateVerdict {
  int nStatus = 0;        // 0: served; else the refusal's status
  std::string strReason;  // the refusal's words
  ERoute eRoute = ERoute::kPage;
  bool bSetCookie = false;  // the page came with the right ?t=: hand the token over as a cookie
  std::string strFileName;  // kFile: the staging name, percent-decoded
};

inline constexpr const char* kTokenHeader = "X-Tvx-Token";
inline constexpr const char* kTokenCookie = "tvx_token";

// The verdict on |head|. Refusals: 421 for a Host other than 127.0.0.1:PORT, 405 for OPTIONS
// and a method the path does not take, 401 without the token, 403 for a request from another
// origin, 415 for a write without its content type, 400 for a staging name with a path in it,
// 404 for anything else.
SGateVerdict CheckHead(const TarvexService::CHttpRequest& head, const SGateConfig& config);

// Equal in a time that depends on the lengths only, so that a guess cannot be improved byte by
// byte from how long the refusal takes.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// A problem with |strName| as the name of a file in the staging folder (empty: none): a plain
// base name, no folder, no "." or "..", no control character, UTF-8.
std::string StagingNameProblem(std::string_view strName);

// Adds the headers every reply carries (content security policy, no framing, no sniffing, no
// referrer, no caching). |strImageHost|, when given, is the one other origin images may come
// from (the service's covers), e.g. "http://127.0.0.1:8080".
void AddSecurityHeaders(TarvexService::CHttpReply& reply, std::string_view strImageHost);

// The Set-Cookie value that hands |strToken| to the page.
std::string TokenCookie(std::string_view strToken);

}  // namespace TarvexWebUi
