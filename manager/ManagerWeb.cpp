// The manager's web side as a thin face: the COM methods of the uploaded-video and album pages
// go to the part they belong to; the pages reach the tree, the local items and the events through
// CPagesHost.
#include <vector>

#include "manager/UploadListManger.h"
#include "upload/RequestUploadInfo.h"

INT CUploadListManger::MakeRequestToken(Platform::WStringView loginKey) {
  return CRequestUploadInfo::MakeRequestToken(loginKey);
}

// ---------------------------------------------------------------------------------------------
// The pages' COM methods

STDMETHODIMP CUploadListManger::RequestUploadVideos(INT nStatus) {
  return m_videos.RequestUploadVideos(nStatus);
}

STDMETHODIMP CUploadListManger::SortUploadVideos(INT nVal) {
  return m_videos.SortUploadVideos(nVal);
}

STDMETHODIMP CUploadListManger::OnVideoListPageDown() { return m_videos.OnVideoListPageDown(); }

STDMETHODIMP CUploadListManger::OnVideoListPageUp() { return m_videos.OnVideoListPageUp(); }

STDMETHODIMP CUploadListManger::OnVideoListPageClick(INT nVal) {
  return m_videos.OnVideoListPageClick(nVal);
}

STDMETHODIMP CUploadListManger::GetVideoListPageInfo(INT* pTotalPage, INT* pStartPage,
                                                     INT* pSelectPage) {
  return m_videos.GetVideoListPageInfo(pTotalPage, pStartPage, pSelectPage);
}

STDMETHODIMP CUploadListManger::SetUploadVideoChecked(IUploadList* pUploadList, INT nVal) {
  return m_videos.SetUploadVideoChecked(pUploadList, nVal);
}

STDMETHODIMP CUploadListManger::GetTotalUploadVideoCount(INT* pVal) {
  return m_videos.GetTotalUploadVideoCount(pVal);
}

STDMETHODIMP CUploadListManger::GetSelectUploadVideoCount(INT* pVal) {
  return m_videos.GetSelectUploadVideoCount(pVal);
}

STDMETHODIMP CUploadListManger::HasCheckedCullVides(INT* pVal) {
  return m_videos.HasCheckedCullVides(pVal);
}

STDMETHODIMP CUploadListManger::DeleteUploadedVideo(IUploadList* pUploadList) {
  return m_videos.DeleteUploadedVideo(pUploadList);
}

STDMETHODIMP CUploadListManger::DeleteAllCheckedUploadVideo() {
  return m_videos.DeleteAllCheckedUploadVideo();
}

STDMETHODIMP CUploadListManger::RequestDeleteUploadFileItem(IUploadList* pUploadList) {
  return m_videos.RequestDeleteUploadFileItem(pUploadList);
}

STDMETHODIMP CUploadListManger::RecommendAllCheckedUploadVideo() {
  return m_videos.RecommendAllCheckedUploadVideo();
}

STDMETHODIMP CUploadListManger::OnRecommendVideos(IUploadList* pUploadList, INT nOpt) {
  return m_videos.OnRecommendVideos(pUploadList, nOpt);
}

STDMETHODIMP CUploadListManger::OnUploadManualRelease(IUploadList* pUploadList, INT nType) {
  return m_videos.OnUploadManualRelease(pUploadList, nType);
}

STDMETHODIMP CUploadListManger::RetryUploadVideoItem(IUploadList* pUploadList) {
  return m_videos.RetryUploadVideoItem(pUploadList);
}

STDMETHODIMP CUploadListManger::RequestEditedVideosStatus(BSTR bstrVid) {
  return m_videos.RequestEditedVideosStatus(bstrVid);
}

STDMETHODIMP CUploadListManger::OnEditedUploadVideo(BSTR bstrVid) {
  return m_videos.OnEditedUploadVideo(bstrVid);
}

STDMETHODIMP CUploadListManger::RequestUploadAlbumList(INT nStatus) {
  return m_albums.RequestUploadAlbumList(nStatus);
}

STDMETHODIMP CUploadListManger::RequestUploadAlbumVideos(INT nStatus, BSTR strCid) {
  return m_albums.RequestUploadAlbumVideos(nStatus, strCid);
}

STDMETHODIMP CUploadListManger::AddAllCheckedUploadVideoToAlbum() {
  return m_albums.AddAllCheckedUploadVideoToAlbum();
}

STDMETHODIMP CUploadListManger::AddUploadVideoToAlbum(IUploadList* pUploadList) {
  return m_albums.AddUploadVideoToAlbum(pUploadList);
}

STDMETHODIMP CUploadListManger::GetNeedMoveToAlbumVideoCount(INT* pVal) {
  return m_albums.GetNeedMoveToAlbumVideoCount(pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoAlbumCount(INT* pVal) {
  return m_albums.GetUploadVideoAlbumCount(pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoAlbumData(INT nIndex, BSTR* pName, BSTR* pCid) {
  return m_albums.GetUploadVideoAlbumData(nIndex, pName, pCid);
}

STDMETHODIMP CUploadListManger::MoveAlbumVideo(BSTR bstrAlbumCids, BSTR bstrVids, INT nOpt) {
  return m_albums.MoveAlbumVideo(bstrAlbumCids, bstrVids, nOpt);
}

STDMETHODIMP CUploadListManger::OnDeleteUploadAlbum(BSTR strCid) {
  return m_albums.OnDeleteUploadAlbum(strCid);
}

STDMETHODIMP CUploadListManger::CustomOrderAlbumVideos(INT nSrcIndex, INT nDstIndex) {
  return m_albums.CustomOrderAlbumVideos(nSrcIndex, nDstIndex);
}

// ---------------------------------------------------------------------------------------------
// What the pages reach

CComPtr<IUploadList> CUploadListManger::CPagesHost::VideoList() { return m_manager._VideoList(); }
CComPtr<IUploadList> CUploadListManger::CPagesHost::AlbumList() { return m_manager._AlbumList(); }
CComPtr<IUploadList> CUploadListManger::CPagesHost::AlbumVideoList() {
  return m_manager._AlbumVideoList();
}
CComPtr<IUploadList> CUploadListManger::CPagesHost::FindUploadFileItemByVid(
    Platform::WStringView vid) {
  return m_manager._FindUploadFileItemByVid(vid);
}
bool CUploadListManger::CPagesHost::IsItemChecked(IUploadList* pItem) {
  return m_manager._IsUploadItemChecked(pItem);
}
void CUploadListManger::CPagesHost::ApplyServerStatus(const Platform::WString& strVid, INT nStatus,
                                                      bool bFire) {
  m_manager.ApplyServerStatus(strVid, nStatus, bFire);
}
void CUploadListManger::CPagesHost::SetUncensored(IUploadList* pItem, INT nCode) {
  m_manager.SetUncensored(pItem, nCode);
}
void CUploadListManger::CPagesHost::StartStatusPoll() { m_manager._StartStatusTimer(); }
void CUploadListManger::CPagesHost::RetryUploadFileItem(IUploadList* pItem) {
  m_manager.RetryUploadFileItem(pItem);
}
bool CUploadListManger::CPagesHost::DeferUntilWebKey(E_WEB_REQUEST eKind) {
  if (m_manager.m_bWebKey) return false;
  if (eKind == WEB_REQUEST_ALBUM_LIST) {
    m_manager.m_bDeferredAlbumRequest = true;
  } else {
    m_manager.m_bDeferredVideoRequest = true;
  }
  return true;
}
void CUploadListManger::CPagesHost::RefetchAlbumVideos() {
  m_manager.m_albums.RefetchCurrentAlbum();
}
void CUploadListManger::CPagesHost::Fire(E_MANAGER_EVENT eEvent) {
  m_manager.FireForResult(eEvent);
}
void CUploadListManger::CPagesHost::Fire(E_MANAGER_EVENT eEvent, LONG nValue) {
  m_manager.FireForResult(eEvent, nValue);
}
void CUploadListManger::CPagesHost::Fire(E_MANAGER_EVENT eEvent, LONG nValue, LONG nValue2) {
  m_manager.FireForResult(eEvent, nValue, nValue2);
}
void CUploadListManger::CPagesHost::FireItem(E_MANAGER_EVENT eEvent, IUploadList* pItem) {
  m_manager.FireForResult(eEvent, static_cast<IDispatch*>(pItem));
}
