// CWebRequests: the manager's requests to the video service's web interfaces. One constexpr row
// per kind says how a kind is sent, framed, logged and answered, and names the part's methods
// that handle its reply and its failure, so a new kind is one enum entry, one row (with the
// method that builds its values and body) and its handler; a kind's place in the enum never
// changes behaviour.
//
// CWebRequests owns the HTTP request service and the login data that requests carry, and keeps
// the latest request of each kind: only that one is answered, an older one is dropped when it
// completes. Every request that is handed to Send is answered exactly once by its row (reply
// handler or failure reaction), also when it could not be sent at all, except the kinds whose
// row says nobody waits on them.
//
// Single-threaded: construct, call and destroy on the owner thread, which must pump its messages;
// handlers run there, one at a time. Destroying it cancels the requests still running: no
// handler runs afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/HttpEventRecord.h"
#include "platform/ComTypes.h"
#include "platform/Format.h"
#include "upload/UploadLoginData.h"

class CAlbumPages;
class CDownloadMgrProxy;
class CVideoPages;

enum E_WEB_REQUEST : int {
  WEB_REQUEST_UPLOAD_VIDEOS = 0,
  WEB_REQUEST_UPLOAD_STATUS,
  WEB_REQUEST_DELETE_VIDEOS,
  WEB_REQUEST_ALBUM_FOLDERS,
  WEB_REQUEST_ALBUM_LIST,
  WEB_REQUEST_MOVE_VIDEOS,
  WEB_REQUEST_MANUAL_RELEASE,
  WEB_REQUEST_COMMENT_COUNT,
  WEB_REQUEST_ALBUM_VIDEOS,
  WEB_REQUEST_RECOMMEND,
  WEB_REQUEST_DELETE_ALBUM,
  WEB_REQUEST_REFRESH_VIDEO,
  WEB_REQUEST_CUSTOM_ORDER,
  WEB_REQUEST_KIND_COUNT,
};

// The operation a move or recommend request is about; its reply and failure tell of it.
enum E_WEB_OPERATION : INT {
  WEB_OPERATION_NONE = 0,
  WEB_OPERATION_ADD = 1,
  WEB_OPERATION_REMOVE = 2,
};

// What becomes of a completed request's body.
enum class EWebReply {
  kIgnored,   // not routed: neither its reply nor its failure does anything
  kLogOnly,   // logged with the kind's own text, handled by nothing
  kJson,      // from the first "{" to the end
  kCallback,  // between "frameElement.callback(" and ");"
};

// A completed or failed request as its handler sees it.
struct SWebReply {
  E_WEB_REQUEST eKind;
  // The framed body (empty when the framing found nothing); empty for a failure.
  std::string_view json;
  E_WEB_OPERATION eOperation;
  // A failure after the request went out with no answer: the service may have made the change.
  bool bNoReply = false;
};

// The parts that handle replies; the rows name their methods. Both must outlive the requests.
struct SWebHandlers {
  CVideoPages* pVideos = nullptr;
  CAlbumPages* pAlbums = nullptr;
};

// A reply handler or failure reaction: the method of one part that a row names.
using TWebHandler = void (*)(const SWebHandlers& handlers, const SWebReply& reply);

struct SWebRequestKind {
  E_WEB_REQUEST eKind;
  const OLECHAR* pszUrlKey;    // the host configuration's address template
  bool bPost;                  // else GET
  bool bToken;                 // the request token follows the values
  bool bVersion;               // then the protocol version
  const OLECHAR* pszEnterLog;  // the qualified name logged on entry, or null
  EWebReply eReply;
  bool bLogReply;             // the whole body is logged before its handler runs
  const OLECHAR* pszFailLog;  // logged with the body when the request fails, or null
  TWebHandler pfnReply;       // runs with the framed body; null: nobody reads it
  TWebHandler pfnFailed;      // runs when no reply came or none could be asked; null: nothing
};

// One request's own values and body; the rest is its kind's row.
struct SWebRequest {
  E_WEB_REQUEST eKind;
  std::vector<Platform::CFormatArg> values;  // in template order, before token and version
  // The UTF-8 form text (POST), from the account number.
  std::function<std::string(const Platform::WString& strUin)> makeBody;
  E_WEB_OPERATION eOperation = WEB_OPERATION_NONE;
};

class CWebRequests final : private IHttpEventWndCallback {
 public:
  explicit CWebRequests(const SWebHandlers& handlers);
  ~CWebRequests() override;
  CWebRequests(const CWebRequests&) = delete;
  CWebRequests& operator=(const CWebRequests&) = delete;

  // The row of |eKind|; every kind below WEB_REQUEST_KIND_COUNT has one.
  static const SWebRequestKind& Row(E_WEB_REQUEST eKind);
  // The ids of |text| joined by "|" (an empty text is one empty id).
  static std::vector<Platform::WString> SplitIds(Platform::WStringView text);

  // The kinds' requests. Ids are percent-encoded each and joined with "|", so no value can add
  // or change a parameter. Each returns whether the request went out; when not, its failure
  // reaction has run (missing login data logs the missing-login text first).
  bool RequestUploadVideos(const std::array<INT, 5>& sortValues, INT nPage, INT nPageSize);
  bool RequestUploadStatus(const std::vector<Platform::WString>& vids);
  bool RequestDeleteVideos(const std::vector<Platform::WString>& vids);
  bool RequestAlbumFolders(INT nPage);
  // |nOperation| 1 adds the videos to the albums, any other value removes them.
  bool RequestMoveVideosToAlbums(const std::vector<Platform::WString>& cids,
                                 const std::vector<Platform::WString>& vids, INT nOperation);
  bool RequestManualRelease(const Platform::WString& strVid);
  // |strTargets| is a query fragment built by the caller: it goes in unchanged.
  bool RequestCommentCount(const Platform::WString& strTargets);
  bool RequestAlbumList(INT nPage);
  bool RequestAlbumVideos(INT nPage, const Platform::WString& strCid);
  // |nOperation| 1 recommends, any other value takes the recommendation back.
  bool RequestRecommendVideos(const std::vector<Platform::WString>& vids, INT nOperation);
  bool RequestDeleteUploadAlbum(const Platform::WString& strCid);
  bool RequestCustomAlbumOrder(const Platform::WString& strCid,
                               const std::vector<Platform::WString>& vids);
  bool RequestRefreshUploadVideo(const Platform::WString& strVid);

  // Sends |request| as its row says; see the Request... methods.
  bool Send(const SWebRequest& request);

  // -1 before the first request of the kind.
  int Latest(E_WEB_REQUEST eKind) const {
    return m_latest[static_cast<std::size_t>(eKind)].nTaskId;
  }
  // The kind whose latest request is |nTaskId|, or null: a superseded request, a kind whose
  // reply nobody waits on, and task id 0 are answered by nothing.
  const SWebRequestKind* Route(int nTaskId) const;

  // Runs |eKind|'s reply handler on an already framed body, as a completed request would.
  void HandleReply(E_WEB_REQUEST eKind, std::string_view json,
                   E_WEB_OPERATION eOperation = WEB_OPERATION_NONE);

  // Sees each request before anything of it is done; when it returns false the request is
  // neither sent nor answered (Send returns false). Lets a test watch what is asked.
  using TSendHook = std::function<bool(const SWebRequest& request)>;
  void SetSendHook(TSendHook hook) { m_sendHook = std::move(hook); }

  // Sees each reply (|bFailed| false) and failure before its handler; when it returns false
  // the handler does not run. Lets a test see the framed replies.
  using TReplyTap = std::function<bool(const SWebReply& reply, bool bFailed)>;
  void SetReplyTap(TReplyTap tap) { m_replyTap = std::move(tap); }

 private:
  struct SLatest {
    int nTaskId = -1;
    E_WEB_OPERATION eOperation = WEB_OPERATION_NONE;
  };

  void OnHttpEventWndCallback(HttpEventRecord* pData) override;
  // |bNoReply|: the request went out and no answer came back.
  void _Fail(E_WEB_REQUEST eKind, E_WEB_OPERATION eOperation, bool bNoReply = false);
  // Describes and starts task |nTaskId| as |row| says; whether it started.
  bool _StartTask(int nTaskId, const SWebRequestKind& row, const SWebRequest& request,
                  const Platform::WString& strCookie, const Platform::WString& strUin);

  SWebHandlers m_handlers;
  TSendHook m_sendHook;
  TReplyTap m_replyTap;
  std::array<SLatest, WEB_REQUEST_KIND_COUNT> m_latest{};
  CUploadLoginData m_login;
  std::unique_ptr<CDownloadMgrProxy> m_pHttp;
};
