// The manager's side of its web requests: the requests that change its state as they go, and
// what a request that got no reply tells the client.
#include <string>
#include <vector>

#include "manager/UploadListManger.h"

INT CUploadListManger::MakeRequestToken(Platform::WStringView loginKey) {
  return CWebRequests::MakeRequestToken(loginKey);
}

int CUploadListManger::_RequestUploadVideos(const std::array<INT, 5>& sortValues, INT nPage,
                                            INT nPageSize) {
  CComPtr<IUploadList> spVideos = _VideoList();
  if (!spVideos) return 0;
  spVideos->RemoveAll();
  Fire_OnUploadVideoDataLoadStatus(2);
  return m_webRequests.RequestUploadVideos(sortValues, nPage, nPageSize) ? 1 : 0;
}

void CUploadListManger::_RequestUploadStatus(const Platform::WString& strVids) {
  // The poll joins its ids itself; each is encoded on its own.
  std::vector<Platform::WString> ids;
  std::size_t nStart = 0;
  for (;;) {
    const std::size_t nBar = strVids.find(u'|', nStart);
    ids.push_back(strVids.substr(
        nStart, nBar == Platform::WString::npos ? Platform::WString::npos : nBar - nStart));
    if (nBar == Platform::WString::npos) break;
    nStart = nBar + 1;
  }
  m_webRequests.RequestUploadStatus(ids);
}

void CUploadListManger::_RequestDeleteVideos(const std::vector<Platform::WString>& vids) {
  m_webRequests.RequestDeleteVideos(vids);
  ++m_nDeleteBatchCount;
}

void CUploadListManger::_RequestAlbumFolders(INT nPage) {
  if (nPage == 1) m_vecAlbumChoices.clear();
  m_nAlbumFolderPage = nPage;
  m_webRequests.RequestAlbumFolders(nPage);
}

void CUploadListManger::_RequestRefreshUploadVideo(const Platform::WString& strVid) {
  m_webRequests.RequestRefreshUploadVideo(strVid);
}

// ---------------------------------------------------------------------------------------------
// Requests without a reply

void CUploadListManger::OnUploadVideosFailed(const SWebReply& /*reply*/) {
  Fire_OnUploadVideoDataLoadStatus(4);
}

void CUploadListManger::OnDeleteVideosFailed(const SWebReply& /*reply*/) {
  Fire_OnDeleteUploadResult(0);
}

void CUploadListManger::OnManualReleaseFailed(const SWebReply& /*reply*/) {
  Fire_OnManualReleaseResult(0);
}

void CUploadListManger::OnRecommendFailed(const SWebReply& /*reply*/) {
  Fire_OnRecommendVideoResult(1, 0);
}

void CUploadListManger::OnAlbumFoldersFailed(const SWebReply& /*reply*/) {
  Fire_OnRequestAlbumFail();
}

void CUploadListManger::OnAlbumListFailed(const SWebReply& /*reply*/) {
  Fire_OnUploadAlbumListLoadStatus(4);
}

void CUploadListManger::OnMoveVideosFailed(const SWebReply& reply) {
  Fire_OnMoveVideoToAlbumResult(reply.eOperation == WEB_OPERATION_ADD ? 2 : 4);
}

void CUploadListManger::OnAlbumVideosFailed(const SWebReply& /*reply*/) {
  Fire_OnAlbumVideoListLoadStatus(4);
}

void CUploadListManger::OnDeleteAlbumFailed(const SWebReply& /*reply*/) {
  Fire_OnDeleteAlbumResult(4);
}
