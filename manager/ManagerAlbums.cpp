// The albums: their list, the videos of one, the chooser of albums to move videos into, moves,
// reordering and deletion.
#include <json/value.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "manager/IdList.h"
#include "manager/ManagerJson.h"
#include "manager/UploadListManger.h"
#include "platform/ComBstr.h"
#include "upload/UploadReplyJson.h"

namespace {

using ManagerJson::IsBadList;
using ManagerJson::IsOk;
using ManagerJson::ListMembers;
using ManagerJson::MemberOrNull;
using UploadJson::Member;
using UploadJson::ReadIntOr;
using UploadJson::ReadText;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The album list

STDMETHODIMP CUploadListManger::RequestUploadAlbumList(INT nStatus) {
  // 1 starts the list afresh and 2 asks for the next page. Another value leaves the counter alone
  // and asks for the current page again. The counter moves when a page is asked for, not when its
  // reply is parsed.
  if (nStatus == 1) {
    m_nAlbumListPage = 1;
    CComPtr<IUploadList> spAlbums = _AlbumList();
    if (!spAlbums) return S_FALSE;
    spAlbums->RemoveAll();
    Fire_OnUploadAlbumListLoadStatus(2);
    // Without a web key no request goes out; the flag records that the first page is still owed.
    // By now the list is empty, the page is 1 and event 2 has been fired, so only the request
    // itself remains to be made.
    if (!m_bWebKey) {
      m_bDeferredAlbumRequest = true;
      return S_OK;
    }
  } else if (nStatus == 2) {
    ++m_nAlbumListPage;
  }
  _RequestAlbumList(m_nAlbumListPage);
  return S_OK;
}

// Adds one page of albums to the list node. Nothing is cleared here, because
// RequestUploadAlbumList empties the list when it starts afresh; clearing it here would lose the
// earlier pages when a later one arrives.
void CUploadListManger::_ParseUploadAlbumList(std::string_view json) {
  CComPtr<IUploadList> spAlbums = _AlbumList();
  if (!spAlbums) return;
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root) || !IsOk(root)) {
    Fire_OnUploadAlbumListLoadStatus(4);
    return;
  }
  const Json::Value& folder = MemberOrNull(root, "folder");
  _SetInt(spAlbums, ItemAttr::kTotalCount, ReadIntOr(folder, "total", 0));
  const Json::Value* pCo = Member(folder, "co");
  if (IsBadList(pCo)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] keyCo is invalid."),
              OLESTR("CUploadListManger::ParseUploadAlbumList"));
    return;
  }
  const std::vector<const Json::Value*> members = ListMembers(pCo);
  // Read a second time so that a missing total can be told from a total of 0, which the ReadIntOr
  // above turns into the same number. With no total and two members, 0 is stored but event 3 is
  // not fired.
  int nTotal = -1;
  const bool bTotalZero = UploadJson::ReadInt(folder, "total", &nTotal) && nTotal == 0;
  // Event 3 does not end the parse: the members, if there are any, are still added, and event 1
  // follows at the end. Listeners must expect both for an empty page.
  if (bTotalZero || members.empty()) Fire_OnUploadAlbumListLoadStatus(3);
  for (const Json::Value* pMember : members) {
    const Platform::WString strCid = ReadText(*pMember, "cid");
    // The cid is the key by which the album's node is looked up below, so an entry without one is
    // left out while the rest of the page goes on.
    if (strCid.empty()) continue;
    const CComBSTR bstrCid(strCid);
    CComPtr<IDispatch> spDisp;
    spAlbums->GetUploadList(bstrCid, 1, spDisp.Receive());
    CComPtr<IUploadList> spAlbum = ComQuery<IUploadList>(spDisp);
    if (!spAlbum) continue;
    _SetText(spAlbum, ItemAttr::kAlbumCid, bstrCid);
    spAlbum->put_Name(CComBSTR(ReadText(*pMember, "title")));
    _SetText(spAlbum, ItemAttr::kAlbumDate, CComBSTR(ReadText(*pMember, "ctime")));
    _SetText(spAlbum, ItemAttr::kAlbumPicUrl, CComBSTR(ReadText(*pMember, "pic")));
    _SetInt(spAlbum, ItemAttr::kAlbumVideosCount, ReadIntOr(*pMember, "hostvideonum", 0));
    _SetInt(spAlbum, ItemAttr::kAlbumVideoPlayCount, ReadIntOr(*pMember, "playcount", 0));
  }
  Fire_OnUploadAlbumListLoadStatus(1);
}

// ---------------------------------------------------------------------------------------------
// The videos of one album

STDMETHODIMP CUploadListManger::RequestUploadAlbumVideos(INT nStatus, BSTR strCid) {
  // Kept for every status, so the next page is asked for with the cid passed in this call, not
  // with the one from the first page. Callers have to pass the same cid again when they page on.
  m_strCurrentAlbumId = Platform::BstrString(strCid);
  if (nStatus == 1) {
    m_nAlbumVideoPage = 1;
    CComPtr<IUploadList> spAlbumVideos = _AlbumVideoList();
    // The cid and the page number have already been changed when this returns S_FALSE, but no
    // event is fired and no request is sent.
    if (!spAlbumVideos) return S_FALSE;
    spAlbumVideos->RemoveAll();
    Fire_OnAlbumVideoListLoadStatus(2);
  } else if (nStatus == 2) {
    ++m_nAlbumVideoPage;
  }
  _RequestAlbumVideos(m_nAlbumVideoPage, m_strCurrentAlbumId);
  return S_OK;
}

// Fills one node with both levels: the album's own details become attributes of the node, and its
// videos become the children. CustomOrderAlbumVideos later reads the cid back from this node.
void CUploadListManger::_ParseUploadAlbumVideoList(std::string_view json) {
  CComPtr<IUploadList> spNode = _AlbumVideoList();
  if (!spNode) return;
  Json::Value root;
  // A refusal is reported as a failure, as the other lists do, rather than left unanswered.
  if (!UploadJson::ParseObject(json, &root) || !IsOk(root)) {
    Fire_OnAlbumVideoListLoadStatus(4);
    return;
  }
  const Json::Value& info = MemberOrNull(root, "folderinfo");
  const Platform::WString strCid = ReadText(info, "cid");
  _SetText(spNode, ItemAttr::kAlbumCid, CComBSTR(strCid));
  spNode->put_Name(CComBSTR(ReadText(info, "title")));
  _SetText(spNode, ItemAttr::kAlbumDate, CComBSTR(ReadText(info, "ctime")));
  _SetText(spNode, ItemAttr::kAlbumPicUrl, CComBSTR(ReadText(info, "pic")));
  const INT nVideoCount = ReadIntOr(info, "videocount", 0);
  _SetInt(spNode, ItemAttr::kAlbumVideosCount, nVideoCount);
  _SetInt(spNode, ItemAttr::kAlbumVideoPlayCount, ReadIntOr(info, "playcount", 0));
  const Json::Value& video = MemberOrNull(root, "video");
  const INT nTotal = ReadIntOr(video, "total", 0);
  _SetInt(spNode, ItemAttr::kTotalCount, nTotal);
  // The total of the video list wins over the album's own count. With "videocount" 12 and "total"
  // 10, the attribute is first set to 12 and then overwritten with 10.
  if (nTotal != nVideoCount) _SetInt(spNode, ItemAttr::kAlbumVideosCount, nTotal);
  const Json::Value* pVi = Member(video, "vi");
  if (IsBadList(pVi)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] keyVi is invalid."),
              OLESTR("CUploadListManger::ParseUploadAlbumVideoList"));
    return;
  }
  const std::vector<const Json::Value*> members = ListMembers(pVi);
  if (nTotal == 0 || members.empty()) Fire_OnAlbumVideoListLoadStatus(3);
  // One string is handed to every _FillVideoItem call of the page, so that the comment counts are
  // asked for in a single request after the loop instead of once per video.
  Platform::WString strTargets;
  for (const Json::Value* pMember : members) {
    Platform::WString strVid;
    CComPtr<IUploadList> spItem = _VideoChild(
        spNode, *pMember, OLESTR("CUploadListManger::ParseUploadAlbumVideoList"), strVid);
    if (!spItem) continue;
    // The cid comes from the reply's "folderinfo", not from m_strCurrentAlbumId, so the videos
    // carry the album that the server named.
    _SetText(spItem, ItemAttr::kAlbumCid, CComBSTR(strCid));
    INT nStatus = 0;
    _FillVideoItem(strVid, *pMember, spItem, strTargets, nStatus);
  }
  if (!strTargets.empty()) _RequestCommentCount(strTargets);
  // Fired last, when the children are in place, so that a listener reading the list finds the
  // whole page.
  Fire_OnAlbumVideoListLoadStatus(1);
}

// ---------------------------------------------------------------------------------------------
// The album chooser and moves

STDMETHODIMP CUploadListManger::AddAllCheckedUploadVideoToAlbum() {
  // With v1 and v2 checked this leaves a count of 2 and "v1|v2". Both are kept in members, because
  // the chooser is loaded first and MoveAlbumVideo uses the ids only after an album has been
  // picked.
  INT nCount = 0;
  Platform::WString strVids;
  for (const CComPtr<IUploadList>& spChild : _Children(_VideoList())) {
    if (!_IsUploadItemChecked(spChild)) continue;
    ++nCount;
    if (!strVids.empty()) strVids += u'|';
    strVids += _GetText(spChild, ItemAttr::kVid).Str();
  }
  m_nMoveVideoCount = nCount;
  m_strMoveVids = strVids;
  // With nothing checked, the old selection is still replaced by an empty one and the count
  // becomes 0, but no albums are requested.
  if (!m_strMoveVids.empty()) _RequestAlbumFolders(1);
  return S_OK;
}

STDMETHODIMP CUploadListManger::AddUploadVideoToAlbum(IUploadList* pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  // Replaces whatever selection an earlier call left, so the count and the ids always belong to
  // the latest request for the chooser.
  m_nMoveVideoCount = 1;
  m_strMoveVids = _GetText(pUploadList, ItemAttr::kVid).Str();
  _RequestAlbumFolders(1);
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetNeedMoveToAlbumVideoCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_nMoveVideoCount;
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetUploadVideoAlbumCount(INT* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = static_cast<INT>(m_vecAlbumChoices.size());
  return S_OK;
}

STDMETHODIMP CUploadListManger::GetUploadVideoAlbumData(INT nIndex, BSTR* pName, BSTR* pCid) {
  // Valid indexes run from 0 to one less than GetUploadVideoAlbumCount gives: with three choices,
  // 0 to 2. An index outside that range is also answered with E_POINTER, and neither out value is
  // written. On success the caller owns both strings.
  if (pName == nullptr || pCid == nullptr || nIndex < 0 ||
      static_cast<std::size_t>(nIndex) >= m_vecAlbumChoices.size()) {
    return E_POINTER;
  }
  const auto& [strTitle, strCid] = m_vecAlbumChoices[static_cast<std::size_t>(nIndex)];
  *pName = CComBSTR(strTitle).Detach();
  *pCid = CComBSTR(strCid).Detach();
  return S_OK;
}

// Gathers the chooser's albums over several replies: each reply either asks for the next page or
// ends the chain with one event. With a total of 45 and pages of 20, the choices grow to 20, 40
// and 45, and then Fire_OnAddVideosToAlbum is fired.
void CUploadListManger::_ParseUploadAlbums(std::string_view json) {
  Json::Value root;
  if (!UploadJson::ParseObject(json, &root) || !IsOk(root)) {
    Fire_OnRequestAlbumFail();
    return;
  }
  const Json::Value& folder = MemberOrNull(root, "folder");
  const Json::Value* pCo = Member(folder, "co");
  if (IsBadList(pCo)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] keyCo is invalid."),
              OLESTR("CUploadListManger::ParseUploadAlbums"));
    return;
  }
  // Known albums are skipped: a page asked for twice must not list them twice.
  std::size_t nAdded = 0;
  for (const Json::Value* pMember : ListMembers(pCo)) {
    Platform::WString strCid = ReadText(*pMember, "cid");
    const bool bKnown = std::any_of(m_vecAlbumChoices.begin(), m_vecAlbumChoices.end(),
                                    [&](const auto& choice) { return choice.second == strCid; });
    // The scan covers the albums added earlier in this same loop too, so a cid repeated within one
    // page is also listed once.
    if (bKnown) continue;
    m_vecAlbumChoices.emplace_back(ReadText(*pMember, "title"), std::move(strCid));
    ++nAdded;
  }
  // The next page follows the last one asked for; the chooser ends when a page brings nothing
  // new or the count reaches the total. A missing total is no total of 0: pages go on until one
  // brings nothing new.
  int nTotal = 0;
  const bool bKnownTotal = UploadJson::ReadInt(folder, "total", &nTotal);
  // Signed and wide, so that the comparison with |nTotal| stays signed. Against the unsigned size,
  // a total of -1 would turn into a huge number and look like more pages to come.
  const auto nCount = static_cast<std::int64_t>(m_vecAlbumChoices.size());
  const bool bMore = nAdded > 0 && (!bKnownTotal || nTotal > nCount);
  if (bMore) {
    _RequestAlbumFolders(m_nAlbumFolderPage + 1);
  } else {
    Fire_OnAddVideosToAlbum();
  }
}

STDMETHODIMP CUploadListManger::MoveAlbumVideo(BSTR bstrAlbumCids, BSTR bstrVids, INT nOpt) {
  const std::vector<Platform::WString> cids = SplitIdList(Platform::BstrView(bstrAlbumCids));
  if (nOpt == 1) {
    _RequestMoveVideosToAlbums(cids, SplitIdList(m_strMoveVids), 1);
  } else {
    _RequestMoveVideosToAlbums(cids, SplitIdList(Platform::BstrView(bstrVids)), nOpt);
  }
  return S_OK;
}

void CUploadListManger::_ParseMoveVideosReply(std::string_view json) {
  Json::Value root;
  const bool bOk = UploadJson::ParseObject(json, &root) && IsOk(root);
  // The reply is not asked which kind of move it answers; the marker held at this moment decides.
  // Marker 1 reports 1 for success and 2 for failure, others 3 and 4. An unreadable reply counts
  // as a failure.
  if (m_nMoveMarker == 1) {
    Fire_OnMoveVideoToAlbumResult(bOk ? 1 : 2);
  } else {
    Fire_OnMoveVideoToAlbumResult(bOk ? 3 : 4);
  }
}

// ---------------------------------------------------------------------------------------------
// Reordering and deleting

STDMETHODIMP CUploadListManger::CustomOrderAlbumVideos(INT nSrcIndex, INT nDstIndex) {
  CComPtr<IUploadList> spNode = _AlbumVideoList();
  if (!spNode) return S_FALSE;
  // The move has to come first: the loop below reads the children in their new order, and that
  // whole order is sent, not just the two indexes.
  spNode->MoveItem(nSrcIndex, nDstIndex);
  CComBSTR bstrCid;
  GetUploadAlbumCid(spNode, bstrCid.Receive());
  std::vector<Platform::WString> vids;
  for (const CComPtr<IUploadList>& spChild : _Children(spNode)) {
    CComBSTR bstrVid;
    GetUploadVideoVid(spChild, bstrVid.Receive());
    // A child without a vid cannot be named in the request, so it is left out of the order sent
    // but stays in the local list.
    if (!bstrVid.IsEmpty()) vids.push_back(bstrVid.Str());
  }
  _RequestCustomAlbumOrder(bstrCid.Str(), vids);
  // Announces the local order at once, without waiting for the server's answer to the request.
  Fire_OnAlbumVideoListLoadStatus(1);
  return S_OK;
}

// S_OK says nothing about the deletion itself, whose outcome is told by Fire_OnDeleteAlbumResult.
// The local album list is not changed here.
STDMETHODIMP CUploadListManger::OnDeleteUploadAlbum(BSTR strCid) {
  _RequestDeleteUploadAlbum(Platform::BstrString(strCid));
  return S_OK;
}

void CUploadListManger::_ParseDeleteAlbumReply(std::string_view json) {
  Json::Value root;
  // IsOk is reached only when the text was parsed into an object. Unreadable text and a refusal
  // therefore both end as result 4, and success is 3.
  const bool bOk = UploadJson::ParseObject(json, &root) && IsOk(root);
  Fire_OnDeleteAlbumResult(bOk ? 3 : 4);
}
