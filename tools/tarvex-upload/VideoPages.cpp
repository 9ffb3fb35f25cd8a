#include "tools/tarvex-upload/VideoPages.h"

#include <ostream>
#include <utility>

#include "platform/ComBstr.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "tools/tarvex-upload/CommandText.h"
#include "tools/tarvex-upload/FailureMessages.h"
#include "uploadlist/UploadList.h"

namespace TarvexTool {

namespace {

// How long a refused listing waits to learn whether the service takes connections at all.
constexpr int kProbeTimeoutMs = 1000;
// The pages searched for a video id before it counts as none of the account's.
constexpr int kMaxSearchPages = 100;

}  // namespace

std::vector<CComPtr<IUploadList>> ChildItems(IDispatch* pNode) {
  return ChildListsOf(ComQuery<IUploadList>(pNode));
}

CVideoPages::CVideoPages(IUploadListManger* pManager, int nReplyTimeoutMs, std::ostream& err,
                         std::string strWebAddress)
    : m_pManager(pManager),
      m_nReplyTimeoutMs(nReplyTimeoutMs),
      m_err(err),
      m_strWebAddress(std::move(strWebAddress)) {
  m_sink.DispEventAdvise(pManager);
}

CVideoPages::~CVideoPages() { m_sink.DispEventUnadvise(); }

bool CVideoPages::Wait(const std::function<bool()>& done, int nTimeoutMs, const char* pszWhat) {
  if (Platform::RunMessagesUntil(done, nTimeoutMs)) return true;
  m_err << kToolName << ": no reply from the service to the " << pszWhat << " within "
        << nTimeoutMs / 1000.0 << " s\n";
  return false;
}

// Up to three requests, each awaited before the next. A first Fetch(3, 5) loads page 1, sorts by
// 5, then clicks page 3. Asking again for the page and order already there sends nothing and
// leaves the items as they are.
bool CVideoPages::Fetch(int nPage, int nSort) {
  auto loaded = [this](int nBefore) {
    return Wait([this, nBefore] { return m_sink.m_nLoads > nBefore; }, m_nReplyTimeoutMs,
                "video page request") &&
           _LoadSucceeded();
  };
  if (!m_bFetched) {
    m_bFetched = true;
    const int nBefore = m_sink.m_nLoads;
    m_pManager->RequestUploadVideos(1);
    if (!loaded(nBefore)) return false;
  }
  if (nSort != m_nSort) {
    const int nBefore = m_sink.m_nLoads;
    m_pManager->SortUploadVideos(nSort);
    m_nSort = nSort;
    if (!loaded(nBefore)) return false;
  }
  // Read after the first load and the sort, so |nPage| is compared with the page those left
  // selected.
  INT nTotal = 0, nStart = 0, nSelect = 0;
  m_pManager->GetVideoListPageInfo(&nTotal, &nStart, &nSelect);
  if (nPage != nSelect) {
    const int nBefore = m_sink.m_nLoads;
    m_pManager->OnVideoListPageClick(nPage);
    if (!loaded(nBefore)) return false;
  }
  return true;
}

std::vector<CComPtr<IUploadList>> CVideoPages::Items() {
  CComPtr<IDispatch> spDisp;
  m_pManager->GetUploadVideoList(spDisp.Receive());
  return ChildItems(spDisp);
}

CComPtr<IUploadList> CVideoPages::ListedItem(const std::string& strVid) {
  for (const CComPtr<IUploadList>& spItem : Items()) {
    CComBSTR bstrVid;
    m_pManager->GetUploadVideoVid(spItem, bstrVid.Receive());
    if (Utf8Of(bstrVid) == strVid) return spItem;
  }
  return {};
}

// Each search starts over from page 1 in the default order. With 3 pages in all it gives up after
// page 3, and with none after page 1.
CComPtr<IUploadList> CVideoPages::Find(const std::string& strVid, bool& bFailed) {
  bFailed = false;
  for (int nPage = 1; nPage <= kMaxSearchPages; ++nPage) {
    if (!Fetch(nPage, 0)) {
      bFailed = true;
      return {};
    }
    if (CComPtr<IUploadList> spItem = ListedItem(strVid)) return spItem;
    INT nTotal = 0, nStart = 0, nSelect = 0;
    m_pManager->GetVideoListPageInfo(&nTotal, &nStart, &nSelect);
    if (nPage >= nTotal) break;
  }
  return {};
}

// Items are appended in the order of |vecVids|, a repeated id twice. On failure |items| keeps
// those found so far.
bool CVideoPages::FindAll(const std::vector<std::string>& vecVids,
                          std::vector<CComPtr<IUploadList>>& items) {
  for (const std::string& strVid : vecVids) {
    bool bFailed = false;
    CComPtr<IUploadList> spItem = Find(strVid, bFailed);
    if (bFailed) return false;
    if (!spItem) {
      m_err << kToolName << ": " << Platform::EscapeControls(strVid)
            << ": no video of the account has this id\n";
      return false;
    }
    items.push_back(spItem);
  }
  return true;
}

bool CVideoPages::_LoadSucceeded() {
  if (m_sink.m_nLoadStatus == LOAD_STATUS_APPLIED) return true;
  m_err << kToolName << ": the service did not list the videos";
  if (const std::string strWhy = UnreachableReason(m_strWebAddress, kProbeTimeoutMs);
      !strWhy.empty()) {
    m_err << ": " << strWhy;
  }
  m_err << "\n";
  return false;
}

}  // namespace TarvexTool
