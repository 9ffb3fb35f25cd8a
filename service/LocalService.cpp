#include "service/LocalService.h"

#include <json/json.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <variant>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/Lock.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "service/BlockWire.h"
#include "service/FormCoding.h"
#include "service/Gzip.h"
#include "service/HttpServer.h"
#include "service/Refusal.h"
#include "service/UploadStore.h"
#include "service/VideoCatalog.h"
#include "service/VideoWeb.h"

namespace TarvexService {

namespace {

// HandleWeb routes by these paths and ClientUrls builds the client's addresses from them, so both
// follow a change here.
constexpr std::string_view kInfoPath = "/upload/info";
constexpr std::string_view kVerifyPath = "/upload/verify";
// Opening and closing text that turn a JSON answer into a script call. The NoClose fault in
// HandleVideo cuts exactly two characters, the length of the closing text, so the two must change
// together.
constexpr std::string_view kCallbackOpen = "frameElement.callback(";
constexpr std::string_view kCallbackClose = ");";
// HandleCover strips this prefix to get the file name. HandleVideo passes the same path to
// AnswerWebCall as part of a literal, so a change here needs one there too.
constexpr std::string_view kCoverPath = "/covers/";
// Every cover is the same 1x1 image.
constexpr unsigned char kCoverImage[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
    0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
// How often the records of uploads whose blocks stopped coming are saved.
constexpr int kFlushEveryMs = 2000;

// The empty indentation makes the writer put everything on one line, which suits replies that get
// wrapped in a callback or cut short.
std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

bool IsHexText(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Changes ASCII letters and leaves other bytes alone, so the result does not depend on the locale.
// It gives digests one spelling and lets content types be compared without regard to case.
std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Appends first and then drops from the front, so the newest record is kept and the log stays
// oldest first. The deques are shared between requests, so the caller must hold the lock.
template <class T>
void PushRecent(std::deque<T>& log, T record) {
  log.push_back(std::move(record));
  while (log.size() > CLocalService::kRecentRecords) log.pop_front();
}

// Not "POST /bzt_handler", or a body that is no block request: the result that refuses it (with
// the reply's status set), else 0. |block| holds what could be read either way.
std::uint32_t CheckBlockFraming(const CHttpRequest& request, BlockRequest& block,
                                CHttpReply& reply) {
  // The path is judged before the method: a GET to another path gets 404, and a GET to the block
  // path gets 405. In both cases the body is not parsed and the block keeps its initial values.
  if (request.path != kBlockPath || request.method != "POST") {
    reply.status = request.path != kBlockPath ? 404 : 405;
    return kBlockErrFraming;
  }
  const std::uint32_t result = ParseBlockRequest(request.body, block);
  if (result != 0) reply.status = 400;
  return result;
}

// Copies just the header values the client sent. HandleBlock adds the status, result, vid and next
// offset once the answer is known. For a body that failed to parse, the record shows whatever
// ParseBlockRequest had filled in.
SBlockRecord RecordOf(const BlockRequest& block) {
  SBlockRecord record;
  record.uMagic = block.magic;
  record.uCommand = block.command;
  record.uSenderTag = block.senderTag;
  record.uHeaderLength = block.headerLength;
  record.wCheckKeyLength = block.checkKeyLength;
  record.wSha1Length = block.sha1Length;
  record.ullFileSize = block.fileSize;
  record.ullOffset = block.offset;
  record.uDataLength = block.dataLength;
  return record;
}

// The faults that answer a sound block request in place of the store.
struct SBlockFaults {
  bool bClose = false;      // the connection closes after this request
  bool bStatus = false;     // an error status instead of the store's answer
  SFaults::SStatus status;  // ...this one
  bool bNoFields = false;   // a success that names neither the next offset nor done
};

}  // namespace

// Hashes the key's UTF-16 units with hash * 33 + unit, starting at 5381 and wrapping at 32 bits;
// the mask then clears the top bit so the result is not negative. For the key "a" (97) it gives
// 5381 * 33 + 97 = 177670. The client must compute the same number for g_tk, so any change to the
// arithmetic makes CheckToken refuse it.
int MakeRequestToken(Platform::WStringView loginKey) {
  if (loginKey.empty()) return 0;
  std::uint32_t hash = 5381;
  for (OLECHAR c : loginKey) hash = hash * 33 + static_cast<std::uint16_t>(c);
  return static_cast<int>(hash & 0x7FFFFFFF);
}

namespace {

// The log reaches a terminal: what clients and file names bring is escaped there.
CLocalService::SOptions WithEscapedLog(CLocalService::SOptions options) {
  // An unset callback stays unset, because Log tests for that. Otherwise the original moves into
  // the lambda's capture before the lambda takes its place, so the wrapper calls the original and
  // not itself.
  if (options.fnLog) {
    options.fnLog = [log = std::move(options.fnLog)](const std::string& line) {
      log(Platform::EscapeControls(line));
    };
  }
  return options;
}

}  // namespace

struct CLocalService::CImpl {
  explicit CImpl(SOptions opts)
      : options(WithEscapedLog(std::move(opts))),
        store(options.strDataDir, options.fnLog, options.limits, !options.bBenchNoDigest),
        catalog(CVideoCatalog::SSettings{options.llReviewAfterMs, options.bAutoTitle,
                                         options.nMaxRecommended},
                Platform::JoinPath(options.strDataDir, Platform::Utf8ToUtf16("videos.catalog")),
                options.fnLog),
        faults(options.faults),
        window(options.nWindow),
        demandVerifyCode(options.bDemandVerifyCode),
        verifyCode(options.strVerifyCode) {}

  // The times given to the catalog come from here, so an injected clock moves review times as
  // well. The flusher's wait does not use it.
  std::int64_t NowMs() const {
    return options.fnNowMs ? options.fnNowMs() : Platform::WallClockMillis();
  }

  // The handlers log before they take the lock to push their record, so the callback is not run
  // under it by them and may call the service's own getters.
  void Log(const std::string& line) const {
    if (options.fnLog) options.fnLog(line);
  }

  // Whether a fault fires now; counts it when it does. Caller holds |lock|.
  static bool Take(int& times, int& count) {
    // Zero means switched off or used up. A negative number is not counted down, so that fault
    // fires without end. With times = 2 the fault fires twice, leaves 0 and raises the count by 2.
    if (times == 0) return false;
    if (times > 0) --times;
    ++count;
    return true;
  }

  void HandleWeb(const CHttpRequest& request, CHttpReply& reply, SendPlan& plan);
  void HandleInfo(const CHttpRequest& request, CHttpReply& reply, SendPlan& plan);
  // The steps of an upload-info request, in order; the first refusal answers it.
  std::optional<SRefusal> CheckToken(const CHttpRequest& request,
                                     const std::optional<Fields>& query, bool bForm,
                                     SInfoRequestRecord& record) const;
  OrRefusal<FileDeclaration> Declaration(const SInfoRequestRecord& record) const;
  // The demanded verification code, then the refusal fault.
  std::optional<SRefusal> CheckCode(const SInfoRequestRecord& record);
  OrRefusal<UploadTicket> OpenUpload(const FileDeclaration& file);
  void HandleVerify(const CHttpRequest& request, CHttpReply& reply, SendPlan& plan);
  void HandleBlock(const CHttpRequest& request, int requestIndex, CHttpReply& reply,
                   SendPlan& plan);
  // The steps of a sound block request: the faults drawn for it (|plan| may drop the reply),
  // the store's answer with the offset faults applied, and the faults that shape any reply.
  SBlockFaults DrawBlockFaults(int requestIndex, SendPlan& plan);
  // |bEndConnection|: nothing sent behind this block is to be taken.
  BlockOutcome StoreBlock(const BlockRequest& block, bool& bEndConnection);
  void ShapeBlockReply(CHttpReply& reply, SendPlan& plan);
  void BlockFramingError(int status, CHttpReply& reply);
  std::optional<SRefusal> CheckLogin(const CHttpRequest& request, SInfoRequestRecord& record,
                                     std::string& skey) const;
  // Applies the delay and malformed-body faults of |target| to a web reply.
  bool WebFaults(unsigned target, SendPlan& plan);
  void HandleVideo(const SWebRoute& route, const CHttpRequest& request, CHttpReply& reply,
                   SendPlan& plan);
  // The steps of a video request that reached its route's method: the answer (a refusal, or
  // null for a fault that replaces it), then the reply that carries |body| as |fault| shapes it.
  Json::Value AnswerVideo(const SWebRoute& route, const CHttpRequest& request,
                          const std::optional<Fields>& query, const std::optional<Fields>& form,
                          const std::optional<SWebFault>& fault, SInfoRequestRecord& login);
  void ShapeVideoReply(const SWebRoute& route, const CHttpRequest& request,
                       const std::optional<SWebFault>& fault, std::string body, CHttpReply& reply,
                       SendPlan& plan, SWebRequestRecord& record);
  // The fault that the next request of |kind| meets, counted; nothing when it meets none.
  std::optional<SWebFault> DrawWebFault(EWebKind kind);
  // "/covers/<vid>.gif" of a known video; covers need no login.
  void HandleCover(const CHttpRequest& request, CHttpReply& reply);
  // Every upload of the store is a video of its account.
  void SyncCatalog();

  // Has to stay the first member: members are initialised in the order they are declared, and the
  // store, the catalog and the fault settings read it.
  const SOptions options;
  CUploadStore store;
  CVideoCatalog catalog;
  CHttpServer webServer;
  CHttpServer blockServer;
  // Set once both servers listen, and not cleared by Stop, so a service that has been stopped
  // cannot be started again.
  bool bStarted = false;
  Platform::CNativeThread flusher;
  Platform::CEvent flushStop{true};

  mutable Platform::CCriticalSection lock;  // guards everything below
  SFaults faults;
  int window;
  std::size_t nextNamed = 0;  // the offset of faults.named that the next firing names
  SFaultCounts counts;
  bool demandVerifyCode;
  std::string verifyCode;
  std::deque<SInfoRequestRecord> infoLog;
  std::deque<SInfoRequestRecord> verifyLog;
  std::deque<SBlockRecord> blockLog;
  std::deque<SWebRequestRecord> webLog;
};

// Fills in the record's cookie flag and account even when it refuses, so the log shows who was
// turned away. The login key is handed out only on success, and callers must not use it after a
// refusal.
std::optional<SRefusal> CLocalService::CImpl::CheckLogin(const CHttpRequest& request,
                                                         SInfoRequestRecord& record,
                                                         std::string& skey) const {
  const auto cookieHeader = request.Header("Cookie");
  const Fields cookie = ParseCookie(cookieHeader.value_or(std::string_view()));
  const auto cookieKey = FindField(cookie, "skey");
  const auto cookieUin = FindField(cookie, "uin");
  // Both values must be there and not empty. The checks below dereference them and rely on the
  // early return that follows.
  record.bHasCookie = cookieKey && cookieUin && !cookieKey->empty() && !cookieUin->empty();
  if (cookieUin) record.strUin = *cookieUin;
  if (!record.bHasCookie) return SRefusal{kInfoErrNoLogin, "not logged in"};
  // An account number of 0 in the options accepts any account. The comparison is made on text, so
  // for account 123 a cookie holding "0123" is refused.
  if (options.uUin != 0 && *cookieUin != std::to_string(options.uUin)) {
    return SRefusal{kInfoErrNoLogin, "not this service's account"};
  }
  if (!options.strLoginKey.empty() && *cookieKey != options.strLoginKey) {
    return SRefusal{kInfoErrNoLogin, "login key not valid"};
  }
  skey = *cookieKey;
  return std::nullopt;
}

// Returns whether the caller must cut its body in half, while the delay goes straight into the
// plan. One reply can meet both. The target bit is tested before Take, so a fault aimed at another
// kind of request is not used up here.
bool CLocalService::CImpl::WebFaults(unsigned target, SendPlan& plan) {
  Platform::CAutoLock guard(lock);
  if ((faults.delay.uTargets & target) != 0 && Take(faults.delay.nTimes, counts.nDelayedReplies)) {
    plan.delayMs = faults.delay.nMs;
  }
  return (faults.malformed.uTargets & target) != 0 &&
         Take(faults.malformed.nTimes, counts.nMalformedReplies);
}

void CLocalService::CImpl::HandleWeb(const CHttpRequest& request, CHttpReply& reply,
                                     SendPlan& plan) {
  // Video routes come first because HandleVideo checks the method itself and also records requests
  // made with the wrong one.
  if (const SWebRoute* pRoute = FindWebRoute(request.path)) {
    HandleVideo(*pRoute, request, reply, plan);
    return;
  }
  // The method is part of the match, so a cover path asked for with anything but GET ends in the
  // 404 below and not in a 405.
  if (request.path.rfind(kCoverPath, 0) == 0 && request.method == "GET") {
    HandleCover(request, reply);
    return;
  }
  const bool bInfo = request.path == kInfoPath;
  const bool bVerify = request.path == kVerifyPath;
  if (!bInfo && !bVerify) {
    reply.status = 404;
    reply.headers.emplace_back("Content-Type", "text/plain");
    reply.body = "no such interface\n";
    return;
  }
  const char* pszMethod = bInfo ? "POST" : "GET";
  if (request.method != pszMethod) {
    reply.status = 405;
    reply.headers.emplace_back("Allow", pszMethod);
    return;
  }
  if (bInfo) {
    HandleInfo(request, reply, plan);
  } else {
    HandleVerify(request, reply, plan);
  }
}

// Counts the request in any case, then decides whether it fails. With nAfter = 2 and nTimes = 1
// the first two requests pass, the third meets the fault and later ones pass again. The fault is
// returned as a copy, so the caller can read it without the lock even if SetFaults replaces the
// settings meanwhile.
std::optional<SWebFault> CLocalService::CImpl::DrawWebFault(EWebKind kind) {
  Platform::CAutoLock guard(lock);
  ++counts.nWebRequests[kind];
  SWebFault& fault = faults.web[kind];
  // A fault that is off or used up does not count its waiting requests down.
  if (fault.nTimes != 0 && fault.nAfter > 0) {
    --fault.nAfter;
    return std::nullopt;
  }
  if (!Take(fault.nTimes, counts.nWebFaults[kind])) return std::nullopt;
  return fault;
}

void CLocalService::CImpl::HandleCover(const CHttpRequest& request, CHttpReply& reply) {
  std::string_view name = std::string_view(request.path).substr(kCoverPath.size());
  // The suffix must end the name. "abc.gif" has its dot at 3, and 3 + 4 = 7 is the whole length,
  // so the vid is "abc". In "abc.gif.png" 7 is not 11, so the reply is 404.
  const std::size_t dot = name.rfind(".gif");
  const bool bKnown = dot != std::string_view::npos && dot + 4 == name.size() &&
                      catalog.Info(std::string(name.substr(0, dot)), NowMs()).has_value();
  if (!bKnown) {
    reply.status = 404;
    reply.headers.emplace_back("Content-Type", "text/plain");
    reply.body = "no such cover\n";
    return;
  }
  reply.headers.emplace_back("Content-Type", "image/gif");
  // The image contains zero bytes, so the length has to be given; as a C string it would end at
  // the first of them.
  reply.body.assign(reinterpret_cast<const char*>(kCoverImage), sizeof kCoverImage);
}

// Passes on every upload each time it runs, so Note gets the same vid again and again. It runs
// before the catalog is asked or changed, which is how uploads the store loaded from disk become
// videos.
void CLocalService::CImpl::SyncCatalog() {
  const std::int64_t now = NowMs();
  for (const CUploadStore::SSummary& upload : store.Uploads()) {
    catalog.Note(upload.uin, upload.vid, upload.name, upload.complete, now, false);
  }
}

namespace {

// A login key sent where it does not belong is not kept either: a field named so is left out,
// and a value holding the cookie's key |key| is masked.
Fields KeptFields(const Fields& fields, const std::string& key) {
  Fields kept;
  for (const auto& [name, value] : fields) {
    if (EqualsIgnoreCase(name, "skey")) continue;
    const bool bHoldsKey = !key.empty() && value.find(key) != std::string::npos;
    kept.emplace_back(name, bHoldsKey ? std::string("(login key)") : value);
  }
  return kept;
}

// The query (nothing when the address is bad) and the form of |request|, kept in |record|.
void ReadWebFields(const CHttpRequest& request, SWebRequestRecord& record,
                   std::optional<Fields>& query, std::optional<Fields>& form) {
  const Fields cookie = ParseCookie(request.Header("Cookie").value_or(std::string_view()));
  const std::string key(FindField(cookie, "skey").value_or(std::string_view()));
  query = ParseForm(request.query);
  if (query) record.vecQuery = KeptFields(*query, key);
  const auto contentType = request.Header("Content-Type");
  const bool bForm =
      contentType && ToLower(*contentType).rfind("application/x-www-form-urlencoded", 0) == 0;
  form = bForm ? ParseForm(request.body) : std::nullopt;
  if (form) record.vecForm = KeptFields(*form, key);
}

// A short page lacks its last entry, a page without total its total.
void CutPage(Json::Value& json, EWebFailure failure) {
  if (failure != EWebFailure::ShortPage && failure != EWebFailure::NoTotal) return;
  Json::Value& list = json.isMember("folder") ? json["folder"] : json["video"];
  Json::Value& entries = list.isMember("co") ? list["co"] : list["vi"];
  Json::Value removed;
  if (failure == EWebFailure::NoTotal) {
    list.removeMember("total");
  } else if (entries.isArray() && !entries.empty()) {
    entries.removeIndex(entries.size() - 1, &removed);
  }
}

// |json| as a reply's body, wrapped in the page's callback when it takes one, and spoilt as
// |failure| says.
std::string WebBody(const Json::Value& json, bool bCallback, EWebFailure failure) {
  std::string text = JsonText(json);
  if (failure == EWebFailure::Malformed) text.resize(text.size() / 2);
  std::string body =
      bCallback ? std::string(kCallbackOpen) + text + std::string(kCallbackClose) : std::move(text);
  if (failure == EWebFailure::TextBefore) body = "/* not yet */ " + body;
  if (failure == EWebFailure::NoClose) body.resize(body.size() - 2);
  return body;
}

}  // namespace

Json::Value CLocalService::CImpl::AnswerVideo(const SWebRoute& route, const CHttpRequest& request,
                                              const std::optional<Fields>& query,
                                              const std::optional<Fields>& form,
                                              const std::optional<SWebFault>& fault,
                                              SInfoRequestRecord& login) {
  const EWebFailure failure = fault ? fault->eFailure : EWebFailure::None;
  std::string skey;
  if (auto refused = CheckLogin(request, login, skey)) {
    return WebRefusal(route.eKind, refused->em, refused->msg);
  }
  if (!query) return WebRefusal(route.eKind, kInfoErrBadField, "bad address");
  // A refused request changes nothing.
  if (failure == EWebFailure::Refuse) return WebRefusal(route.eKind, fault->nEm, "refused");
  if (failure == EWebFailure::Close || failure == EWebFailure::Status) return Json::Value();
  // MadeClose goes on here: the change is made and only its reply is lost.
  SyncCatalog();
  SWebCall call;
  call.pRoute = &route;
  call.query = *query;
  call.form = form;
  call.uin = login.strUin;
  call.skey = std::move(skey);
  call.nowMs = NowMs();
  return AnswerWebCall(
      call, catalog,
      "http://" + options.strAddress + ":" + std::to_string(webServer.Port()) + "/covers/");
}

void CLocalService::CImpl::ShapeVideoReply(const SWebRoute& route, const CHttpRequest& request,
                                           const std::optional<SWebFault>& fault, std::string body,
                                           CHttpReply& reply, SendPlan& plan,
                                           SWebRequestRecord& record) {
  const EWebFailure failure = fault ? fault->eFailure : EWebFailure::None;
  if (failure == EWebFailure::Close || failure == EWebFailure::MadeClose) {
    plan.drop = true;
  } else if (failure == EWebFailure::Status) {
    reply.status = fault->nStatus;
    body = "injected failure\n";
    reply.headers.emplace_back("Content-Type", "text/plain");
  } else {
    reply.headers.emplace_back("Content-Type", route.bCallback ? "text/html; charset=utf-8"
                                                               : "application/json; charset=utf-8");
  }
  const auto accept = request.Header("Accept-Encoding");
  if (!plan.drop && accept && AcceptsGzip(*accept)) {
    if (auto packed = GzipEncode(body)) {
      body = std::move(*packed);
      reply.headers.emplace_back("Content-Encoding", "gzip");
      record.bGzip = true;
    }
  }
  reply.body = std::move(body);
  record.nHttpStatus = plan.drop ? 0 : reply.status;
}

void CLocalService::CImpl::HandleVideo(const SWebRoute& route, const CHttpRequest& request,
                                       CHttpReply& reply, SendPlan& plan) {
  SWebRequestRecord record;
  record.eKind = route.eKind;
  record.strMethod = request.method;
  record.strPath = request.path;
  std::optional<Fields> query;
  std::optional<Fields> form;
  ReadWebFields(request, record, query, form);

  if (request.method != route.method) {
    reply.status = 405;
    reply.headers.emplace_back("Allow", std::string(route.method));
    record.nHttpStatus = 405;
    Platform::CAutoLock guard(lock);
    PushRecent(webLog, std::move(record));
    return;
  }
  const std::optional<SWebFault> fault = DrawWebFault(route.eKind);
  const EWebFailure failure = fault ? fault->eFailure : EWebFailure::None;
  if (fault) plan.delayMs = fault->nDelayMs;

  SInfoRequestRecord login;
  Json::Value json = AnswerVideo(route, request, query, form, fault, login);
  record.bHasCookie = login.bHasCookie;
  record.strUin = login.strUin;
  const Json::Value& em = route.eKind == kWebCommentCount ? json["errCode"] : json["em"];
  record.nEm = em.isInt() ? em.asInt() : 0;

  CutPage(json, failure);
  ShapeVideoReply(route, request, fault, WebBody(json, route.bCallback, failure), reply, plan,
                  record);
  Log(Platform::Format("[service] %s uin=%s status=%d em=%d%s", route.configKey, record.strUin,
                       record.nHttpStatus, record.nEm, fault ? " (fault)" : ""));
  Platform::CAutoLock guard(lock);
  PushRecent(webLog, std::move(record));
}

void CLocalService::CImpl::HandleInfo(const CHttpRequest& request, CHttpReply& reply,
                                      SendPlan& plan) {
  SInfoRequestRecord record;
  record.strPath = request.path;
  const auto query = ParseForm(request.query);
  if (query) record.vecQuery = *query;
  const auto contentType = request.Header("Content-Type");
  const bool bForm =
      contentType && ToLower(*contentType).rfind("application/x-www-form-urlencoded", 0) == 0;
  const auto form = bForm ? ParseForm(request.body) : std::nullopt;
  if (form) record.vecForm = *form;

  std::optional<UploadTicket> ticket;
  const std::optional<SRefusal> refusal = [&]() -> std::optional<SRefusal> {
    if (auto refused = CheckToken(request, query, form.has_value(), record)) return refused;
    const OrRefusal<FileDeclaration> declared = Declaration(record);
    if (const auto* pRefused = std::get_if<SRefusal>(&declared)) return *pRefused;
    if (auto refused = CheckCode(record)) return refused;
    OrRefusal<UploadTicket> opened = OpenUpload(std::get<FileDeclaration>(declared));
    if (const auto* pRefused = std::get_if<SRefusal>(&opened)) return *pRefused;
    ticket = std::move(std::get<UploadTicket>(opened));
    const FileDeclaration& file = std::get<FileDeclaration>(declared);
    catalog.Note(file.uin, ticket->vid, file.name, false, NowMs(), true);
    return std::nullopt;
  }();

  Json::Value json(Json::objectValue);
  if (refusal) {
    json["s"] = "f";
    json["em"] = refusal->em;
    json["msg"] = refusal->msg;
  } else {
    json["s"] = "o";
    json["em"] = 0;
    json["msg"] = "";
    json["vid"] = ticket->vid;
    json["serverip"] = options.strAddress;
    json["serverport"] = blockServer.Port();
    json["checkkey"] = ticket->checkKey;
    json["fid"] = ticket->fid;
    Platform::CAutoLock guard(lock);
    if (window > 0) json["window"] = window;
    if (Take(faults.vid.nTimes, counts.nReplacedVids)) json["vid"] = faults.vid.strText;
  }
  record.nEm = refusal ? refusal->em : 0;
  std::string body = std::string(kCallbackOpen) + JsonText(json) + std::string(kCallbackClose);
  if (WebFaults(kTargetUploadInfo, plan)) body = body.substr(0, body.size() / 2);
  reply.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  reply.body = std::move(body);
  Log(Platform::Format("[service] upload info uin=%s em=%d vid=%s", record.strUin, record.nEm,
                       ticket ? ticket->vid : std::string()));
  Platform::CAutoLock guard(lock);
  PushRecent(infoLog, std::move(record));
}

// Login comes first, since the token is computed from its key. A g_tk that is absent or not a
// number is a bad field, while a wrong number gets its own code. The version has to be a number,
// but which one does not matter.
std::optional<SRefusal> CLocalService::CImpl::CheckToken(const CHttpRequest& request,
                                                         const std::optional<Fields>& query,
                                                         bool bHasForm,
                                                         SInfoRequestRecord& record) const {
  std::string skey;
  if (auto refused = CheckLogin(request, record, skey)) return refused;
  const auto token = query ? FindField(*query, "g_tk") : std::nullopt;
  const auto tokenValue = token ? ParseDecimal(*token) : std::nullopt;
  const auto version = query ? FindField(*query, "ver") : std::nullopt;
  if (!tokenValue) return BadField("g_tk");
  if (*tokenValue != MakeRequestToken(Platform::Utf8ToUtf16(skey))) {
    return SRefusal{kInfoErrBadToken, "request token does not match the login key"};
  }
  if (!version || !ParseDecimal(*version)) return BadField("ver");
  if (!bHasForm) return BadField("form");
  return std::nullopt;
}

// Reads the form as kept in the record, so what is judged is what the log shows. CheckToken must
// have run before, because the account in the declaration is the one it put there.
OrRefusal<FileDeclaration> CLocalService::CImpl::Declaration(
    const SInfoRequestRecord& record) const {
  // Each field must be present with exactly this value; an absent one compares unequal and is
  // refused. The names are matched letter for letter, so their spelling is part of the request
  // format.
  static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
      {"continue", "1"}, {"type", "3"}, {"uptype", "5"}, {"upload_platfrom", "2"}, {"bid", "lumo"}};
  auto field = [&record](std::string_view name) { return FindField(record.vecForm, name); };
  const auto size = field("size");
  // Absent, empty, negative and unparsable sizes all leave 0 here and are refused together below,
  // as is a plain 0.
  std::int64_t llSize = 0;
  if (size && !size->empty() && size->front() != '-') llSize = ParseDecimal(*size).value_or(0);
  const auto md5 = field("md5");
  const auto sha = field("sha");
  const auto name = field("orifname");
  if (llSize <= 0) return BadField("size");
  if (!md5 || !IsHexText(*md5, 32)) return BadField("md5");
  if (!sha || !IsHexText(*sha, 40)) return BadField("sha");
  if (!name || name->empty()) return BadField("orifname");
  // The limit counts bytes, not characters: a character of three UTF-8 bytes uses three.
  if (name->size() > options.limits.nMaxNameBytes) {
    return SRefusal{
        kInfoErrBadField,
        Platform::Format("bad field orifname: longer than %llu bytes",
                         static_cast<unsigned long long>(options.limits.nMaxNameBytes))};
  }
  for (const auto& [key, value] : kFixed) {
    if (field(key) != value) return BadField(key);
  }
  FileDeclaration file;
  file.uin = record.strUin;
  // Lower case gives VidFor and the store one spelling, whichever case the client used.
  file.md5 = ToLower(*md5);
  file.sha1 = ToLower(*sha);
  file.size = static_cast<std::uint64_t>(llSize);
  file.name = std::string(*name);
  const auto vid = field("vid");
  // The vid is optional. When one is sent it must be the one computed from this declaration, so a
  // client cannot resume one file under another's vid.
  if (vid && !vid->empty() && *vid != CUploadStore::VidFor(file)) {
    return SRefusal{kInfoErrVidMismatch, "vid names another file"};
  }
  return file;
}

// A missing or wrong code is refused before the refusal fault is drawn, so it does not use up a
// firing. The demand is not cleared by a right code; it holds until SetDemandVerifyCode changes
// it.
std::optional<SRefusal> CLocalService::CImpl::CheckCode(const SInfoRequestRecord& record) {
  const auto key = FindField(record.vecForm, "verification_key");
  const auto code = FindField(record.vecForm, "verification_code");
  Platform::CAutoLock guard(lock);
  if (demandVerifyCode && (!key || key->empty() || !code || *code != verifyCode)) {
    ++counts.nVerifyRejected;
    return SRefusal{kInfoErrVerifyCode, "verification code needed"};
  }
  if (Take(faults.refuse.nTimes, counts.nRefusedUploadInfos)) {
    return SRefusal{faults.refuse.nEm, faults.refuse.strMsg};
  }
  return std::nullopt;
}

OrRefusal<UploadTicket> CLocalService::CImpl::OpenUpload(const FileDeclaration& file) {
  UploadTicket ticket;
  // The two account limits have their own codes and name the limit in the message. Storage and
  // Mismatch leave the switch and share the general answer after it.
  switch (store.Open(file, ticket)) {
    case EOpen::Ok:
      return ticket;
    case EOpen::TooManyUploads:
      return SRefusal{kInfoErrTooMany,
                      Platform::Format("the account holds %d uploads, as many as it may",
                                       options.limits.nMaxUploads)};
    case EOpen::NoRoom:
      return SRefusal{
          kInfoErrNoRoom,
          Platform::Format("the account's unfinished uploads would pass %llu bytes",
                           static_cast<unsigned long long>(options.limits.ullMaxReservedBytes))};
    case EOpen::Storage:
    case EOpen::Mismatch:
      break;
  }
  return SRefusal{kInfoErrStorage, "upload cannot be recorded"};
}

// Tells the client whether it must send a verification code. Unlike the upload-info reply, this is
// bare JSON without a callback.
void CLocalService::CImpl::HandleVerify(const CHttpRequest& request, CHttpReply& reply,
                                        SendPlan& plan) {
  SInfoRequestRecord record;
  record.strPath = request.path;
  const auto query = ParseForm(request.query);
  if (query) record.vecQuery = *query;
  std::string skey;
  std::optional<SRefusal> refusal = CheckLogin(request, record, skey);
  const auto version = query ? FindField(*query, "ver") : std::nullopt;
  if (!refusal && (!version || !ParseDecimal(*version))) {
    refusal = SRefusal{kInfoErrBadField, "bad field ver"};
  }
  bool bDemand = false;
  if (!refusal) {
    Platform::CAutoLock guard(lock);
    // Copied once under the lock, so the counter, the reply and the log line agree even if the
    // setting changes in between.
    bDemand = demandVerifyCode;
    if (bDemand) ++counts.nVerifyDemanded;
  }
  Json::Value json(Json::objectValue);
  json["s"] = refusal ? "f" : "o";
  json["em"] = refusal ? refusal->em : 0;
  json["msg"] = refusal ? refusal->msg : std::string();
  // Sent only with a success, so a refused client gets no answer to the question.
  if (!refusal) json["is_verification"] = bDemand ? 1 : 0;
  record.nEm = refusal ? refusal->em : 0;
  std::string body = JsonText(json);
  if (WebFaults(kTargetVerify, plan)) body = body.substr(0, body.size() / 2);
  reply.headers.emplace_back("Content-Type", "application/json");
  reply.body = std::move(body);
  Log(Platform::Format("[service] verify uin=%s em=%d is_verification=%d", record.strUin,
                       record.nEm, bDemand ? 1 : 0));
  Platform::CAutoLock guard(lock);
  PushRecent(verifyLog, std::move(record));
}

// Answers a request that the block server itself turned away, so HandleBlock has not seen it.
// Status 413 is reported as a data length error, anything else as a framing error. The record has
// no header values, because no block was parsed.
void CLocalService::CImpl::BlockFramingError(int status, CHttpReply& reply) {
  const std::uint32_t result = status == 413 ? kBlockErrDataLength : kBlockErrFraming;
  reply.body = BuildBlockReplyBody(result, false, false, 0);
  SBlockRecord record;
  record.nHttpStatus = status;
  record.uResult = result;
  Log(Platform::Format("[service] block request refused: status=%d result=%u", status, result));
  Platform::CAutoLock guard(lock);
  PushRecent(blockLog, std::move(record));
}

void CLocalService::CImpl::HandleBlock(const CHttpRequest& request, int requestIndex,
                                       CHttpReply& reply, SendPlan& plan) {
  BlockRequest block;
  std::uint32_t result = CheckBlockFraming(request, block, reply);
  SBlockRecord record = RecordOf(block);
  const SBlockFaults drawn = result == 0 ? DrawBlockFaults(requestIndex, plan) : SBlockFaults{};
  BlockOutcome outcome;
  bool bEndConnection = false;
  if (plan.drop) {
    record.nHttpStatus = 0;
  } else {
    if (result != 0) {
      reply.body = BuildBlockReplyBody(result, false, false, 0);
    } else if (drawn.bStatus) {
      reply.status = drawn.status.nStatus;
      result = drawn.status.uResultCode;
      reply.body = BuildBlockReplyBody(result, false, false, 0);
    } else if (drawn.bNoFields) {
      reply.body = BuildBlockReplyBody(0, false, false, 0);
    } else {
      outcome = StoreBlock(block, bEndConnection);
      reply.status = outcome.httpStatus;
      result = outcome.result;
      reply.body =
          BuildBlockReplyBody(result, outcome.withFields, outcome.done, outcome.nextOffset);
    }
    ShapeBlockReply(reply, plan);
    record.nHttpStatus = reply.status;
    if (drawn.bClose || bEndConnection) reply.close = true;
  }
  record.uResult = result;
  record.ullNextOffset = outcome.nextOffset;
  record.bDone = outcome.done;
  record.strVid = outcome.vid;
  reply.headers.emplace_back("Content-Type", "application/octet-stream");
  Log(Platform::Format(
      "[service] block vid=%s offset=%llu length=%u status=%d result=%u next=%llu done=%d",
      record.strVid, record.ullOffset, record.uDataLength, record.nHttpStatus, record.uResult,
      record.ullNextOffset, record.bDone ? 1 : 0));
  Platform::CAutoLock guard(lock);
  PushRecent(blockLog, std::move(record));
}

// Draws everything under one lock and returns copies. A fault is spent only where it can show:
// nothing more is drawn once the reply is dropped, and the fieldless success is not drawn when an
// error status has already fired.
SBlockFaults CLocalService::CImpl::DrawBlockFaults(int requestIndex, SendPlan& plan) {
  SBlockFaults drawn;
  Platform::CAutoLock guard(lock);
  if (requestIndex == faults.close.nAfterBlocks &&
      Take(faults.close.nTimes, counts.nClosedConnections)) {
    drawn.bClose = true;
    plan.drop = faults.close.bWithoutReply;
  }
  if (!plan.drop) {
    drawn.bStatus = Take(faults.status.nTimes, counts.nErrorStatuses);
    drawn.status = faults.status;
    drawn.bNoFields = !drawn.bStatus && Take(faults.noFields.nTimes, counts.nFieldlessReplies);
  }
  return drawn;
}

BlockOutcome CLocalService::CImpl::StoreBlock(const BlockRequest& block, bool& bEndConnection) {
  BlockOutcome outcome = store.Store(block);
  if (outcome.complete) catalog.Complete(outcome.vid, NowMs());
  Platform::CAutoLock guard(lock);
  if (outcome.withFields && !outcome.complete &&
      Take(faults.offset.nTimes, counts.nShiftedOffsets)) {
    const std::int64_t shifted =
        static_cast<std::int64_t>(outcome.nextOffset) + faults.offset.llBytes;
    outcome.nextOffset = static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(shifted, 0, static_cast<std::int64_t>(outcome.fileSize)));
  }
  if (outcome.withFields && !faults.named.vecOffsets.empty() &&
      Take(faults.named.nTimes, counts.nNamedOffsets)) {
    outcome.nextOffset = faults.named.vecOffsets[nextNamed++ % faults.named.vecOffsets.size()];
    outcome.done = false;
  }
  if (outcome.withFields && !outcome.complete &&
      Take(faults.doneEarly.nTimes, counts.nEarlyDoneReplies)) {
    outcome.done = true;
    bEndConnection = true;
  }
  return outcome;
}

// Applies to refusals as well as to stored blocks, because HandleBlock calls it for every reply it
// does not drop. The faults are drawn independently, so one reply can be split, delayed and cut at
// once.
void CLocalService::CImpl::ShapeBlockReply(CHttpReply& reply, SendPlan& plan) {
  Platform::CAutoLock guard(lock);
  if (Take(faults.split.nTimes, counts.nSplitReplies)) {
    plan.pieces = faults.split.nPieces;
    plan.pauseMs = faults.split.nPauseMs;
  }
  if ((faults.delay.uTargets & kTargetBlock) != 0 &&
      Take(faults.delay.nTimes, counts.nDelayedReplies)) {
    plan.delayMs = faults.delay.nMs;
  }
  if ((faults.malformed.uTargets & kTargetBlock) != 0 &&
      Take(faults.malformed.nTimes, counts.nMalformedReplies)) {
    // With a success status the client goes on to parse the body and meets the cut header, where
    // an error status might stop it sooner.
    reply.status = 200;
    reply.body.resize(kReplyHeaderSize - 6);  // cut inside the reply header
  }
  if (Take(faults.noLength.nTimes, counts.nUnframedReplies)) reply.withoutLength = true;
}

CLocalService::CLocalService(SOptions options)
    : m_pImpl(std::make_unique<CImpl>(std::move(options))) {}

CLocalService::~CLocalService() { Stop(); }

bool CLocalService::Start() {
  CImpl& impl = *m_pImpl;
  if (impl.bStarted || !impl.store.Load()) return false;
  impl.catalog.Load();
  const std::optional<std::uint32_t> address = Platform::ParseIPv4(impl.options.strAddress);
  if (!address) return false;
  CHttpServer::Options web;
  CHttpServer::Options block;
  web.address = block.address = *address;
  block.limits.maxBodyBytes = kTransferHeaderSize + kBlockHeaderSize + kMaxBlockData;
  const bool bOk =
      impl.blockServer.Start(
          impl.options.nBlockPort,
          [&impl](const CHttpRequest& request, int index, CHttpReply& reply, SendPlan& plan) {
            impl.HandleBlock(request, index, reply, plan);
          },
          [&impl](int status, CHttpReply& reply) { impl.BlockFramingError(status, reply); },
          block) &&
      impl.webServer.Start(
          impl.options.nHttpPort,
          [&impl](const CHttpRequest& request, int, CHttpReply& reply, SendPlan& plan) {
            impl.HandleWeb(request, reply, plan);
          },
          [](int status, CHttpReply& reply) {
            reply.body = status == 408 ? "request not complete in time\n" : "bad request\n";
          },
          web);
  if (!bOk) {
    impl.blockServer.Stop();
    impl.webServer.Stop();
    return false;
  }
  impl.bStarted = true;
  // Without it the flush at Stop still saves everything.
  impl.flusher.Start([&impl] {
    while (!impl.flushStop.Wait(kFlushEveryMs)) impl.store.Tick();
  });
  impl.Log(Platform::Format("[service] listening: web %s:%u, blocks %s:%u", impl.options.strAddress,
                            impl.webServer.Port(), impl.options.strAddress,
                            impl.blockServer.Port()));
  return true;
}

// The order matters: the servers stop first so that they hand over no more blocks, then the
// flusher ends, and the last flush saves what is left. The destructor calls this again after an
// explicit Stop, and also when Start failed or was not called, so each step has to bear that.
void CLocalService::Stop() {
  m_pImpl->webServer.Stop();
  m_pImpl->blockServer.Stop();
  m_pImpl->flushStop.Set();
  if (m_pImpl->flusher.IsStarted()) m_pImpl->flusher.Join(Platform::kInfinite);
  m_pImpl->store.FlushDirty();
}

std::uint16_t CLocalService::HttpPort() const { return m_pImpl->webServer.Port(); }
std::uint16_t CLocalService::BlockPort() const { return m_pImpl->blockServer.Port(); }

std::map<std::string, std::string> CLocalService::ClientUrls() const {
  const std::string base =
      "http://" + m_pImpl->options.strAddress + ":" + std::to_string(HttpPort());
  std::map<std::string, std::string> urls = {
      {"CGI_UPLOADINFO_REQUEST", base + std::string(kInfoPath) + "?g_tk=%d&ver=%d"},
      {"CGI_GIVE_UPLOAD_CHECK_VERIFY", base + std::string(kVerifyPath) + "?ver=%d"}};
  for (int kind = 0; kind < kWebKindCount; ++kind) {
    const SWebRoute& route = WebRoute(static_cast<EWebKind>(kind));
    urls[std::string(route.configKey)] =
        base + std::string(route.path) + std::string(route.queryTemplate);
  }
  return urls;
}

// The "login" object is written even when it stays empty. The account is left out when it is 0,
// and the key goes in only when the caller asks for it and one is set.
bool CLocalService::WriteClientConfig(Platform::WStringView path, bool includeLoginKey) const {
  Json::Value root(Json::objectValue);
  root["urls"] = Json::Value(Json::objectValue);
  for (const auto& [name, url] : ClientUrls()) root["urls"][name] = url;
  root["login"] = Json::Value(Json::objectValue);
  if (m_pImpl->options.uUin != 0) root["login"]["uin"] = m_pImpl->options.uUin;
  if (includeLoginKey && !m_pImpl->options.strLoginKey.empty()) {
    root["login"]["skey"] = m_pImpl->options.strLoginKey;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Platform::WritePrivateFile(path, Json::writeString(builder, root) + "\n");
}

// Replaces the whole set, including how often each fault still fires, and starts the named offsets
// from the first again. The counters go on from where they were; ResetFaultCounts clears those.
void CLocalService::SetFaults(const SFaults& faults) {
  Platform::CAutoLock guard(m_pImpl->lock);
  m_pImpl->faults = faults;
  m_pImpl->nextNamed = 0;
}

void CLocalService::SetWindow(int nWindow) {
  Platform::CAutoLock guard(m_pImpl->lock);
  m_pImpl->window = nWindow;
}

int CLocalService::BlockRequestsAhead() const { return m_pImpl->blockServer.RequestsAhead(); }

// Both values change under one lock, so CheckCode cannot pair a new demand with an old code.
void CLocalService::SetDemandVerifyCode(bool demand, std::string code) {
  Platform::CAutoLock guard(m_pImpl->lock);
  m_pImpl->demandVerifyCode = demand;
  m_pImpl->verifyCode = std::move(code);
}

SFaultCounts CLocalService::GetFaultCounts() const {
  Platform::CAutoLock guard(m_pImpl->lock);
  return m_pImpl->counts;
}

void CLocalService::ResetFaultCounts() {
  Platform::CAutoLock guard(m_pImpl->lock);
  m_pImpl->counts = SFaultCounts{};
}

// Returns a copy, oldest first, so the caller can read it while new requests arrive. The other
// request logs are returned the same way.
std::vector<SInfoRequestRecord> CLocalService::RecentUploadInfoRequests() const {
  Platform::CAutoLock guard(m_pImpl->lock);
  return {m_pImpl->infoLog.begin(), m_pImpl->infoLog.end()};
}

std::vector<SInfoRequestRecord> CLocalService::RecentVerifyRequests() const {
  Platform::CAutoLock guard(m_pImpl->lock);
  return {m_pImpl->verifyLog.begin(), m_pImpl->verifyLog.end()};
}

std::vector<SBlockRecord> CLocalService::RecentBlockHeaders() const {
  Platform::CAutoLock guard(m_pImpl->lock);
  return {m_pImpl->blockLog.begin(), m_pImpl->blockLog.end()};
}

SVerdict CLocalService::UploadVerdict(const std::string& vid) const {
  return m_pImpl->store.VerdictOf(vid);
}

std::vector<SWebRequestRecord> CLocalService::RecentWebRequests() const {
  Platform::CAutoLock guard(m_pImpl->lock);
  return {m_pImpl->webLog.begin(), m_pImpl->webLog.end()};
}

// Titles share the byte limit of upload names. The sync comes first so that an upload the catalog
// has not noted yet can still be found by its vid.
bool CLocalService::SetVideoTitle(const std::string& vid, const std::string& title) {
  if (title.size() > m_pImpl->options.limits.nMaxNameBytes) return false;
  m_pImpl->SyncCatalog();
  return m_pImpl->catalog.SetTitle(vid, title);
}

bool CLocalService::SetVideoStats(const std::string& vid, std::int64_t views, std::int64_t comments,
                                  const std::string& tags) {
  if (views < 0 || comments < 0 || tags.size() > m_pImpl->options.limits.nMaxNameBytes) {
    return false;
  }
  m_pImpl->SyncCatalog();
  return m_pImpl->catalog.SetStats(vid, views, comments, tags);
}

// Takes only the five statuses listed here. Any other returns false before the catalog is touched.
bool CLocalService::SetReviewVerdict(const std::string& vid, const SReviewVerdict& verdict) {
  static constexpr int kVerdicts[] = {kVideoPublished, kVideoFailed, kVideoHeld, kVideoRejected,
                                      kVideoRestricted};
  if (std::find(std::begin(kVerdicts), std::end(kVerdicts), verdict.nStatus) ==
      std::end(kVerdicts)) {
    return false;
  }
  m_pImpl->SyncCatalog();
  return m_pImpl->catalog.SetVerdict(vid, verdict);
}

// Although const, this may add videos to the catalog, since it syncs first. The current time is
// passed because the catalog judges the video's state at a given moment.
std::optional<SVideoInfo> CLocalService::VideoInfo(const std::string& vid) const {
  m_pImpl->SyncCatalog();
  return m_pImpl->catalog.Info(vid, m_pImpl->NowMs());
}

// Returns an empty string when the account is empty or not a number, or when the title is longer
// than the name limit.
std::string CLocalService::CreateAlbum(const std::string& uin, const std::string& title) {
  if (uin.empty() || !ParseDecimal(uin) || title.size() > m_pImpl->options.limits.nMaxNameBytes) {
    return {};
  }
  return m_pImpl->catalog.CreateAlbum(uin, title, m_pImpl->NowMs());
}

// Returns the first album whose title matches exactly, and creates one only if there is none. A
// second call with the same title therefore finds the first call's album. The result is empty when
// CreateAlbum refuses.
std::string CLocalService::EnsureAlbum(const std::string& uin, const std::string& title) {
  for (const SAlbumInfo& album : Albums(uin)) {
    if (album.strTitle == title) return album.strCid;
  }
  return CreateAlbum(uin, title);
}

std::optional<SAlbumInfo> CLocalService::AlbumInfo(const std::string& cid) const {
  m_pImpl->SyncCatalog();
  return m_pImpl->catalog.Album(cid);
}

// Asks for page 1 with kMaxAlbums as its size, to get the albums in one call. EnsureAlbum searches
// this result, so an album missing from it would be created a second time.
std::vector<SAlbumInfo> CLocalService::Albums(const std::string& uin) const {
  m_pImpl->SyncCatalog();
  return m_pImpl->catalog.Albums(uin, 1, static_cast<int>(kMaxAlbums)).vecAlbums;
}

}  // namespace TarvexService
