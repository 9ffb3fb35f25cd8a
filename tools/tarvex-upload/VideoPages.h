// The account's uploaded videos page by page through the upload list manager, for the commands
// that list them or act on some of them.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "manager/IUploadListManagerEvents.h"
#include "manager/IUploadListManger.h"
#include "manager/VideoRow.h"
#include "platform/ComPtr.h"
#include "platform/DispEventSink.h"

namespace TarvexTool {

// The manager's video page events the commands wait for, counted.
class CVideoSink final
    : public IDispEventSimpleImpl<1, CVideoSink, &DIID__IUploadListManagerEvents> {
 public:
  BEGIN_SINK_MAP(CVideoSink)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, OnUploadVideoDataLoadStatus, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_DELETE_UPLOAD_RESULT, OnDeleteUploadResult, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_MANUAL_RELEASE_RESULT, OnManualReleaseResult, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPDATE_VIDEO_ITEM, OnUpdateVideoItem, VT_DISPATCH)
  SINK_ENTRY_INFO(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT, OnRecommendVideoResult, VT_I4, VT_I4)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnUploadVideoDataLoadStatus(LONG nStatus) {
    // 3 (an empty page) comes before the page's 1.
    if (nStatus == LOAD_STATUS_APPLIED || nStatus == LOAD_STATUS_FAILED) {
      ++m_nLoads;
      m_nLoadStatus = nStatus;
    }
  }
  void STDMETHODCALLTYPE OnDeleteUploadResult(LONG nResult) { m_deleteResult = nResult; }
  void STDMETHODCALLTYPE OnManualReleaseResult(LONG nResult) { m_releaseResult = nResult; }
  void STDMETHODCALLTYPE OnUpdateVideoItem(IDispatch* /*pItem*/) { ++m_nUpdates; }
  void STDMETHODCALLTYPE OnRecommendVideoResult(LONG nResult, LONG nRemain) {
    m_recommendResult = nResult;
    m_nRemain = nRemain;
  }

  int m_nLoads = 0;
  int m_nLoadStatus = 0;
  int m_nUpdates = 0;
  std::optional<int> m_deleteResult, m_releaseResult, m_recommendResult;
  int m_nRemain = 0;
};

// The children of a manager's list node that are items.
std::vector<CComPtr<IUploadList>> ChildItems(IDispatch* pNode);

class CVideoPages {
 public:
  // Each reply is awaited at most |nReplyTimeoutMs|; failures are written to |err|, a refused
  // listing with why when the service at |strWebAddress| ("host:port") takes no connection.
  CVideoPages(IUploadListManger* pManager, int nReplyTimeoutMs, std::ostream& err,
              std::string strWebAddress = {});
  ~CVideoPages();
  CVideoPages(const CVideoPages&) = delete;
  CVideoPages& operator=(const CVideoPages&) = delete;

  CVideoSink& Sink() { return m_sink; }
  IUploadListManger* Manager() const { return m_pManager; }

  // Waits for |done| at most |nTimeoutMs|; false (with the reason written) when it did not come.
  bool Wait(const std::function<bool()>& done, int nTimeoutMs, const char* pszWhat);

  // Fetches page |nPage| in sort order |nSort|; false when the service did not list it.
  bool Fetch(int nPage, int nSort);
  // The videos of the page now.
  std::vector<CComPtr<IUploadList>> Items();
  SVideoRow RowOf(IUploadList* pItem) { return SVideoRow::FromItem(*m_pManager, pItem); }
  // The listed item of |strVid| on the page now.
  CComPtr<IUploadList> ListedItem(const std::string& strVid);
  // Searches the account's pages for |strVid|: the page that lists it stays fetched. Nothing
  // when the account has no such video; |bFailed| when a page could not be fetched.
  CComPtr<IUploadList> Find(const std::string& strVid, bool& bFailed);
  // Finds every video of |vecVids| (refusing the run when one is not the account's).
  bool FindAll(const std::vector<std::string>& vecVids, std::vector<CComPtr<IUploadList>>& items);

 private:
  bool _LoadSucceeded();

  IUploadListManger* m_pManager;
  int m_nReplyTimeoutMs;
  std::ostream& m_err;
  const std::string m_strWebAddress;
  CVideoSink m_sink;
  bool m_bFetched = false;
  int m_nSort = 0;
};

}  // namespace TarvexTool
