#include "tools/tarvex-upload/VideoCommands.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>

#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "tools/tarvex-upload/CommandText.h"
#include "tools/tarvex-upload/FailureMessages.h"
#include "tools/tarvex-upload/VideoPages.h"

namespace TarvexTool {

namespace {

// How long a page waits for the comment counts that follow it.
constexpr int kCommentWaitMs = 2000;

Json::Value RowJson(const SVideoRow& row) {
  Json::Value json;
  json["vid"] = row.strVid;
  json["title"] = row.strTitle;
  json["status"] = VideoStatusName(row.nStatus);
  json["status_code"] = row.nStatus;
  json["views"] = CountJson(row.strViews);
  json["comments"] = CountJson(row.strComments);
  json["recommended"] = row.nRecommended != 0;
  return json;
}

void PrintRows(const std::vector<SVideoRow>& rows, std::ostream& out) {
  // The starting widths are the lengths of the headings VID and STATUS, so the columns still fit
  // their headings when the values are shorter.
  std::size_t nVid = 3, nStatus = 6;
  for (const SVideoRow& row : rows) {
    // Measured on the Cell text, the same text the row prints, so that width and output agree.
    // With a status of "published, restricted" in the list, the status column grows from 6 to 21.
    nVid = std::max(nVid, Cell(row.strVid).size());
    nStatus = std::max(nStatus, std::string(VideoStatusName(row.nStatus)).size());
  }
  out << Pad("VID", nVid) << "  " << Pad("STATUS", nStatus) << "  " << Pad("VIEWS", 6) << "  "
      << Pad("COMMENTS", 8) << "  TITLE\n";
  for (const SVideoRow& row : rows) {
    out << Pad(Cell(row.strVid), nVid) << "  " << Pad(VideoStatusName(row.nStatus), nStatus) << "  "
        << Pad(Cell(row.strViews), 6) << "  " << Pad(Cell(row.strComments), 8) << "  "
        << Cell(row.strTitle) << (row.nRecommended != 0 ? " (recommended)" : "") << "\n";
  }
  out.flush();
}

bool HasCommentCount(int nStatus) {
  return nStatus >= UPLOAD_ITEM_PUBLIC && nStatus <= UPLOAD_ITEM_PUBLIC_SHARED;
}

int RunVideos(CVideoPages& pages, const SVideoCommand& command, std::ostream& out) {
  if (!pages.Fetch(command.nPage, command.nSort)) return 1;
  // The comment counts of published videos follow the page in a reply of their own.
  int nPublished = 0;
  for (const CComPtr<IUploadList>& spItem : pages.Items()) {
    if (HasCommentCount(pages.RowOf(spItem).nStatus)) ++nPublished;
  }
  // A page without published videos has no counts to wait for and prints at once. The outcome of
  // the wait is ignored on purpose: after kCommentWaitMs the page is shown with whatever counts
  // have come.
  if (nPublished > 0) {
    // Other updates (a status poll) come too: what counts is that every count has arrived.
    Platform::RunMessagesUntil(
        [&] {
          for (const CComPtr<IUploadList>& spItem : pages.Items()) {
            // The row is read afresh on each check, since a copy taken before the wait would never
            // show the arriving count.
            const SVideoRow row = pages.RowOf(spItem);
            if (HasCommentCount(row.nStatus) && row.strComments.empty()) return false;
          }
          return true;
        },
        kCommentWaitMs);
  }
  // Rows are copied after the wait, so they include the counts that arrived during it.
  std::vector<SVideoRow> rows;
  for (const CComPtr<IUploadList>& spItem : pages.Items()) rows.push_back(pages.RowOf(spItem));
  INT nTotal = 0, nStart = 0, nSelect = 0;
  pages.Manager()->GetVideoListPageInfo(&nTotal, &nStart, &nSelect);
  if (command.bJson) {
    Json::Value root;
    // The page number comes from the manager's own page info, not from the number the command
    // asked for.
    root["page"] = nSelect;
    root["pages"] = nTotal;
    root["sort"] = command.nSort;
    root["videos"] = Json::Value(Json::arrayValue);
    for (const SVideoRow& row : rows) root["videos"].append(RowJson(row));
    WriteJsonLine(root, out);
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
      WriteJsonLine(RowJson(shown), out);
    } else {
      out << Shown(shown.strVid) << ": " << VideoStatusName(shown.nStatus);
      if (!shown.strTitle.empty()) out << " (" << Shown(shown.strTitle) << ")";
      out << "\n";
      out.flush();
    }
  };
  show(row);
  if (!command.bWatch) return 0;
  // The service keeps an untitled video out of review: waiting would only run out the time.
  if (row.nStatus == UPLOAD_ITEM_NOT_EDITED) {
    err << kToolName << ": " << Shown(strVid)
        << " has no title, and an untitled video shows no review until it is titled: title it "
           "(the local service titles uploads with --auto-title), then watch again\n";
    return 1;
  }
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
  return row.nStatus == UPLOAD_ITEM_FAILED || row.nStatus == UPLOAD_ITEM_PROCESS_FAILED ||
                 row.nStatus == UPLOAD_ITEM_REJECTED || row.nStatus == UPLOAD_ITEM_SERVICE_ERROR
             ? 1
             : 0;
}

// JSON output is a single object listing all the videos, while text output is one line per video.
void Done(const SVideoCommand& command, const std::vector<std::string>& vecVids,
          const std::string& strResult, std::ostream& out) {
  if (command.bJson) {
    Json::Value root;
    root["command"] = command.strName;
    root["result"] = strResult;
    root["vids"] = Json::Value(Json::arrayValue);
    for (const std::string& strVid : vecVids) root["vids"].append(strVid);
    WriteJsonLine(root, out);
    return;
  }
  for (const std::string& strVid : vecVids) out << Shown(strVid) << ": " << strResult << "\n";
  out.flush();
}

// What a command on several ids did with each: every id is reported, the refused ones with
// their reason, the ones whose request got no reply with where to look, and the run fails
// unless all were done.
struct SOutcome {
  std::vector<std::string> vecDone;
  std::vector<std::pair<std::string, std::string>> vecRefused;  // id, reason
  std::vector<std::pair<std::string, std::string>> vecUnknown;  // id, where to look
};

Json::Value ReasonsJson(const std::vector<std::pair<std::string, std::string>>& reasons) {
  Json::Value list(Json::arrayValue);
  for (const auto& [strVid, strReason] : reasons) {
    Json::Value entry;
    entry["vid"] = strVid;
    entry["reason"] = strReason;
    list.append(entry);
  }
  return list;
}

Json::Value OutcomeJson(const SVideoCommand& command, const char* pszResult,
                        const SOutcome& outcome, const std::optional<int>& remaining) {
  Json::Value root;
  root["command"] = command.strName;
  // A change without a reply leaves the run's outcome unknown, whatever else was refused or
  // never sent after it.
  root["result"] = !outcome.vecUnknown.empty()   ? "unknown"
                   : !outcome.vecRefused.empty() ? "refused"
                                                 : pszResult;
  if (remaining) root["remaining"] = *remaining;
  root["vids"] = Json::Value(Json::arrayValue);
  for (const std::string& strVid : outcome.vecDone) root["vids"].append(strVid);
  root["refused"] = ReasonsJson(outcome.vecRefused);
  root["unknown"] = ReasonsJson(outcome.vecUnknown);
  return root;
}

int ReportOutcome(const SVideoCommand& command, const char* pszResult, const SOutcome& outcome,
                  const std::optional<int>& remaining, std::ostream& out, std::ostream& err) {
  if (command.bJson) {
    WriteJsonLine(OutcomeJson(command, pszResult, outcome, remaining), out);
  } else {
    for (const std::string& strVid : outcome.vecDone)
      out << Shown(strVid) << ": " << pszResult << "\n";
    if (remaining) out << *remaining << " recommendations remaining\n";
    out.flush();
  }
  for (const auto* pReasons : {&outcome.vecRefused, &outcome.vecUnknown}) {
    for (const auto& [strVid, strReason] : *pReasons) {
      err << kToolName << ": " << Shown(strVid) << ": " << strReason << "\n";
    }
  }
  const std::size_t nRefused = outcome.vecRefused.size();
  const std::size_t nUnknown = outcome.vecUnknown.size();
  const std::size_t nAll = outcome.vecDone.size() + nRefused + nUnknown;
  if (nRefused + nUnknown != 0 && nAll > 1) {
    err << kToolName << ": " << outcome.vecDone.size() << " of " << nAll << " " << pszResult;
    if (nRefused != 0) err << ", " << nRefused << " refused";
    if (nUnknown != 0) err << ", " << nUnknown << " unknown";
    err << "\n";
  }
  return nRefused + nUnknown == 0 ? 0 : 1;
}

// The account's item of |strVid| for an action, or the reason there is none; |bStop| when no
// further id can be looked for either (the pages could not be listed).
CComPtr<IUploadList> ItemFor(CVideoPages& pages, const std::string& strVid, std::string& strWhy,
                             bool& bStop) {
  bool bFailed = false;
  CComPtr<IUploadList> spItem = pages.Find(strVid, bFailed);
  bStop = bFailed;
  if (bFailed) strWhy = "not done: the video pages could not be listed";
  if (!spItem && !bFailed) strWhy = "no video of the account has this id";
  return spItem;
}

// Runs |act| on each id's item in turn: the ids before a refusal stay done and the ones after it
// are still tried. |act| returns false when its request got no reply: what the service does
// then is unknown, so nothing more is sent.
void ForEachVideo(
    CVideoPages& pages, const SVideoCommand& command, SOutcome& outcome,
    const std::function<bool(const std::string& strVid, const CComPtr<IUploadList>& spItem)>& act) {
  bool bStop = false;
  for (const std::string& strVid : command.vecVids) {
    std::string strWhy = "not done: an earlier request got no reply";
    CComPtr<IUploadList> spItem;
    if (!bStop) spItem = ItemFor(pages, strVid, strWhy, bStop);
    if (!spItem) {
      outcome.vecRefused.emplace_back(strVid, strWhy);
      continue;
    }
    bStop = !act(strVid, spItem);
  }
}

// Whether a change event arrived within the reply time-out and is an answer of the service.
bool Answered(CVideoPages& pages, const SVideoCommand& command, const std::optional<int>& result,
              const char* pszWhat) {
  return pages.Wait([&] { return result.has_value(); }, command.nReplyTimeoutMs, pszWhat) &&
         *result != WEB_CHANGE_NO_REPLY;
}

int RunDelete(CVideoPages& pages, const SVideoCommand& command, std::ostream& out,
              std::ostream& err) {
  CVideoSink& sink = pages.Sink();
  SOutcome outcome;
  ForEachVideo(pages, command, outcome, [&](const std::string& strVid, const auto& spItem) {
    sink.m_deleteResult.reset();
    pages.Manager()->DeleteUploadedVideo(spItem);
    if (!Answered(pages, command, sink.m_deleteResult, "delete request")) {
      outcome.vecUnknown.emplace_back(strVid, NoReplyToChange("status " + Shown(strVid)));
      return false;
    }
    if (*sink.m_deleteResult != DELETE_RESULT_DELETED) {
      outcome.vecRefused.emplace_back(strVid, "the service refused to delete the video");
    } else {
      outcome.vecDone.push_back(strVid);
    }
    return true;
  });
  return ReportOutcome(command, "deleted", outcome, std::nullopt, out, err);
}

int RunRecommend(CVideoPages& pages, const SVideoCommand& command, std::ostream& out,
                 std::ostream& err) {
  IUploadListManger* pManager = pages.Manager();
  CVideoSink& sink = pages.Sink();
  SOutcome outcome;
  std::optional<int> remaining;
  ForEachVideo(pages, command, outcome, [&](const std::string& strVid, const auto& spItem) {
    if (pages.RowOf(spItem).nRecommended != 0) {
      outcome.vecRefused.emplace_back(strVid, RecommendResultText(RECOMMEND_RESULT_ALREADY_MARKED));
      return true;
    }
    for (const CComPtr<IUploadList>& spListed : pages.Items()) {
      pManager->SetUploadVideoChecked(spListed, spListed.Get() == spItem.Get() ? 1 : 0);
    }
    sink.m_recommendResult.reset();
    pManager->RecommendAllCheckedUploadVideo();
    if (!Answered(pages, command, sink.m_recommendResult, "recommend request")) {
      outcome.vecUnknown.emplace_back(strVid, NoReplyToChange("videos --sort 3"));
      return false;
    }
    if (*sink.m_recommendResult != RECOMMEND_RESULT_ADDED) {
      outcome.vecRefused.emplace_back(strVid, RecommendResultText(*sink.m_recommendResult));
      return true;
    }
    remaining = sink.m_nRemain;
    outcome.vecDone.push_back(strVid);
    return true;
  });
  return ReportOutcome(command, "recommended", outcome, remaining, out, err);
}

int RunAction(CVideoPages& pages, const SVideoCommand& command, std::ostream& out,
              std::ostream& err) {
  std::vector<CComPtr<IUploadList>> items;
  if (!pages.FindAll(command.vecVids, items)) return 1;
  IUploadListManger* pManager = pages.Manager();
  CVideoSink& sink = pages.Sink();
  CComPtr<IUploadList> spItem = items.front();
  if (command.eAction == EVideoAction::kRelease) {
    sink.m_releaseResult.reset();
    pManager->OnUploadManualRelease(spItem, 1);
    if (!Answered(pages, command, sink.m_releaseResult, "release request")) {
      err << kToolName << ": " << Shown(command.vecVids.front()) << ": "
          << NoReplyToChange("status " + Shown(command.vecVids.front())) << "\n";
      return 1;
    }
    if (*sink.m_releaseResult != RELEASE_RESULT_RELEASED) {
      err << kToolName << ": " << Shown(command.vecVids.front())
          << ": the service refused to release the video\n";
      return 1;
    }
    Done(command, command.vecVids, "released", out);
    return 0;
  }
  // retry: only a video whose upload failed, with its file in the upload list, can run again.
  const int nStatus = pages.RowOf(spItem).nStatus;
  if (nStatus != UPLOAD_ITEM_FAILED) {
    err << kToolName << ": " << Shown(command.vecVids.front()) << ": the video is "
        << VideoStatusName(nStatus) << ", not failed: nothing to retry\n";
    return 1;
  }
  pManager->RetryUploadVideoItem(spItem);
  if (pages.RowOf(spItem).nStatus == UPLOAD_ITEM_FAILED) {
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
    case UPLOAD_ITEM_FAILED:
      return "failed";
    case UPLOAD_ITEM_TRANSFERRING:
      return "transferring";
    case UPLOAD_ITEM_UPLOADED:
      return "uploaded";
    case UPLOAD_ITEM_IN_REVIEW:
      return "under review";
    case UPLOAD_ITEM_PROCESS_FAILED:
      return "failed in processing";
    case UPLOAD_ITEM_NOT_EDITED:
      return "not edited (no title)";
    case UPLOAD_ITEM_HELD:
      return "held for release";
    case UPLOAD_ITEM_REJECTED:
      return "rejected";
    case UPLOAD_ITEM_PUBLIC:
      return "published";
    case UPLOAD_ITEM_PUBLIC_RESTRICTED:
      return "published, restricted";
    case UPLOAD_ITEM_PUBLIC_ORIGINAL:
      return "published, original";
    case UPLOAD_ITEM_PUBLIC_SHARED:
      return "published, shared";
    case UPLOAD_ITEM_TAKEN_DOWN:
    case UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL:
      return "taken down";
    case UPLOAD_ITEM_SERVICE_ERROR:
      return "refused by the service";
    default:
      break;
  }
  if (nStatus > UPLOAD_ITEM_WAITING && nStatus < UPLOAD_ITEM_UPLOADED) return "transferring";
  return "unknown";
}

bool IsFinalVideoStatus(int nStatus) {
  return nStatus == UPLOAD_ITEM_FAILED || nStatus == UPLOAD_ITEM_PROCESS_FAILED ||
         nStatus == UPLOAD_ITEM_REJECTED ||
         (nStatus >= UPLOAD_ITEM_PUBLIC && nStatus <= UPLOAD_ITEM_TAKEN_DOWN_ORIGINAL) ||
         nStatus == UPLOAD_ITEM_SERVICE_ERROR;
}

const char* RecommendResultText(int nResult) {
  switch (nResult) {
    case RECOMMEND_RESULT_NONE_ELIGIBLE:
      return "nothing to recommend: only published videos not yet recommended can be";
    case RECOMMEND_RESULT_FAILED:
      return "the service refused the recommendation";
    case RECOMMEND_RESULT_LIMIT_REACHED:
      return "recommendation limit reached";
    case RECOMMEND_RESULT_ALREADY_MARKED:
      return "already recommended";
    case RECOMMEND_RESULT_ADDED:
      return "recommended";
    case RECOMMEND_RESULT_REMOVED:
      return "recommendation withdrawn";
    default:
      return "unknown recommendation result";
  }
}

int RunVideoCommand(const SVideoCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err) {
  CVideoPages pages(pManager, command.nReplyTimeoutMs, err, command.strWebAddress);
  switch (command.eAction) {
    case EVideoAction::kList:
      return RunVideos(pages, command, out);
    case EVideoAction::kStatus:
      return RunStatus(pages, command, out, err);
    case EVideoAction::kDelete:
      return RunDelete(pages, command, out, err);
    case EVideoAction::kRecommend:
      return RunRecommend(pages, command, out, err);
    case EVideoAction::kRelease:
    case EVideoAction::kRetry:
      break;
  }
  return RunAction(pages, command, out, err);
}

}  // namespace TarvexTool
