#include "manager/WebRequests.h"

namespace {

constexpr SWebRequestKind kKinds[] = {
    {WEB_REQUEST_UPLOAD_VIDEOS, OLESTR("CGI_UPLOADVIDEOSINFO_REQUEST"), false, true, true,
     OLESTR("CUploadListManger::RequestUploadVideos"), EWebReply::kJson, true, nullptr,
     EWebFailEvent::kVideoListLoad},
    {WEB_REQUEST_UPLOAD_STATUS, OLESTR("URL_UPLOAD_REQUEST_STATUS"), false, false, true, nullptr,
     EWebReply::kJson, true, OLESTR("[info RequestStatus fail][%s]%s"), EWebFailEvent::kNothing},
    {WEB_REQUEST_DELETE_VIDEOS, OLESTR("CGI_UPLOAD_DELETE_VIDEO"), true, true, true,
     OLESTR("CUploadListManger::RequestDeleteVideos"), EWebReply::kCallback, true, nullptr,
     EWebFailEvent::kDeleteVideos},
    {WEB_REQUEST_ALBUM_FOLDERS, OLESTR("CGI_UPLOAD_REQUEST_ALBUMS"), false, true, true, nullptr,
     EWebReply::kJson, true, OLESTR("[info RequestAlbumFolders fail][%s]%s"),
     EWebFailEvent::kAlbumFolders},
    {WEB_REQUEST_ALBUM_LIST, OLESTR("CGI_UPLOAD_REQUEST_ALBUMS"), false, true, true, nullptr,
     EWebReply::kJson, true, OLESTR("[info RequestAlbumList fail][%s]%s"),
     EWebFailEvent::kAlbumListLoad},
    {WEB_REQUEST_MOVE_VIDEOS, OLESTR("CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS"), true, true, true, nullptr,
     EWebReply::kCallback, true, nullptr, EWebFailEvent::kMoveVideos},
    {WEB_REQUEST_MANUAL_RELEASE, OLESTR("CGI_UPLOAD_MANUAL_RELEASE"), true, true, true, nullptr,
     EWebReply::kCallback, true, nullptr, EWebFailEvent::kManualRelease},
    {WEB_REQUEST_COMMENT_COUNT, OLESTR("CGI_UPLOAD_COMMENT_COUNT"), false, true, false,
     OLESTR("CUploadListManger::RequestCommentCount"), EWebReply::kJson, true,
     OLESTR("[info RequestCommentCount fail][%s]%s"), EWebFailEvent::kNothing},
    {WEB_REQUEST_ALBUM_VIDEOS, OLESTR("CGI_REQUEST_ALBUM_VIDEOS"), false, true, true, nullptr,
     EWebReply::kJson, false, nullptr, EWebFailEvent::kAlbumVideos},
    {WEB_REQUEST_RECOMMEND, OLESTR("CGI_USER_CULL_VIDEOS"), true, true, true,
     OLESTR("CUploadListManger::RequestRecommendVideos"), EWebReply::kCallback, false, nullptr,
     EWebFailEvent::kRecommend},
    {WEB_REQUEST_DELETE_ALBUM, OLESTR("CGI_DELETE_UPLOAD_ALBUM"), true, true, true,
     OLESTR("CUploadListManger::RequestDeleteUploadAlbum"), EWebReply::kCallback, false, nullptr,
     EWebFailEvent::kDeleteAlbum},
    {WEB_REQUEST_REFRESH_VIDEO, OLESTR("CGI_REFRESH_UPLOAD_VIDEO"), true, false, true,
     OLESTR("CUploadListManger::RequestRefreshUploadVideo"), EWebReply::kLogOnly, false,
     OLESTR("[info RefreshUploadVideo fail][%s]%s"), EWebFailEvent::kNothing},
    {WEB_REQUEST_CUSTOM_ORDER, OLESTR("CGI_CUSTOMISE_ALBUM_VIDEO_ORDER"), true, true, true, nullptr,
     EWebReply::kIgnored, false, nullptr, EWebFailEvent::kNothing},
};
static_assert(std::size(kKinds) == WEB_REQUEST_KIND_COUNT, "one row per request kind");

constexpr bool RowsInKindOrder() {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i].eKind != static_cast<E_WEB_REQUEST>(i)) return false;
  }
  return true;
}
static_assert(RowsInKindOrder(), "a kind's row is found by its value");

}  // namespace

const SWebRequestKind& CWebRequests::Row(E_WEB_REQUEST eKind) {
  return kKinds[static_cast<std::size_t>(eKind)];
}

const SWebRequestKind* CWebRequests::Route(int nTaskId) const {
  if (nTaskId == 0) return nullptr;
  for (const SWebRequestKind& row : kKinds) {
    if (m_nIds[static_cast<std::size_t>(row.eKind)] != nTaskId) continue;
    return row.eReply == EWebReply::kIgnored ? nullptr : &row;
  }
  return nullptr;
}
