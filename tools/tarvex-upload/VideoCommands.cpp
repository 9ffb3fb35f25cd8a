#include "tools/tarvex-upload/VideoCommands.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "manager/IUploadListManagerEvents.h"
#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/DispEventSink.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"

namespace TarvexTool {

namespace {

constexpr const char* kToolName = "tarvex-upload";
// The pages searched for a video id before it counts as none of the account's.
constexpr int kMaxSearchPages = 100;
// How long a page waits for the comment counts that follow it.
constexpr int kCommentWaitMs = 2000;

std::int64_t NowMs() { return Platform::MonotonicMicros() / 1000; }

std::string Utf8Of(BSTR bstr) { return Platform::Utf16ToUtf8(Platform::BstrView(bstr)); }
std::string Shown(const std::string& strText) { return Platform::EscapeControls(strText); }

// The manager's events the commands wait for, counted.
class CVideoSink final
    : public IDispEventSimpleImpl<1, CVideoSink, &DIID__IUploadListManagerEvents> {
 public:
  BEGIN_SINK_MAP(CVideoSink)
  SINK_ENTRY_INFO(11, OnUploadVideoDataLoadStatus, VT_I4)
  SINK_ENTRY_INFO(12, OnDeleteUploadResult, VT_I4)
  SINK_ENTRY_INFO(16, OnManualReleaseResult, VT_I4)
  SINK_ENTRY_INFO(17, OnUpdateVideoItem, VT_DISPATCH)
  SINK_ENTRY_INFO(23, OnRecommendVideoResult, VT_I4, VT_I4)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnUploadVideoDataLoadStatus(LONG nStatus) {
    // 3 (an empty page) comes before the page's 1.
    if (nStatus == 1 || nStatus == 4) {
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

struct SVideoRow {
  std::string strVid, strTitle, strViews, strComments;
  int nStatus = 0;
  int nRecommended = 0;
};

class CVideoPages {
 public:
  CVideoPages(IUploadListManger* pManager, const SVideoCommand& command, std::ostream& err)
      : m_pManager(pManager), m_command(command), m_err(err) {
    m_sink.DispEventAdvise(pManager);
  }
  ~CVideoPages() { m_sink.DispEventUnadvise(); }
  CVideoPages(const CVideoPages&) = delete;
  CVideoPages& operator=(const CVideoPages&) = delete;

  CVideoSink& Sink() { return m_sink; }
  IUploadListManger* Manager() const { return m_pManager; }

  // Waits for |done| at most |nTimeoutMs|; false (with the reason written) when it did not come.
  bool Wait(const std::function<bool()>& done, int nTimeoutMs, const char* pszWhat) {
    if (Platform::RunMessagesUntil(done, nTimeoutMs)) return true;
    m_err << kToolName << ": no reply from the service to the " << pszWhat << " within "
          << nTimeoutMs / 1000.0 << " s\n";
    return false;
  }

  // Fetches page |nPage| in sort order |nSort|; false when the service did not list it.
  bool Fetch(int nPage, int nSort) {
    auto loaded = [this](int nBefore) {
      return Wait([this, nBefore] { return m_sink.m_nLoads > nBefore; }, m_command.nReplyTimeoutMs,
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
    INT nTotal = 0, nStart = 0, nSelect = 0;
    m_pManager->GetVideoListPageInfo(&nTotal, &nStart, &nSelect);
    if (nPage != nSelect) {
      const int nBefore = m_sink.m_nLoads;
      m_pManager->OnVideoListPageClick(nPage);
      if (!loaded(nBefore)) return false;
    }
    return true;
  }

  std::vector<CComPtr<IUploadList>> Items() {
    std::vector<CComPtr<IUploadList>> items;
    CComPtr<IDispatch> spDisp;
    m_pManager->GetUploadVideoList(spDisp.Receive());
    CComPtr<IUploadList> spList = ComQuery<IUploadList>(spDisp);
    if (!spList) return items;
    LONG nCount = 0;
    spList->get_ChildCount(&nCount);
    for (LONG i = 0; i < nCount; ++i) {
      CComPtr<IDispatch> spChild;
      if (spList->get_Child(i, spChild.Receive()) != S_OK) continue;
      if (CComPtr<IUploadList> spItem = ComQuery<IUploadList>(spChild)) items.push_back(spItem);
    }
    return items;
  }

  SVideoRow RowOf(IUploadList* pItem) {
    SVideoRow row;
    CComBSTR bstrVid, bstrTitle, bstrViews, bstrComments;
    m_pManager->GetUploadVideoVid(pItem, bstrVid.Receive());
    pItem->get_Name(bstrTitle.Receive());
    m_pManager->GetUploadVideoViewCount(pItem, bstrViews.Receive());
    m_pManager->GetUploadVideoCommentCount(pItem, bstrComments.Receive());
    row.strVid = Utf8Of(bstrVid);
    row.strTitle = Utf8Of(bstrTitle);
    row.strViews = Utf8Of(bstrViews);
    row.strComments = Utf8Of(bstrComments);
    INT nStatus = 0, nRecommended = 0;
    m_pManager->GetUploadFileStatus(pItem, &nStatus);
    m_pManager->GetUploadVideoRecommendStatus(pItem, &nRecommended);
    row.nStatus = nStatus;
    row.nRecommended = nRecommended;
    return row;
  }

  // The listed item of |strVid| on the page now.
  CComPtr<IUploadList> ListedItem(const std::string& strVid) {
    for (const CComPtr<IUploadList>& spItem : Items()) {
      CComBSTR bstrVid;
      m_pManager->GetUploadVideoVid(spItem, bstrVid.Receive());
      if (Utf8Of(bstrVid) == strVid) return spItem;
    }
    return {};
  }

  // Searches the account's pages for |strVid|: the page that lists it stays fetched. Nothing
  // when the account has no such video; |bFailed| when a page could not be fetched.
  CComPtr<IUploadList> Find(const std::string& strVid, bool& bFailed) {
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

  // Finds every video of |vecVids| (refusing the run when one is not the account's).
  bool FindAll(const std::vector<std::string>& vecVids, std::vector<CComPtr<IUploadList>>& items) {
    for (const std::string& strVid : vecVids) {
      bool bFailed = false;
      CComPtr<IUploadList> spItem = Find(strVid, bFailed);
      if (bFailed) return false;
      if (!spItem) {
        m_err << kToolName << ": " << Shown(strVid) << ": no video of the account has this id\n";
        return false;
      }
      items.push_back(spItem);
    }
    return true;
  }

 private:
  bool _LoadSucceeded() {
    if (m_sink.m_nLoadStatus == 1) return true;
    m_err << kToolName << ": the service did not list the videos\n";
    return false;
  }

  IUploadListManger* m_pManager;
  const SVideoCommand& m_command;
  std::ostream& m_err;
  CVideoSink m_sink;
  bool m_bFetched = false;
  int m_nSort = 0;
};

Json::Value RowJson(const SVideoRow& row) {
  Json::Value json;
  json["vid"] = row.strVid;
  json["title"] = row.strTitle;
  json["status"] = VideoStatusName(row.nStatus);
  json["status_code"] = row.nStatus;
  json["views"] = row.strViews;
  json["comments"] = row.strComments;
  json["recommended"] = row.nRecommended != 0;
  return json;
}

void WriteJson(const Json::Value& root, std::ostream& out) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  out << Json::writeString(builder, root) << "\n";
  out.flush();
}

std::string Cell(const std::string& strText) { return strText.empty() ? "-" : Shown(strText); }

void PrintRows(const std::vector<SVideoRow>& rows, std::ostream& out) {
  std::size_t nVid = 3, nStatus = 6;
  for (const SVideoRow& row : rows) {
    nVid = std::max(nVid, Cell(row.strVid).size());
    nStatus = std::max(nStatus, std::string(VideoStatusName(row.nStatus)).size());
  }
  auto pad = [](const std::string& strText, std::size_t nWidth) {
    return strText + std::string(nWidth > strText.size() ? nWidth - strText.size() : 0, ' ');
  };
  out << pad("VID", nVid) << "  " << pad("STATUS", nStatus) << "  " << pad("VIEWS", 6) << "  "
      << pad("COMMENTS", 8) << "  TITLE\n";
  for (const SVideoRow& row : rows) {
    out << pad(Cell(row.strVid), nVid) << "  " << pad(VideoStatusName(row.nStatus), nStatus) << "  "
        << pad(Cell(row.strViews), 6) << "  " << pad(Cell(row.strComments), 8) << "  "
        << Cell(row.strTitle) << (row.nRecommended != 0 ? " (recommended)" : "") << "\n";
  }
  out.flush();
}

bool HasCommentCount(int nStatus) {
  return nStatus == 305 || nStatus == 306 || nStatus == 307 || nStatus == 308;
}

int RunVideos(CVideoPages& pages, const SVideoCommand& command, std::ostream& out) {
  if (!pages.Fetch(command.nPage, command.nSort)) return 1;
  // The comment counts of published videos follow the page in a reply of their own.
  int nPublished = 0;
  for (const CComPtr<IUploadList>& spItem : pages.Items()) {
    if (HasCommentCount(pages.RowOf(spItem).nStatus)) ++nPublished;
  }
  if (nPublished > 0) {
    // Other updates (a status poll) come too: what counts is that every count has arrived.
    Platform::RunMessagesUntil(
        [&] {
          for (const CComPtr<IUploadList>& spItem : pages.Items()) {
            const SVideoRow row = pages.RowOf(spItem);
            if (HasCommentCount(row.nStatus) && row.strComments.empty()) return false;
          }
          return true;
        },
        kCommentWaitMs);
  }
  std::vector<SVideoRow> rows;
  for (const CComPtr<IUploadList>& spItem : pages.Items()) rows.push_back(pages.RowOf(spItem));
  INT nTotal = 0, nStart = 0, nSelect = 0;
  pages.Manager()->GetVideoListPageInfo(&nTotal, &nStart, &nSelect);
  if (command.bJson) {
    Json::Value root;
    root["page"] = nSelect;
    root["pages"] = nTotal;
    root["sort"] = command.nSort;
    root["videos"] = Json::Value(Json::arrayValue);
    for (const SVideoRow& row : rows) root["videos"].append(RowJson(row));
    WriteJson(root, out);
    return 0;
  }
  if (rows.empty()) {
    out << "No videos on page " << command.nPage << ".\n";
    return 0;
  }
  out << "Page " << nSelect << " of " << nTotal << "\n";
  PrintRows(rows, out);
  return 0;
}

// The status of one video; with --watch, again at each change until review ends.
int RunStatus(CVideoPages& pages, const SVideoCommand& command, std::ostream& out,
              std::ostream& err) {
  const std::string& strVid = command.vecVids.front();
  std::vector<CComPtr<IUploadList>> items;
  if (!pages.FindAll({strVid}, items)) return 1;
  CComPtr<IUploadList> spItem = items.front();
  SVideoRow row = pages.RowOf(spItem);
  auto show = [&](const SVideoRow& shown) {
    if (command.bJson) {
      WriteJson(RowJson(shown), out);
    } else {
      out << Shown(shown.strVid) << ": " << VideoStatusName(shown.nStatus);
      if (!shown.strTitle.empty()) out << " (" << Shown(shown.strTitle) << ")";
      out << "\n";
      out.flush();
    }
  };
  show(row);
  if (!command.bWatch) return 0;
  const std::int64_t llEnd = NowMs() + command.nWatchTimeoutMs;
  while (!IsFinalVideoStatus(row.nStatus)) {
    const std::int64_t llLeft = llEnd - NowMs();
    if (llLeft <= 0) {
      err << kToolName << ": " << Shown(strVid) << " is still " << VideoStatusName(row.nStatus)
          << " after " << command.nWatchTimeoutMs / 1000 << " s\n";
      return 1;
    }
    const int nBefore = pages.Sink().m_nUpdates;
    const CComBSTR bstrVid(Platform::Utf8ToUtf16(strVid));
    pages.Manager()->RequestEditedVideosStatus(bstrVid);
    const int nWait = static_cast<int>(std::min<std::int64_t>(llLeft, command.nReplyTimeoutMs));
    if (!pages.Wait([&] { return pages.Sink().m_nUpdates > nBefore; }, nWait, "status request")) {
      return 1;
    }
    const SVideoRow now = pages.RowOf(spItem);
    if (now.nStatus != row.nStatus) show(now);
    row = now;
    if (IsFinalVideoStatus(row.nStatus)) break;
    Platform::RunMessagesUntil([] { return false; }, static_cast<int>(std::min<std::int64_t>(
                                                         command.nPollMs, llEnd - NowMs())));
  }
  return row.nStatus == 2 || row.nStatus == 301 || row.nStatus == 304 || row.nStatus == 500 ? 1 : 0;
}

void Done(const SVideoCommand& command, const std::vector<std::string>& vecVids,
          const std::string& strResult, std::ostream& out) {
  if (command.bJson) {
    Json::Value root;
    root["command"] = command.strName;
    root["result"] = strResult;
    root["vids"] = Json::Value(Json::arrayValue);
    for (const std::string& strVid : vecVids) root["vids"].append(strVid);
    WriteJson(root, out);
    return;
  }
  for (const std::string& strVid : vecVids) out << Shown(strVid) << ": " << strResult << "\n";
  out.flush();
}

int RunAction(CVideoPages& pages, const SVideoCommand& command, std::ostream& out,
              std::ostream& err) {
  std::vector<CComPtr<IUploadList>> items;
  if (!pages.FindAll(command.vecVids, items)) return 1;
  IUploadListManger* pManager = pages.Manager();
  CVideoSink& sink = pages.Sink();
  const int nTimeout = command.nReplyTimeoutMs;
  if (command.strName == "delete") {
    // The account's pages may hold the videos on different pages: one delete each.
    for (std::size_t i = 0; i < command.vecVids.size(); ++i) {
      bool bFailed = false;
      CComPtr<IUploadList> spItem = pages.Find(command.vecVids[i], bFailed);
      if (!spItem) return 1;
      sink.m_deleteResult.reset();
      pManager->DeleteUploadedVideo(spItem);
      if (!pages.Wait([&] { return sink.m_deleteResult.has_value(); }, nTimeout,
                      "delete request")) {
        return 1;
      }
      if (*sink.m_deleteResult != 1) {
        err << kToolName << ": " << Shown(command.vecVids[i])
            << ": the service refused to delete the video\n";
        return 1;
      }
    }
    Done(command, command.vecVids, "deleted", out);
    return 0;
  }
  if (command.strName == "recommend") {
    std::vector<std::string> done;
    int nRemain = 0;
    for (const std::string& strVid : command.vecVids) {
      bool bFailed = false;
      CComPtr<IUploadList> spItem = pages.Find(strVid, bFailed);
      if (!spItem) return 1;
      if (pages.RowOf(spItem).nRecommended != 0) {
        err << kToolName << ": " << Shown(strVid) << ": " << RecommendResultText(3) << "\n";
        return 1;
      }
      for (const CComPtr<IUploadList>& spListed : pages.Items()) {
        pManager->SetUploadVideoChecked(spListed, spListed.Get() == spItem.Get() ? 1 : 0);
      }
      sink.m_recommendResult.reset();
      pManager->RecommendAllCheckedUploadVideo();
      if (!pages.Wait([&] { return sink.m_recommendResult.has_value(); }, nTimeout,
                      "recommend request")) {
        return 1;
      }
      if (*sink.m_recommendResult != 4) {
        err << kToolName << ": " << Shown(strVid) << ": "
            << RecommendResultText(*sink.m_recommendResult) << "\n";
        return 1;
      }
      nRemain = sink.m_nRemain;
      done.push_back(strVid);
    }
    if (command.bJson) {
      Json::Value root;
      root["command"] = command.strName;
      root["result"] = "recommended";
      root["remaining"] = nRemain;
      root["vids"] = Json::Value(Json::arrayValue);
      for (const std::string& strVid : done) root["vids"].append(strVid);
      WriteJson(root, out);
    } else {
      for (const std::string& strVid : done) out << Shown(strVid) << ": recommended\n";
      out << nRemain << " recommendations remaining\n";
      out.flush();
    }
    return 0;
  }
  CComPtr<IUploadList> spItem = items.front();
  if (command.strName == "release") {
    sink.m_releaseResult.reset();
    pManager->OnUploadManualRelease(spItem, 1);
    if (!pages.Wait([&] { return sink.m_releaseResult.has_value(); }, nTimeout,
                    "release request")) {
      return 1;
    }
    if (*sink.m_releaseResult != 1) {
      err << kToolName << ": " << Shown(command.vecVids.front())
          << ": the service refused to release the video\n";
      return 1;
    }
    Done(command, command.vecVids, "released", out);
    return 0;
  }
  // retry: only a video whose upload failed, with its file in the upload list, can run again.
  const int nStatus = pages.RowOf(spItem).nStatus;
  if (nStatus != 2) {
    err << kToolName << ": " << Shown(command.vecVids.front()) << ": the video is "
        << VideoStatusName(nStatus) << ", not failed: nothing to retry\n";
    return 1;
  }
  pManager->RetryUploadVideoItem(spItem);
  if (pages.RowOf(spItem).nStatus == 2) {
    err << kToolName << ": " << Shown(command.vecVids.front())
        << ": its file is not in the upload list of this account\n";
    return 1;
  }
  // The tool stops its uploads at exit: the list keeps the item for --resume to finish.
  if (FAILED(pManager->SaveUploadFileList())) {
    err << kToolName << ": cannot save the upload list\n";
    return 1;
  }
  Done(command, command.vecVids, "queued again: run --resume to upload it", out);
  return 0;
}

}  // namespace

const char* VideoStatusName(int nStatus) {
  switch (nStatus) {
    case 2:
      return "failed";
    case 105:
      return "transferring";
    case 200:
      return "uploaded";
    case 300:
      return "under review";
    case 301:
      return "failed in processing";
    case 302:
      return "not edited (no title)";
    case 303:
      return "held for release";
    case 304:
      return "rejected";
    case 305:
      return "published";
    case 306:
      return "published, restricted";
    case 307:
      return "published, original";
    case 308:
      return "published, shared";
    case 309:
    case 310:
      return "taken down";
    case 500:
      return "refused by the service";
    default:
      break;
  }
  if (nStatus > 100 && nStatus < 200) return "transferring";
  return "unknown";
}

bool IsFinalVideoStatus(int nStatus) {
  return nStatus == 2 || nStatus == 301 || nStatus == 304 || (nStatus >= 305 && nStatus <= 310) ||
         nStatus == 500;
}

const char* RecommendResultText(int nResult) {
  switch (nResult) {
    case 0:
      return "nothing to recommend: only published videos not yet recommended can be";
    case 1:
      return "the service refused the recommendation";
    case 2:
      return "recommendation limit reached";
    case 3:
      return "already recommended";
    case 4:
      return "recommended";
    case 5:
      return "recommendation withdrawn";
    default:
      return "unknown recommendation result";
  }
}

int RunVideoCommand(const SVideoCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err) {
  CVideoPages pages(pManager, command, err);
  if (command.strName == "videos") return RunVideos(pages, command, out);
  if (command.strName == "status") return RunStatus(pages, command, out, err);
  return RunAction(pages, command, out, err);
}

}  // namespace TarvexTool
