// The uploaded-video pages: paging, sorting, selection, deletion, recommendation, manual release,
// retry, edit marking, status replies and comment counts.
#include <json/value.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "manager/IUploadListManger.h"
#include "manager/ItemAttr.h"
#include "manager/ManagerJson.h"
#include "manager/VideoPages.h"
#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/Format.h"
#include "upload/UploadReplyJson.h"
#include "uploadlist/UploadList.h"

namespace {

// SendNextDeleteBatch slices the ids by this size and OnDeleteVideosReply judges by it whether any
// are left, so both must use the same value.
constexpr std::size_t kDeleteBatchSize = 20;
constexpr const OLECHAR* kParseVideos = OLESTR("CVideoPages::ParseUploadVideos");

using ManagerJson::IsBadList;
using ManagerJson::IsOk;
using ManagerJson::ListMembers;
using UploadJson::Member;
using UploadJson::ReadIntOr;
using UploadJson::ReadText;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sorting and paging

void CVideoPages::_RequestVideosBySortType(INT nSortType) {
  // One sort type and the five values that RequestUploadVideos takes for it.
  struct SSortValues {
    INT nType;
    std::array<INT, 5> v;
  };
  // Types without a row, such as 0, 1 and 4, are not refused: they go out with five zeros. Type 7,
  // for example, sends 0, 0, 2, 1, 0.
  static constexpr SSortValues kTable[] = {
      {2, {1, 0, 0, 0, 0}}, {3, {1, 1, 0, 0, 0}}, {5, {0, 0, 1, 1, 0}}, {6, {0, 0, 1, 2, 0}},
      {7, {0, 0, 2, 1, 0}}, {8, {0, 0, 2, 2, 0}}, {9, {0, 0, 0, 1, 1}},
  };
  std::array<INT, 5> v = {0, 0, 0, 0, 0};
  for (const SSortValues& row : kTable) {
    if (row.nType == nSortType) v = row.v;
  }
  // Without the list node nothing is sent and no event fires, since a reply would have nowhere to
  // put its videos.
  CComPtr<IUploadList> spVideos = m_host.VideoList();
  if (!spVideos) return;
  // The old page goes before the request, so the client sees an empty list while it waits and the
  // reply's videos are not mixed with those of another page or sort order.
  spVideos->RemoveAll();
  m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, LOAD_STATUS_REQUESTED);
  m_web.RequestUploadVideos(v, m_nSelectPage, kPageSize);
}

// Counts the batch as it is sent. SendNextDeleteBatch takes the count as the number of batches
// already gone, so a delete that bypassed this method would make it send the same ids again.
void CVideoPages::_RequestDeleteVideos(const std::vector<Platform::WString>& vids) {
  m_web.RequestDeleteVideos(vids);
  ++m_nDeleteBatchCount;
}

// Puts paging back to the first page with the total unknown (-1). 3 is also the lowest window
// start that _UpdatePageWindow gives.
void CVideoPages::_ResetVideoPaging() {
  m_nTotalPages = -1;
  m_nStartPage = 3;
  m_nSelectPage = 1;
}

// Places the start of the page window two pages before the selected one, but no lower than 3 and
// no higher than the total less 6. With 20 pages, page 10 gives t = 8 and starts at 8; page 18
// gives t = 16, and as 22 exceeds 20 the start is 14.
void CVideoPages::_UpdatePageWindow(INT nPage) {
  // In 64 bits: a client may pass any page, and the window's sums must not overflow.
  const std::int64_t t = static_cast<std::int64_t>(nPage) - 2;
  const std::int64_t nTotal = m_nTotalPages;
  std::int64_t nStart = 0;
  // Pages up to 5 share the start 3.
  if (t <= 3) {
    nStart = 3;
  } else if (t + 6 <= nTotal) {
    nStart = t;
  } else {
    nStart = nTotal - 6;
  }
  // The total less 6 can fall below 3: with 8 pages and page 7 selected it is 2, which is raised
  // to 3. An unknown total of -1 gives -7 and ends at 3 as well.
  m_nStartPage = static_cast<INT>(std::max<std::int64_t>(nStart, 3));
}

// Rounds up to whole pages: 21 videos make 2 full pages and a remainder of 1, so 3. A count of -1
// divides to 0 with a negative remainder and gives 0 pages.
void CVideoPages::_SetVideoTotalPages(INT nTotal) {
  m_nTotalPages = nTotal / kPageSize + (nTotal % kPageSize > 0 ? 1 : 0);
  // With no pages at all and a later page selected, this steps back one page and requests it. The
  // reply comes through here again, so the stepping can repeat until page 1.
  if (m_nTotalPages == 0 && m_nSelectPage > 1) OnVideoListPageUp();
}

// Stores the type and tells the client, but fetches nothing; callers send the request themselves.
void CVideoPages::_SetSortType(INT nSortType) {
  m_nSortType = nSortType;
  m_host.Fire(MANAGER_EVENT_UPLOAD_SORT_TYPE_CHANGE, nSortType);
}

// Status 1 starts over at page 1 with sort type 0. Any other value fetches the current page again
// in the current order, which is how OnEditedUploadVideo refreshes the list.
HRESULT CVideoPages::RequestUploadVideos(INT nStatus) {
  if (nStatus != 1) {
    _RequestVideosBySortType(m_nSortType);
    return S_OK;
  }
  _ResetVideoPaging();
  _SetSortType(0);
  // Paging and sort type are already reset at this point, so when the host defers the request the
  // state is that of a fresh start.
  if (m_host.DeferUntilWebKey(WEB_REQUEST_UPLOAD_VIDEOS)) return S_OK;
  _RequestVideosBySortType(m_nSortType);
  return S_OK;
}

// Choosing the current type again does nothing, not even a refresh; RequestUploadVideos(0) does
// that.
HRESULT CVideoPages::SortUploadVideos(INT nVal) {
  if (nVal == m_nSortType) return S_OK;
  _SetSortType(nVal);
  // Must come before the request, which reads the selected page: a new order starts at page 1.
  _ResetVideoPaging();
  _RequestVideosBySortType(nVal);
  return S_OK;
}

HRESULT CVideoPages::OnVideoListPageDown() {
  // At the largest INT, adding 1 would be signed overflow, which is undefined, so the same page is
  // requested again. OnVideoListPageUp guards the smallest INT in the same way.
  if (m_nSelectPage == std::numeric_limits<INT>::max()) return OnVideoListPageClick(m_nSelectPage);
  return OnVideoListPageClick(m_nSelectPage + 1);
}

HRESULT CVideoPages::OnVideoListPageUp() {
  if (m_nSelectPage == std::numeric_limits<INT>::min()) return OnVideoListPageClick(m_nSelectPage);
  return OnVideoListPageClick(m_nSelectPage - 1);
}

// The one path for changing page; paging up and down end here too. The page is stored first
// because both the window and the request depend on it.
HRESULT CVideoPages::OnVideoListPageClick(INT nVal) {
  m_nSelectPage = nVal;
  _UpdatePageWindow(m_nSelectPage);
  _RequestVideosBySortType(m_nSortType);
  return S_OK;
}

// All three pointers are required, and none is written if one is null. The total is -1 until a
// list reply has arrived. The window start moves on a page change or a reset, not when a reply
// merely brings a new total.
HRESULT CVideoPages::GetVideoListPageInfo(INT* pTotalPage, INT* pStartPage,
                                          INT* pSelectPage) const {
  if (pTotalPage == nullptr || pStartPage == nullptr || pSelectPage == nullptr) return E_POINTER;
  *pTotalPage = m_nTotalPages;
  *pStartPage = m_nStartPage;
  *pSelectPage = m_nSelectPage;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Selection

HRESULT CVideoPages::SetUploadVideoChecked(IUploadList* pUploadList, INT nVal) {
  if (pUploadList == nullptr) return E_POINTER;
  ItemAttrAccess::SetInt(pUploadList, ItemAttr::kChecked, nVal);
  m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE);
  return S_OK;
}

// Counts the children now in the list, that is the loaded page, not the total the service reports.
// A missing list gives 0.
HRESULT CVideoPages::GetTotalUploadVideoCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  LONG nCount = 0;
  if (CComPtr<IUploadList> spVideos = m_host.VideoList()) spVideos->get_ChildCount(&nCount);
  *pVal = nCount;
  return S_OK;
}

// Counts checked items of the loaded page. OnUploadVideosReply unchecks each video it fills, so a
// selection does not survive a fetch.
HRESULT CVideoPages::GetSelectUploadVideoCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  INT nCount = 0;
  for (const CComPtr<IUploadList>& spChild : ChildListsOf(m_host.VideoList())) {
    if (m_host.IsItemChecked(spChild)) ++nCount;
  }
  *pVal = nCount;
  return S_OK;
}

// Answers 1 or 0, not a count: whether a checked video has one of the two taken-down statuses.
// Those are the videos DeleteAllCheckedUploadVideo passes over.
HRESULT CVideoPages::HasCheckedCullVides(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  INT nFound = 0;
  for (const CComPtr<IUploadList>& spChild : ChildListsOf(m_host.VideoList())) {
    const INT s = ItemAttrAccess::GetInt(spChild, ItemAttr::kStatus);
    if (m_host.IsItemChecked(spChild) &&
        (s == UPLOAD_ITEM_TAKEN_DOWN || s == UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL))
      nFound = 1;
  }
  *pVal = nFound;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Deleting

HRESULT CVideoPages::DeleteUploadedVideo(IUploadList* pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  // All three parts of the delete state are reset together. With no ids left in m_vecDeleteVids,
  // one sent batch makes 1 * 20 >= 0 true in OnDeleteVideosReply, so the first good reply ends
  // this delete.
  m_vecDeleteList.clear();
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  const CComBSTR bstrVid = ItemAttrAccess::GetText(pUploadList, ItemAttr::kVid);
  if (!bstrVid.IsEmpty()) {
    if (CComPtr<IUploadList> spLocal = m_host.FindUploadFileItemByVid(bstrVid.View())) {
      // The item must be in the list before the event fires, because the client answers it by
      // reading DeleteList().
      m_vecDeleteList.push_back(spLocal);
      m_host.Fire(MANAGER_EVENT_UPLOAD_FILE_DELETE);
    }
    _RequestDeleteVideos({bstrVid.Str()});
  }
  return S_OK;
}

// Deletes a local upload item, which goes on the delete list itself instead of being looked up by
// id.
HRESULT CVideoPages::RequestDeleteUploadFileItem(IUploadList* pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  m_vecDeleteList.clear();
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  m_vecDeleteList.emplace_back(pUploadList);
  const CComBSTR bstrVid = ItemAttrAccess::GetText(pUploadList, ItemAttr::kVid);
  if (!bstrVid.IsEmpty()) {
    _RequestDeleteVideos({bstrVid.Str()});
    m_host.Fire(MANAGER_EVENT_UPLOAD_FILE_DELETE);
  } else {
    m_host.Fire(MANAGER_EVENT_UPLOAD_FILE_DELETE);
    // Without a video id there is nothing to delete on the service and so no reply to wait for:
    // success is reported at once.
    m_host.Fire(MANAGER_EVENT_DELETE_UPLOAD_RESULT, DELETE_RESULT_DELETED);
  }
  return S_OK;
}

// Gathers the checked videos that are not taken down and sends their ids in one request. The ids
// stay in a local vector, so the reply ends the delete without a further batch. If nothing
// qualifies, no event fires and nothing is sent.
HRESULT CVideoPages::DeleteAllCheckedUploadVideo() {
  m_vecDeleteList.clear();
  // A batch delete that failed must not be continued by this delete's reply.
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  std::vector<Platform::WString> vids;
  for (const CComPtr<IUploadList>& spChild : ChildListsOf(m_host.VideoList())) {
    const INT s = ItemAttrAccess::GetInt(spChild, ItemAttr::kStatus);
    if (!m_host.IsItemChecked(spChild) || s == UPLOAD_ITEM_TAKEN_DOWN ||
        s == UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL) {
      continue;
    }
    const CComBSTR bstrVid = ItemAttrAccess::GetText(spChild, ItemAttr::kVid);
    if (bstrVid.IsEmpty()) continue;
    vids.push_back(bstrVid.Str());
    // Videos without a local item are still deleted on the service; they just add nothing to the
    // client's removal list.
    if (CComPtr<IUploadList> spLocal = m_host.FindUploadFileItemByVid(bstrVid.View())) {
      m_vecDeleteList.push_back(spLocal);
    }
  }
  if (!m_vecDeleteList.empty()) m_host.Fire(MANAGER_EVENT_UPLOAD_FILE_DELETE);
  if (!vids.empty()) _RequestDeleteVideos(vids);
  return S_OK;
}

CComPtr<IUploadList> CVideoPages::FindListedByVid(IUploadList* pList, Platform::WStringView vid) {
  // An item without a video id is no match for anything, an empty id included.
  if (vid.empty() || pList == nullptr) return nullptr;
  // Listed videos are the children named by their video id: the node's index finds them.
  CComPtr<IDispatch> spDisp;
  // The 0 asks for a plain lookup, where VideoChild passes 1 to have a missing child made.
  pList->GetUploadList(CComBSTR(vid), 0, spDisp.Receive());
  CComPtr<IUploadList> spChild = ComQuery<IUploadList>(spDisp);
  // The lookup goes by name, so the stored id is compared too: a child that merely has this name
  // is no match.
  if (spChild && ItemAttrAccess::GetText(spChild, ItemAttr::kVid).View() == vid) return spChild;
  return nullptr;
}

// Replaces any earlier delete but neither sends nor fires anything. Items without an id stay on
// the delete list and add no id, so the two vectors can differ in length and their indexes do not
// correspond.
bool CVideoPages::SetDeleteItems(std::vector<CComPtr<IUploadList>> items) {
  m_vecDeleteList = std::move(items);
  m_vecDeleteVids.clear();
  m_nDeleteBatchCount = 0;
  for (const CComPtr<IUploadList>& spItem : m_vecDeleteList) {
    const CComBSTR bstrVid = ItemAttrAccess::GetText(spItem, ItemAttr::kVid);
    if (Platform::BstrHasText(bstrVid)) m_vecDeleteVids.push_back(Platform::BstrString(bstrVid));
  }
  return !m_vecDeleteVids.empty();
}

// The delete list is the one member that keeps references to items between calls; the other
// vectors hold plain strings.
void CVideoPages::Release() { m_vecDeleteList.clear(); }

// Takes the slice after the batches already sent. With 45 ids the batches are 0 to 19, 20 to 39
// and 40 to 44; a fourth call would begin at 60, past the end, and does nothing.
void CVideoPages::SendNextDeleteBatch() {
  const std::size_t nBegin = static_cast<std::size_t>(m_nDeleteBatchCount) * kDeleteBatchSize;
  if (nBegin >= m_vecDeleteVids.size()) return;
  const std::size_t nEnd = std::min(nBegin + kDeleteBatchSize, m_vecDeleteVids.size());
  const std::vector<Platform::WString> batch(
      m_vecDeleteVids.begin() + static_cast<std::ptrdiff_t>(nBegin),
      m_vecDeleteVids.begin() + static_cast<std::ptrdiff_t>(nEnd));
  _RequestDeleteVideos(batch);
}

// Drives a batched delete: each good reply either sends the next batch or ends the delete, so
// batches go one after another. A failed reply stops the chain and leaves the remaining ids in
// place until the next delete resets them.
void CVideoPages::OnDeleteVideosReply(const SWebReply& reply) {
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root)) {
    m_host.Fire(MANAGER_EVENT_DELETE_UPLOAD_RESULT, DELETE_RESULT_FAILED);
    return;
  }
  if (!IsOk(root)) {
    m_host.Fire(MANAGER_EVENT_DELETE_UPLOAD_RESULT, DELETE_RESULT_FAILED);
    return;
  }
  // With 45 ids, two batches sent give 40 < 45, so a third follows; after it 60 >= 45 and the
  // delete is complete.
  if (static_cast<std::size_t>(m_nDeleteBatchCount) * kDeleteBatchSize >= m_vecDeleteVids.size()) {
    m_nDeleteBatchCount = 0;
    m_vecDeleteVids.clear();
    // Asks the client to request the list anew, as the deleted videos are still in the loaded
    // page.
    m_host.Fire(MANAGER_EVENT_NEED_REQUEST_UPLOAD_VIDEOS);
    m_host.Fire(MANAGER_EVENT_DELETE_UPLOAD_RESULT, DELETE_RESULT_DELETED);
    return;
  }
  SendNextDeleteBatch();
}

// ---------------------------------------------------------------------------------------------
// Recommending

HRESULT CVideoPages::RecommendAllCheckedUploadVideo() {
  m_vecRecommendVids.clear();
  for (const CComPtr<IUploadList>& spChild : ChildListsOf(m_host.VideoList())) {
    const INT s = ItemAttrAccess::GetInt(spChild, ItemAttr::kStatus);
    // Relies on the numeric order of the statuses: whatever lies below UPLOAD_ITEM_PUBLIC is left
    // out. A new status must be numbered with this test in mind.
    if (!m_host.IsItemChecked(spChild) || s < UPLOAD_ITEM_PUBLIC ||
        s == UPLOAD_ITEM_PUBLIC_RESTRICTED) {
      continue;
    }
    if (ItemAttrAccess::GetInt(spChild, ItemAttr::kRecommendStatus) != 0) continue;
    const CComBSTR bstrVid = ItemAttrAccess::GetText(spChild, ItemAttr::kVid);
    if (!bstrVid.IsEmpty()) m_vecRecommendVids.push_back(bstrVid.Str());
  }
  // No request means no reply, so the client is told here that nothing qualified.
  if (m_vecRecommendVids.empty()) {
    m_host.Fire(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, RECOMMEND_RESULT_NONE_ELIGIBLE, 0);
    return S_OK;
  }
  m_web.RequestRecommendVideos(m_vecRecommendVids, 1);
  return S_OK;
}

// Sends nOpt through unchanged and does not keep it: OnRecommendReply learns from the reply's own
// eOperation whether this was an add or a removal.
HRESULT CVideoPages::OnRecommendVideos(IUploadList* pUploadList, INT nOpt) {
  if (pUploadList == nullptr) return E_POINTER;
  const CComBSTR bstrVid = ItemAttrAccess::GetText(pUploadList, ItemAttr::kVid);
  m_vecRecommendVids.assign(1, bstrVid.Str());
  m_web.RequestRecommendVideos(m_vecRecommendVids, nOpt);
  return S_OK;
}

// Applies the outcome to the videos of the last recommend request. Even a refused add can change
// items, because the service may name videos that are already recommended.
void CVideoPages::OnRecommendReply(const SWebReply& reply) {
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root)) {
    m_host.Fire(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, RECOMMEND_RESULT_FAILED, 0);
    return;
  }
  // The page may have been fetched again meanwhile: the videos are found by id, as listed now.
  std::vector<CComPtr<IUploadList>> pending;
  // Videos no longer on the loaded page are dropped without notice; a later fetch reads their mark
  // from "cull".
  for (const Platform::WString& strVid : m_vecRecommendVids) {
    if (CComPtr<IUploadList> spItem = FindListedByVid(m_host.VideoList(), strVid))
      pending.push_back(spItem);
  }
  // Success covers the whole request, so each video still listed gets the same mark: 1 after an
  // add, 0 after a removal. The "remaincull" number goes to the client with the result, as 0 if
  // absent.
  if (IsOk(root)) {
    const INT nRemain = ReadIntOr(root, "remaincull", 0);
    for (const CComPtr<IUploadList>& spItem : pending) {
      ItemAttrAccess::SetInt(spItem, ItemAttr::kRecommendStatus,
                             reply.eOperation == WEB_OPERATION_ADD ? 1 : 0);
      m_host.FireItem(MANAGER_EVENT_UPDATE_VIDEO_ITEM, spItem);
    }
    m_host.Fire(
        MANAGER_EVENT_RECOMMEND_VIDEO_RESULT,
        reply.eOperation == WEB_OPERATION_ADD ? RECOMMEND_RESULT_ADDED : RECOMMEND_RESULT_REMOVED,
        nRemain);
    return;
  }
  // A refused removal has no per-video details to apply, so it ends as a plain failure.
  if (reply.eOperation != WEB_OPERATION_ADD) {
    m_host.Fire(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, RECOMMEND_RESULT_FAILED, 0);
    return;
  }
  bool bMarked = false;
  // The videos under "culled" get the mark 1 although the request failed, which brings the page in
  // line with the service. Ids that are not pending are ignored.
  for (const Json::Value* pCulled : ListMembers(Member(root, "culled"))) {
    const Platform::WString strVid = ReadText(*pCulled, "vid");
    if (strVid.empty()) continue;
    for (const CComPtr<IUploadList>& spItem : pending) {
      if (ItemAttrAccess::GetText(spItem, ItemAttr::kVid).View() != strVid) continue;
      ItemAttrAccess::SetInt(spItem, ItemAttr::kRecommendStatus, 1);
      m_host.FireItem(MANAGER_EVENT_UPDATE_VIDEO_ITEM, spItem);
      bMarked = true;
      break;
    }
  }
  // The limit is tested first and wins over bMarked: with "em" -10 the client hears of the limit
  // even when some videos were marked just above.
  if (ReadIntOr(root, "em", 0) == -10) {
    m_host.Fire(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, RECOMMEND_RESULT_LIMIT_REACHED, 0);
  } else {
    m_host.Fire(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT,
                bMarked ? RECOMMEND_RESULT_ALREADY_MARKED : RECOMMEND_RESULT_FAILED, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Manual release, retry, edits, status

HRESULT CVideoPages::OnUploadManualRelease(IUploadList* pUploadList, INT nType) {
  // Kept for OnManualReleaseReply, which picks the list to fetch again by it: 2 for the album
  // videos, any other value for the uploaded videos.
  m_nManualReleaseType = nType;
  if (pUploadList == nullptr) return E_POINTER;
  const CComBSTR bstrVid = ItemAttrAccess::GetText(pUploadList, ItemAttr::kVid);
  if (!bstrVid.IsEmpty()) m_web.RequestManualRelease(bstrVid.Str());
  return S_OK;
}

// Requests the affected list before reporting success, so by the time of the result event the
// uploaded-video list has been emptied for its new page. Page and sort order stay as they were.
void CVideoPages::OnManualReleaseReply(const SWebReply& reply) {
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root) || !IsOk(root)) {
    m_host.Fire(MANAGER_EVENT_MANUAL_RELEASE_RESULT, RELEASE_RESULT_FAILED);
    return;
  }
  if (m_nManualReleaseType != 2) {
    _RequestVideosBySortType(m_nSortType);
  } else {
    m_host.RefetchAlbumVideos();
  }
  m_host.Fire(MANAGER_EVENT_MANUAL_RELEASE_RESULT, RELEASE_RESULT_RELEASED);
}

// A retry needs the local upload item behind the listed video. If none has this id, nothing
// changes and the call still returns S_OK.
HRESULT CVideoPages::RetryUploadVideoItem(IUploadList* pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  const CComBSTR bstrVid = ItemAttrAccess::GetText(pUploadList, ItemAttr::kVid);
  CComPtr<IUploadList> spLocal = m_host.FindUploadFileItemByVid(bstrVid.View());
  if (!spLocal) return S_OK;
  m_host.RetryUploadFileItem(spLocal);
  // The listed video is a separate item from the local one, so its status is set here by hand for
  // the page to show the transfer.
  ItemAttrAccess::SetInt(pUploadList, ItemAttr::kStatus, UPLOAD_ITEM_TRANSFERRING);
  m_host.FireItem(MANAGER_EVENT_UPDATE_VIDEO_ITEM, pUploadList);
  return S_OK;
}

// The string may hold several ids, which SplitIds separates. A null BSTR is refused, although COM
// commonly treats it as an empty string.
HRESULT CVideoPages::RequestEditedVideosStatus(BSTR bstrVid) {
  if (bstrVid == nullptr) return E_POINTER;
  m_web.RequestUploadStatus(CWebRequests::SplitIds(Platform::BstrView(bstrVid)));
  return S_OK;
}

// Marks the video as edited at once, then fetches the page again, with page and order kept, if the
// video is on it. Otherwise the mark alone is enough.
HRESULT CVideoPages::OnEditedUploadVideo(BSTR bstrVid) {
  const Platform::WString strVid = Platform::BstrString(bstrVid);
  _UpdateEditStatusByVid(m_host, strVid, 1);
  if (FindListedByVid(m_host.VideoList(), strVid)) RequestUploadVideos(0);
  return S_OK;
}

// One video can exist as a local upload item, in the uploaded list and in the album list, and the
// mark is set on each copy found. An event fires for the local item alone; callers that need the
// listed copies redrawn must see to it.
void CVideoPages::_UpdateEditStatusByVid(IWebPagesCallback& host, const Platform::WString& strVid,
                                         INT nEdit) {
  if (CComPtr<IUploadList> spLocal = host.FindUploadFileItemByVid(strVid)) {
    ItemAttrAccess::SetInt(spLocal, ItemAttr::kEditStatus, nEdit);
    // Being edited moves a local item on from UPLOAD_ITEM_NOT_EDITED to UPLOAD_ITEM_UPLOADED.
    // Other statuses are left alone, and clearing the mark does not move an item back.
    if (nEdit == 1 &&
        ItemAttrAccess::GetInt(spLocal, ItemAttr::kStatus) == UPLOAD_ITEM_NOT_EDITED) {
      ItemAttrAccess::SetInt(spLocal, ItemAttr::kStatus, UPLOAD_ITEM_UPLOADED);
    }
    host.FireItem(MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE, spLocal);
  }
  if (CComPtr<IUploadList> spVideo = FindListedByVid(host.VideoList(), strVid)) {
    ItemAttrAccess::SetInt(spVideo, ItemAttr::kEditStatus, nEdit);
  }
  if (CComPtr<IUploadList> spAlbumVideo = FindListedByVid(host.AlbumVideoList(), strVid)) {
    ItemAttrAccess::SetInt(spAlbumVideo, ItemAttr::kEditStatus, nEdit);
  }
}

// Renames each copy of the video. Local and listed items are announced by different events.
void CVideoPages::_UpdateTitleByVid(const Platform::WString& strVid,
                                    const Platform::WString& strTitle) {
  const CComBSTR bstrTitle(strTitle);
  if (CComPtr<IUploadList> spLocal = m_host.FindUploadFileItemByVid(strVid)) {
    spLocal->put_Name(bstrTitle);
    m_host.FireItem(MANAGER_EVENT_UPLOAD_FILE_STATUS_CHANGE, spLocal);
  }
  // The braced list keeps both pointers alive until the loop ends. Either can be null when the
  // video is not in that list.
  for (const CComPtr<IUploadList>& spListed : {FindListedByVid(m_host.VideoList(), strVid),
                                               FindListedByVid(m_host.AlbumVideoList(), strVid)}) {
    if (!spListed) continue;
    spListed->put_Name(bstrTitle);
    m_host.FireItem(MANAGER_EVENT_UPDATE_VIDEO_ITEM, spListed);
  }
}

// ---------------------------------------------------------------------------------------------
// Replies of the lists

CComPtr<IUploadList> CVideoPages::VideoChild(IUploadList* pNode, const Json::Value& video,
                                             const OLECHAR* pszHandler, Platform::WString& strVid) {
  // Set before the check, so the caller gets the id even when no item results.
  strVid = ReadText(video, "vid");
  if (strVid.empty()) {
    LogToFile(OLESTR("%s-->[获取vid失败]"), pszHandler);
    return nullptr;
  }
  const CComBSTR bstrVid(strVid);
  CComPtr<IDispatch> spDisp;
  // Asks for the child to be made if missing, so a vid that occurs twice in a reply fills one item
  // twice. pNode is used unchecked and must not be null.
  pNode->GetUploadList(bstrVid, 1, spDisp.Receive());
  CComPtr<IUploadList> spItem = ComQuery<IUploadList>(spDisp);
  // FindListedByVid compares this attribute, so an item without it could not be found by the later
  // replies.
  if (spItem) ItemAttrAccess::SetText(spItem, ItemAttr::kVid, bstrVid);
  return spItem;
}

// Copies the plain fields first, then settles the status in steps where a later write replaces an
// earlier one: the host's handling, held for rework, original or shared, and last taken down.
void CVideoPages::FillVideoItem(IWebPagesCallback& host, const Platform::WString& strVid,
                                const Json::Value& video, IUploadList* pItem,
                                Platform::WString& strTargets, INT& nStatus) {
  ItemAttrAccess::SetText(pItem, ItemAttr::kVideoTime, CComBSTR(ReadText(video, "time")));
  ItemAttrAccess::SetText(pItem, ItemAttr::kVideoFinishTime,
                          CComBSTR(ReadText(video, "finishtime")));
  const Platform::WString strTitle = ReadText(video, "title");
  // A title is the sign that the video has been edited. Without one the mark is cleared and the
  // original file name is shown instead.
  if (!strTitle.empty()) {
    _UpdateEditStatusByVid(host, strVid, 1);
    pItem->put_Name(CComBSTR(strTitle));
  } else {
    _UpdateEditStatusByVid(host, strVid, 0);
    pItem->put_Name(CComBSTR(ReadText(video, "orifname")));
  }
  Platform::WString strPic;
  // The time in whole seconds makes the address differ between fetches, so a cache that goes by
  // address does not keep showing an old picture. At 1500 ms the ending is "?t=1".
  Platform::FormatTo(strPic, Platform::WStringView(OLESTR("%s?t=%lld")), ReadText(video, "imgurl"),
                     static_cast<long long>(Platform::WallClockMillis() / 1000));
  ItemAttrAccess::SetText(pItem, ItemAttr::kVideoPicUrl, CComBSTR(strPic));
  ItemAttrAccess::SetText(pItem, ItemAttr::kVideoTags, CComBSTR(ReadText(video, "tags")));
  ItemAttrAccess::SetText(pItem, ItemAttr::kVideoViewCount, CComBSTR(ReadText(video, "view")));
  ItemAttrAccess::SetInt(pItem, ItemAttr::kRecommendStatus, ReadIntOr(video, "cull", 0));
  nStatus = ReadIntOr(video, "status", nStatus);
  if (nStatus == 6) host.SetUncensored(pItem, ReadIntOr(video, "uncensored", 0));
  // Must stay ahead of the status writes below, which are meant to have the last word on the item.
  host.ApplyServerStatus(strVid, nStatus, false);
  // The remaining fields count for service statuses 2 and 7 alone.
  if (nStatus != 2 && nStatus != 7) return;
  const INT nRc = ReadIntOr(video, "rc", 0);
  // A nonzero "rc" holds the video. The early return leaves out its comment target, so no comment
  // count is requested for it.
  if (nRc != 0) {
    ItemAttrAccess::SetInt(pItem, ItemAttr::kReEditStatus, nRc);
    ItemAttrAccess::SetInt(pItem, ItemAttr::kStatus, UPLOAD_ITEM_HELD);
    return;
  }
  const INT nTarget = ReadIntOr(video, "targetid", 0);
  // Stored even when 0, so a target from an earlier fill does not linger and match a comment
  // reply.
  ItemAttrAccess::SetInt(pItem, ItemAttr::kVideoTargetId, nTarget);
  if (nTarget != 0) {
    if (!strTargets.empty()) strTargets += u'&';
    Platform::WString strEntry;
    // The doubled percent signs print as single ones. Targets 12 and 34 build up
    // "targetid%5B%5D=12&targetid%5B%5D=34".
    Platform::FormatTo(strEntry, Platform::WStringView(OLESTR("targetid%%5B%%5D=%d")), nTarget);
    strTargets += strEntry;
  }
  INT nOri = 0;
  if (const Json::Value* pOri = Member(video, "oriinfo")) nOri = ReadIntOr(*pOri, "ori", 0);
  if (nOri == 1) {
    ItemAttrAccess::SetInt(pItem, ItemAttr::kStatus, UPLOAD_ITEM_PUBLIC_ORIGINAL);
  } else if (nOri == 2) {
    // "oriinfo" can be dereferenced here without a check, since nOri is 2 only if that member was
    // found.
    ItemAttrAccess::SetInt(pItem, ItemAttr::kStatus, UPLOAD_ITEM_PUBLIC_SHARED);
    ItemAttrAccess::SetText(pItem, ItemAttr::kShareUserNick,
                            CComBSTR(ReadText(*Member(video, "oriinfo"), "oriunick")));
  }
  // Comes last because a takedown overrides the origin: "ori" 1 gives the taken-down original
  // status, while 0 and 2 both give the plain one, though the nickname of a shared video stays
  // set.
  if (ReadIntOr(video, "edit_status", 0) == 2)
    ItemAttrAccess::SetInt(pItem, ItemAttr::kStatus,
                           nOri == 1 ? UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL : UPLOAD_ITEM_TAKEN_DOWN);
}

// Fills the list that _RequestVideosBySortType emptied, then starts the follow-up work: comment
// counts and, if needed, status polling.
void CVideoPages::OnUploadVideosReply(const SWebReply& reply) {
  CComPtr<IUploadList> spVideos = m_host.VideoList();
  if (!spVideos) return;
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root)) {
    m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, LOAD_STATUS_FAILED);
    return;
  }
  const Json::Value* pVideo = Member(root, "video");
  // A missing or null "video" counts as a valid empty page; a value of another kind is a failed
  // load.
  if (!IsOk(root) || (pVideo != nullptr && !pVideo->isObject() && !pVideo->isNull())) {
    m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, LOAD_STATUS_FAILED);
    m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE);
    return;
  }
  const Json::Value kEmpty;
  // The reference may bind to kEmpty, which therefore has to live as long as video is used.
  const Json::Value& video = pVideo != nullptr ? *pVideo : kEmpty;
  const INT nTotal = ReadIntOr(video, "total", -1);
  _SetVideoTotalPages(nTotal);
  const Json::Value* pList = Member(video, "vi");
  if (IsBadList(pList)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] vi is invalid."), kParseVideos);
    return;
  }
  const std::vector<const Json::Value*> members = ListMembers(pList);
  // Fires in addition to LOAD_STATUS_APPLIED, not instead of it: an empty page gets both, this one
  // first.
  if (nTotal == 0 || members.empty())
    m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, LOAD_STATUS_EMPTY);
  Platform::WString strTargets;
  bool bPoll = false;
  for (const Json::Value* pMember : members) {
    Platform::WString strVid;
    CComPtr<IUploadList> spItem = VideoChild(spVideos, *pMember, kParseVideos, strVid);
    if (!spItem) continue;
    ItemAttrAccess::SetInt(spItem, ItemAttr::kChecked, 0);
    // Stands if the member has no "status"; 0 does not start polling.
    INT nStatus = 0;
    FillVideoItem(m_host, strVid, *pMember, spItem, strTargets, nStatus);
    // One video with service status 1 or 5 is enough to start the poll for the page.
    if (nStatus == 1 || nStatus == 5) bPoll = true;
  }
  m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, LOAD_STATUS_APPLIED);
  // The targets of all filled videos go out together in one request, after the loop has collected
  // them.
  if (!strTargets.empty()) m_web.RequestCommentCount(strTargets);
  if (bPoll) m_host.StartStatusPoll();
  m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_CHECK_CHANGE);
}

// Updates the copies already present and never adds a list item. A reply that cannot be read or
// reports an error is dropped without an event.
void CVideoPages::OnUploadStatusReply(const SWebReply& reply) {
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root)) return;
  // The start value is not 0, and a missing "em" is treated as an error as well.
  int nEm = -1;
  if (!UploadJson::ReadInt(root, "em", &nEm) || nEm != 0) return;
  const Json::Value* pVideo = Member(root, "video");
  const Json::Value* pList = pVideo != nullptr ? Member(*pVideo, "vi") : nullptr;
  if (IsBadList(pList)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] vi is invalid."),
              OLESTR("CVideoPages::ParseUploadStatus"));
    return;
  }
  for (const Json::Value* pMember : ListMembers(pList)) {
    const Platform::WString strVid = ReadText(*pMember, "vid");
    // A status without a video would go to the first item that has none: a waiting file.
    if (strVid.empty()) continue;
    const Platform::WString strTitle = ReadText(*pMember, "title");
    // Follows the title rule of FillVideoItem, but renames the copies only when there is a title;
    // otherwise they keep their present names.
    if (!strTitle.empty()) {
      _UpdateEditStatusByVid(m_host, strVid, 1);
      _UpdateTitleByVid(strVid, strTitle);
    } else {
      _UpdateEditStatusByVid(m_host, strVid, 0);
    }
    const INT nStatus = ReadIntOr(*pMember, "status", 0);
    const INT nRc = ReadIntOr(*pMember, "rc", 0);
    // A held video bypasses ApplyServerStatus: the hold and its "rc" are written straight to the
    // listed copies. Status 2 with "rc" 5 ends as held, while status 2 with "rc" 0 goes to the
    // host.
    if ((nStatus == 2 || nStatus == 7) && nRc != 0) {
      for (const CComPtr<IUploadList>& spListed :
           {FindListedByVid(m_host.VideoList(), strVid),
            FindListedByVid(m_host.AlbumVideoList(), strVid)}) {
        if (!spListed) continue;
        ItemAttrAccess::SetInt(spListed, ItemAttr::kReEditStatus, nRc);
        ItemAttrAccess::SetInt(spListed, ItemAttr::kStatus, UPLOAD_ITEM_HELD);
        m_host.FireItem(MANAGER_EVENT_UPDATE_VIDEO_ITEM, spListed);
      }
    } else {
      m_host.ApplyServerStatus(strVid, nStatus, true);
    }
  }
}

// Matches counts to videos by the target id that FillVideoItem stored. The uploaded list alone is
// searched, not the album list.
void CVideoPages::OnCommentCountReply(const SWebReply& reply) {
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root)) return;
  int nErr = -1;
  if (!UploadJson::ReadInt(root, "errCode", &nErr) || nErr != 0) return;
  const Json::Value* pData = Member(root, "data");
  if (IsBadList(pData)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] retData is invalid."),
              OLESTR("CVideoPages::ParseCommentCount"));
    return;
  }
  for (const Json::Value* pMember : ListMembers(pData)) {
    const INT nTarget = ReadIntOr(*pMember, "targetid", 0);
    // FillVideoItem stores 0 for a video without a target, so a count for target 0 would land on
    // the first of those.
    if (nTarget == 0) continue;
    for (const CComPtr<IUploadList>& spChild : ChildListsOf(m_host.VideoList())) {
      if (ItemAttrAccess::GetInt(spChild, ItemAttr::kVideoTargetId) != nTarget) continue;
      ItemAttrAccess::SetText(spChild, ItemAttr::kVideoCommentCount,
                              CComBSTR(ReadText(*pMember, "commentnum")));
      m_host.FireItem(MANAGER_EVENT_UPDATE_VIDEO_ITEM, spChild);
      // A target is taken to belong to one video, so the search stops at the first match.
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Requests without a reply

void CVideoPages::OnUploadVideosFailed(const SWebReply& /*reply*/) {
  m_host.Fire(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, LOAD_STATUS_FAILED);
}

// Keeps a request that got no reply apart from one that failed: without a reply the client cannot
// tell whether the deletion took place. Ids of batches not yet sent remain until the next delete
// resets them.
void CVideoPages::OnDeleteVideosFailed(const SWebReply& reply) {
  m_host.Fire(MANAGER_EVENT_DELETE_UPLOAD_RESULT,
              reply.bNoReply ? LONG{WEB_CHANGE_NO_REPLY} : LONG{DELETE_RESULT_FAILED});
}

void CVideoPages::OnManualReleaseFailed(const SWebReply& reply) {
  m_host.Fire(MANAGER_EVENT_MANUAL_RELEASE_RESULT,
              reply.bNoReply ? LONG{WEB_CHANGE_NO_REPLY} : LONG{RELEASE_RESULT_FAILED});
}

// The trailing 0 fills the place of the remaining count, which only a successful reply supplies.
void CVideoPages::OnRecommendFailed(const SWebReply& reply) {
  m_host.Fire(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT,
              reply.bNoReply ? LONG{WEB_CHANGE_NO_REPLY} : LONG{RECOMMEND_RESULT_FAILED}, 0);
}
