// The manager's methods a page may call through POST /api/call, one row each with the kinds of
// its arguments. Items are named by their id (a queue item's, a video's, an album's); nothing
// else reaches the manager.
#pragma once

#include <json/json.h>

#include <span>
#include <string>
#include <string_view>

namespace TarvexWebUi {

enum class EArg {
  kItemId,   // a queue item's id: 1 to 64 letters, digits, "-" or "_"
  kText,     // a string of up to 4096 bytes without NUL
  kFlag,     // true or false
  kNumber,   // an integer from 0 to 1000000
  kVideoId,  // a listed video's id, as kItemId (the manager joins ids with "|")
  kAlbumId,  // an album's id, as kItemId
  kCount,    // uploads at once: an integer from 1 to 64
  kRate,     // bytes per second: an integer from 0 (no cap) to 4096 GiB
};

struct SPageCall {
  const char* pszMethod;
  std::span<const EArg> args;
};

std::span<const SPageCall> PageCalls();
// The row of |strMethod|; null for a method outside the allow-list.
const SPageCall* FindPageCall(std::string_view strMethod);

// The row of |strMethod| when |call| ({"method": ..., "args": [...]}) names an allowed method
// with arguments of its kinds; null and |strProblem| set otherwise.
const SPageCall* CheckPageCall(const Json::Value& call, std::string& strProblem);

}  // namespace TarvexWebUi
