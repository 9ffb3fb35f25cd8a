// CVideoPages: the client's pages of the user's uploaded videos, ten to a page, in the list
// "UploadVideoList": sorting and paging on the service, selection, deletion in batches of 20,
// recommending, manual release, retry, edit marks, and the replies of those requests (the list,
// review status, comment counts, delete, recommend, release). It also fills a video item from a
// list reply for the album pages (FillVideoItem).
//
// Embedded in the manager, which forwards the COM methods and the replies of its CWebRequests
// here. It reaches the tree, the local items and the events only through |host|, and sends only
// through |web|; both must outlive it. Single-threaded: the manager's thread.
#pragma once

#include <vector>

#include "manager/WebPagesCallback.h"
#include "manager/WebRequests.h"
#include "platform/ComPtr.h"
#include "platform/ComTypes.h"
#include "uploadlist/IUploadList.h"

namespace Json {
class Value;
}  // namespace Json

class CVideoPages {
 public:
  static constexpr INT kPageSize = 10;

  CVideoPages(IWebPagesCallback& host, CWebRequests& web) : m_host(host), m_web(web) {}
  CVideoPages(const CVideoPages&) = delete;
  CVideoPages& operator=(const CVideoPages&) = delete;

  // The methods of IUploadListManger of the same names, with their results.
  HRESULT RequestUploadVideos(INT nStatus);
  HRESULT SortUploadVideos(INT nVal);
  HRESULT OnVideoListPageDown();
  HRESULT OnVideoListPageUp();
  HRESULT OnVideoListPageClick(INT nVal);
  HRESULT GetVideoListPageInfo(INT* pTotalPage, INT* pStartPage, INT* pSelectPage) const;
  HRESULT SetUploadVideoChecked(IUploadList* pUploadList, INT nVal);
  HRESULT GetTotalUploadVideoCount(INT* pVal);
  HRESULT GetSelectUploadVideoCount(INT* pVal);
  HRESULT HasCheckedCullVides(INT* pVal);
  HRESULT DeleteUploadedVideo(IUploadList* pUploadList);
  HRESULT DeleteAllCheckedUploadVideo();
  HRESULT RequestDeleteUploadFileItem(IUploadList* pUploadList);
  HRESULT RecommendAllCheckedUploadVideo();
  HRESULT OnRecommendVideos(IUploadList* pUploadList, INT nOpt);
  HRESULT OnUploadManualRelease(IUploadList* pUploadList, INT nType);
  HRESULT RetryUploadVideoItem(IUploadList* pUploadList);
  HRESULT RequestEditedVideosStatus(BSTR bstrVid);
  HRESULT OnEditedUploadVideo(BSTR bstrVid);

  // The local upload items the client should remove once it hears OnUploadFileDelete.
  const std::vector<CComPtr<IUploadList>>& DeleteList() const { return m_vecDeleteList; }
  // A new delete of local items |items|: their video ids become the delete batches, from the
  // first. Whether any of them has a video id (then SendNextDeleteBatch sends the first batch).
  bool SetDeleteItems(std::vector<CComPtr<IUploadList>> items);
  // Sends the next batch of at most 20 of the delete video ids, if any is left.
  void SendNextDeleteBatch();
  // Drops what the pages hold of the tree (the manager is going away).
  void Release();

  // Replies and failures routed by CWebRequests.
  void OnUploadVideosReply(const SWebReply& reply);
  void OnUploadStatusReply(const SWebReply& reply);
  void OnCommentCountReply(const SWebReply& reply);
  void OnDeleteVideosReply(const SWebReply& reply);
  void OnRecommendReply(const SWebReply& reply);
  void OnManualReleaseReply(const SWebReply& reply);
  void OnUploadVideosFailed(const SWebReply& reply);
  void OnDeleteVideosFailed(const SWebReply& reply);
  void OnManualReleaseFailed(const SWebReply& reply);
  void OnRecommendFailed(const SWebReply& reply);

  // Fills |pItem| from the video object |video| of a list reply; |nStatus| comes in as the
  // caller's default and goes out as the service status. Comment targets join |strTargets|
  // ("targetid%5B%5D=n" entries joined by "&").
  static void FillVideoItem(IWebPagesCallback& host, const Platform::WString& strVid,
                            const Json::Value& video, IUploadList* pItem,
                            Platform::WString& strTargets, INT& nStatus);
  // The child of |pNode| that the list member |video| names by its "vid", made when missing,
  // with its "Vid" set; null for a member without a vid (logged for |pszHandler|).
  static CComPtr<IUploadList> VideoChild(IUploadList* pNode, const Json::Value& video,
                                         const OLECHAR* pszHandler, Platform::WString& strVid);

  // The child of |pList| named by video id |vid| whose "Vid" is |vid|; null for an empty id.
  static CComPtr<IUploadList> FindListedByVid(IUploadList* pList, Platform::WStringView vid);

 private:
  void _RequestVideosBySortType(INT nSortType);
  void _RequestDeleteVideos(const std::vector<Platform::WString>& vids);
  void _ResetVideoPaging();
  void _UpdatePageWindow(INT nPage);
  void _SetVideoTotalPages(INT nTotal);
  void _SetSortType(INT nSortType);
  static void _UpdateEditStatusByVid(IWebPagesCallback& host, const Platform::WString& strVid,
                                     INT nEdit);
  void _UpdateTitleByVid(const Platform::WString& strVid, const Platform::WString& strTitle);

  IWebPagesCallback& m_host;
  CWebRequests& m_web;
  INT m_nSortType = 0;
  INT m_nSelectPage = 1;
  INT m_nStartPage = 1;
  INT m_nTotalPages = -1;  // no list reply yet
  INT m_nManualReleaseType = 0;
  std::vector<CComPtr<IUploadList>> m_vecDeleteList;
  std::vector<Platform::WString> m_vecDeleteVids;
  INT m_nDeleteBatchCount = 0;
  // Video ids of the videos a recommend request is about; its reply finds them by id.
  std::vector<Platform::WString> m_vecRecommendVids;
};
