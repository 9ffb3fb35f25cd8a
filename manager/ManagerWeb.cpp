// The manager's web side: the uploaded videos and albums of the account. Not built yet: each
// of these methods answers E_NOTIMPL and the requests it would send go nowhere.
#include "manager/UploadListManger.h"

STDMETHODIMP CUploadListManger::RequestUploadVideos(INT /*nStatus*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::SortUploadVideos(INT /*nVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::OnVideoListPageDown() { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::OnVideoListPageUp() { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::OnVideoListPageClick(INT /*nVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::GetVideoListPageInfo(INT* /*pTotalPage*/, INT* /*pStartPage*/,
                                                     INT* /*pSelectPage*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::SetUploadVideoChecked(IUploadList* /*pUploadList*/, INT /*nVal*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::GetTotalUploadVideoCount(INT* /*pVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::GetSelectUploadVideoCount(INT* /*pVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::HasCheckedCullVides(INT* /*pVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::DeleteUploadedVideo(IUploadList* /*pUploadList*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::DeleteAllCheckedUploadVideo() { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::RequestDeleteUploadFileItem(IUploadList* /*pUploadList*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::RecommendAllCheckedUploadVideo() { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::OnRecommendVideos(IUploadList* /*pUploadList*/, INT /*nOpt*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::OnUploadManualRelease(IUploadList* /*pUploadList*/, INT /*nType*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::RetryUploadVideoItem(IUploadList* /*pUploadList*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::RequestEditedVideosStatus(BSTR /*bstrVid*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::OnEditedUploadVideo(BSTR /*bstrVid*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::RequestUploadAlbumList(INT /*nStatus*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::RequestUploadAlbumVideos(INT /*nStatus*/, BSTR /*strCid*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::AddAllCheckedUploadVideoToAlbum() { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::AddUploadVideoToAlbum(IUploadList* /*pUploadList*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::GetNeedMoveToAlbumVideoCount(INT* /*pVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::GetUploadVideoAlbumCount(INT* /*pVal*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::GetUploadVideoAlbumData(INT /*nIndex*/, BSTR* /*pName*/,
                                                        BSTR* /*pCid*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::MoveAlbumVideo(BSTR /*bstrAlbumCids*/, BSTR /*bstrVids*/,
                                               INT /*nOpt*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CUploadListManger::OnDeleteUploadAlbum(BSTR /*strCid*/) { return E_NOTIMPL; }

STDMETHODIMP CUploadListManger::CustomOrderAlbumVideos(INT /*nSrcIndex*/, INT /*nDstIndex*/) {
  return E_NOTIMPL;
}

void CUploadListManger::_SendNextDeleteBatch() {}

void CUploadListManger::_OnWebReply(E_WEB_REQUEST /*eKind*/, std::string_view /*json*/) {}
