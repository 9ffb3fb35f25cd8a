// The item attribute accessors and the progress queries of the manager's interface.
#include "manager/UploadListManger.h"

namespace {

// The node's own answer, written straight to the caller's out value.
HRESULT DirectText(IUploadList* pItem, const OLECHAR* pszName, BSTR* pVal) {
  if (pItem == nullptr || pVal == nullptr) return E_POINTER;
  // The temporary name string lives until the end of the whole return expression, so the node can
  // read it throughout the call, and it is freed right after.
  return pItem->GetAttributeBSTR(CComBSTR(pszName), pVal, nullptr);
}

// Hands back the node's HRESULT unchanged, so a caller sees a failure from the node as it came. A
// null item or a null out pointer is answered with E_POINTER before the node is touched, and then
// nothing is written.
HRESULT DirectInt(IUploadList* pItem, const OLECHAR* pszName, INT* pVal) {
  if (pItem == nullptr || pVal == nullptr) return E_POINTER;
  return pItem->GetAttributeInt(CComBSTR(pszName), pVal, 0);
}

// A copy of the value (a null string stays null) and S_OK. |hrNoItem| is the answer for a null
// item, which writes nothing.
HRESULT CopyText(IUploadList* pItem, const OLECHAR* pszName, BSTR* pVal, HRESULT hrNoItem) {
  // Checked before the item, so that a null out pointer is E_POINTER even for the getters that
  // pass S_OK as |hrNoItem|.
  if (pVal == nullptr) return E_POINTER;
  if (pItem == nullptr) return hrNoItem;
  CComBSTR bstrValue;
  // The node's result is not looked at: |bstrValue| starts out null, so when the node writes
  // nothing the caller gets a null string with S_OK. Detach below hands the string over, and from
  // then on the caller has to free it.
  pItem->GetAttributeBSTR(CComBSTR(pszName), bstrValue.Receive(), nullptr);
  *pVal = bstrValue.Detach();
  return S_OK;
}

}  // namespace

// Writes the attribute that GetUploadFilePath reads and returns the node's own result. Only the
// item is checked here; |bstrVal| is passed on as it is, null included.
STDMETHODIMP CUploadListManger::SetUploadFilePath(IUploadList* pUploadList, BSTR bstrVal) {
  if (pUploadList == nullptr) return E_POINTER;
  return pUploadList->SetAttributeBSTR(CComBSTR(ItemAttr::kFilePath), bstrVal);
}

// The value is passed on as given, not reduced to 0 or 1 here. IsUploadFileListPaused reads the
// same attribute.
STDMETHODIMP CUploadListManger::SetUploadFileListPaused(IUploadList* pUploadList, INT nVal) {
  if (pUploadList == nullptr) return E_POINTER;
  return pUploadList->SetAttributeInt(CComBSTR(ItemAttr::kPaused), nVal);
}

STDMETHODIMP CUploadListManger::GetUploadFilePath(IUploadList* pUploadList, BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kFilePath, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadFileStatus(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kStatus, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadFileEditStatus(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kEditStatus, pVal);
}

// The answer arrives in |pVal| as an integer. The HRESULT only tells how the read went, so S_OK
// alone does not mean that the item is checked.
STDMETHODIMP CUploadListManger::IsUploadListChecked(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kChecked, pVal);
}

STDMETHODIMP CUploadListManger::IsUploadFileListPaused(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kPaused, pVal);
}

STDMETHODIMP CUploadListManger::IsUploadFileMD5Finish(IUploadList* pUploadList, INT* pVal) {
  const HRESULT hr = DirectInt(pUploadList, ItemAttr::kMd5Finish, pVal);
  // E_POINTER passes through and every other result becomes S_OK. If the node answered E_FAIL, for
  // instance, the comparison is false and the caller gets S_OK, so the HRESULT does not tell
  // whether the value was read.
  return hr == E_POINTER ? hr : S_OK;
}

STDMETHODIMP CUploadListManger::IsUploadFileSHAFinish(IUploadList* pUploadList, INT* pVal) {
  const HRESULT hr = DirectInt(pUploadList, ItemAttr::kShaFinish, pVal);
  // Same flattening as in IsUploadFileMD5Finish: only E_POINTER survives.
  return hr == E_POINTER ? hr : S_OK;
}

// Goes through CopyText, so a failed read of the attribute comes out as S_OK. A null item is an
// error here, unlike in GetUploadVideoPicUrl.
STDMETHODIMP CUploadListManger::GetUploadFileErrorCode(IUploadList* pUploadList, BSTR* pVal) {
  return CopyText(pUploadList, ItemAttr::kErrorCode, pVal, E_POINTER);
}

STDMETHODIMP CUploadListManger::GetUploadFileReEditStatus(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kReEditStatus, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoVid(IUploadList* pUploadList, BSTR* pVal) {
  return CopyText(pUploadList, ItemAttr::kVid, pVal, E_POINTER);
}

STDMETHODIMP CUploadListManger::GetUploadVideoTime(IUploadList* pUploadList, BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kVideoTime, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoFinishTime(IUploadList* pUploadList, BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kVideoFinishTime, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadTags(IUploadList* pUploadList, BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kVideoTags, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoViewCount(IUploadList* pUploadList, BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kVideoViewCount, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoCommentCount(IUploadList* pUploadList, BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kVideoCommentCount, pVal);
}

// A null item is answered with S_OK and leaves |pVal| unwritten. A caller that may pass one should
// set its variable to null first, or it cannot tell an old value from a new one.
STDMETHODIMP CUploadListManger::GetUploadVideoPicUrl(IUploadList* pUploadList, BSTR* pVal) {
  return CopyText(pUploadList, ItemAttr::kVideoPicUrl, pVal, S_OK);
}

STDMETHODIMP CUploadListManger::GetUploadShareUserNick(IUploadList* pUploadList, BSTR* pVal) {
  return CopyText(pUploadList, ItemAttr::kShareUserNick, pVal, S_OK);
}

STDMETHODIMP CUploadListManger::GetUploadVideoUncensoredCode(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kUncensoredCode, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoUncensoredShort(IUploadList* pUploadList,
                                                              BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kUncensoredShort, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoUncensoredFull(IUploadList* pUploadList, BSTR* pVal) {
  return DirectText(pUploadList, ItemAttr::kUncensoredFull, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadVideoRecommendStatus(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kRecommendStatus, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadAlbumCid(IUploadList* pUploadList, BSTR* pVal) {
  return CopyText(pUploadList, ItemAttr::kAlbumCid, pVal, E_POINTER);
}

STDMETHODIMP CUploadListManger::GetUploadAlbumPicUrl(IUploadList* pUploadList, BSTR* pVal) {
  return CopyText(pUploadList, ItemAttr::kAlbumPicUrl, pVal, S_OK);
}

STDMETHODIMP CUploadListManger::GetUploadalbumDate(IUploadList* pUploadList, BSTR* pVal) {
  return CopyText(pUploadList, ItemAttr::kAlbumDate, pVal, S_OK);
}

// The attribute has two sources: _ParseUploadAlbumList fills it from "hostvideonum" on each album
// of the list, and _ParseUploadAlbumVideoList fills it on the node that holds one album's videos.
STDMETHODIMP CUploadListManger::GetUploadAlbumVideosCount(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kAlbumVideosCount, pVal);
}

STDMETHODIMP CUploadListManger::GetUploadAlbumVideoPlayCount(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kAlbumVideoPlayCount, pVal);
}

// The album parsers store the server's total on the list node itself. Since pages arrive one at a
// time, it can be larger than the number of children loaded so far.
STDMETHODIMP CUploadListManger::GetTotalCount(IUploadList* pUploadList, INT* pVal) {
  return DirectInt(pUploadList, ItemAttr::kTotalCount, pVal);
}

// Progress figures come from the model, not from an attribute: the item only supplies its task id,
// and the model is asked with that. A missing model gives the same E_POINTER as a null argument,
// so the caller cannot tell the two apart.
STDMETHODIMP CUploadListManger::GetUploadedBytes(IUploadList* pUploadList, LONGLONG* pVal) {
  if (pVal == nullptr || pUploadList == nullptr || !m_spModel) return E_POINTER;
  return m_spModel->GetUploadedBytes(_GetInt(pUploadList, ItemAttr::kTaskId), pVal);
}

STDMETHODIMP CUploadListManger::GetTotalBytes(IUploadList* pUploadList, LONGLONG* pVal) {
  if (pVal == nullptr || pUploadList == nullptr || !m_spModel) return E_POINTER;
  return m_spModel->GetTotalBytes(_GetInt(pUploadList, ItemAttr::kTaskId), pVal);
}

STDMETHODIMP CUploadListManger::GetMD5ProcessedBytes(IUploadList* pUploadList, LONGLONG* pVal) {
  if (pVal == nullptr || pUploadList == nullptr || !m_spModel) return E_POINTER;
  return m_spModel->GetMD5ProcessedBytes(_GetInt(pUploadList, ItemAttr::kTaskId), pVal);
}

STDMETHODIMP CUploadListManger::GetSHA1ProcessedBytes(IUploadList* pUploadList, LONGLONG* pVal) {
  if (pVal == nullptr || pUploadList == nullptr || !m_spModel) return E_POINTER;
  return m_spModel->GetSHA1ProcessedBytes(_GetInt(pUploadList, ItemAttr::kTaskId), pVal);
}

// Passes on the model's GetUploadSpeed figure; no averaging or conversion happens here.
STDMETHODIMP CUploadListManger::GetUploadCurrentSpeed(IUploadList* pUploadList, LONGLONG* pVal) {
  if (pVal == nullptr || pUploadList == nullptr || !m_spModel) return E_POINTER;
  return m_spModel->GetUploadSpeed(_GetInt(pUploadList, ItemAttr::kTaskId), pVal);
}
