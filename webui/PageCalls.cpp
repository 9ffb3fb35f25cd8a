/*
 * Holds the table of methods a page may call and tests a JSON call against it. CheckPageCall finds
 * the row by name through FindPageCall, compares the number of arguments, then has Fits test each
 * one by its kind; the first mismatch ends the check with a text for the caller. The pointers
 * handed out lead into a constant table, so they stay valid for the whole run. Nothing here
 * changes after start, so threads need no lock.
 */
#include "webui/PageCalls.h"

namespace TarvexWebUi {

namespace {

// The rows of kCalls hold spans onto these arrays, so they need static storage; a span does not
// keep its elements alive.
constexpr EArg kItem[] = {EArg::kItemId};
constexpr EArg kItemFlag[] = {EArg::kItemId, EArg::kFlag};
constexpr EArg kText[] = {EArg::kText};
constexpr EArg kItemText[] = {EArg::kItemId, EArg::kText};
constexpr EArg kNumber[] = {EArg::kNumber};
constexpr EArg kNumbers[] = {EArg::kNumber, EArg::kNumber};
constexpr EArg kVideo[] = {EArg::kVideoId};
constexpr EArg kVideoNumber[] = {EArg::kVideoId, EArg::kNumber};
constexpr EArg kAlbum[] = {EArg::kAlbumId};
constexpr EArg kNumberAlbum[] = {EArg::kNumber, EArg::kAlbumId};
// The album, the video taken out (unused when moving in: the manager moves the videos it was
// handed by AddUploadVideoToAlbum), and 1 in or 2 out.
constexpr EArg kAlbumVideoNumber[] = {EArg::kAlbumId, EArg::kVideoId, EArg::kNumber};
constexpr EArg kCount[] = {EArg::kCount};
constexpr EArg kRate[] = {EArg::kRate};

// KindName spells out both limits in words, so change them together. The shift starts from a
// 64-bit one because an int has no bit 42; the result is 4398046511104.
constexpr Json::Int64 kMaxRunning = 64;
constexpr Json::Int64 kMaxRate = Json::Int64{1} << 42;

// The order of kinds in a row is the order of the arguments in "args"; {} stands for a method
// without arguments.
constexpr SPageCall kCalls[] = {
    {"AddUploadFile", kText},
    {"SwitchUploadFileStatus", kItemFlag},
    {"SetUploadFileListPaused", kItemFlag},
    {"RemoveUploadFile", kItem},
    {"RetryUploadFileItem", kItem},
    {"StartAllCheckedUploadFile", {}},
    {"PauseAllCheckedUploadFile", {}},
    {"StartUploadWithVerification", kItemText},
    {"RequestUploadVideos", kNumber},
    {"SortUploadVideos", kNumber},
    {"OnVideoListPageDown", {}},
    {"OnVideoListPageUp", {}},
    {"OnVideoListPageClick", kNumber},
    {"DeleteUploadedVideo", kVideo},
    {"OnRecommendVideos", kVideoNumber},
    {"OnUploadManualRelease", kVideoNumber},
    {"RetryUploadVideoItem", kVideo},
    {"RequestUploadAlbumList", kNumber},
    {"RequestUploadAlbumVideos", kNumberAlbum},
    {"AddUploadVideoToAlbum", kVideo},
    {"MoveAlbumVideo", kAlbumVideoNumber},
    {"OnDeleteUploadAlbum", kAlbum},
    {"CustomOrderAlbumVideos", kNumbers},
    // The queue's settings, which the manager reads from the host.
    {"SetRunningLimit", kCount},
    {"SetBandwidthCap", kRate},
};

// The characters are compared as ASCII ranges, independent of locale. "a|b" fails, which keeps the
// separator of joined ids out of an id.
bool IsId(const Json::Value& value) {
  if (!value.isString()) return false;
  const std::string strId = value.asString();
  if (strId.empty() || strId.size() > 64) return false;
  for (char c : strId) {
    const bool bOk = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                     c == '-' || c == '_';
    if (!bOk) return false;
  }
  return true;
}

const char* KindName(EArg eKind) {
  switch (eKind) {
    case EArg::kItemId:
      return "an item id";
    case EArg::kText:
      return "a text";
    case EArg::kFlag:
      return "true or false";
    case EArg::kNumber:
      return "a whole number from 0 to 1000000";
    case EArg::kVideoId:
      return "a video id";
    case EArg::kAlbumId:
      return "an album id";
    case EArg::kCount:
      return "a whole number from 1 to 64";
    case EArg::kRate:
      return "bytes per second from 0 (no cap) to 4398046511104";
  }
  return "?";
}

// Checked as a 64-bit number first: jsoncpp throws when a larger one is read as one.
bool WholeNumberIn(const Json::Value& value, Json::Int64 llLow, Json::Int64 llHigh) {
  // The order matters: isInt64 must hold before asInt64 is called. jsoncpp counts 3.0 as whole, so
  // it passes, while 3.5 does not.
  return value.isInt64() && value.isIntegral() && !value.isBool() && value.asInt64() >= llLow &&
         value.asInt64() <= llHigh;
}

bool Fits(const Json::Value& value, EArg eKind) {
  switch (eKind) {
    case EArg::kItemId:
    case EArg::kVideoId:
    case EArg::kAlbumId:
      return IsId(value);
    case EArg::kText: {
      if (!value.isString()) return false;
      const std::string strText = value.asString();
      // The limit counts bytes, so non-ASCII text reaches it with fewer characters.
      return strText.size() <= 4096 && strText.find('\0') == std::string::npos;
    }
    case EArg::kFlag:
      return value.isBool();
    case EArg::kNumber:
      return WholeNumberIn(value, 0, 1000000);
    case EArg::kCount:
      return WholeNumberIn(value, 1, kMaxRunning);
    case EArg::kRate:
      return WholeNumberIn(value, 0, kMaxRate);
  }
  return false;
}

}  // namespace

std::span<const SPageCall> PageCalls() { return kCalls; }

const SPageCall* FindPageCall(std::string_view strMethod) {
  for (const SPageCall& row : kCalls) {
    if (strMethod == row.pszMethod) return &row;
  }
  return nullptr;
}

const SPageCall* CheckPageCall(const Json::Value& call, std::string& strProblem) {
  // isObject comes first because looking up a key in a text or number is an error in jsoncpp; a
  // missing key just reads as null.
  if (!call.isObject() || !call["method"].isString()) {
    strProblem = "a call is an object with a \"method\" text";
    return nullptr;
  }
  const std::string strMethod = call["method"].asString();
  const SPageCall* pCall = FindPageCall(strMethod);
  if (pCall == nullptr) {
    strProblem = "\"" + strMethod + "\" is not a method the page may call";
    return nullptr;
  }
  // A missing "args" reads as null with size 0, so {"method": "OnVideoListPageUp"} passes without
  // a list.
  const Json::Value& args = call["args"];
  if (!args.isNull() && !args.isArray()) {
    strProblem = "\"args\" is a list";
    return nullptr;
  }
  // Equal counts make the index into the row's kinds below valid for each argument.
  if (args.size() != pCall->args.size()) {
    strProblem = strMethod + " takes " + std::to_string(pCall->args.size()) + " arguments";
    return nullptr;
  }
  for (Json::ArrayIndex i = 0; i < args.size(); ++i) {
    if (!Fits(args[i], pCall->args[i])) {
      // Positions are told from 1: SwitchUploadFileStatus with ["x1", 5] gives
      // "SwitchUploadFileStatus: argument 2 must be true or false".
      strProblem = strMethod + ": argument " + std::to_string(i + 1) + " must be " +
                   KindName(pCall->args[i]);
      return nullptr;
    }
  }
  return pCall;
}

}  // namespace TarvexWebUi
