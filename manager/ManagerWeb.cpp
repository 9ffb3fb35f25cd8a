// The manager's albums. Not built yet: each of these methods answers E_NOTIMPL.
#include "manager/UploadListManger.h"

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
