// CAlbumPages: the client's album pages: the user's albums page by page (18 a page) in
// "UploadAlbumList", the videos of one album (20 a page) in "UploadAlbumVideoList", the chooser
// of albums that selected uploaded videos go into (filled 20 at a time), moves into and out of
// albums, a new order of an album's videos and the deletion of an album, with the replies of
// those requests.
//
// Embedded in the manager, which forwards the COM methods and the replies of its CWebRequests
// here. It reaches the tree, the local items and the events only through |host|, and sends only
// through |web|; both must outlive it. Single-threaded: the manager's thread.
#pragma once

#include <utility>
#include <vector>

#include "manager/WebPagesCallback.h"
#include "manager/WebRequests.h"
#include "platform/ComTypes.h"
#include "uploadlist/IUploadList.h"

class CAlbumPages {
 public:
  CAlbumPages(IWebPagesCallback& host, CWebRequests& web) : m_host(host), m_web(web) {}
  CAlbumPages(const CAlbumPages&) = delete;
  CAlbumPages& operator=(const CAlbumPages&) = delete;

  // The methods of IUploadListManger of the same names, with their results.
  HRESULT RequestUploadAlbumList(INT nStatus);
  HRESULT RequestUploadAlbumVideos(INT nStatus, BSTR strCid);
  HRESULT AddAllCheckedUploadVideoToAlbum();
  HRESULT AddUploadVideoToAlbum(IUploadList* pUploadList);
  HRESULT GetNeedMoveToAlbumVideoCount(INT* pVal) const;
  HRESULT GetUploadVideoAlbumCount(INT* pVal) const;
  HRESULT GetUploadVideoAlbumData(INT nIndex, BSTR* pName, BSTR* pCid) const;
  HRESULT MoveAlbumVideo(BSTR bstrAlbumCids, BSTR bstrVids, INT nOpt);
  HRESULT OnDeleteUploadAlbum(BSTR strCid);
  HRESULT CustomOrderAlbumVideos(INT nSrcIndex, INT nDstIndex);

  // The first page of the album last asked for, again; nothing before any album was asked for.
  void RefetchCurrentAlbum();
  // Forgets the videos to move.
  void Reset();

  // Replies and failures routed by CWebRequests.
  void OnAlbumListReply(const SWebReply& reply);
  void OnAlbumVideosReply(const SWebReply& reply);
  void OnAlbumFoldersReply(const SWebReply& reply);
  void OnMoveVideosReply(const SWebReply& reply);
  void OnDeleteAlbumReply(const SWebReply& reply);
  void OnAlbumFoldersFailed(const SWebReply& reply);
  void OnAlbumListFailed(const SWebReply& reply);
  void OnMoveVideosFailed(const SWebReply& reply);
  void OnAlbumVideosFailed(const SWebReply& reply);
  void OnDeleteAlbumFailed(const SWebReply& reply);

 private:
  // Page 1 empties the album choices first.
  void _RequestAlbumFolders(INT nPage);

  IWebPagesCallback& m_host;
  CWebRequests& m_web;
  INT m_nAlbumListPage = 1;
  INT m_nAlbumVideoPage = 1;
  // The album last asked for.
  Platform::WString m_strCurrentAlbumId;
  // The album choices (title, album id), and the last page of them asked for.
  std::vector<std::pair<Platform::WString, Platform::WString>> m_vecAlbumChoices;
  INT m_nAlbumFolderPage = 0;
  // The videos to move into albums: their count and their ids joined by "|".
  INT m_nMoveVideoCount = 0;
  Platform::WString m_strMoveVids;
};
