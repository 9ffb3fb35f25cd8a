// The albums: their list, the videos of one, the chooser of albums to move videos into, moves,
// reordering and deletion.
#include <json/value.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/Basalt.h"
#include "manager/AlbumPages.h"
#include "manager/IUploadListManger.h"
#include "manager/ItemAttr.h"
#include "manager/ManagerJson.h"
#include "manager/VideoPages.h"
#include "platform/ComBstr.h"
#include "upload/UploadReplyJson.h"
#include "uploadlist/UploadList.h"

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

HRESULT CAlbumPages::RequestUploadAlbumList(INT nStatus) {
  if (nStatus == 1) {
    m_nAlbumListPage = 1;
    CComPtr<IUploadList> spAlbums = m_host.AlbumList();
    if (!spAlbums) return S_FALSE;
    spAlbums->RemoveAll();
    m_host.Fire(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, LOAD_STATUS_REQUESTED);
    if (m_host.DeferUntilWebKey(WEB_REQUEST_ALBUM_LIST)) return S_OK;
  } else if (nStatus == 2) {
    ++m_nAlbumListPage;
  }
  m_web.RequestAlbumList(m_nAlbumListPage);
  return S_OK;
}

void CAlbumPages::OnAlbumListReply(const SWebReply& reply) {
  CComPtr<IUploadList> spAlbums = m_host.AlbumList();
  if (!spAlbums) return;
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root) || !IsOk(root)) {
    m_host.Fire(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, LOAD_STATUS_FAILED);
    return;
  }
  const Json::Value& folder = MemberOrNull(root, "folder");
  ItemAttrAccess::SetInt(spAlbums, ItemAttr::kTotalCount, ReadIntOr(folder, "total", 0));
  const Json::Value* pCo = Member(folder, "co");
  if (IsBadList(pCo)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] keyCo is invalid."),
              OLESTR("CUploadListManger::ParseUploadAlbumList"));
    return;
  }
  const std::vector<const Json::Value*> members = ListMembers(pCo);
  int nTotal = -1;
  const bool bTotalZero = UploadJson::ReadInt(folder, "total", &nTotal) && nTotal == 0;
  if (bTotalZero || members.empty())
    m_host.Fire(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, LOAD_STATUS_EMPTY);
  for (const Json::Value* pMember : members) {
    const Platform::WString strCid = ReadText(*pMember, "cid");
    if (strCid.empty()) continue;
    const CComBSTR bstrCid(strCid);
    CComPtr<IDispatch> spDisp;
    spAlbums->GetUploadList(bstrCid, 1, spDisp.Receive());
    CComPtr<IUploadList> spAlbum = ComQuery<IUploadList>(spDisp);
    if (!spAlbum) continue;
    ItemAttrAccess::SetText(spAlbum, ItemAttr::kAlbumCid, bstrCid);
    spAlbum->put_Name(CComBSTR(ReadText(*pMember, "title")));
    ItemAttrAccess::SetText(spAlbum, ItemAttr::kAlbumDate, CComBSTR(ReadText(*pMember, "ctime")));
    ItemAttrAccess::SetText(spAlbum, ItemAttr::kAlbumPicUrl, CComBSTR(ReadText(*pMember, "pic")));
    ItemAttrAccess::SetInt(spAlbum, ItemAttr::kAlbumVideosCount,
                           ReadIntOr(*pMember, "hostvideonum", 0));
    ItemAttrAccess::SetInt(spAlbum, ItemAttr::kAlbumVideoPlayCount,
                           ReadIntOr(*pMember, "playcount", 0));
  }
  m_host.Fire(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, LOAD_STATUS_APPLIED);
}

// ---------------------------------------------------------------------------------------------
// The videos of one album

HRESULT CAlbumPages::RequestUploadAlbumVideos(INT nStatus, BSTR strCid) {
  m_strCurrentAlbumId = Platform::BstrString(strCid);
  if (nStatus == 1) {
    m_nAlbumVideoPage = 1;
    CComPtr<IUploadList> spAlbumVideos = m_host.AlbumVideoList();
    if (!spAlbumVideos) return S_FALSE;
    spAlbumVideos->RemoveAll();
    m_host.Fire(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_REQUESTED);
  } else if (nStatus == 2) {
    ++m_nAlbumVideoPage;
  }
  m_web.RequestAlbumVideos(m_nAlbumVideoPage, m_strCurrentAlbumId);
  return S_OK;
}

void CAlbumPages::OnAlbumVideosReply(const SWebReply& reply) {
  CComPtr<IUploadList> spNode = m_host.AlbumVideoList();
  if (!spNode) return;
  Json::Value root;
  // A refusal is reported as a failure, as the other lists do, rather than left unanswered.
  if (!UploadJson::ParseObject(reply.json, &root) || !IsOk(root)) {
    m_host.Fire(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_FAILED);
    return;
  }
  const Json::Value& info = MemberOrNull(root, "folderinfo");
  const Platform::WString strCid = ReadText(info, "cid");
  ItemAttrAccess::SetText(spNode, ItemAttr::kAlbumCid, CComBSTR(strCid));
  spNode->put_Name(CComBSTR(ReadText(info, "title")));
  ItemAttrAccess::SetText(spNode, ItemAttr::kAlbumDate, CComBSTR(ReadText(info, "ctime")));
  ItemAttrAccess::SetText(spNode, ItemAttr::kAlbumPicUrl, CComBSTR(ReadText(info, "pic")));
  const INT nVideoCount = ReadIntOr(info, "videocount", 0);
  ItemAttrAccess::SetInt(spNode, ItemAttr::kAlbumVideosCount, nVideoCount);
  ItemAttrAccess::SetInt(spNode, ItemAttr::kAlbumVideoPlayCount, ReadIntOr(info, "playcount", 0));
  const Json::Value& video = MemberOrNull(root, "video");
  const INT nTotal = ReadIntOr(video, "total", 0);
  ItemAttrAccess::SetInt(spNode, ItemAttr::kTotalCount, nTotal);
  if (nTotal != nVideoCount) ItemAttrAccess::SetInt(spNode, ItemAttr::kAlbumVideosCount, nTotal);
  const Json::Value* pVi = Member(video, "vi");
  if (IsBadList(pVi)) {
    LogToFile(OLESTR("%s-->[FIELDS_INVALID] keyVi is invalid."),
              OLESTR("CUploadListManger::ParseUploadAlbumVideoList"));
    return;
  }
  const std::vector<const Json::Value*> members = ListMembers(pVi);
  if (nTotal == 0 || members.empty())
    m_host.Fire(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_EMPTY);
  Platform::WString strTargets;
  for (const Json::Value* pMember : members) {
    Platform::WString strVid;
    CComPtr<IUploadList> spItem = CVideoPages::VideoChild(
        spNode, *pMember, OLESTR("CUploadListManger::ParseUploadAlbumVideoList"), strVid);
    if (!spItem) continue;
    ItemAttrAccess::SetText(spItem, ItemAttr::kAlbumCid, CComBSTR(strCid));
    INT nStatus = 0;
    CVideoPages::FillVideoItem(m_host, strVid, *pMember, spItem, strTargets, nStatus);
  }
  if (!strTargets.empty()) m_web.RequestCommentCount(strTargets);
  m_host.Fire(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_APPLIED);
}

// ---------------------------------------------------------------------------------------------
// The album chooser and moves

HRESULT CAlbumPages::AddAllCheckedUploadVideoToAlbum() {
  INT nCount = 0;
  Platform::WString strVids;
  for (const CComPtr<IUploadList>& spChild : ChildListsOf(m_host.VideoList())) {
    if (!m_host.IsItemChecked(spChild)) continue;
    ++nCount;
    if (!strVids.empty()) strVids += u'|';
    strVids += ItemAttrAccess::GetText(spChild, ItemAttr::kVid).Str();
  }
  m_nMoveVideoCount = nCount;
  m_strMoveVids = strVids;
  if (!m_strMoveVids.empty()) _RequestAlbumFolders(1);
  return S_OK;
}

HRESULT CAlbumPages::AddUploadVideoToAlbum(IUploadList* pUploadList) {
  if (pUploadList == nullptr) return E_POINTER;
  m_nMoveVideoCount = 1;
  m_strMoveVids = ItemAttrAccess::GetText(pUploadList, ItemAttr::kVid).Str();
  _RequestAlbumFolders(1);
  return S_OK;
}

HRESULT CAlbumPages::GetNeedMoveToAlbumVideoCount(INT* pVal) const {
  if (pVal == nullptr) return E_POINTER;
  *pVal = m_nMoveVideoCount;
  return S_OK;
}

HRESULT CAlbumPages::GetUploadVideoAlbumCount(INT* pVal) const {
  if (pVal == nullptr) return E_POINTER;
  *pVal = static_cast<INT>(m_vecAlbumChoices.size());
  return S_OK;
}

HRESULT CAlbumPages::GetUploadVideoAlbumData(INT nIndex, BSTR* pName, BSTR* pCid) const {
  if (pName == nullptr || pCid == nullptr || nIndex < 0 ||
      static_cast<std::size_t>(nIndex) >= m_vecAlbumChoices.size()) {
    return E_POINTER;
  }
  const auto& [strTitle, strCid] = m_vecAlbumChoices[static_cast<std::size_t>(nIndex)];
  *pName = CComBSTR(strTitle).Detach();
  *pCid = CComBSTR(strCid).Detach();
  return S_OK;
}

void CAlbumPages::OnAlbumFoldersReply(const SWebReply& reply) {
  Json::Value root;
  if (!UploadJson::ParseObject(reply.json, &root) || !IsOk(root)) {
    m_host.Fire(MANAGER_EVENT_REQUEST_ALBUM_FAIL);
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
    if (bKnown) continue;
    m_vecAlbumChoices.emplace_back(ReadText(*pMember, "title"), std::move(strCid));
    ++nAdded;
  }
  // The next page follows the last one asked for; the chooser ends when a page brings nothing
  // new or the count reaches the total. A missing total is no total of 0: pages go on until one
  // brings nothing new.
  int nTotal = 0;
  const bool bKnownTotal = UploadJson::ReadInt(folder, "total", &nTotal);
  const auto nCount = static_cast<std::int64_t>(m_vecAlbumChoices.size());
  const bool bMore = nAdded > 0 && (!bKnownTotal || nTotal > nCount);
  if (bMore) {
    _RequestAlbumFolders(m_nAlbumFolderPage + 1);
  } else {
    m_host.Fire(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM);
  }
}

HRESULT CAlbumPages::MoveAlbumVideo(BSTR bstrAlbumCids, BSTR bstrVids, INT nOpt) {
  const std::vector<Platform::WString> cids =
      CWebRequests::SplitIds(Platform::BstrView(bstrAlbumCids));
  if (nOpt == 1) {
    m_web.RequestMoveVideosToAlbums(cids, CWebRequests::SplitIds(m_strMoveVids), 1);
  } else {
    m_web.RequestMoveVideosToAlbums(cids, CWebRequests::SplitIds(Platform::BstrView(bstrVids)),
                                    nOpt);
  }
  return S_OK;
}

void CAlbumPages::OnMoveVideosReply(const SWebReply& reply) {
  Json::Value root;
  const bool bOk = UploadJson::ParseObject(reply.json, &root) && IsOk(root);
  if (reply.eOperation == WEB_OPERATION_ADD) {
    m_host.Fire(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
                bOk ? MOVE_RESULT_ADDED : MOVE_RESULT_ADD_FAILED);
  } else {
    m_host.Fire(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
                bOk ? MOVE_RESULT_REMOVED : MOVE_RESULT_REMOVE_FAILED);
  }
}

// ---------------------------------------------------------------------------------------------
// Reordering and deleting

HRESULT CAlbumPages::CustomOrderAlbumVideos(INT nSrcIndex, INT nDstIndex) {
  CComPtr<IUploadList> spNode = m_host.AlbumVideoList();
  if (!spNode) return S_FALSE;
  spNode->MoveItem(nSrcIndex, nDstIndex);
  const CComBSTR bstrCid = ItemAttrAccess::GetText(spNode, ItemAttr::kAlbumCid);
  std::vector<Platform::WString> vids;
  for (const CComPtr<IUploadList>& spChild : ChildListsOf(spNode)) {
    const CComBSTR bstrVid = ItemAttrAccess::GetText(spChild, ItemAttr::kVid);
    if (!bstrVid.IsEmpty()) vids.push_back(bstrVid.Str());
  }
  m_web.RequestCustomAlbumOrder(bstrCid.Str(), vids);
  m_host.Fire(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_APPLIED);
  return S_OK;
}

HRESULT CAlbumPages::OnDeleteUploadAlbum(BSTR strCid) {
  m_web.RequestDeleteUploadAlbum(Platform::BstrString(strCid));
  return S_OK;
}

void CAlbumPages::OnDeleteAlbumReply(const SWebReply& reply) {
  Json::Value root;
  const bool bOk = UploadJson::ParseObject(reply.json, &root) && IsOk(root);
  m_host.Fire(MANAGER_EVENT_DELETE_ALBUM_RESULT,
              bOk ? DELETE_ALBUM_RESULT_DELETED : DELETE_ALBUM_RESULT_FAILED);
}

void CAlbumPages::_RequestAlbumFolders(INT nPage) {
  if (nPage == 1) m_vecAlbumChoices.clear();
  m_nAlbumFolderPage = nPage;
  m_web.RequestAlbumFolders(nPage);
}

void CAlbumPages::RefetchCurrentAlbum() {
  if (!m_strCurrentAlbumId.empty()) RequestUploadAlbumVideos(1, CComBSTR(m_strCurrentAlbumId));
}

void CAlbumPages::Reset() {
  m_nMoveVideoCount = 0;
  m_strMoveVids.clear();
}

// ---------------------------------------------------------------------------------------------
// Requests without a reply

void CAlbumPages::OnAlbumFoldersFailed(const SWebReply& /*reply*/) {
  m_host.Fire(MANAGER_EVENT_REQUEST_ALBUM_FAIL);
}

void CAlbumPages::OnAlbumListFailed(const SWebReply& /*reply*/) {
  m_host.Fire(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, LOAD_STATUS_FAILED);
}

void CAlbumPages::OnMoveVideosFailed(const SWebReply& reply) {
  if (reply.bNoReply) {
    m_host.Fire(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, WEB_CHANGE_NO_REPLY);
    return;
  }
  m_host.Fire(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, reply.eOperation == WEB_OPERATION_ADD
                                                            ? MOVE_RESULT_ADD_FAILED
                                                            : MOVE_RESULT_REMOVE_FAILED);
}

void CAlbumPages::OnAlbumVideosFailed(const SWebReply& /*reply*/) {
  m_host.Fire(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_FAILED);
}

void CAlbumPages::OnDeleteAlbumFailed(const SWebReply& reply) {
  m_host.Fire(MANAGER_EVENT_DELETE_ALBUM_RESULT,
              reply.bNoReply ? LONG{WEB_CHANGE_NO_REPLY} : LONG{DELETE_ALBUM_RESULT_FAILED});
}
