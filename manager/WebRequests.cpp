/*
 * Turns the values or form body of a request into one HTTP task and brings the task's completion
 * back to a handler, both by way of the kKinds table. The Request... methods build an SWebRequest
 * and pass it to Send, which reads the login data, fills the address, notes the task in m_latest
 * and starts it. When the task ends, OnHttpEventWndCallback finds its row through Route, frames
 * the body and goes on to HandleReply or _Fail. m_latest joins the two halves: a newer request of
 * a kind overwrites the slot, so the older task's completion finds no row.
 */
#include "manager/WebRequests.h"

#include <cstdint>
#include <utility>

#include "host/Basalt.h"
#include "host/DownloadMgrProxy.h"
#include "manager/AlbumPages.h"
#include "manager/VideoPages.h"
#include "platform/Text.h"
#include "upload/RequestUploadInfo.h"
#include "upload/UploadReplyJson.h"

namespace {

constexpr const OLECHAR* kCallback = OLESTR("CUploadListManger::OnHttpEventWndCallback");
constexpr std::uint32_t kRequestFlag = 0x400000;

// The method is a template argument, so each instance is a plain function that fits TWebHandler
// and can stand in the constexpr table without any stored state.
template <void (CVideoPages::*pfn)(const SWebReply&)>
void Videos(const SWebHandlers& handlers, const SWebReply& reply) {
  (handlers.pVideos->*pfn)(reply);
}
template <void (CAlbumPages::*pfn)(const SWebReply&)>
void Albums(const SWebHandlers& handlers, const SWebReply& reply) {
  (handlers.pAlbums->*pfn)(reply);
}
using V = CVideoPages;
using A = CAlbumPages;

// The columns follow SWebRequestKind's fields, with POST, token and version as the three flags
// after the address key. The two album list kinds share one address key but have separate rows:
// each has its own slot in m_latest and its own handlers, so a chooser page and a list page can be
// under way together without one superseding the other.
constexpr SWebRequestKind kKinds[] = {
    {WEB_REQUEST_UPLOAD_VIDEOS, OLESTR("CGI_UPLOADVIDEOSINFO_REQUEST"), false, true, true,
     OLESTR("CUploadListManger::RequestUploadVideos"), EWebReply::kJson, true, nullptr,
     &Videos<&V::OnUploadVideosReply>, &Videos<&V::OnUploadVideosFailed>},
    {WEB_REQUEST_UPLOAD_STATUS, OLESTR("URL_UPLOAD_REQUEST_STATUS"), false, false, true, nullptr,
     EWebReply::kJson, true, OLESTR("[info RequestStatus fail][%s]%s"),
     &Videos<&V::OnUploadStatusReply>, nullptr},
    {WEB_REQUEST_DELETE_VIDEOS, OLESTR("CGI_UPLOAD_DELETE_VIDEO"), true, true, true,
     OLESTR("CUploadListManger::RequestDeleteVideos"), EWebReply::kCallback, true, nullptr,
     &Videos<&V::OnDeleteVideosReply>, &Videos<&V::OnDeleteVideosFailed>},
    {WEB_REQUEST_ALBUM_FOLDERS, OLESTR("CGI_UPLOAD_REQUEST_ALBUMS"), false, true, true, nullptr,
     EWebReply::kJson, true, OLESTR("[info RequestAlbumFolders fail][%s]%s"),
     &Albums<&A::OnAlbumFoldersReply>, &Albums<&A::OnAlbumFoldersFailed>},
    {WEB_REQUEST_ALBUM_LIST, OLESTR("CGI_UPLOAD_REQUEST_ALBUMS"), false, true, true, nullptr,
     EWebReply::kJson, true, OLESTR("[info RequestAlbumList fail][%s]%s"),
     &Albums<&A::OnAlbumListReply>, &Albums<&A::OnAlbumListFailed>},
    {WEB_REQUEST_MOVE_VIDEOS, OLESTR("CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS"), true, true, true, nullptr,
     EWebReply::kCallback, true, nullptr, &Albums<&A::OnMoveVideosReply>,
     &Albums<&A::OnMoveVideosFailed>},
    {WEB_REQUEST_MANUAL_RELEASE, OLESTR("CGI_UPLOAD_MANUAL_RELEASE"), true, true, true, nullptr,
     EWebReply::kCallback, true, nullptr, &Videos<&V::OnManualReleaseReply>,
     &Videos<&V::OnManualReleaseFailed>},
    {WEB_REQUEST_COMMENT_COUNT, OLESTR("CGI_UPLOAD_COMMENT_COUNT"), false, true, false,
     OLESTR("CUploadListManger::RequestCommentCount"), EWebReply::kJson, true,
     OLESTR("[info RequestCommentCount fail][%s]%s"), &Videos<&V::OnCommentCountReply>, nullptr},
    {WEB_REQUEST_ALBUM_VIDEOS, OLESTR("CGI_REQUEST_ALBUM_VIDEOS"), false, true, true, nullptr,
     EWebReply::kJson, false, nullptr, &Albums<&A::OnAlbumVideosReply>,
     &Albums<&A::OnAlbumVideosFailed>},
    {WEB_REQUEST_RECOMMEND, OLESTR("CGI_USER_CULL_VIDEOS"), true, true, true,
     OLESTR("CUploadListManger::RequestRecommendVideos"), EWebReply::kCallback, false, nullptr,
     &Videos<&V::OnRecommendReply>, &Videos<&V::OnRecommendFailed>},
    {WEB_REQUEST_DELETE_ALBUM, OLESTR("CGI_DELETE_UPLOAD_ALBUM"), true, true, true,
     OLESTR("CUploadListManger::RequestDeleteUploadAlbum"), EWebReply::kCallback, false, nullptr,
     &Albums<&A::OnDeleteAlbumReply>, &Albums<&A::OnDeleteAlbumFailed>},
    {WEB_REQUEST_REFRESH_VIDEO, OLESTR("CGI_REFRESH_UPLOAD_VIDEO"), true, false, true,
     OLESTR("CUploadListManger::RequestRefreshUploadVideo"), EWebReply::kLogOnly, false,
     OLESTR("[info RefreshUploadVideo fail][%s]%s"), nullptr, nullptr},
    {WEB_REQUEST_CUSTOM_ORDER, OLESTR("CGI_CUSTOMISE_ALBUM_VIDEO_ORDER"), true, true, true, nullptr,
     EWebReply::kIgnored, false, nullptr, nullptr, nullptr},
};
static_assert(std::size(kKinds) == WEB_REQUEST_KIND_COUNT, "one row per request kind");

// Row indexes the table by the kind's value, so two swapped rows would send one kind's request
// with another's settings. The size check above would not notice that; this one stops the build.
constexpr bool RowsInKindOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i].eKind != static_cast<E_WEB_REQUEST>(i)) return false;
  }
  return true;
}
static_assert(RowsInKindOrder(), "a kind's row is found by its value");

// Ids percent-encoded each, joined with a literal "|": a value cannot add or change a parameter.
std::string JoinEncoded(const std::vector<Platform::WString>& ids) {
  std::string strOut;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) strOut += '|';
    strOut += FormUrlEncode(ids[i]);
  }
  return strOut;
}

using BodyFn = std::function<std::string(const Platform::WString& strUin)>;

// Makes a builder for a body that does not need the account number. The text is moved into the
// closure, so it does not depend on the caller's locals.
BodyFn Fixed(std::string strBody) {
  return [strBody = std::move(strBody)](const Platform::WString& /*strUin*/) { return strBody; };
}

// Uses the same test as the "op" texts of the move and recommend bodies: 1 adds, and any other
// value, such as 2 or 0, removes. Keep them in step, or the reply is reported as the opposite
// operation.
E_WEB_OPERATION AddOrRemove(INT nOperation) {
  return nOperation == 1 ? WEB_OPERATION_ADD : WEB_OPERATION_REMOVE;
}

}  // namespace

CWebRequests::CWebRequests(const SWebHandlers& handlers) : m_handlers(handlers) {}

CWebRequests::~CWebRequests() = default;

const SWebRequestKind& CWebRequests::Row(E_WEB_REQUEST eKind) {
  return kKinds[static_cast<std::size_t>(eKind)];
}

// Cuts at each bar and keeps empty pieces: "a|b" gives "a" and "b", "a||b" gives three ids with an
// empty one in the middle, and "a|" ends with an empty id.
std::vector<Platform::WString> CWebRequests::SplitIds(Platform::WStringView text) {
  std::vector<Platform::WString> ids;
  std::size_t nStart = 0;
  for (;;) {
    const std::size_t nBar = text.find(u'|', nStart);
    ids.emplace_back(
        text.substr(nStart, nBar == Platform::WStringView::npos ? text.npos : nBar - nStart));
    if (nBar == Platform::WStringView::npos) break;
    nStart = nBar + 1;
  }
  return ids;
}

const SWebRequestKind* CWebRequests::Route(int nTaskId) const {
  // A slot of m_latest holds 0 after AddTask gave no task, so without this test an event with id 0
  // would match that kind.
  if (nTaskId == 0) return nullptr;
  for (const SWebRequestKind& row : kKinds) {
    if (m_latest[static_cast<std::size_t>(row.eKind)].nTaskId != nTaskId) continue;
    // The ids are compared before the row's reply setting, so a task of an ignored kind is
    // recognised and then dropped, its failure included.
    return row.eReply == EWebReply::kIgnored ? nullptr : &row;
  }
  return nullptr;
}

// A failure reaches the handler with an empty body and the operation it was sent with. A row
// without a failure handler returns before the tap, so the tap does not see that failure.
void CWebRequests::_Fail(E_WEB_REQUEST eKind, E_WEB_OPERATION eOperation, bool bNoReply) {
  const SWebRequestKind& row = Row(eKind);
  if (row.pfnFailed == nullptr) return;
  const SWebReply reply{eKind, {}, eOperation, bNoReply};
  if (!m_replyTap || m_replyTap(reply, true)) row.pfnFailed(m_handlers, reply);
}

// Expects a body that is already framed. The reply holds a view and not a copy, so a handler must
// copy whatever it keeps after it returns.
void CWebRequests::HandleReply(E_WEB_REQUEST eKind, std::string_view json,
                               E_WEB_OPERATION eOperation) {
  const SWebRequestKind& row = Row(eKind);
  if (row.pfnReply == nullptr) return;
  const SWebReply reply{eKind, json, eOperation};
  if (!m_replyTap || m_replyTap(reply, false)) row.pfnReply(m_handlers, reply);
}

bool CWebRequests::Send(const SWebRequest& request) {
  // A hook that refuses ends the request before the entry log, the login data and m_latest are
  // touched, and no failure reaction runs.
  if (m_sendHook && !m_sendHook(request)) return false;
  const SWebRequestKind& row = Row(request.eKind);
  if (row.pszEnterLog != nullptr) LogToFile(OLESTR("[info][%s]Enter"), row.pszEnterLog);
  Platform::WString strLoginKey;
  Platform::WString strCookie;
  Platform::WString strUin;
  // Without login data no task is made and m_latest keeps its entry, so an earlier request of the
  // kind that is still running can be answered later.
  if (!m_login.Read(&strLoginKey, &strCookie, &strUin)) {
    LogToFile(request.eKind == WEB_REQUEST_REFRESH_VIDEO
                  ? OLESTR("登录信息缺失,刷新视频失败")
                  : OLESTR("登录信息缺失，上传视频信息拉取失败"));
    _Fail(request.eKind, request.eOperation);
    return false;
  }
  // The request is const, so its values are copied before the common ones are added. The order
  // must match the address template: RequestAlbumFolders(1) ends up as 1, 20, token, version,
  // while an upload status request has just its ids and the version.
  std::vector<Platform::CFormatArg> values = request.values;
  if (row.bToken) values.emplace_back(CRequestUploadInfo::MakeRequestToken(strLoginKey));
  if (row.bVersion) values.emplace_back(static_cast<int>(ZM_GetProtocolVersionNumber()));
  Platform::WString strUrl;
  Host::FormatLiveServerUrlArgs(strUrl, GetLiveServerUrl(row.pszUrlKey), values.data(),
                                values.size());
  // Made by the first request that gets past the login check, then shared by the later ones.
  if (!m_pHttp) m_pHttp = std::make_unique<CDownloadMgrProxy>();
  const int nTaskId = m_pHttp->AddTask(this, strUrl, Platform::WString(), 2, 224, 0);
  // Noted before the task starts, so that Route can already find it if an event arrives during the
  // start. From here the kind's previous request is superseded, even when this one then fails to
  // start.
  m_latest[static_cast<std::size_t>(request.eKind)] = {nTaskId, request.eOperation};
  if (!_StartTask(nTaskId, row, request, strCookie, strUin)) {
    // No record would ever come for it.
    LogToFile(OLESTR("[info][%s] request %d could not be sent"), kCallback,
              static_cast<int>(request.eKind));
    _Fail(request.eKind, request.eOperation);
    return false;
  }
  return true;
}

// Sets method, headers, flag and body before StartTask, and reports a missing task or a refused
// start as false for Send to turn into a failure.
bool CWebRequests::_StartTask(int nTaskId, const SWebRequestKind& row, const SWebRequest& request,
                              const Platform::WString& strCookie, const Platform::WString& strUin) {
  if (nTaskId == 0) return false;
  if (row.bPost) {
    m_pHttp->SetHttpMethod(nTaskId, HTTP_VERB_POST);
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Content-Type"),
                           OLESTR("application/x-www-form-urlencoded"));
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Accept-Language"), OLESTR("zh-CN,zh;q=0.8"));
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Accept-Encoding"), OLESTR("gzip,deflate,sdch"));
    m_pHttp->AddHttpRequestFlag(nTaskId, kRequestFlag);
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Cookie"), strCookie);
    // The body is built here, while Send is still running. That is what allows the delete and
    // manual release builders to capture their callers' locals by reference.
    const std::string strBody = request.makeBody ? request.makeBody(strUin) : std::string();
    m_pHttp->AddPostData(nTaskId, strBody.data(), static_cast<std::uint32_t>(strBody.size()));
  } else {
    m_pHttp->AddHttpRequestFlag(nTaskId, kRequestFlag);
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Cookie"), strCookie);
    m_pHttp->SetHttpMethod(nTaskId, HTTP_VERB_GET);
  }
  return m_pHttp->StartTask(nTaskId) != 0;
}

void CWebRequests::OnHttpEventWndCallback(HttpEventRecord* pData) {
  if (pData == nullptr) {
    LogToFile(OLESTR("[err][%s] http callback data is null."), kCallback);
    return;
  }
  // Other events of a task are passed over; a request is answered just when it is done or has
  // failed.
  if (pData->nEventKind != HTTP_EVENT_DONE && pData->nEventKind != HTTP_EVENT_FAILED) return;
  const SWebRequestKind* pRow = Route(pData->nTaskId);
  // A superseded request of a kind, and a kind nobody waits on, are answered by nothing.
  if (pRow == nullptr) return;
  // Copied before any handler runs: a handler that sends the same kind again overwrites the slot.
  const E_WEB_OPERATION eOperation = m_latest[static_cast<std::size_t>(pRow->eKind)].eOperation;
  std::string_view body;
  // A missing body stays an empty view. Otherwise the view points into the event record, so the
  // handlers have to finish within this callback.
  if (pData->pBody != nullptr) body = std::string_view(pData->pBody, pData->nBodyLength);
  const bool bLog = IsDoLog() != 0;
  // The conversion of the whole body is spared when logging is off; the log calls below then get
  // an empty text.
  const Platform::WString strBody =
      bLog ? Utf8ToWS(body.data(), static_cast<int>(body.size())) : Platform::WString();

  if (pData->nEventKind == HTTP_EVENT_FAILED) {
    LogToFile(OLESTR("[info][%s]errcode=%d,url=%s"), kCallback, pData->nErrorCode, pData->strUrl);
    if (pRow->pszFailLog != nullptr) LogToFile(pRow->pszFailLog, kCallback, strBody);
    // An HTTP status is the service's answer; a transport failure after connecting is none.
    const bool bNoReply = pData->nErrorCode < 100 && pData->nErrorCode != HTTP_ERROR_CONNECT;
    _Fail(pRow->eKind, eOperation, bNoReply);
    return;
  }
  // Successes of such a kind end here. Its failures took the branch above, where its own fail text
  // is logged.
  if (pRow->eReply == EWebReply::kLogOnly) {
    LogToFile(OLESTR("[info RefreshUploadVideo succed][%s]%s"), kCallback, strBody);
    return;
  }
  if (pRow->bLogReply) LogToFile(OLESTR("[info][%s]%s"), kCallback, strBody);
  HandleReply(pRow->eKind,
              pRow->eReply == EWebReply::kCallback ? UploadJson::CallbackFrame(body)
                                                   : UploadJson::JsonFrame(body),
              eOperation);
}

// ---------------------------------------------------------------------------------------------
// The kinds' values and bodies

bool CWebRequests::RequestUploadVideos(const std::array<INT, 5>& sortValues, INT nPage,
                                       INT nPageSize) {
  // Seven values in template order: five sort values, page, page size. Send adds the token and the
  // version as the eighth and ninth. The empty third member means no body builder, as for the
  // other GET kinds.
  return Send({WEB_REQUEST_UPLOAD_VIDEOS,
               {sortValues[0], sortValues[1], sortValues[2], sortValues[3], sortValues[4], nPage,
                nPageSize},
               {}});
}

// Encoded ids are plain ASCII, so widening them to UTF-16 for the address loses nothing. The
// argument is made from a view, so strIds has to live until Send returns.
bool CWebRequests::RequestUploadStatus(const std::vector<Platform::WString>& vids) {
  const Platform::WString strIds = Platform::Utf8ToUtf16(JoinEncoded(vids));
  return Send(
      {WEB_REQUEST_UPLOAD_STATUS, {Platform::CFormatArg(Platform::WStringView(strIds))}, {}});
}

// The account number is known only once Send has read the login data, hence a builder instead of
// Fixed. For videos v1 and v2 it gives "optype=1&uin=<number>&vid=v1|v2".
bool CWebRequests::RequestDeleteVideos(const std::vector<Platform::WString>& vids) {
  const std::string strVids = JoinEncoded(vids);
  return Send({WEB_REQUEST_DELETE_VIDEOS, {}, [&strVids](const Platform::WString& strUin) {
                 return "optype=1&uin=" + FormUrlEncode(strUin) + "&vid=" + strVids;
               }});
}

// The chooser's pages hold 20 albums and RequestAlbumList's hold 18, so a page number of one does
// not fit the other.
bool CWebRequests::RequestAlbumFolders(INT nPage) {
  return Send({WEB_REQUEST_ALBUM_FOLDERS, {nPage, 20}, {}});
}

bool CWebRequests::RequestMoveVideosToAlbums(const std::vector<Platform::WString>& cids,
                                             const std::vector<Platform::WString>& vids,
                                             INT nOperation) {
  // Removing v1 and v2 from c1 gives "op=-1&vids=v1|v2&cids=c1". The bars are literal; a bar
  // inside an id is encoded.
  SWebRequest request{WEB_REQUEST_MOVE_VIDEOS,
                      {},
                      Fixed(std::string(nOperation == 1 ? "op=1" : "op=-1") +
                            "&vids=" + JoinEncoded(vids) + "&cids=" + JoinEncoded(cids))};
  // Kept beside the task id in m_latest, because the handler learns from there whether an addition
  // or a removal was answered.
  request.eOperation = AddOrRemove(nOperation);
  return Send(request);
}

bool CWebRequests::RequestManualRelease(const Platform::WString& strVid) {
  const std::string strEncodedVid = FormUrlEncode(strVid);
  return Send({WEB_REQUEST_MANUAL_RELEASE, {}, [&strEncodedVid](const Platform::WString& strUin) {
                 return "uin=" + FormUrlEncode(strUin) + "&vid=" + strEncodedVid;
               }});
}

bool CWebRequests::RequestCommentCount(const Platform::WString& strTargets) {
  return Send(
      {WEB_REQUEST_COMMENT_COUNT, {Platform::CFormatArg(Platform::WStringView(strTargets))}, {}});
}

bool CWebRequests::RequestAlbumList(INT nPage) {
  return Send({WEB_REQUEST_ALBUM_LIST, {nPage, 18}, {}});
}

// Encoded before it enters the address: "c1&page=2" becomes "c1%26page%3D2" and stays one value,
// so it cannot override the page.
bool CWebRequests::RequestAlbumVideos(INT nPage, const Platform::WString& strCid) {
  const Platform::WString strEncoded = Platform::Utf8ToUtf16(FormUrlEncode(strCid));
  return Send({WEB_REQUEST_ALBUM_VIDEOS,
               {Platform::CFormatArg(Platform::WStringView(strEncoded)), nPage, 20},
               {}});
}

bool CWebRequests::RequestRecommendVideos(const std::vector<Platform::WString>& vids,
                                          INT nOperation) {
  // The words here are "op=add" and "op=del", unlike the 1 and -1 of a move.
  SWebRequest request{
      WEB_REQUEST_RECOMMEND,
      {},
      Fixed(std::string(nOperation == 1 ? "op=add" : "op=del") + "&vid=" + JoinEncoded(vids))};
  request.eOperation = AddOrRemove(nOperation);
  return Send(request);
}

bool CWebRequests::RequestDeleteUploadAlbum(const Platform::WString& strCid) {
  return Send({WEB_REQUEST_DELETE_ALBUM, {}, Fixed("key=" + FormUrlEncode(strCid))});
}

// The row is kIgnored and has no handlers, so the returned false is the caller's one sign that the
// order did not go out; a refusal by the service is not reported.
bool CWebRequests::RequestCustomAlbumOrder(const Platform::WString& strCid,
                                           const std::vector<Platform::WString>& vids) {
  return Send({WEB_REQUEST_CUSTOM_ORDER,
               {},
               Fixed("cid=" + FormUrlEncode(strCid) + "&vids=" + JoinEncoded(vids))});
}

bool CWebRequests::RequestRefreshUploadVideo(const Platform::WString& strVid) {
  return Send({WEB_REQUEST_REFRESH_VIDEO, {}, Fixed("vid=" + FormUrlEncode(strVid))});
}
