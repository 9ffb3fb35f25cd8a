// The manager's requests to the video service's web interfaces and the routing of their replies.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "manager/UploadListManger.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "upload/RequestUploadInfo.h"
#include "upload/UploadReplyJson.h"

namespace {

constexpr const OLECHAR* kCallback = OLESTR("CUploadListManger::OnHttpEventWndCallback");
constexpr std::uint32_t kRequestFlag = 0x400000;

// Ids percent-encoded each, joined with a literal "|": a value cannot add or change a parameter.
std::string JoinEncoded(const std::vector<Platform::WString>& ids) {
  std::string strOut;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) strOut += '|';
    strOut += FormUrlEncode(ids[i]);
  }
  return strOut;
}

Platform::WString Wide(const std::string& strAscii) { return Platform::Utf8ToUtf16(strAscii); }

}  // namespace

// What one request needs: its kind, address key and values, verb and form body.
struct CUploadListManger::SWebRequest {
  E_WEB_REQUEST eKind;
  const OLECHAR* pszUrlKey;
  bool bPost;
  std::vector<Platform::CFormatArg> values;  // in template order, before token and version
  // The UTF-8 form text (POST), from the account number.
  std::function<std::string(const Platform::WString& strUin)> makeBody;
  const OLECHAR* pszEnterLog;  // the qualified name logged on entry, or null
  bool bToken;                 // the token follows the values (not for status and refresh)
  bool bVersion;               // then the protocol version (not for the comment count)
  // A marker the reply and failure handlers read, written once the login is known.
  INT* pMarker = nullptr;
  INT nMarker = 0;
};

INT CUploadListManger::MakeRequestToken(Platform::WStringView loginKey) {
  return CRequestUploadInfo::MakeRequestToken(loginKey);
}

bool CUploadListManger::_SendWebRequest(const SWebRequest& request) {
  if (request.pszEnterLog != nullptr) LogToFile(OLESTR("[info][%s]Enter"), request.pszEnterLog);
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
  if (request.bToken) values.emplace_back(MakeRequestToken(strLoginKey));
  if (request.bVersion) values.emplace_back(static_cast<int>(ZM_GetProtocolVersionNumber()));
  Platform::WString strUrl;
  Host::FormatLiveServerUrlArgs(strUrl, GetLiveServerUrl(request.pszUrlKey), values.data(),
                                values.size());
  if (!m_pHttp) m_pHttp = std::make_unique<CDownloadMgrProxy>();
  const int nTaskId = m_pHttp->AddTask(this, strUrl, Platform::WString(), 2, 224, 0);
  m_nWebRequestIds[request.eKind] = nTaskId;
  bool bStarted = nTaskId != 0;
  if (bStarted && request.bPost) {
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
                          OLESTR("CGI_UPLOADVIDEOSINFO_REQUEST"),
                          false,
                          {nSort1, nSort2, nSort3, nSort4, nSort5, nPage, nPageSize},
                          {},
                          OLESTR("CUploadListManger::RequestUploadVideos"),
                          true,
                          true})
             ? 1
             : 0;
}

void CUploadListManger::_RequestUploadStatus(const Platform::WString& strVids) {
  // The poll joins its ids itself; each is encoded on its own here.
  std::vector<Platform::WString> ids;
  std::size_t nStart = 0;
  for (;;) {
    const std::size_t nBar = strVids.find(u'|', nStart);
    ids.push_back(strVids.substr(
        nStart, nBar == Platform::WString::npos ? Platform::WString::npos : nBar - nStart));
    if (nBar == Platform::WString::npos) break;
    nStart = nBar + 1;
  }
  const Platform::WString strIds = Wide(JoinEncoded(ids));
  _SendWebRequest({WEB_REQUEST_UPLOAD_STATUS,
                   OLESTR("URL_UPLOAD_REQUEST_STATUS"),
                   false,
                   {Platform::CFormatArg(Platform::WStringView(strIds))},
                   {},
                   nullptr,
                   false,
                   true});
}

void CUploadListManger::_RequestDeleteVideos(const std::vector<Platform::WString>& vids) {
  const std::string strVids = JoinEncoded(vids);
  _SendWebRequest({WEB_REQUEST_DELETE_VIDEOS,
                   OLESTR("CGI_UPLOAD_DELETE_VIDEO"),
                   true,
                   {},
                   [&strVids](const Platform::WString& strUin) {
                     return "optype=1&uin=" + FormUrlEncode(strUin) + "&vid=" + strVids;
                   },
                   OLESTR("CUploadListManger::RequestDeleteVideos"),
                   true,
                   true});
  ++m_nDeleteBatchCount;
}

void CUploadListManger::_RequestAlbumFolders(INT nPage) {
  if (nPage == 1) m_vecAlbumChoices.clear();
  m_nAlbumFolderPage = nPage;
  _SendWebRequest({WEB_REQUEST_ALBUM_FOLDERS,
                   OLESTR("CGI_UPLOAD_REQUEST_ALBUMS"),
                   false,
                   {nPage, 20},
                   {},
                   nullptr,
                   true,
                   true});
}

void CUploadListManger::_RequestMoveVideosToAlbums(const std::vector<Platform::WString>& cids,
                                                   const std::vector<Platform::WString>& vids,
                                                   INT nOperation) {
  SWebRequest request{WEB_REQUEST_MOVE_VIDEOS,
                      OLESTR("CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS"),
                      true,
                      {},
                      Fixed(std::string(nOperation == 1 ? "op=1" : "op=-1") +
                            "&vids=" + JoinEncoded(vids) + "&cids=" + JoinEncoded(cids)),
                      nullptr,
                      true,
                      true};
  request.pMarker = &m_nMoveMarker;
  request.nMarker = nOperation == 1 ? 1 : 2;
  _SendWebRequest(request);
}

void CUploadListManger::_RequestManualRelease(const Platform::WString& strVid) {
  const std::string strEncodedVid = FormUrlEncode(strVid);
  _SendWebRequest({WEB_REQUEST_MANUAL_RELEASE,
                   OLESTR("CGI_UPLOAD_MANUAL_RELEASE"),
                   true,
                   {},
                   [&strEncodedVid](const Platform::WString& strUin) {
                     return "uin=" + FormUrlEncode(strUin) + "&vid=" + strEncodedVid;
                   },
                   nullptr,
                   true,
                   true});
}

void CUploadListManger::_RequestCommentCount(const Platform::WString& strTargets) {
  _SendWebRequest({WEB_REQUEST_COMMENT_COUNT,
                   OLESTR("CGI_UPLOAD_COMMENT_COUNT"),
                   false,
                   {Platform::CFormatArg(Platform::WStringView(strTargets))},
                   {},
                   OLESTR("CUploadListManger::RequestCommentCount"),
                   true,
                   false});
}

void CUploadListManger::_RequestAlbumList(INT nPage) {
  _SendWebRequest({WEB_REQUEST_ALBUM_LIST,
                   OLESTR("CGI_UPLOAD_REQUEST_ALBUMS"),
                   false,
                   {nPage, 18},
                   {},
                   nullptr,
                   true,
                   true});
}

void CUploadListManger::_RequestAlbumVideos(INT nPage, const Platform::WString& strCid) {
  const Platform::WString strEncoded = Wide(FormUrlEncode(strCid));
  _SendWebRequest({WEB_REQUEST_ALBUM_VIDEOS,
                   OLESTR("CGI_REQUEST_ALBUM_VIDEOS"),
                   false,
                   {Platform::CFormatArg(Platform::WStringView(strEncoded)), nPage, 20},
                   {},
                   nullptr,
                   true,
                   true});
}

void CUploadListManger::_RequestRecommendVideos(const std::vector<Platform::WString>& vids,
                                                INT nOperation) {
  SWebRequest request{
      WEB_REQUEST_RECOMMEND,
      OLESTR("CGI_USER_CULL_VIDEOS"),
      true,
      {},
      Fixed(std::string(nOperation == 1 ? "op=add" : "op=del") + "&vid=" + JoinEncoded(vids)),
      OLESTR("CUploadListManger::RequestRecommendVideos"),
      true,
      true};
  request.pMarker = &m_nRecommendMarker;
  request.nMarker = nOperation == 1 ? 1 : 2;
  _SendWebRequest(request);
}

void CUploadListManger::_RequestDeleteUploadAlbum(const Platform::WString& strCid) {
  _SendWebRequest({WEB_REQUEST_DELETE_ALBUM,
                   OLESTR("CGI_DELETE_UPLOAD_ALBUM"),
                   true,
                   {},
                   Fixed("key=" + FormUrlEncode(strCid)),
                   OLESTR("CUploadListManger::RequestDeleteUploadAlbum"),
                   true,
                   true});
}

void CUploadListManger::_RequestCustomAlbumOrder(const Platform::WString& strCid,
                                                 const std::vector<Platform::WString>& vids) {
  _SendWebRequest({WEB_REQUEST_CUSTOM_ORDER,
                   OLESTR("CGI_CUSTOMISE_ALBUM_VIDEO_ORDER"),
                   true,
                   {},
                   Fixed("cid=" + FormUrlEncode(strCid) + "&vids=" + JoinEncoded(vids)),
                   nullptr,
                   true,
                   true});
}

void CUploadListManger::_RequestRefreshUploadVideo(const Platform::WString& strVid) {
  _SendWebRequest({WEB_REQUEST_REFRESH_VIDEO,
                   OLESTR("CGI_REFRESH_UPLOAD_VIDEO"),
                   true,
                   {},
                   Fixed("vid=" + FormUrlEncode(strVid)),
                   OLESTR("CUploadListManger::RequestRefreshUploadVideo"),
                   false,
                   true});
}

// ---------------------------------------------------------------------------------------------
// Replies

void CUploadListManger::OnHttpEventWndCallback(HttpEventRecord* pData) {
  if (pData == nullptr) {
    LogToFile(OLESTR("[err][%s] http callback data is null."), kCallback);
    return;
  }
  if (pData->nEventKind != HTTP_EVENT_DONE && pData->nEventKind != HTTP_EVENT_FAILED) return;
  int nKind = 0;
  while (nKind < WEB_REQUEST_CUSTOM_ORDER && m_nWebRequestIds[nKind] != pData->nTaskId) ++nKind;
  // A superseded request of a kind, and the reordering request, are answered by nothing.
  if (nKind == WEB_REQUEST_CUSTOM_ORDER || pData->nTaskId == 0) return;
  const auto eKind = static_cast<E_WEB_REQUEST>(nKind);
  std::string_view body;
  if (pData->pBody != nullptr) body = std::string_view(pData->pBody, pData->nBodyLength);
  const bool bLog = IsDoLog() != 0;
  const Platform::WString strBody =
      bLog ? Utf8ToWS(body.data(), static_cast<int>(body.size())) : Platform::WString();

  if (pData->nEventKind == HTTP_EVENT_FAILED) {
    LogToFile(OLESTR("[info][%s]errcode=%d,url=%s"), kCallback, pData->nErrorCode, pData->strUrl);
    switch (eKind) {
      case WEB_REQUEST_UPLOAD_STATUS:
        LogToFile(OLESTR("[info RequestStatus fail][%s]%s"), kCallback, strBody);
        break;
      case WEB_REQUEST_ALBUM_FOLDERS:
        LogToFile(OLESTR("[info RequestAlbumFolders fail][%s]%s"), kCallback, strBody);
        break;
      case WEB_REQUEST_ALBUM_LIST:
        LogToFile(OLESTR("[info RequestAlbumList fail][%s]%s"), kCallback, strBody);
        break;
      case WEB_REQUEST_COMMENT_COUNT:
        LogToFile(OLESTR("[info RequestCommentCount fail][%s]%s"), kCallback, strBody);
        break;
      case WEB_REQUEST_REFRESH_VIDEO:
        LogToFile(OLESTR("[info RefreshUploadVideo fail][%s]%s"), kCallback, strBody);
        break;
      default:
        break;
    }
    _OnWebRequestFailed(eKind, m_nMoveMarker);
    return;
  }

  if (eKind == WEB_REQUEST_REFRESH_VIDEO) {
    LogToFile(OLESTR("[info RefreshUploadVideo succed][%s]%s"), kCallback, strBody);
    return;
  }
  if (eKind <= WEB_REQUEST_COMMENT_COUNT) {
    LogToFile(OLESTR("[info][%s]%s"), kCallback, strBody);
  }
  const bool bCallbackFraming = eKind == WEB_REQUEST_DELETE_VIDEOS ||
                                eKind == WEB_REQUEST_MOVE_VIDEOS ||
                                eKind == WEB_REQUEST_MANUAL_RELEASE ||
                                eKind == WEB_REQUEST_RECOMMEND || eKind == WEB_REQUEST_DELETE_ALBUM;
  _OnWebReply(eKind,
              bCallbackFraming ? UploadJson::CallbackFrame(body) : UploadJson::JsonFrame(body));
}

void CUploadListManger::_OnWebRequestFailed(E_WEB_REQUEST eKind, INT nMoveMarker) {
  switch (eKind) {
    case WEB_REQUEST_UPLOAD_VIDEOS:
      Fire_OnUploadVideoDataLoadStatus(4);
      break;
    case WEB_REQUEST_DELETE_VIDEOS:
      Fire_OnDeleteUploadResult(0);
      break;
    case WEB_REQUEST_ALBUM_FOLDERS:
      Fire_OnRequestAlbumFail();
      break;
    case WEB_REQUEST_ALBUM_LIST:
      Fire_OnUploadAlbumListLoadStatus(4);
      break;
    case WEB_REQUEST_MOVE_VIDEOS:
      Fire_OnMoveVideoToAlbumResult(nMoveMarker == 1 ? 2 : 4);
      break;
    case WEB_REQUEST_MANUAL_RELEASE:
      Fire_OnManualReleaseResult(0);
      break;
    case WEB_REQUEST_ALBUM_VIDEOS:
      Fire_OnAlbumVideoListLoadStatus(4);
      break;
    case WEB_REQUEST_RECOMMEND:
      Fire_OnRecommendVideoResult(1, 0);
      break;
    case WEB_REQUEST_DELETE_ALBUM:
      Fire_OnDeleteAlbumResult(4);
      break;
    default:  // status, comment count, refresh, reorder: nothing waits on them
      break;
  }
}
