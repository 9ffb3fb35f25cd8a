#include "service/VideoWeb.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "service/FormCoding.h"
#include "service/Refusal.h"

namespace TarvexService {

namespace {

// The client fills each template with the values of its row, in order.
constexpr SWebRoute kRoutes[] = {
    {kWebVideoList, "/videos/list", "GET", true, true, false, "CGI_UPLOADVIDEOSINFO_REQUEST",
     "?sort1=%d&sort2=%d&sort3=%d&sort4=%d&sort5=%d&page=%d&pagesize=%d&g_tk=%d&ver=%d"},
    {kWebStatus, "/videos/status", "GET", false, true, false, "URL_UPLOAD_REQUEST_STATUS",
     "?vids=%s&ver=%d"},
    {kWebDelete, "/videos/delete", "POST", true, true, true, "CGI_UPLOAD_DELETE_VIDEO",
     "?g_tk=%d&ver=%d"},
    {kWebAlbums, "/albums/list", "GET", true, true, false, "CGI_UPLOAD_REQUEST_ALBUMS",
     "?page=%d&pagesize=%d&g_tk=%d&ver=%d"},
    {kWebMoveToAlbums, "/albums/move", "POST", true, true, true, "CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS",
     "?g_tk=%d&ver=%d"},
    {kWebRelease, "/videos/release", "POST", true, true, true, "CGI_UPLOAD_MANUAL_RELEASE",
     "?g_tk=%d&ver=%d"},
    {kWebCommentCount, "/videos/comments", "GET", true, false, false, "CGI_UPLOAD_COMMENT_COUNT",
     "?%s&g_tk=%d"},
    {kWebAlbumVideos, "/albums/videos", "GET", true, true, false, "CGI_REQUEST_ALBUM_VIDEOS",
     "?cid=%s&page=%d&pagesize=%d&g_tk=%d&ver=%d"},
    {kWebRecommend, "/videos/cull", "POST", true, true, true, "CGI_USER_CULL_VIDEOS",
     "?g_tk=%d&ver=%d"},
    {kWebDeleteAlbum, "/albums/delete", "POST", true, true, true, "CGI_DELETE_UPLOAD_ALBUM",
     "?g_tk=%d&ver=%d"},
    {kWebAlbumOrder, "/albums/order", "POST", true, true, true, "CGI_CUSTOMISE_ALBUM_VIDEO_ORDER",
     "?g_tk=%d&ver=%d"},
    {kWebRefresh, "/videos/refresh", "POST", false, true, false, "CGI_REFRESH_UPLOAD_VIDEO",
     "?ver=%d"},
    {kWebEnsureAlbum, "/albums/ensure", "POST", true, true, false, "CGI_ENSURE_UPLOAD_ALBUM",
     "?g_tk=%d&ver=%d"},
};
// A row too few or too many stops the build, but a swapped pair does not. WebRoute uses the kind
// as an index, so the rows must also stand in the order of EWebKind.
static_assert(std::size(kRoutes) == kWebKindCount);

// The integer field |name| within [low, high].
OrRefusal<int> IntField(const Fields& fields, std::string_view name, int low, int high) {
  const auto text = FindField(fields, name);
  const auto value = text ? ParseDecimal(*text) : std::nullopt;
  // A missing field, text that is no number and a number out of range all end in the same refusal.
  // The range test also comes before the cast, so the value is known to lie between two ints and
  // is not cut.
  if (!value || *value < low || *value > high) return BadField(name);
  return static_cast<int>(*value);
}

// Ids joined by "|": 1 to |maxCount| of them, none empty or longer than kMaxIdBytes.
OrRefusal<std::vector<std::string>> IdList(const Fields& fields, std::string_view name,
                                           std::size_t maxCount) {
  const auto text = FindField(fields, name);
  if (!text || text->empty()) return BadField(name);
  std::vector<std::string> ids;
  std::size_t start = 0;
  // For "a|b" the first round takes "a" and sets start to 2; the second finds no bar, takes "b"
  // and ends. For "a|" start becomes the text's length, where substr still gives an empty view, so
  // the trailing bar is refused as an empty id.
  while (true) {
    const std::size_t bar = text->find('|', start);
    const std::string_view id =
        text->substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (id.empty() || id.size() > kMaxIdBytes) return BadField(name);
    // Tested before the id is added, so exactly maxCount ids pass and the next one is refused. A
    // list that gets through has at least one id, which lets callers with a maxCount of 1 use
    // front() directly. Repeated ids are kept and count towards the limit.
    if (ids.size() == maxCount) {
      return SRefusal{kVideoErrTooMany,
                      Platform::Format("more than %llu ids in %s",
                                       static_cast<unsigned long long>(maxCount), name)};
    }
    ids.emplace_back(id);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return ids;
}

// A negative time means the event has not happened, as with the -1 of an upload that is not
// complete, and gives an empty string. Others come out in local time with padded fields, in the
// form 2024-03-05 07:09:02.
std::string TimeText(std::int64_t ms) {
  if (ms < 0) return {};
  const Platform::LocalTime t = Platform::ToLocalTime(ms);
  return Platform::Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.min,
                          t.sec);
}

// The envelope that most answers share; handlers add their own members to it. CommentCount builds
// a different one, with errCode in place of s and em.
Json::Value Success() {
  Json::Value json(Json::objectValue);
  json["s"] = "o";
  json["em"] = 0;
  json["msg"] = "";
  return json;
}

Json::Value VideoJson(const SVideoInfo& video, const std::string& coverBase) {
  Json::Value item(Json::objectValue);
  item["vid"] = video.strVid;
  item["title"] = video.strTitle;
  item["orifname"] = video.strName;
  item["time"] = TimeText(video.llCreatedMs);
  item["finishtime"] = TimeText(video.llCompletedMs);
  // The parts are joined as they are, so coverBase must already end in the separator it needs
  // before the id.
  item["imgurl"] = coverBase + video.strVid + ".gif";
  item["tags"] = video.strTags;
  // The braces refuse a narrowing conversion at compile time, so a count can't be cut on its way
  // into the JSON.
  item["view"] = Json::Int64{video.llViews};
  item["commentnum"] = Json::Int64{video.llComments};
  item["cull"] = video.bRecommended ? 1 : 0;
  item["status"] = video.nStatus;
  item["targetid"] = video.nTargetId;
  item["rc"] = 0;
  item["oriinfo"] = Json::Value(Json::objectValue);
  item["oriinfo"]["ori"] = 0;
  item["oriinfo"]["oriunick"] = "";
  // The member is there only for a rejected video, and clients see no such key otherwise. Status
  // below keeps the same rule for its shorter items.
  if (video.nStatus == kVideoRejected) item["uncensored"] = video.nUncensored;
  return item;
}

// The account number of a form, which must be the cookie's.
std::optional<SRefusal> CheckFormUin(const Fields& form, const std::string& uin) {
  const auto formUin = FindField(form, "uin");
  // Compared as text, not as a number: for the account 123, a form with 0123 is refused. A form
  // without the field is refused too.
  if (!formUin || *formUin != uin) return BadField("uin");
  return std::nullopt;
}

using Answer = OrRefusal<Json::Value>;

Answer VideoList(const SWebCall& call, CVideoCatalog& catalog, const std::string& coverBase) {
  // Each pair holds a field and its highest accepted value; the lowest is 0. So sort3=2 passes and
  // sort3=3 is refused. The order matters, because the values are later handed to SListQuery by
  // position.
  static constexpr std::pair<std::string_view, int> kSorts[] = {
      {"sort1", 1}, {"sort2", 1}, {"sort3", 2}, {"sort4", 2}, {"sort5", 1}};
  int values[5] = {};
  for (std::size_t i = 0; i < std::size(kSorts); ++i) {
    const auto value = IntField(call.query, kSorts[i].first, 0, kSorts[i].second);
    if (const auto* pRefused = std::get_if<SRefusal>(&value)) return *pRefused;
    values[i] = std::get<int>(value);
  }
  const auto page = IntField(call.query, "page", 1, kMaxPage);
  if (const auto* pRefused = std::get_if<SRefusal>(&page)) return *pRefused;
  const auto size = IntField(call.query, "pagesize", 1, kMaxPageSize);
  if (const auto* pRefused = std::get_if<SRefusal>(&size)) return *pRefused;
  // Filled by position, so this must follow the member order of SListQuery: published only,
  // recommended only, order key, direction, unpublished only, page, page size. With sort2=1,
  // sort3=1 and the other sorts 0, the query asks for recommended videos, most viewed first.
  SListQuery query{values[0], values[1],           values[2],          values[3],
                   values[4], std::get<int>(page), std::get<int>(size)};
  const SListPage result = catalog.Page(call.uin, query, call.nowMs);
  Json::Value json = Success();
  json["video"] = Json::Value(Json::objectValue);
  // Counts the matches over all pages, not the length of vi, so a client can work out how many
  // pages there are.
  json["video"]["total"] = result.nTotal;
  json["video"]["vi"] = Json::Value(Json::arrayValue);
  for (const SVideoInfo& video : result.vecVideos) {
    json["video"]["vi"].append(VideoJson(video, coverBase));
  }
  return json;
}

Answer Status(const SWebCall& call, CVideoCatalog& catalog) {
  // Ids that are not the account's are no error here: the catalog leaves them out, so the answer
  // may hold fewer items than were asked for. A client must match items by vid, not by position.
  const auto ids = IdList(call.query, "vids", kMaxStatusIds);
  if (const auto* pRefused = std::get_if<SRefusal>(&ids)) return *pRefused;
  Json::Value json = Success();
  json["video"] = Json::Value(Json::objectValue);
  json["video"]["vi"] = Json::Value(Json::arrayValue);
  for (const SVideoInfo& video :
       catalog.Status(call.uin, std::get<std::vector<std::string>>(ids), call.nowMs)) {
    Json::Value item(Json::objectValue);
    item["vid"] = video.strVid;
    item["title"] = video.strTitle;
    item["status"] = video.nStatus;
    item["rc"] = 0;
    if (video.nStatus == kVideoRejected) item["uncensored"] = video.nUncensored;
    json["video"]["vi"].append(item);
  }
  return json;
}

Answer Delete(const SWebCall& call, CVideoCatalog& catalog) {
  // FindField gives an optional, and an empty one is unequal to any text, so a missing optype is
  // refused like a wrong one.
  if (FindField(*call.form, "optype") != "1") return BadField("optype");
  if (auto refused = CheckFormUin(*call.form, call.uin)) return *refused;
  const auto ids = IdList(*call.form, "vid", kMaxBatchIds);
  if (const auto* pRefused = std::get_if<SRefusal>(&ids)) return *pRefused;
  // The catalog deletes all the ids or none, so a refusal here means that no video was removed.
  const SCatalogResult result = catalog.Delete(call.uin, std::get<std::vector<std::string>>(ids));
  if (result.nEm != 0) return SRefusal{result.nEm, result.strMsg};
  return Success();
}

// An album as the lists show it, its video count under |countKey|; its cover is its first
// video's.
Json::Value AlbumJson(const SAlbumInfo& album, const std::string& coverBase, const char* countKey) {
  Json::Value item(Json::objectValue);
  item["cid"] = album.strCid;
  item["title"] = album.strTitle;
  item["ctime"] = TimeText(album.llCreatedMs);
  // An empty album has no first video, and front() on an empty vector is undefined, so it gets an
  // empty address instead.
  item["pic"] = album.vecVids.empty() ? std::string() : coverBase + album.vecVids.front() + ".gif";
  // The key differs by answer: Albums passes hostvideonum and AlbumVideos passes videocount for
  // the same number.
  item[countKey] = static_cast<int>(album.vecVids.size());
  item["playcount"] = Json::Int64{album.llPlays};
  return item;
}

Answer Albums(const SWebCall& call, const CVideoCatalog& catalog, const std::string& coverBase) {
  const auto page = IntField(call.query, "page", 1, kMaxPage);
  if (const auto* pRefused = std::get_if<SRefusal>(&page)) return *pRefused;
  const auto size = IntField(call.query, "pagesize", 1, kMaxPageSize);
  if (const auto* pRefused = std::get_if<SRefusal>(&size)) return *pRefused;
  // The catalog does the sorting and the cut into pages; both numbers are at least 1 by now, as
  // its pages count from 1.
  const SAlbumPage result = catalog.Albums(call.uin, std::get<int>(page), std::get<int>(size));
  Json::Value json = Success();
  json["folder"] = Json::Value(Json::objectValue);
  json["folder"]["total"] = result.nTotal;
  json["folder"]["co"] = Json::Value(Json::arrayValue);
  for (const SAlbumInfo& album : result.vecAlbums) {
    json["folder"]["co"].append(AlbumJson(album, coverBase, "hostvideonum"));
  }
  return json;
}

// The videos must all be the account's.
std::optional<SRefusal> CheckOwned(const std::vector<std::string>& vids, const SWebCall& call,
                                   const CVideoCatalog& catalog) {
  // Stops at the first id the account doesn't own and names it in the message. AlbumOrder calls
  // this before it changes anything.
  for (const std::string& vid : vids) {
    if (!catalog.Owns(call.uin, vid)) {
      return SRefusal{kVideoErrForeign, "no video " + vid + " in this account"};
    }
  }
  return std::nullopt;
}

// The album id |name|, well formed.
OrRefusal<std::string> AlbumId(const Fields& fields, std::string_view name) {
  const auto id = FindField(fields, name);
  // Takes one id under the same length limit as IdList, and returns a copy that no longer depends
  // on the form or query.
  if (!id || id->empty() || id->size() > kMaxIdBytes) return BadField(name);
  return std::string(*id);
}

// Turns the outcome of a catalog change into an answer when there is nothing to report beyond
// success or the reason for refusal.
Answer Changed(const SCatalogResult& result) {
  if (result.nEm != 0) return SRefusal{result.nEm, result.strMsg};
  return Success();
}

Answer MoveToAlbums(const SWebCall& call, CVideoCatalog& catalog) {
  const auto op = FindField(*call.form, "op");
  // A missing op differs from both texts and is refused. Past this line op is one of the two, so
  // testing for "1" alone tells adding from taking out.
  if (op != "1" && op != "-1") return BadField("op");
  const auto vids = IdList(*call.form, "vids", kMaxBatchIds);
  if (const auto* pRefused = std::get_if<SRefusal>(&vids)) return *pRefused;
  const auto cids = IdList(*call.form, "cids", kMaxBatchIds);
  if (const auto* pRefused = std::get_if<SRefusal>(&cids)) return *pRefused;
  // Every video goes into, or out of, every album listed, and the catalog does it all or not at
  // all.
  return Changed(catalog.MoveToAlbums(call.uin, std::get<std::vector<std::string>>(vids),
                                      std::get<std::vector<std::string>>(cids), op == "1"));
}

Answer Release(const SWebCall& call, CVideoCatalog& catalog) {
  if (auto refused = CheckFormUin(*call.form, call.uin)) return *refused;
  // The limit of 1 makes a second id a refusal instead of ignoring it, and makes front() below
  // valid.
  const auto ids = IdList(*call.form, "vid", 1);
  if (const auto* pRefused = std::get_if<SRefusal>(&ids)) return *pRefused;
  const SCatalogResult result =
      catalog.Release(call.uin, std::get<std::vector<std::string>>(ids).front(), call.nowMs);
  if (result.nEm != 0) return SRefusal{result.nEm, result.strMsg};
  return Success();
}

Answer CommentCount(const SWebCall& call, const CVideoCatalog& catalog) {
  std::vector<int> targets;
  // Goes through the whole query because the field repeats, once per target: two fields named
  // targetid[] with 70001 and 70002 ask for two counts. Fields with other names, such as the
  // token, are passed over.
  for (const auto& [name, value] : call.query) {
    if (name != "targetid[]") continue;
    const auto target = ParseDecimal(value);
    // 0x7FFFFFFF is the largest 32-bit int, so the cast below keeps the value. Zero and negative
    // ids are refused as well.
    if (!target || *target <= 0 || *target > 0x7FFFFFFF) return BadField("targetid[]");
    if (targets.size() == kMaxStatusIds) {
      return SRefusal{kVideoErrTooMany,
                      Platform::Format("more than %llu targets",
                                       static_cast<unsigned long long>(kMaxStatusIds))};
    }
    targets.push_back(static_cast<int>(*target));
  }
  if (targets.empty()) return BadField("targetid[]");
  // This answer has its own envelope, and WebRefusal makes the same exception for its errors. The
  // two must change together.
  Json::Value json(Json::objectValue);
  json["errCode"] = 0;
  json["msg"] = "";
  json["data"] = Json::Value(Json::arrayValue);
  for (const SVideoInfo& video : catalog.ByTargets(call.uin, targets, call.nowMs)) {
    Json::Value item(Json::objectValue);
    item["targetid"] = video.nTargetId;
    item["commentnum"] = Json::Int64{video.llComments};
    json["data"].append(item);
  }
  return json;
}

Answer AlbumVideos(const SWebCall& call, const CVideoCatalog& catalog,
                   const std::string& coverBase) {
  const auto cid = AlbumId(call.query, "cid");
  if (const auto* pRefused = std::get_if<SRefusal>(&cid)) return *pRefused;
  const auto page = IntField(call.query, "page", 1, kMaxPage);
  if (const auto* pRefused = std::get_if<SRefusal>(&page)) return *pRefused;
  const auto size = IntField(call.query, "pagesize", 1, kMaxPageSize);
  if (const auto* pRefused = std::get_if<SRefusal>(&size)) return *pRefused;
  const std::optional<SAlbumInfo> album = catalog.Album(std::get<std::string>(cid));
  // A missing album and one of another account get the same refusal, so the answer doesn't reveal
  // that the id exists elsewhere.
  if (!album || album->strUin != call.uin) {
    return SRefusal{kVideoErrNoAlbum,
                    "no album " + std::get<std::string>(cid) + " in this account"};
  }
  const std::vector<std::string>& all = album->vecVids;
  const auto pageSize = static_cast<std::size_t>(std::get<int>(size));
  // With 25 videos, page 3 and size 10, first is 20 and last is 25, so five are shown. Page 4
  // gives 25 for both and an empty list, not an error. IntField has ensured that page is at least
  // 1, so the subtraction can't go below zero.
  const std::size_t first =
      std::min(all.size(), static_cast<std::size_t>(std::get<int>(page) - 1) * pageSize);
  const std::size_t last = std::min(all.size(), first + pageSize);
  const std::vector<std::string> vids(all.begin() + static_cast<std::ptrdiff_t>(first),
                                      all.begin() + static_cast<std::ptrdiff_t>(last));
  Json::Value json = Success();
  json["folderinfo"] = AlbumJson(*album, coverBase, "videocount");
  json["video"] = Json::Value(Json::objectValue);
  json["video"]["total"] = static_cast<int>(album->vecVids.size());
  json["video"]["vi"] = Json::Value(Json::arrayValue);
  // The album holds only ids; Status looks up the videos and keeps the album's order. An id it
  // leaves out shortens the page, though total still counts it.
  for (const SVideoInfo& video : catalog.Status(call.uin, vids, call.nowMs)) {
    json["video"]["vi"].append(VideoJson(video, coverBase));
  }
  return json;
}

Answer Recommend(const SWebCall& call, CVideoCatalog& catalog) {
  const auto op = FindField(*call.form, "op");
  if (op != "add" && op != "del") return BadField("op");
  const auto ids = IdList(*call.form, "vid", kMaxBatchIds);
  if (const auto* pRefused = std::get_if<SRefusal>(&ids)) return *pRefused;
  const SCatalogResult result =
      catalog.Recommend(call.uin, std::get<std::vector<std::string>>(ids), op == "add", call.nowMs);
  Json::Value json = Success();
  // A refused change is answered here and not as an SRefusal, which would carry only the code and
  // message and lose the list of videos already recommended and the remaining number.
  if (result.nEm != 0) {
    json["s"] = "f";
    json["em"] = result.nEm;
    json["msg"] = result.strMsg;
    json["culled"] = Json::Value(Json::arrayValue);
    for (const std::string& vid : result.vecCulled) {
      Json::Value item(Json::objectValue);
      item["vid"] = vid;
      json["culled"].append(item);
    }
  }
  // Sent after success and refusal alike, so a client can update its display either way.
  json["remaincull"] = result.nRemain;
  return json;
}

Answer AlbumOrder(const SWebCall& call, CVideoCatalog& catalog) {
  const auto cid = AlbumId(*call.form, "cid");
  if (const auto* pRefused = std::get_if<SRefusal>(&cid)) return *pRefused;
  // A client sends the order of every video it has loaded, many pages perhaps.
  const auto vids = IdList(*call.form, "vids", kMaxAlbumVideos);
  if (const auto* pRefused = std::get_if<SRefusal>(&vids)) return *pRefused;
  // Runs before OrderAlbum so that a foreign id is reported by name under kVideoErrForeign.
  if (auto refused = CheckOwned(std::get<std::vector<std::string>>(vids), call, catalog)) {
    return *refused;
  }
  return Changed(catalog.OrderAlbum(call.uin, std::get<std::string>(cid),
                                    std::get<std::vector<std::string>>(vids)));
}

Answer DeleteAlbum(const SWebCall& call, CVideoCatalog& catalog) {
  // The album id comes in the field key here, while the other album requests for a single album
  // use cid.
  const auto cid = AlbumId(*call.form, "key");
  if (const auto* pRefused = std::get_if<SRefusal>(&cid)) return *pRefused;
  return Changed(catalog.DeleteAlbum(call.uin, std::get<std::string>(cid)));
}

Answer Refresh(const SWebCall& call, const CVideoCatalog& catalog) {
  const auto ids = IdList(*call.form, "vid", 1);
  if (const auto* pRefused = std::get_if<SRefusal>(&ids)) return *pRefused;
  const std::string& vid = std::get<std::vector<std::string>>(ids).front();
  // Changes nothing: it reads the status as of the call's time through a list of one. An empty
  // result means the id is not a video of this account.
  const auto videos = catalog.Status(call.uin, {vid}, call.nowMs);
  if (videos.empty()) return SRefusal{kVideoErrForeign, "no video " + vid + " in this account"};
  Json::Value json = Success();
  json["vid"] = vid;
  json["status"] = videos.front().nStatus;
  return json;
}

Answer EnsureAlbum(const SWebCall& call, CVideoCatalog& catalog) {
  const auto title = FindField(*call.form, "title");
  if (!title || title->empty() || title->size() > kMaxAlbumTitleBytes) return BadField("title");
  bool bCreated = false;
  const std::string cid = catalog.EnsureAlbum(call.uin, std::string(*title), call.nowMs, &bCreated);
  if (cid.empty()) return SRefusal{kVideoErrTooMany, "the account holds as many albums as it may"};
  Json::Value json = Success();
  json["cid"] = cid;
  json["created"] = bCreated;
  return json;
}

Answer Dispatch(const SWebCall& call, CVideoCatalog& catalog, const std::string& coverBase) {
  switch (call.pRoute->eKind) {
    case kWebVideoList:
      return VideoList(call, catalog, coverBase);
    case kWebStatus:
      return Status(call, catalog);
    case kWebDelete:
      return Delete(call, catalog);
    case kWebAlbums:
      return Albums(call, catalog, coverBase);
    case kWebMoveToAlbums:
      return MoveToAlbums(call, catalog);
    case kWebRelease:
      return Release(call, catalog);
    case kWebCommentCount:
      return CommentCount(call, catalog);
    case kWebAlbumVideos:
      return AlbumVideos(call, catalog, coverBase);
    case kWebRecommend:
      return Recommend(call, catalog);
    case kWebDeleteAlbum:
      return DeleteAlbum(call, catalog);
    case kWebAlbumOrder:
      return AlbumOrder(call, catalog);
    case kWebRefresh:
      return Refresh(call, catalog);
    case kWebEnsureAlbum:
      return EnsureAlbum(call, catalog);
    case kWebKindCount:
      break;
  }
  return SRefusal{kInfoErrBadField, "no such request"};
}

// The address checks of the call's row.
std::optional<SRefusal> CheckAddress(const SWebCall& call) {
  if (call.pRoute->bToken) {
    const auto token = FindField(call.query, "g_tk");
    const auto value = token ? ParseDecimal(*token) : std::nullopt;
    if (!value) return BadField("g_tk");
    // The token is computed afresh from the call's login key and compared as a number. Text that
    // is no number was refused above as a bad field; a wrong number gets its own code, so the two
    // can be told apart.
    if (*value != MakeRequestToken(Platform::Utf8ToUtf16(call.skey))) {
      return SRefusal{kInfoErrBadToken, "request token does not match the login key"};
    }
  }
  if (call.pRoute->bVersion) {
    const auto version = FindField(call.query, "ver");
    // The version must be there and be a number, but its value is not looked at.
    if (!version || !ParseDecimal(*version)) return BadField("ver");
  }
  // The handlers of POST rows dereference call.form unchecked and rely on this line. A new handler
  // that reads the form needs POST in its row.
  if (call.pRoute->method == "POST" && !call.form) return BadField("form");
  return std::nullopt;
}

}  // namespace

// Matches the whole path exactly and returns null for an unknown one, which the caller must test.
// The pointer leads into the constant table and stays valid while the program runs. The method is
// not compared here.
const SWebRoute* FindWebRoute(std::string_view path) {
  for (const SWebRoute& route : kRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

// The kind must be a real one: kWebKindCount would index one past the last row.
const SWebRoute& WebRoute(EWebKind kind) { return kRoutes[kind]; }

Json::Value WebRefusal(EWebKind kind, int em, const std::string& msg) {
  Json::Value json(Json::objectValue);
  // Clients of the comment count read errCode, the others s and em; msg is common to both. The
  // kind is needed for this choice alone.
  if (kind == kWebCommentCount) {
    json["errCode"] = em;
  } else {
    json["s"] = "f";
    json["em"] = em;
  }
  json["msg"] = msg;
  return json;
}

// The call's pRoute must point to a row, since it is read without a test in each step. Refusals
// from the address checks and from the handlers take the same form, so a client can't tell the
// stage by the shape.
Json::Value AnswerWebCall(const SWebCall& call, CVideoCatalog& catalog,
                          const std::string& coverBase) {
  if (auto refused = CheckAddress(call)) {
    return WebRefusal(call.pRoute->eKind, refused->em, refused->msg);
  }
  Answer answer = Dispatch(call, catalog, coverBase);
  if (const auto* pRefused = std::get_if<SRefusal>(&answer)) {
    return WebRefusal(call.pRoute->eKind, pRefused->em, pRefused->msg);
  }
  // std::get gives a reference into the variant, which a plain return would copy; the move hands
  // over the JSON tree instead. The answer is local and not used again.
  return std::move(std::get<Json::Value>(answer));
}

}  // namespace TarvexService
