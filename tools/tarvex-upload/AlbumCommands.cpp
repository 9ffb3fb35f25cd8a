#include "tools/tarvex-upload/AlbumCommands.h"

#include <json/json.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "manager/AlbumRow.h"
#include "manager/IUploadListManagerEvents.h"
#include "platform/Clock.h"
#include "platform/ComBstr.h"
#include "platform/ComPtr.h"
#include "platform/DispEventSink.h"
#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "tools/tarvex-upload/CommandText.h"
#include "tools/tarvex-upload/FailureMessages.h"
#include "tools/tarvex-upload/UploadTool.h"
#include "tools/tarvex-upload/VideoCommands.h"
#include "tools/tarvex-upload/VideoPages.h"

namespace TarvexTool {

namespace {

// How long a refused listing waits to learn whether the service takes connections at all.
constexpr int kProbeTimeoutMs = 1000;
// Between the listings that look for a new order to arrive.
constexpr int kOrderPollMs = 100;

// The manager's album events, counted.
class CAlbumSink final
    : public IDispEventSimpleImpl<2, CAlbumSink, &DIID__IUploadListManagerEvents> {
 public:
  BEGIN_SINK_MAP(CAlbumSink)
  SINK_ENTRY_INFO(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM, OnAddVideosToAlbum)
  SINK_ENTRY_INFO(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, OnMoveVideoToAlbumResult, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_REQUEST_ALBUM_FAIL, OnRequestAlbumFail)
  SINK_ENTRY_INFO(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS, OnUploadAlbumListLoadStatus, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, OnAlbumVideoListLoadStatus, VT_I4)
  SINK_ENTRY_INFO(MANAGER_EVENT_DELETE_ALBUM_RESULT, OnDeleteAlbumResult, VT_I4)
  END_SINK_MAP()

  void STDMETHODCALLTYPE OnAddVideosToAlbum() { m_choices = true; }
  void STDMETHODCALLTYPE OnMoveVideoToAlbumResult(LONG nResult) { m_moveResult = nResult; }
  void STDMETHODCALLTYPE OnRequestAlbumFail() { m_choices = false; }
  // 2 (emptied) and 3 (an empty page) come before a page's 1.
  void STDMETHODCALLTYPE OnUploadAlbumListLoadStatus(LONG nStatus) {
    if (nStatus == LOAD_STATUS_APPLIED || nStatus == LOAD_STATUS_FAILED) {
      ++m_nListLoads;
      m_nListStatus = nStatus;
    }
  }
  void STDMETHODCALLTYPE OnAlbumVideoListLoadStatus(LONG nStatus) {
    if (nStatus == LOAD_STATUS_APPLIED || nStatus == LOAD_STATUS_FAILED) {
      ++m_nVideoLoads;
      m_nVideoStatus = nStatus;
    }
  }
  void STDMETHODCALLTYPE OnDeleteAlbumResult(LONG nResult) { m_deleteResult = nResult; }

  // A counter rather than a flag: the waiter notes the value before its request and waits for a
  // higher one, so nothing has to be reset between pages. The status beside it is meaningful once
  // the counter has moved.
  int m_nListLoads = 0;
  int m_nListStatus = 0;
  int m_nVideoLoads = 0;
  int m_nVideoStatus = 0;
  std::optional<bool> m_choices;  // complete, or failed
  // Empty means no answer yet. A command resets the field before its request, or an earlier answer
  // would end the wait.
  std::optional<int> m_moveResult, m_deleteResult;
};

// The order of the rows carries meaning: printed positions count from it, and RunReorder compares
// it.
struct SAlbumVideos {
  std::string strTitle;
  std::vector<SVideoRow> rows;  // in the album's order
};

class CAlbums {
 public:
  CAlbums(IUploadListManger* pManager, const SAlbumCommand& command, std::ostream& err)
      : m_pManager(pManager), m_command(command), m_err(err) {
    m_sink.DispEventAdvise(pManager);
  }
  // The manager must drop the sink before the member is destroyed, or a late event would reach a
  // dead object.
  ~CAlbums() { m_sink.DispEventUnadvise(); }
  CAlbums(const CAlbums&) = delete;
  CAlbums& operator=(const CAlbums&) = delete;

  CAlbumSink& Sink() { return m_sink; }
  IUploadListManger* Manager() const { return m_pManager; }
  const SAlbumCommand& Command() const { return m_command; }

  // Waits for |done| at most |nTimeoutMs| (the reply time-out when negative); false (with the
  // reason written) when it did not come.
  bool Wait(const std::function<bool()>& done, const char* pszWhat, int nTimeoutMs = -1) {
    if (nTimeoutMs < 0) nTimeoutMs = m_command.nReplyTimeoutMs;
    // Keeps dispatching messages while it waits, which is what lets the manager's events arrive on
    // this thread. A plain sleep here would hold them back.
    if (Platform::RunMessagesUntil(done, nTimeoutMs)) return true;
    m_err << kToolName << ": no reply from the service to the " << pszWhat << " within "
          << nTimeoutMs / 1000.0 << " s\n";
    return false;
  }

  void Fail(const std::string& strMessage) { m_err << kToolName << ": " << strMessage << "\n"; }

  // Whether a change event came within the reply time-out as the service's answer; else it is
  // written that the change may have been made, and `|strSee|` shows whether.
  bool Answered(const std::optional<int>& result, const char* pszWhat, const std::string& strSee) {
    if (Wait([&] { return result.has_value(); }, pszWhat) && *result != WEB_CHANGE_NO_REPLY) {
      return true;
    }
    Fail(NoReplyToChange(strSee));
    return false;
  }

  // Every album of the account, page after page; nothing (with the reason written) when the
  // service did not list them.
  std::optional<std::vector<SAlbumRow>> Albums() {
    std::size_t nBefore = 0;
    for (int nPage = 1;; ++nPage) {
      const int nLoads = m_sink.m_nListLoads;
      m_pManager->RequestUploadAlbumList(nPage == 1 ? 1 : 2);
      if (!Wait([&] { return m_sink.m_nListLoads > nLoads; }, "album list request")) return {};
      if (m_sink.m_nListStatus != LOAD_STATUS_APPLIED) {
        const std::string strWhy = UnreachableReason(m_command.strWebAddress, kProbeTimeoutMs);
        Fail("the service did not list the albums" + (strWhy.empty() ? "" : ": " + strWhy));
        return {};
      }
      CComPtr<IDispatch> spNode;
      m_pManager->GetUploadAlbumList(spNode.Receive());
      const std::vector<CComPtr<IUploadList>> items = ChildItems(spNode);
      // A page that adds nothing ends the listing even short of the total.
      const std::size_t nTotal = _TotalOf(spNode);
      if (items.size() >= nTotal || items.size() == nBefore || nPage >= m_command.nMaxPages) {
        _NoteCut(items.size(), nTotal, nPage, "albums");
        return _AlbumRows(items);
      }
      nBefore = items.size();
    }
  }

  // Whether |strCid| names one of the account's albums; nothing when the albums could not be
  // listed.
  std::optional<bool> IsAlbum(const std::string& strCid) {
    // Costs a full new listing, so it serves for explaining a refusal rather than as a check
    // before each request.
    const std::optional<std::vector<SAlbumRow>> albums = Albums();
    if (!albums) return std::nullopt;
    return std::any_of(albums->begin(), albums->end(),
                       [&](const SAlbumRow& row) { return row.strCid == strCid; });
  }

  // Writes why the service refused what it was asked about album |strCid|: the album is none of
  // the account's, or |strRefusal|.
  void FailAbout(const std::string& strCid, const std::string& strRefusal) {
    // When the albums cannot be listed either, Albums has already written that reason, and the
    // refusal is written after it.
    const std::optional<bool> known = IsAlbum(strCid);
    if (known && !*known) {
      Fail(Shown(strCid) + ": no album of the account has this id");
    } else {
      Fail(strRefusal);
    }
  }

  // The videos of album |strCid| in its order, every page; nothing (with the reason written)
  // when the service did not list them. |nTimeoutMs| as for Wait.
  std::optional<SAlbumVideos> Videos(const std::string& strCid, int nTimeoutMs = -1) {
    const CComBSTR bstrCid(Platform::Utf8ToUtf16(strCid));
    std::size_t nBefore = 0;
    for (int nPage = 1;; ++nPage) {
      const int nLoads = m_sink.m_nVideoLoads;
      m_pManager->RequestUploadAlbumVideos(nPage == 1 ? 1 : 2, bstrCid);
      if (!Wait([&] { return m_sink.m_nVideoLoads > nLoads; }, "album videos request",
                nTimeoutMs)) {
        return {};
      }
      if (m_sink.m_nVideoStatus != LOAD_STATUS_APPLIED) {
        FailAbout(strCid, "the service did not list the videos of album " + Shown(strCid));
        return {};
      }
      CComPtr<IDispatch> spNode;
      m_pManager->GetUploadAlbumVideoList(spNode.Receive());
      CComPtr<IUploadList> spAlbum = ComQuery<IUploadList>(spNode);
      CComBSTR bstrListed;
      if (spAlbum) m_pManager->GetUploadAlbumCid(spAlbum, bstrListed.Receive());
      if (!spAlbum || Utf8Of(bstrListed) != strCid) {
        FailAbout(strCid, "the service listed another album than " + Shown(strCid));
        return {};
      }
      const std::vector<CComPtr<IUploadList>> items = ChildItems(spNode);
      const std::size_t nTotal = _TotalOf(spNode);
      if (items.size() >= nTotal || items.size() == nBefore || nPage >= m_command.nMaxPages) {
        _NoteCut(items.size(), nTotal, nPage, "videos");
        SAlbumVideos videos;
        CComBSTR bstrTitle;
        spAlbum->get_Name(bstrTitle.Receive());
        videos.strTitle = Utf8Of(bstrTitle);
        for (const CComPtr<IUploadList>& spItem : items) {
          videos.rows.push_back(SVideoRow::FromItem(*m_pManager, spItem));
        }
        return videos;
      }
      nBefore = items.size();
    }
  }

  // Why the last listing holds fewer entries than the service counts; empty when it holds all.
  const std::string& CutShort() const { return m_strCutShort; }

 private:
  void _NoteCut(std::size_t nListed, std::size_t nTotal, int nPage, const char* pszWhat) {
    m_strCutShort.clear();
    // A page that adds nothing is the service's last word; the page cap is the tool's.
    if (nListed >= nTotal || nPage < m_command.nMaxPages) return;
    m_strCutShort = "the listing is cut short: " + std::to_string(nListed) + " of the " +
                    std::to_string(nTotal) + " " + pszWhat + " the service counts (the tool " +
                    "fetches at most " + std::to_string(m_command.nMaxPages) + " pages)";
  }

  // Gives 0 for a missing node and for a negative total. Cast unclamped, -1 would become a huge
  // count that no listing could reach; 0 ends the listing with the page at hand.
  std::size_t _TotalOf(IDispatch* pNode) {
    CComPtr<IUploadList> spNode = ComQuery<IUploadList>(pNode);
    INT nTotal = 0;
    if (spNode) m_pManager->GetTotalCount(spNode, &nTotal);
    return static_cast<std::size_t>(std::max<INT>(nTotal, 0));
  }

  std::vector<SAlbumRow> _AlbumRows(const std::vector<CComPtr<IUploadList>>& items) {
    std::vector<SAlbumRow> rows;
    rows.reserve(items.size());
    for (const CComPtr<IUploadList>& spItem : items) {
      rows.push_back(SAlbumRow::FromItem(*m_pManager, spItem));
    }
    return rows;
  }

  IUploadListManger* m_pManager;
  const SAlbumCommand& m_command;
  std::ostream& m_err;
  CAlbumSink m_sink;
  std::string m_strCutShort;
};

// The exit status of a listing printed in full, or cut short (said on the error stream).
int ListingStatus(CAlbums& albums) {
  if (albums.CutShort().empty()) return kExitComplete;
  albums.Fail(albums.CutShort());
  return kExitFailed;
}

int RunAlbums(CAlbums& albums, std::ostream& out) {
  const std::optional<std::vector<SAlbumRow>> rows = albums.Albums();
  if (!rows) return kExitFailed;
  if (albums.Command().bJson) {
    Json::Value root;
    root["command"] = "albums";
    root["albums"] = Json::Value(Json::arrayValue);
    for (const SAlbumRow& row : *rows) {
      Json::Value album;
      album["cid"] = row.strCid;
      album["title"] = row.strTitle;
      // "videos" is a list wherever it appears: the count has a name of its own.
      album["video_count"] = row.nVideos;
      album["plays"] = row.nPlays;
      album["created_at"] = UtcTimeJson(row.strCreated);
      root["albums"].append(album);
    }
    WriteJsonLine(root, out);
    return ListingStatus(albums);
  }
  if (rows->empty()) {
    out << "The account has no albums.\n";
    out.flush();
    return ListingStatus(albums);
  }
  std::size_t nCid = 3, nCreated = 7;
  for (const SAlbumRow& row : *rows) {
    nCid = std::max(nCid, Cell(row.strCid).size());
    nCreated = std::max(nCreated, Cell(row.strCreated).size());
  }
  out << Pad("CID", nCid) << "  " << Pad("VIDEOS", 6) << "  " << Pad("PLAYS", 6) << "  "
      << Pad("CREATED", nCreated) << "  TITLE\n";
  for (const SAlbumRow& row : *rows) {
    out << Pad(Cell(row.strCid), nCid) << "  " << Pad(std::to_string(row.nVideos), 6) << "  "
        << Pad(std::to_string(row.nPlays), 6) << "  " << Pad(Cell(row.strCreated), nCreated) << "  "
        << Cell(row.strTitle) << "\n";
  }
  out.flush();
  return ListingStatus(albums);
}

// Shared by album and reorder, which adds its two positions to the result. Positions count from 1,
// as reorder's arguments do.
Json::Value AlbumVideosJson(const std::string& strCommand, const std::string& strCid,
                            const SAlbumVideos& videos) {
  Json::Value root;
  root["command"] = strCommand;
  root["cid"] = strCid;
  root["title"] = videos.strTitle;
  root["videos"] = Json::Value(Json::arrayValue);
  int nPosition = 0;
  for (const SVideoRow& row : videos.rows) {
    Json::Value video;
    video["position"] = ++nPosition;
    video["vid"] = row.strVid;
    video["title"] = row.strTitle;
    video["status"] = VideoStatusName(row.nStatus);
    video["status_code"] = row.nStatus;
    root["videos"].append(video);
  }
  return root;
}

void PrintAlbumVideos(const std::string& strCid, const SAlbumVideos& videos, std::ostream& out) {
  out << "Album " << Shown(strCid) << ": " << Cell(videos.strTitle) << ", " << videos.rows.size()
      << (videos.rows.size() == 1 ? " video" : " videos") << "\n";
  if (videos.rows.empty()) {
    out.flush();
    return;
  }
  // Again the heading lengths, of "VID" and "STATUS", as the least widths.
  std::size_t nVid = 3, nStatus = 6;
  for (const SVideoRow& row : videos.rows) {
    nVid = std::max(nVid, Cell(row.strVid).size());
    nStatus = std::max(nStatus, std::string(VideoStatusName(row.nStatus)).size());
  }
  // Three columns fit "POS" and positions up to 999; an album of 1000 videos widens the column to
  // 4.
  const std::size_t nPos = std::max<std::size_t>(3, std::to_string(videos.rows.size()).size());
  out << Pad("POS", nPos) << "  " << Pad("VID", nVid) << "  " << Pad("STATUS", nStatus)
      << "  TITLE\n";
  std::size_t nPosition = 0;
  for (const SVideoRow& row : videos.rows) {
    out << Pad(std::to_string(++nPosition), nPos) << "  " << Pad(Cell(row.strVid), nVid) << "  "
        << Pad(VideoStatusName(row.nStatus), nStatus) << "  " << Cell(row.strTitle) << "\n";
  }
  out.flush();
}

int RunAlbum(CAlbums& albums, std::ostream& out) {
  const SAlbumCommand& command = albums.Command();
  const std::optional<SAlbumVideos> videos = albums.Videos(command.strCid);
  if (!videos) return kExitFailed;
  if (command.bJson) {
    WriteJsonLine(AlbumVideosJson("album", command.strCid, *videos), out);
  } else {
    PrintAlbumVideos(command.strCid, *videos, out);
  }
  return ListingStatus(albums);
}

// Reports the ids as the command gave them, so it must be called only once the service has
// confirmed the whole move.
void Moved(const SAlbumCommand& command, const std::vector<std::string>& vecVids,
           std::ostream& out) {
  const char* pszResult = command.bOut ? "moved out" : "moved in";
  if (command.bJson) {
    Json::Value root;
    root["command"] = "move";
    root["result"] = pszResult;
    root["cid"] = command.strCid;
    root["vids"] = Json::Value(Json::arrayValue);
    for (const std::string& strVid : vecVids) root["vids"].append(strVid);
    WriteJsonLine(root, out);
    return;
  }
  for (const std::string& strVid : vecVids) {
    out << Shown(strVid) << ": " << (command.bOut ? "moved out of album " : "moved into album ")
        << Shown(command.strCid) << "\n";
  }
  out.flush();
}

// Whether the album chooser that the service just listed offers |strCid|.
bool ChooserOffers(IUploadListManger* pManager, const std::string& strCid) {
  INT nChoices = 0;
  pManager->GetUploadVideoAlbumCount(&nChoices);
  for (INT i = 0; i < nChoices; ++i) {
    CComBSTR bstrName, bstrChoice;
    if (SUCCEEDED(pManager->GetUploadVideoAlbumData(i, bstrName.Receive(), bstrChoice.Receive())) &&
        Utf8Of(bstrChoice) == strCid) {
      return true;
    }
  }
  return false;
}

// Moves the videos of |vecLeft| that the page of its first one shows into the album and takes
// them off |vecLeft|; -1 to go on, else the exit status (the reason written).
int MoveGroupIn(CAlbums& albums, CVideoPages& pages, std::vector<std::string>& vecLeft) {
  const SAlbumCommand& command = albums.Command();
  IUploadListManger* pManager = albums.Manager();
  CAlbumSink& sink = albums.Sink();
  bool bFailed = false;
  if (!pages.Find(vecLeft.front(), bFailed)) {
    if (!bFailed) albums.Fail(Shown(vecLeft.front()) + ": no video of the account has this id");
    return kExitFailed;
  }
  std::vector<std::string> vecGroup;
  for (const CComPtr<IUploadList>& spItem : pages.Items()) {
    const std::string strVid = pages.RowOf(spItem).strVid;
    const bool bMoving = std::find(vecLeft.begin(), vecLeft.end(), strVid) != vecLeft.end();
    pManager->SetUploadVideoChecked(spItem, bMoving ? 1 : 0);
    if (bMoving) vecGroup.push_back(strVid);
  }
  sink.m_choices.reset();
  pManager->AddAllCheckedUploadVideoToAlbum();
  if (!albums.Wait([&] { return sink.m_choices.has_value(); }, "album chooser request")) {
    return kExitFailed;
  }
  if (!*sink.m_choices) {
    albums.Fail("the service did not list the albums to choose from");
    return kExitFailed;
  }
  if (!ChooserOffers(pManager, command.strCid)) {
    albums.Fail(Shown(command.strCid) + ": no album of the account has this id");
    return kExitFailed;
  }
  sink.m_moveResult.reset();
  pManager->MoveAlbumVideo(CComBSTR(Platform::Utf8ToUtf16(command.strCid)), CComBSTR(OLESTR("")),
                           1);
  if (!albums.Answered(sink.m_moveResult, "move request", "album " + Shown(command.strCid))) {
    return kExitFailed;
  }
  if (*sink.m_moveResult != MOVE_RESULT_ADDED) {
    albums.Fail("the service refused to move the videos into album " + Shown(command.strCid));
    return kExitFailed;
  }
  for (const std::string& strVid : vecGroup) {
    vecLeft.erase(std::find(vecLeft.begin(), vecLeft.end(), strVid));
  }
  return -1;
}

// The videos go in page by page of the account's videos: the chooser takes the selected videos
// of the page shown.
int RunMoveIn(CAlbums& albums, std::ostream& out, std::ostream& err) {
  const SAlbumCommand& command = albums.Command();
  CVideoPages pages(albums.Manager(), command.nReplyTimeoutMs, err, command.strWebAddress);
  std::vector<CComPtr<IUploadList>> items;
  if (!pages.FindAll(command.vecVids, items)) return kExitFailed;
  std::vector<std::string> vecLeft = command.vecVids;
  while (!vecLeft.empty()) {
    if (const int nStatus = MoveGroupIn(albums, pages, vecLeft); nStatus >= 0) return nStatus;
  }
  Moved(command, command.vecVids, out);
  return kExitComplete;
}

int RunMoveOut(CAlbums& albums, std::ostream& out) {
  const SAlbumCommand& command = albums.Command();
  std::string strVids;
  for (const std::string& strVid : command.vecVids) {
    if (!strVids.empty()) strVids += '|';
    strVids += strVid;
  }
  CAlbumSink& sink = albums.Sink();
  sink.m_moveResult.reset();
  albums.Manager()->MoveAlbumVideo(CComBSTR(Platform::Utf8ToUtf16(command.strCid)),
                                   CComBSTR(Platform::Utf8ToUtf16(strVids)), 2);
  if (!albums.Answered(sink.m_moveResult, "move request", "album " + Shown(command.strCid))) {
    return kExitFailed;
  }
  if (*sink.m_moveResult != MOVE_RESULT_REMOVED) {
    albums.FailAbout(command.strCid, "the service refused to move the videos out of album " +
                                         Shown(command.strCid) + " (is each of them in it?)");
    return kExitFailed;
  }
  Moved(command, command.vecVids, out);
  return kExitComplete;
}

// Reduces a listing to its order, so that a title or status changing between two listings does not
// look like a different order.
std::vector<std::string> VidsOf(const SAlbumVideos& videos) {
  std::vector<std::string> vids;
  for (const SVideoRow& row : videos.rows) vids.push_back(row.strVid);
  return vids;
}

int RunReorder(CAlbums& albums, std::ostream& out, std::ostream& err) {
  const SAlbumCommand& command = albums.Command();
  // Needed first for three things: the range of valid positions, the order to expect afterwards,
  // and having this album listed in the manager, since the reorder call below names positions but
  // no album.
  const std::optional<SAlbumVideos> before = albums.Videos(command.strCid);
  if (!before) return kExitFailed;
  const int nCount = static_cast<int>(before->rows.size());
  // Positions count from 1, so an empty album has no valid one. A bad position is a usage error
  // and nothing is sent.
  for (const int nPosition : {command.nFrom, command.nTo}) {
    if (nPosition < 1 || nPosition > nCount) {
      err << kToolName << ": reorder: there is no position " << nPosition << " in album "
          << Shown(command.strCid) << " (" << nCount << (nCount == 1 ? " video" : " videos")
          << ")\n";
      return kExitUsage;
    }
  }
  std::vector<std::string> vecExpected = VidsOf(*before);
  const std::string strMoved = vecExpected[static_cast<std::size_t>(command.nFrom - 1)];
  vecExpected.erase(vecExpected.begin() + (command.nFrom - 1));
  // The index applies to the list after the removal, which puts the video exactly at nTo. Moving 1
  // to 3 in a, b, c, d leaves b, c, d, and inserting at index 2 gives b, c, a, d.
  vecExpected.insert(vecExpected.begin() + (command.nTo - 1), strMoved);
  // The manager counts from 0. Anything but S_OK is a failure, other success codes included.
  if (albums.Manager()->CustomOrderAlbumVideos(command.nFrom - 1, command.nTo - 1) != S_OK) {
    albums.Fail("the album's videos could not be reordered");
    return kExitFailed;
  }
  // Nothing answers the new order: the album's listing shows whether the service took it. The
  // order may still be on its way when the first listing is answered.
  const std::int64_t llEnd = NowMs() + command.nReplyTimeoutMs;
  std::optional<SAlbumVideos> after;
  for (;;) {
    // Kept at 1 or more because Wait reads a negative time-out as the full reply time-out.
    const auto nLeft = static_cast<int>(std::max<std::int64_t>(llEnd - NowMs(), 1));
    after = albums.Videos(command.strCid, nLeft);
    if (!after) return kExitFailed;
    // With equal positions the expected order is the old one, so the first listing already
    // matches.
    if (VidsOf(*after) == vecExpected) break;
    // Gives up when the pause would reach the deadline, as no time would be left for another
    // listing.
    if (NowMs() + kOrderPollMs >= llEnd) {
      albums.Fail("the service did not take the new order of album " + Shown(command.strCid) +
                  ": it still lists the videos in another order");
      return kExitFailed;
    }
    // The condition never holds, so this is a pause that still dispatches messages, which the
    // pending order may need.
    Platform::RunMessagesUntil([] { return false; }, kOrderPollMs);
  }
  if (command.bJson) {
    // Shows the listing that confirmed the order, not the one computed here.
    Json::Value root = AlbumVideosJson("reorder", command.strCid, *after);
    root["from"] = command.nFrom;
    root["to"] = command.nTo;
    WriteJsonLine(root, out);
  } else {
    out << Shown(strMoved) << ": moved from position " << command.nFrom << " to " << command.nTo
        << "\n";
    PrintAlbumVideos(command.strCid, *after, out);
  }
  return kExitComplete;
}

int RunDeleteAlbum(CAlbums& albums, std::ostream& out) {
  const SAlbumCommand& command = albums.Command();
  CAlbumSink& sink = albums.Sink();
  sink.m_deleteResult.reset();
  albums.Manager()->OnDeleteUploadAlbum(CComBSTR(Platform::Utf8ToUtf16(command.strCid)));
  if (!albums.Answered(sink.m_deleteResult, "album delete request", "albums")) {
    return kExitFailed;
  }
  if (*sink.m_deleteResult != DELETE_ALBUM_RESULT_DELETED) {
    albums.FailAbout(command.strCid,
                     "the service refused to delete album " + Shown(command.strCid));
    return kExitFailed;
  }
  if (command.bJson) {
    Json::Value root;
    root["command"] = "delete-album";
    root["result"] = "deleted";
    root["cid"] = command.strCid;
    WriteJsonLine(root, out);
  } else {
    out << Shown(command.strCid) << ": album deleted\n";
    out.flush();
  }
  return kExitComplete;
}

}  // namespace

// Returns the reason an id cannot be used, or an empty string when it can. It looks at the form
// alone; whether the id exists is for the service to say.
std::string IdProblem(const std::string& strId) {
  if (strId.empty()) return "an id cannot be empty";
  if (strId.find('|') != std::string::npos) return "an id cannot hold \"|\"";
  return {};
}

int RunAlbumCommand(const SAlbumCommand& command, IUploadListManger* pManager, std::ostream& out,
                    std::ostream& err) {
  CAlbums albums(pManager, command, err);
  switch (command.eAction) {
    case EAlbumAction::kList:
      return RunAlbums(albums, out);
    case EAlbumAction::kShow:
      return RunAlbum(albums, out);
    case EAlbumAction::kMove:
      return command.bOut ? RunMoveOut(albums, out) : RunMoveIn(albums, out, err);
    case EAlbumAction::kReorder:
      return RunReorder(albums, out, err);
    case EAlbumAction::kDelete:
      break;
  }
  return RunDeleteAlbum(albums, out);
}

}  // namespace TarvexTool
