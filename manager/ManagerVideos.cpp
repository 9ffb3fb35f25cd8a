// The uploaded-video pages: paging, sorting, selection, deletion, recommendation, manual release,
// retry, edit marking, status replies and comment counts.
#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "host/Basalt.h"
#include "manager/ManagerJson.h"
#include "manager/UploadListManger.h"
#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/Format.h"
#include "upload/UploadReplyJson.h"

namespace {

// Drives the pages of uploaded videos: calls from outside change the page, sort or selection state
// and send web requests, and the answers come in through _OnWebReply, which picks a parser by
// request kind. The parsers write the values onto the list items and fire events. A reply brings
// just its text, so the request side leaves what the parser needs in members, such as the delete
// batches, the recommended ids and the release type. Videos are matched by vid across the local
// file list, the video page and the album list, so one change can touch up to three items.
constexpr INT kVideoPageSize = 10;
// Limits one batch of a split delete: 45 ids give batches of 20, 20 and 5.
constexpr std::size_t kDeleteBatchSize = 20;
constexpr const OLECHAR* kParseVideos = OLESTR("CUploadListManger::ParseUploadVideos");

using ManagerJson::IsBadList;
using ManagerJson::IsOk;
using ManagerJson::ListMembers;
using UploadJson::Member;
using UploadJson::ReadIntOr;
using UploadJson::ReadText;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sorting and paging

void CUploadListManger::_RequestVideosBySortType(INT nSortType) {
  // v holds the first five arguments of _RequestUploadVideos, in its parameter order.
  struct SSortValues {
    INT nType;
    INT v[5];
  };
  static constexpr SSortValues kTable[] = {
      {2, {1, 0, 0, 0, 0}}, {3, {1, 1, 0, 0, 0}}, {5, {0, 0, 1, 1, 0}}, {6, {0, 0, 1, 2, 0}},
      {7, {0, 0, 2, 1, 0}}, {8, {0, 0, 2, 2, 0}}, {9, {0, 0, 0, 1, 1}},
  };
  // A type without a row in the table, such as 0, 1 or 4, keeps these zeros.
  INT v[5] = {0, 0, 0, 0, 0};
  for (const SSortValues& row : kTable) {
    if (row.nType == nSortType) std::copy(std::begin(row.v), std::end(row.v), v);
  }
  // The page is read from m_nSelectPage at this point, so callers must set or reset the paging
  // first.
  _RequestUploadVideos(v[0], v[1], v[2], v[3], v[4], m_nSelectPage, kVideoPageSize);
}

// A total of -1 means that no reply has given a page count since the reset. The start of 3 is also
// the lowest value _UpdatePageWindow can produce.
void CUploadListManger::_ResetVideoPaging() {
  m_nTotalPages = -1;
  m_nStartPage = 3;
  m_nSelectPage = 1;
}

void CUploadListManger::_UpdatePageWindow(INT nPage) {
  // In 64 bits: a client may pass any page, and the window's sums must not overflow.
  const std::int64_t t = static_cast<std::int64_t>(nPage) - 2;
  const std::int64_t nTotal = m_nTotalPages;
  std::int64_t nStart = 0;
  if (t <= 3) {
    nStart = 3;
  } else if (t + 6 <= nTotal) {
    nStart = t;
  } else {
    nStart = nTotal - 6;
  }
  m_nStartPage = static_cast<INT>(std::max<std::int64_t>(nStart, 3));
}

// Rounds up to whole pages: 25 videos give 2 + 1 = 3 pages and 20 give 2. A total of -1, which the
// parser passes when the field is absent, gives 0, since -1 / 10 is 0 and the remainder is
// negative.
void CUploadListManger::_SetVideoTotalPages(INT nTotal) {
  m_nTotalPages = nTotal / kVideoPageSize + (nTotal % kVideoPageSize > 0 ? 1 : 0);
  // With no pages left while a later page is selected, go back one page. That call sends a request
  // of its own, so the step repeats with each such reply until page 1 is reached.
  if (m_nTotalPages == 0 && m_nSelectPage > 1) OnVideoListPageUp();
}

// Stores the type before firing, so a listener that calls back during the event already works with
// the new sort.
void CUploadListManger::_SetSortType(INT nSortType) {
  m_nSortType = nSortType;
  Fire_OnUploadSortTypeChange(nSortType);
}

// A status of 1 starts over at page 1 with sort type 0; other values fetch the selected page again
// under the current sort.
STDMETHODIMP CUploadListManger::RequestUploadVideos(INT nStatus) {
  if (nStatus != 1) {
    _RequestVideosBySortType(m_nSortType);
    return S_OK;
  }
  _ResetVideoPaging();
  _SetSortType(0);
  // Without a web key nothing is sent. The flag records that a request is owed, while paging and
  // sort are already reset for it.
  if (!m_bWebKey) {
    m_bDeferredVideoRequest = true;
    return S_OK;
  }
  _RequestVideosBySortType(m_nSortType);
  return S_OK;
}

// Choosing the current type again does nothing, not even a refetch. A new type goes back to page
// 1, because the old page number has no meaning in another order.
STDMETHODIMP CUploadListManger::SortUploadVideos(INT nVal) {
  if (nVal == m_nSortType) return S_OK;
  _SetSortType(nVal);
  _ResetVideoPaging();
  _RequestVideosBySortType(nVal);
  return S_OK;
}

STDMETHODIMP CUploadListManger::OnVideoListPageDown() {
  if (m_nSelectPage == std::numeric_limits<INT>::max()) return OnVideoListPageClick(m_nSelectPage);
  return OnVideoListPageClick(m_nSelectPage + 1);
}

STDMETHODIMP CUploadListManger::OnVideoListPageUp() {
  if (m_nSelectPage == std::numeric_limits<INT>::min()) return OnVideoListPageClick(m_nSelectPage);
  return OnVideoListPageClick(m_nSelectPage - 1);
}

// Paging up and down also ends here. The window is computed from the total of the last reply, as
// this page's reply has not arrived yet; sort type and page then go out together.
STDMETHODIMP CUploadListManger::OnVideoListPageClick(INT nVal) {
  m_nSelectPage = nVal;
  _UpdatePageWindow(m_nSelectPage);
  _RequestVideosBySortType(m_nSortType);
  return S_OK;
}

// The total is -1 between a reset and the next reply that carries a count. All three pointers are
// required, and nothing is written if one is null.
STDMETHODIMP CUploadListManger::GetVideoListPageInfo(INT* pTotalPage, INT* pStartPage,
                                                     INT* pSelectPage) {
  if (pTotalPage == nullptr || pStartPage == nullptr || pSelectPage == nullptr) return E_POINTER;
  *pTotalPage = m_nTotalPages;
  *pStartPage = m_nStartPage;
  *pSelectPage = m_nSelectPage;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Selection

STDMETHODIMP CUploadListManger::SetUploadVideoChecked(IUploadList* pUploadList, INT nVal) {
  if (pUploadList == nullptr) return E_POINTER;
  _SetInt(pUploadList, ItemAttr::kChecked, nVal);
  Fire_OnUploadVideoCheckChange();
  return S_OK;
}

// Counts the items held in the list, which is the fetched page and not the server's total. Without
// a list the answer is 0.
STDMETHODIMP CUploadListManger::GetTotalUploadVideoCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  LONG nCount = 0;
  if (CComPtr<IUploadList> spVideos = _VideoList()) spVideos->get_ChildCount(&nCount);
  *pVal = nCount;
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetSelectUploadVideoCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  INT nCount = 0;
  for (const CComPtr<IUploadList>& spChild : _Children(_VideoList())) {
    if (_IsUploadItemChecked(spChild)) ++nCount;
  }
  *pVal = nCount;
  return S_OK;
}

STDMETHODIMP CUploadListManger::HasCheckedCullVides(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  INT nFound = 0;
  for (const CComPtr<IUploadList>& spChild : _Children(_VideoList())) {
    const INT s = _GetStatus(spChild);
    if (_IsUploadItemChecked(spChild) &&
        (s == UPLOAD_ITEM_TAKEN_DOWN || s == UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL))
      nFound = 1;
  }
  *pVal = nFound;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Deleting

STDMETHODIMP CUploadListManger::DeleteUploadedVideo(IUploadList* pUploadList) {
  // Deletes one video of the page, along with the local upload entry of the same vid if there is
  // one. A video without a vid sends nothing and fires nothing, yet returns S_OK.
  if (pUploadList == nullptr) return E_POINTER;
  // Drops what an earlier delete left behind. With m_vecDeleteVids empty and the count at 0, the
  // reply handler sees 0 >= 0 and finishes at the first good reply.
  m_vecDeleteList.clear();
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  const CComBSTR bstrVid = _GetText(pUploadList, ItemAttr::kVid);
  if (!bstrVid.IsEmpty()) {
    if (CComPtr<IUploadList> spLocal = _FindUploadFileItemByVid(bstrVid.View())) {
      // The event below has no argument, so the entry must be in the list before it fires.
      m_vecDeleteList.push_back(spLocal);
      Fire_OnUploadFileDelete();
    }
    _RequestDeleteVideos({bstrVid.Str()});
  }
  return S_OK;
}

// Deletes an entry of the local upload list. With a vid the server is asked too and the result
// event waits for its reply; without one there is nothing to ask, so success is reported at once.
STDMETHODIMP CUploadListManger::RequestDeleteUploadFileItem(IUploadList* pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  m_vecDeleteList.clear();
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  m_vecDeleteList.emplace_back(pUploadList);
  const CComBSTR bstrVid = _GetText(pUploadList, ItemAttr::kVid);
  if (!bstrVid.IsEmpty()) {
    _RequestDeleteVideos({bstrVid.Str()});
    Fire_OnUploadFileDelete();
  } else {
    Fire_OnUploadFileDelete();
    Fire_OnDeleteUploadResult(1);
  }
  return S_OK;
}

STDMETHODIMP CUploadListManger::DeleteAllCheckedUploadVideo() {
  m_vecDeleteList.clear();
  // A batch delete that failed must not be continued by this delete's reply.
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  std::vector<Platform::WString> vids;
  for (const CComPtr<IUploadList>& spChild : _Children(_VideoList())) {
    const INT s = _GetStatus(spChild);
    if (!_IsUploadItemChecked(spChild) || s == UPLOAD_ITEM_TAKEN_DOWN ||
        s == UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL) {
      continue;
    }
    const CComBSTR bstrVid = _GetText(spChild, ItemAttr::kVid);
    if (bstrVid.IsEmpty()) continue;
    vids.push_back(bstrVid.Str());
    if (CComPtr<IUploadList> spLocal = _FindUploadFileItemByVid(bstrVid.View())) {
      m_vecDeleteList.push_back(spLocal);
    }
  }
  if (!m_vecDeleteList.empty()) Fire_OnUploadFileDelete();
  if (!vids.empty()) _RequestDeleteVideos(vids);
  return S_OK;
}

// Sends the slice of m_vecDeleteVids that follows the batches already counted. With 45 ids, a
// count of 1 sends ids 20 to 39, a count of 2 sends 40 to 44, and a count of 3 starts at 60 and
// sends nothing. The count is read here, not advanced.
void CUploadListManger::_SendNextDeleteBatch() {
  const std::size_t nBegin = static_cast<std::size_t>(m_nDeleteBatchCount) * kDeleteBatchSize;
  if (nBegin >= m_vecDeleteVids.size()) return;
  const std::size_t nEnd = std::min(nBegin + kDeleteBatchSize, m_vecDeleteVids.size());
  const std::vector<Platform::WString> batch(
      m_vecDeleteVids.begin() + static_cast<std::ptrdiff_t>(nBegin),
      m_vecDeleteVids.begin() + static_cast<std::ptrdiff_t>(nEnd));
  _RequestDeleteVideos(batch);
}

// A failed reply reports 0 and leaves the batch members as they are, which is why each new delete
// clears them first. A good reply either ends the delete or sends the next batch.
void CUploadListManger::_ParseDeleteVideosReply(std::string_view json) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root)) {
    Fire_OnDeleteUploadResult(0);
    return;
  }
  if (!IsOk(root)) {
    Fire_OnDeleteUploadResult(0);
    return;
  }
  // True when the counted batches cover the list: 2 * 20 >= 40 ends a delete of 40 ids, while 45
  // ids need one more batch.
  if (static_cast<std::size_t>(m_nDeleteBatchCount) * kDeleteBatchSize >= m_vecDeleteVids.size()) {
    // Cleared before the events fire, so a delete that a listener starts from one of them is not
    // wiped afterwards.
    m_nDeleteBatchCount = 0;
    m_vecDeleteVids.clear();
    Fire_OnNeedRequestUploadVideos();
    Fire_OnDeleteUploadResult(1);
    return;
  }
  _SendNextDeleteBatch();
}

// ---------------------------------------------------------------------------------------------
// Recommending

STDMETHODIMP CUploadListManger::RecommendAllCheckedUploadVideo() {
  m_vecRecommendVids.clear();
  for (const CComPtr<IUploadList>& spChild : _Children(_VideoList())) {
    const INT s = _GetStatus(spChild);
    if (!_IsUploadItemChecked(spChild) || s < UPLOAD_ITEM_PUBLIC ||
        s == UPLOAD_ITEM_PUBLIC_RESTRICTED) {
      continue;
    }
    if (_GetInt(spChild, ItemAttr::kRecommendStatus) != 0) continue;
    const CComBSTR bstrVid = _GetText(spChild, ItemAttr::kVid);
    if (!bstrVid.IsEmpty()) m_vecRecommendVids.push_back(bstrVid.Str());
  }
  if (m_vecRecommendVids.empty()) {
    Fire_OnRecommendVideoResult(0, 0);
    return S_OK;
  }
  _RequestRecommendVideos(m_vecRecommendVids, 1);
  return S_OK;
}

STDMETHODIMP CUploadListManger::OnRecommendVideos(IUploadList* pUploadList, INT nOpt) {
  if (pUploadList == nullptr) return E_POINTER;
  const CComBSTR bstrVid = _GetText(pUploadList, ItemAttr::kVid);
  // Replaces the ids of an earlier call; the reply handler works on the latest set.
  m_vecRecommendVids.assign(1, bstrVid.Str());
  _RequestRecommendVideos(m_vecRecommendVids, nOpt);
  return S_OK;
}

// Turns the reply into one result: 4 or 5 for success, by whether m_nRecommendMarker is 1, 2 for
// code -10, 3 when some videos were marked although the reply failed, and 1 for other failures.
void CUploadListManger::_ParseRecommendReply(std::string_view json) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root)) {
    Fire_OnRecommendVideoResult(1, 0);
    return;
  }
  // The page may have been fetched again meanwhile: the videos are found by id, as listed now.
  std::vector<CComPtr<IUploadList>> pending;
  // Ids that are no longer on the page are passed over. The references in pending keep the items
  // alive while listeners react to the update events.
  for (const Platform::WString& strVid : m_vecRecommendVids) {
    if (CComPtr<IUploadList> spItem = _FindUploadVideoItemByVid(strVid)) pending.push_back(spItem);
  }
  if (IsOk(root)) {
    const INT nRemain = ReadIntOr(root, "remaincull", 0);
    for (const CComPtr<IUploadList>& spItem : pending) {
      // A marker of 1 sets the recommend status; other values clear it.
      _SetInt(spItem, ItemAttr::kRecommendStatus, m_nRecommendMarker == 1 ? 1 : 0);
      Fire_OnUpdateVideoItem(spItem);
    }
    Fire_OnRecommendVideoResult(m_nRecommendMarker == 1 ? 4 : 5, nRemain);
    return;
  }
  if (m_nRecommendMarker != 1) {
    Fire_OnRecommendVideoResult(1, 0);
    return;
  }
  // A failed recommend can still name videos under "culled". Those are marked like successes, so
  // the page shows them as recommended.
  bool bMarked = false;
  for (const Json::Value* pCulled : ListMembers(Member(root, "culled"))) {
    const Platform::WString strVid = ReadText(*pCulled, "vid");
    if (strVid.empty()) continue;
    for (const CComPtr<IUploadList>& spItem : pending) {
      if (_GetText(spItem, ItemAttr::kVid).View() != strVid) continue;
      _SetInt(spItem, ItemAttr::kRecommendStatus, 1);
      Fire_OnUpdateVideoItem(spItem);
      bMarked = true;
      break;
    }
  }
  // Code -10 takes precedence: the result is 2 even if videos were marked above.
  if (ReadIntOr(root, "em", 0) == -10) {
    Fire_OnRecommendVideoResult(2, 0);
  } else {
    Fire_OnRecommendVideoResult(bMarked ? 3 : 1, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Manual release, retry, edits, status

STDMETHODIMP CUploadListManger::OnUploadManualRelease(IUploadList* pUploadList, INT nType) {
  // Kept for _ParseManualReleaseReply, which picks the list to refetch by it.
  m_nManualReleaseType = nType;
  if (pUploadList == nullptr) return E_POINTER;
  const CComBSTR bstrVid = _GetText(pUploadList, ItemAttr::kVid);
  if (!bstrVid.IsEmpty()) _RequestManualRelease(bstrVid.Str());
  return S_OK;
}

void CUploadListManger::_ParseManualReleaseReply(std::string_view json) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root) || !IsOk(root)) {
    Fire_OnManualReleaseResult(0);
    return;
  }
  // Type 2 refetches the open album, and nothing if no album is open; other types refetch the
  // video page. The request goes out before the success event.
  if (m_nManualReleaseType != 2) {
    _RequestVideosBySortType(m_nSortType);
  } else if (!m_strCurrentAlbumId.empty()) {
    RequestUploadAlbumVideos(1, CComBSTR(m_strCurrentAlbumId));
  }
  Fire_OnManualReleaseResult(1);
}

// Retries through the local upload entry, since that is what RetryUploadFileItem takes. A video
// without one is left unchanged. The page's item is a separate object, so its status is set and
// announced here as well.
STDMETHODIMP CUploadListManger::RetryUploadVideoItem(IUploadList* pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  const CComBSTR bstrVid = _GetText(pUploadList, ItemAttr::kVid);
  CComPtr<IUploadList> spLocal = _FindUploadFileItemByVid(bstrVid.View());
  if (!spLocal) return S_OK;
  RetryUploadFileItem(spLocal);
  _SetStatus(pUploadList, UPLOAD_ITEM_TRANSFERRING);
  Fire_OnUpdateVideoItem(pUploadList);
  return S_OK;
}

STDMETHODIMP CUploadListManger::RequestEditedVideosStatus(BSTR bstrVid) {
  if (bstrVid == nullptr) return E_POINTER;
  _RequestUploadStatus(Platform::BstrString(bstrVid));
  return S_OK;
}

STDMETHODIMP CUploadListManger::OnEditedUploadVideo(BSTR bstrVid) {
  const Platform::WString strVid = Platform::BstrString(bstrVid);
  _UpdateEditStatusByVid(strVid, 1);
  // Refetches when the edited video is on the current page; the argument 0 keeps page and sort.
  if (_FindUploadVideoItemByVid(strVid)) RequestUploadVideos(0);
  return S_OK;
}

// Writes the edit mark to each place the video is listed. The local entry alone gets an event
// here; callers that change the page or album items announce those themselves where they need to.
void CUploadListManger::_UpdateEditStatusByVid(const Platform::WString& strVid, INT nEdit) {
  if (CComPtr<IUploadList> spLocal = _FindUploadFileItemByVid(strVid)) {
    _SetInt(spLocal, ItemAttr::kEditStatus, nEdit);
    // A mark of 1 ends the not-edited state. A mark of 0 does not bring it back.
    if (nEdit == 1 && _GetStatus(spLocal) == UPLOAD_ITEM_NOT_EDITED) {
      _SetStatus(spLocal, UPLOAD_ITEM_UPLOADED);
    }
    Fire_OnUploadFileStatusChange(spLocal);
  }
  if (CComPtr<IUploadList> spVideo = _FindUploadVideoItemByVid(strVid)) {
    _SetInt(spVideo, ItemAttr::kEditStatus, nEdit);
  }
  if (CComPtr<IUploadList> spAlbumVideo = _FindAlbumVideoItemByVid(strVid)) {
    _SetInt(spAlbumVideo, ItemAttr::kEditStatus, nEdit);
  }
}

void CUploadListManger::_UpdateTitleByVid(const Platform::WString& strVid,
                                          const Platform::WString& strTitle) {
  const CComBSTR bstrTitle(strTitle);
  if (CComPtr<IUploadList> spLocal = _FindUploadFileItemByVid(strVid)) {
    spLocal->put_Name(bstrTitle);
    Fire_OnUploadFileStatusChange(spLocal);
  }
  // The lookups give null where the video is not listed. Listed videos announce through the video
  // item event, the local entry through the file status event.
  for (const CComPtr<IUploadList>& spListed :
       {_FindUploadVideoItemByVid(strVid), _FindAlbumVideoItemByVid(strVid)}) {
    if (!spListed) continue;
    spListed->put_Name(bstrTitle);
    Fire_OnUpdateVideoItem(spListed);
  }
}

// ---------------------------------------------------------------------------------------------
// Replies of the lists

CComPtr<IUploadList> CUploadListManger::_VideoChild(IUploadList* pNode, const Json::Value& video,
                                                    const OLECHAR* pszHandler,
                                                    Platform::WString& strVid) {
  // strVid is set for the caller too, who needs it for the lookups by vid. The result is null when
  // the vid is missing or the node yields no usable child.
  strVid = ReadText(video, "vid");
  if (strVid.empty()) {
    LogToFile(OLESTR("%s-->[获取vid失败]"), pszHandler);
    return nullptr;
  }
  const CComBSTR bstrVid(strVid);
  CComPtr<IDispatch> spDisp;
  pNode->GetUploadList(bstrVid, 1, spDisp.Receive());
  CComPtr<IUploadList> spItem = ComQuery<IUploadList>(spDisp);
  // The vid is stored on the child before the other fields are filled, because
  // _UpdateEditStatusByVid and ApplyServerStatus are given a vid and not the item.
  if (spItem) _SetText(spItem, ItemAttr::kVid, bstrVid);
  return spItem;
}

void CUploadListManger::_FillVideoItem(const Platform::WString& strVid, const Json::Value& video,
                                       IUploadList* pItem, Platform::WString& strTargets,
                                       INT& nStatus) {
  _SetText(pItem, ItemAttr::kVideoTime, CComBSTR(ReadText(video, "time")));
  _SetText(pItem, ItemAttr::kVideoFinishTime, CComBSTR(ReadText(video, "finishtime")));
  const Platform::WString strTitle = ReadText(video, "title");
  if (!strTitle.empty()) {
    _UpdateEditStatusByVid(strVid, 1);
    pItem->put_Name(CComBSTR(strTitle));
  } else {
    _UpdateEditStatusByVid(strVid, 0);
    pItem->put_Name(CComBSTR(ReadText(video, "orifname")));
  }
  Platform::WString strPic;
  Platform::FormatTo(strPic, Platform::WStringView(OLESTR("%s?t=%lld")), ReadText(video, "imgurl"),
                     static_cast<long long>(Platform::WallClockMillis() / 1000));
  _SetText(pItem, ItemAttr::kVideoPicUrl, CComBSTR(strPic));
  _SetText(pItem, ItemAttr::kVideoTags, CComBSTR(ReadText(video, "tags")));
  _SetText(pItem, ItemAttr::kVideoViewCount, CComBSTR(ReadText(video, "view")));
  _SetInt(pItem, ItemAttr::kRecommendStatus, ReadIntOr(video, "cull", 0));
  nStatus = ReadIntOr(video, "status", nStatus);
  if (nStatus == 6) SetUncensored(pItem, ReadIntOr(video, "uncensored", 0));
  ApplyServerStatus(strVid, nStatus, false);
  if (nStatus != 2 && nStatus != 7) return;
  const INT nRc = ReadIntOr(video, "rc", 0);
  if (nRc != 0) {
    _SetInt(pItem, ItemAttr::kReEditStatus, nRc);
    _SetStatus(pItem, UPLOAD_ITEM_HELD);
    return;
  }
  const INT nTarget = ReadIntOr(video, "targetid", 0);
  _SetInt(pItem, ItemAttr::kVideoTargetId, nTarget);
  if (nTarget != 0) {
    if (!strTargets.empty()) strTargets += u'&';
    Platform::WString strEntry;
    Platform::FormatTo(strEntry, Platform::WStringView(OLESTR("targetid%%5B%%5D=%d")), nTarget);
    strTargets += strEntry;
  }
  INT nOri = 0;
  if (const Json::Value* pOri = Member(video, "oriinfo")) nOri = ReadIntOr(*pOri, "ori", 0);
  if (nOri == 1) {
    _SetStatus(pItem, UPLOAD_ITEM_PUBLIC_ORIGINAL);
  } else if (nOri == 2) {
    _SetStatus(pItem, UPLOAD_ITEM_PUBLIC_SHARED);
    _SetText(pItem, ItemAttr::kShareUserNick,
             CComBSTR(ReadText(*Member(video, "oriinfo"), "oriunick")));
  }
  if (ReadIntOr(video, "edit_status", 0) == 2)
    _SetStatus(pItem, nOri == 1 ? UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL : UPLOAD_ITEM_TAKEN_DOWN);
}

// Fills the video page from a reply, then requests comment counts and starts polling where needed.
// Without a list node the reply is dropped without an event.
void CUploadListManger::_ParseUploadVideos(std::string_view json) {
  CComPtr<IUploadList> spVideos = _VideoList();
  if (!spVideos) return;
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root)) {
    Fire_OnUploadVideoDataLoadStatus(4);
    return;
  }
  const Json::Value* pVideo = Member(root, "video");
  // A "video" of the wrong type counts as a failure, while an absent or null one is read as an
  // empty page.
  if (!IsOk(root) || (pVideo != nullptr && !pVideo->isObject() && !pVideo->isNull())) {
    Fire_OnUploadVideoDataLoadStatus(4);
    Fire_OnUploadVideoCheckChange();
    return;
  }
  const Json::Value kEmpty;
  const Json::Value& video = pVideo != nullptr ? *pVideo : kEmpty;
  const INT nTotal = ReadIntOr(video, "total", -1);
  // Runs before the rows are read and may itself request the previous page.
  _SetVideoTotalPages(nTotal);
  const Json::Value* pList = Member(video, "vi");
  if (IsBadList(pList)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] vi is invalid."), kParseVideos);
    return;
  }
  const std::vector<const Json::Value*> members = ListMembers(pList);
  if (nTotal == 0 || members.empty()) Fire_OnUploadVideoDataLoadStatus(3);
  Platform::WString strTargets;
  bool bPoll = false;
  for (const Json::Value* pMember : members) {
    Platform::WString strVid;
    CComPtr<IUploadList> spItem = _VideoChild(spVideos, *pMember, kParseVideos, strVid);
    if (!spItem) continue;
    // A fetched page starts unchecked, which is why the check event fires at the end.
    _SetInt(spItem, ItemAttr::kChecked, 0);
    // Declared inside the loop, so a video without a status reads as 0 and not as the one before
    // it.
    INT nStatus = 0;
    _FillVideoItem(strVid, *pMember, spItem, strTargets, nStatus);
    // One video with status 1 or 5 is enough to start the status timer.
    if (nStatus == 1 || nStatus == 5) bPoll = true;
  }
  Fire_OnUploadVideoDataLoadStatus(1);
  // One request covers the targets of the whole page, after all rows have stored their target ids
  // for matching the reply.
  if (!strTargets.empty()) _RequestCommentCount(strTargets);
  if (bPoll) _StartStatusTimer();
  Fire_OnUploadVideoCheckChange();
}

void CUploadListManger::_ParseUploadStatus(std::string_view json) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root)) return;
  int nEm = -1;
  if (!UploadJson::ReadInt(root, "em", &nEm) || nEm != 0) return;
  const Json::Value* pVideo = Member(root, "video");
  const Json::Value* pList = pVideo != nullptr ? Member(*pVideo, "vi") : nullptr;
  if (IsBadList(pList)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] vi is invalid."),
              OLESTR("CUploadListManger::ParseUploadStatus"));
    return;
  }
  for (const Json::Value* pMember : ListMembers(pList)) {
    const Platform::WString strVid = ReadText(*pMember, "vid");
    // A status without a video would go to the first item that has none: a waiting file.
    if (strVid.empty()) continue;
    const Platform::WString strTitle = ReadText(*pMember, "title");
    if (!strTitle.empty()) {
      _UpdateEditStatusByVid(strVid, 1);
      _UpdateTitleByVid(strVid, strTitle);
    } else {
      _UpdateEditStatusByVid(strVid, 0);
    }
    const INT nStatus = ReadIntOr(*pMember, "status", 0);
    const INT nRc = ReadIntOr(*pMember, "rc", 0);
    if ((nStatus == 2 || nStatus == 7) && nRc != 0) {
      for (const CComPtr<IUploadList>& spListed :
           {_FindUploadVideoItemByVid(strVid), _FindAlbumVideoItemByVid(strVid)}) {
        if (!spListed) continue;
        _SetInt(spListed, ItemAttr::kReEditStatus, nRc);
        _SetStatus(spListed, UPLOAD_ITEM_HELD);
        Fire_OnUpdateVideoItem(spListed);
      }
    } else {
      ApplyServerStatus(strVid, nStatus, true);
    }
  }
}

// This reply uses "errCode" where the status reply uses "em". It may arrive after the page has
// changed; targets that are no longer listed then match nothing.
void CUploadListManger::_ParseCommentCount(std::string_view json) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root)) return;
  int nErr = -1;
  if (!UploadJson::ReadInt(root, "errCode", &nErr) || nErr != 0) return;
  const Json::Value* pData = Member(root, "data");
  if (IsBadList(pData)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] retData is invalid."),
              OLESTR("CUploadListManger::ParseCommentCount"));
    return;
  }
  for (const Json::Value* pMember : ListMembers(pData)) {
    const INT nTarget = ReadIntOr(*pMember, "targetid", 0);
    // Target 0 must be skipped: _FillVideoItem stores 0 on videos without a target, so it would
    // match the first of those.
    if (nTarget == 0) continue;
    for (const CComPtr<IUploadList>& spChild : _Children(_VideoList())) {
      if (_GetInt(spChild, ItemAttr::kVideoTargetId) != nTarget) continue;
      _SetText(spChild, ItemAttr::kVideoCommentCount, CComBSTR(ReadText(*pMember, "commentnum")));
      Fire_OnUpdateVideoItem(spChild);
      break;
    }
  }
}

// Hands each reply to its parser. The view is passed on without a copy, so a parser that needs the
// text after this call must keep its own.
void CUploadListManger::_OnWebReply(E_WEB_REQUEST eKind, std::string_view json) {
  switch (eKind) {
    case WEB_REQUEST_UPLOAD_VIDEOS:
      _ParseUploadVideos(json);
      break;
    case WEB_REQUEST_UPLOAD_STATUS:
      _ParseUploadStatus(json);
      break;
    case WEB_REQUEST_DELETE_VIDEOS:
      _ParseDeleteVideosReply(json);
      break;
    case WEB_REQUEST_MANUAL_RELEASE:
      _ParseManualReleaseReply(json);
      break;
    case WEB_REQUEST_COMMENT_COUNT:
      _ParseCommentCount(json);
      break;
    case WEB_REQUEST_RECOMMEND:
      _ParseRecommendReply(json);
      break;
    case WEB_REQUEST_ALBUM_LIST:
      _ParseUploadAlbumList(json);
      break;
    case WEB_REQUEST_ALBUM_VIDEOS:
      _ParseUploadAlbumVideoList(json);
      break;
    case WEB_REQUEST_ALBUM_FOLDERS:
      _ParseUploadAlbums(json);
      break;
    case WEB_REQUEST_MOVE_VIDEOS:
      _ParseMoveVideosReply(json);
      break;
    case WEB_REQUEST_DELETE_ALBUM:
      _ParseDeleteAlbumReply(json);
      break;
    default:  // the refresh is only logged, the reorder not routed
      break;
  }
}
