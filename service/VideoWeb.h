// The video request kinds of the web interfaces: their addresses, what each checks in its
// address and form, and the JSON reply each gives from the video catalog.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/HttpMessage.h"
#include "service/LocalService.h"
#include "service/VideoCatalog.h"

namespace TarvexService {

struct SWebRoute {
  EWebKind eKind;
  std::string_view path;
  std::string_view method;
  bool bToken;     // "g_tk" must be the login key's request token
  bool bVersion;   // "ver" must be a decimal number
  bool bCallback;  // the reply is "frameElement.callback(" JSON ");"
  std::string_view configKey;
  std::string_view queryTemplate;  // printf template of the query, values in the client's order
};

// The route of a path, or nothing.
const SWebRoute* FindWebRoute(std::string_view path);
const SWebRoute& WebRoute(EWebKind kind);

// Most ids a request may name, by kind.
constexpr std::size_t kMaxBatchIds = 20;    // delete, recommend, move (videos and albums)
constexpr std::size_t kMaxStatusIds = 100;  // status, comment counts
constexpr std::size_t kMaxIdBytes = 64;
constexpr std::size_t kMaxAlbumTitleBytes = 1024;
constexpr int kMaxPageSize = 50;
constexpr int kMaxPage = 100000;

// A request's decoded parts and who sent it, once its cookie has been checked.
struct SWebCall {
  const SWebRoute* pRoute = nullptr;
  Fields query;
  std::optional<Fields> form;  // nothing without a form body
  std::string uin, skey;
  std::int64_t nowMs = 0;
};

// The reply to a call: "s", "em" and "msg" and the kind's own members.
Json::Value AnswerWebCall(const SWebCall& call, CVideoCatalog& catalog,
                          const std::string& coverBase);

// A refusal in the shape of |kind|'s replies.
Json::Value WebRefusal(EWebKind kind, int em, const std::string& msg);

}  // namespace TarvexService
