// The manager's requests to the video service's web interfaces and the routing of their replies.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "manager/IdList.h"
#include "manager/UploadListManger.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "upload/RequestUploadInfo.h"
#include "upload/UploadReplyJson.h"

namespace {

// Builds the web requests to the video service, sends them and routes their replies. The request
// methods fill an SWebRequest; _SendWebRequest reads the login, formats the address, creates the
// HTTP task and records its id under the request's kind. OnHttpEventWndCallback finds the kind
// again by that id, so a newer request of a kind replaces the older one. Replies that need
// handling go on to _OnWebReply; failures, whether on sending or later, end in
// _OnWebRequestFailed, which fires the event for that kind, if it has one.
constexpr const OLECHAR* kCallback = OLESTR("CUploadListManger::OnHttpEventWndCallback");
constexpr std::uint32_t kRequestFlag = 0x400000;

// Ids percent-encoded each, joined with a literal "|": a value cannot add or change a parameter.
std::string JoinEncoded(const std::vector<Platform::WString>& ids) {
  // A bar inside an id is encoded, the one between ids is not: "a|b" and "c" give "a%7Cb|c". The
  // ids keep their order, and an empty list gives empty text.
  std::string strOut;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) strOut += '|';
    strOut += FormUrlEncode(ids[i]);
  }
  return strOut;
}

Platform::WString Wide(const std::string& strAscii) { return Platform::Utf8ToUtf16(strAscii); }

}  // namespace

// One request's own values and body; the rest is its kind's row.
struct CUploadListManger::SWebRequest {
  E_WEB_REQUEST eKind;
  std::vector<Platform::CFormatArg> values;  // in template order, before token and version
  // The UTF-8 form text (POST), from the account number.
  std::function<std::string(const Platform::WString& strUin)> makeBody;
  // A marker the reply and failure handlers read, written once the login is known.
  INT* pMarker = nullptr;
  INT nMarker = 0;
};

INT CUploadListManger::MakeRequestToken(Platform::WStringView loginKey) {
  return CRequestUploadInfo::MakeRequestToken(loginKey);
}

bool CUploadListManger::_SendWebRequest(const SWebRequest& request) {
  const SWebRequestKind& row = CWebRequests::Row(request.eKind);
  if (row.pszEnterLog != nullptr) LogToFile(OLESTR("[info][%s]Enter"), row.pszEnterLog);
  Platform::WString strLoginKey;
  Platform::WString strCookie;
  Platform::WString strUin;
  if (!m_webLogin.Read(&strLoginKey, &strCookie, &strUin)) {
    LogToFile(request.eKind == WEB_REQUEST_REFRESH_VIDEO
                  ? OLESTR("登录信息缺失,刷新视频失败")
                  : OLESTR("登录信息缺失，上传视频信息拉取失败"));
    // The marker still tells of the request before; this one failed as what it is.
    _OnWebRequestFailed(request.eKind,
                        request.pMarker == &m_nMoveMarker ? request.nMarker : m_nMoveMarker);
    return false;
  }
  if (request.pMarker != nullptr) *request.pMarker = request.nMarker;
  std::vector<Platform::CFormatArg> values = request.values;
  if (row.bToken) values.emplace_back(MakeRequestToken(strLoginKey));
  if (row.bVersion) values.emplace_back(static_cast<int>(ZM_GetProtocolVersionNumber()));
  Platform::WString strUrl;
  Host::FormatLiveServerUrlArgs(strUrl, GetLiveServerUrl(row.pszUrlKey), values.data(),
                                values.size());
  if (!m_pHttp) m_pHttp = std::make_unique<CDownloadMgrProxy>();
  const int nTaskId = m_pHttp->AddTask(this, strUrl, Platform::WString(), 2, 224, 0);
  m_webRequests.SetLatest(request.eKind, nTaskId);
  bool bStarted = nTaskId != 0;
  if (bStarted && row.bPost) {
    m_pHttp->SetHttpMethod(nTaskId, HTTP_VERB_POST);
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Content-Type"),
                           OLESTR("application/x-www-form-urlencoded"));
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Accept-Language"), OLESTR("zh-CN,zh;q=0.8"));
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Accept-Encoding"), OLESTR("gzip,deflate,sdch"));
    m_pHttp->AddHttpRequestFlag(nTaskId, kRequestFlag);
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Cookie"), strCookie);
    const std::string strBody = request.makeBody ? request.makeBody(strUin) : std::string();
    m_pHttp->AddPostData(nTaskId, strBody.data(), static_cast<std::uint32_t>(strBody.size()));
  } else if (bStarted) {
    m_pHttp->AddHttpRequestFlag(nTaskId, kRequestFlag);
    m_pHttp->AddHttpHeader(nTaskId, OLESTR("Cookie"), strCookie);
    m_pHttp->SetHttpMethod(nTaskId, HTTP_VERB_GET);
  }
  if (bStarted) bStarted = m_pHttp->StartTask(nTaskId) != 0;
  if (!bStarted) {
    // No record would ever come for it.
    LogToFile(OLESTR("[info][%s] request %d could not be sent"), kCallback,
              static_cast<int>(request.eKind));
    _OnWebRequestFailed(request.eKind, m_nMoveMarker);
  }
  return bStarted;
}

namespace {

using BodyFn = std::function<std::string(const Platform::WString& strUin)>;

// For bodies that do not need the account number. The returned function owns its text, so it stays
// valid when the request is first kept in a variable, as for moving and recommending videos.
BodyFn Fixed(std::string strBody) {
  return [strBody = std::move(strBody)](const Platform::WString& /*strUin*/) { return strBody; };
}

}  // namespace

int CUploadListManger::_RequestUploadVideos(INT nSort1, INT nSort2, INT nSort3, INT nSort4,
                                            INT nSort5, INT nPage, INT nPageSize) {
  CComPtr<IUploadList> spVideos = _VideoList();
  if (!spVideos) return 0;
  spVideos->RemoveAll();
  Fire_OnUploadVideoDataLoadStatus(2);
  return _SendWebRequest({WEB_REQUEST_UPLOAD_VIDEOS,
                          {nSort1, nSort2, nSort3, nSort4, nSort5, nPage, nPageSize},
                          {}})
             ? 1
             : 0;
}

void CUploadListManger::_RequestUploadStatus(const Platform::WString& strVids) {
  // The poll joins its ids itself; each is encoded on its own here.
  const Platform::WString strIds = Wide(JoinEncoded(SplitIdList(strVids)));
  _SendWebRequest(
      {WEB_REQUEST_UPLOAD_STATUS, {Platform::CFormatArg(Platform::WStringView(strIds))}, {}});
}

void CUploadListManger::_RequestDeleteVideos(const std::vector<Platform::WString>& vids) {
  const std::string strVids = JoinEncoded(vids);
  _SendWebRequest({WEB_REQUEST_DELETE_VIDEOS, {}, [&strVids](const Platform::WString& strUin) {
                     return "optype=1&uin=" + FormUrlEncode(strUin) + "&vid=" + strVids;
                   }});
  ++m_nDeleteBatchCount;
}

void CUploadListManger::_RequestAlbumFolders(INT nPage) {
  if (nPage == 1) m_vecAlbumChoices.clear();
  m_nAlbumFolderPage = nPage;
  _SendWebRequest({WEB_REQUEST_ALBUM_FOLDERS, {nPage, 20}, {}});
}

void CUploadListManger::_RequestMoveVideosToAlbums(const std::vector<Platform::WString>& cids,
                                                   const std::vector<Platform::WString>& vids,
                                                   INT nOperation) {
  SWebRequest request{WEB_REQUEST_MOVE_VIDEOS,
                      {},
                      Fixed(std::string(nOperation == 1 ? "op=1" : "op=-1") +
                            "&vids=" + JoinEncoded(vids) + "&cids=" + JoinEncoded(cids))};
  request.pMarker = &m_nMoveMarker;
  request.nMarker = nOperation == 1 ? 1 : 2;
  _SendWebRequest(request);
}

void CUploadListManger::_RequestManualRelease(const Platform::WString& strVid) {
  const std::string strEncodedVid = FormUrlEncode(strVid);
  _SendWebRequest(
      {WEB_REQUEST_MANUAL_RELEASE, {}, [&strEncodedVid](const Platform::WString& strUin) {
         return "uin=" + FormUrlEncode(strUin) + "&vid=" + strEncodedVid;
       }});
}

void CUploadListManger::_RequestCommentCount(const Platform::WString& strTargets) {
  _SendWebRequest(
      {WEB_REQUEST_COMMENT_COUNT, {Platform::CFormatArg(Platform::WStringView(strTargets))}, {}});
}

void CUploadListManger::_RequestAlbumList(INT nPage) {
  _SendWebRequest({WEB_REQUEST_ALBUM_LIST, {nPage, 18}, {}});
}

void CUploadListManger::_RequestAlbumVideos(INT nPage, const Platform::WString& strCid) {
  const Platform::WString strEncoded = Wide(FormUrlEncode(strCid));
  _SendWebRequest({WEB_REQUEST_ALBUM_VIDEOS,
                   {Platform::CFormatArg(Platform::WStringView(strEncoded)), nPage, 20},
                   {}});
}

void CUploadListManger::_RequestRecommendVideos(const std::vector<Platform::WString>& vids,
                                                INT nOperation) {
  SWebRequest request{
      WEB_REQUEST_RECOMMEND,
      {},
      Fixed(std::string(nOperation == 1 ? "op=add" : "op=del") + "&vid=" + JoinEncoded(vids))};
  request.pMarker = &m_nRecommendMarker;
  request.nMarker = nOperation == 1 ? 1 : 2;
  _SendWebRequest(request);
}

void CUploadListManger::_RequestDeleteUploadAlbum(const Platform::WString& strCid) {
  _SendWebRequest({WEB_REQUEST_DELETE_ALBUM, {}, Fixed("key=" + FormUrlEncode(strCid))});
}

void CUploadListManger::_RequestCustomAlbumOrder(const Platform::WString& strCid,
                                                 const std::vector<Platform::WString>& vids) {
  _SendWebRequest({WEB_REQUEST_CUSTOM_ORDER,
                   {},
                   Fixed("cid=" + FormUrlEncode(strCid) + "&vids=" + JoinEncoded(vids))});
}

void CUploadListManger::_RequestRefreshUploadVideo(const Platform::WString& strVid) {
  _SendWebRequest({WEB_REQUEST_REFRESH_VIDEO, {}, Fixed("vid=" + FormUrlEncode(strVid))});
}

// ---------------------------------------------------------------------------------------------
// Replies

void CUploadListManger::OnHttpEventWndCallback(HttpEventRecord* pData) {
  if (pData == nullptr) {
    LogToFile(OLESTR("[err][%s] http callback data is null."), kCallback);
    return;
  }
  if (pData->nEventKind != HTTP_EVENT_DONE && pData->nEventKind != HTTP_EVENT_FAILED) return;
  const SWebRequestKind* pRow = m_webRequests.Route(pData->nTaskId);
  // A superseded request of a kind, and a kind nobody waits on, are answered by nothing.
  if (pRow == nullptr) return;
  const E_WEB_REQUEST eKind = pRow->eKind;
  std::string_view body;
  if (pData->pBody != nullptr) body = std::string_view(pData->pBody, pData->nBodyLength);
  const bool bLog = IsDoLog() != 0;
  const Platform::WString strBody =
      bLog ? Utf8ToWS(body.data(), static_cast<int>(body.size())) : Platform::WString();

  if (pData->nEventKind == HTTP_EVENT_FAILED) {
    LogToFile(OLESTR("[info][%s]errcode=%d,url=%s"), kCallback, pData->nErrorCode, pData->strUrl);
    if (pRow->pszFailLog != nullptr) LogToFile(pRow->pszFailLog, kCallback, strBody);
    // An HTTP status is the service's answer; a transport failure after connecting is none.
    const bool bNoReply = pData->nErrorCode < 100 && pData->nErrorCode != HTTP_ERROR_CONNECT;
    _OnWebRequestFailed(eKind, m_nMoveMarker, bNoReply);
    return;
  }

  switch (pRow->eReply) {
    case EWebReply::kLogOnly:
      LogToFile(OLESTR("[info RefreshUploadVideo succed][%s]%s"), kCallback, strBody);
      return;
    case EWebReply::kJson:
    case EWebReply::kCallback:
      if (pRow->bLogReply) LogToFile(OLESTR("[info][%s]%s"), kCallback, strBody);
      _OnWebReply(eKind, pRow->eReply == EWebReply::kCallback ? UploadJson::CallbackFrame(body)
                                                              : UploadJson::JsonFrame(body));
      return;
    case EWebReply::kIgnored:
      return;
  }
}

void CUploadListManger::_OnWebRequestFailed(E_WEB_REQUEST eKind, INT nMoveMarker, bool bNoReply) {
  const auto changed = [bNoReply](LONG nRefused) {
    return bNoReply ? static_cast<LONG>(WEB_CHANGE_NO_REPLY) : nRefused;
  };
  switch (CWebRequests::Row(eKind).eFailure) {
    case EWebFailEvent::kVideoListLoad:
      Fire_OnUploadVideoDataLoadStatus(4);
      break;
    case EWebFailEvent::kDeleteVideos:
      Fire_OnDeleteUploadResult(changed(0));
      break;
    case EWebFailEvent::kAlbumFolders:
      Fire_OnRequestAlbumFail();
      break;
    case EWebFailEvent::kAlbumListLoad:
      Fire_OnUploadAlbumListLoadStatus(4);
      break;
    case EWebFailEvent::kMoveVideos:
      Fire_OnMoveVideoToAlbumResult(changed(nMoveMarker == 1 ? 2 : 4));
      break;
    case EWebFailEvent::kManualRelease:
      Fire_OnManualReleaseResult(changed(0));
      break;
    case EWebFailEvent::kAlbumVideos:
      Fire_OnAlbumVideoListLoadStatus(4);
      break;
    case EWebFailEvent::kRecommend:
      Fire_OnRecommendVideoResult(changed(1), 0);
      break;
    case EWebFailEvent::kDeleteAlbum:
      Fire_OnDeleteAlbumResult(changed(4));
      break;
    case EWebFailEvent::kNothing:  // nothing waits on it
      break;
  }
}
