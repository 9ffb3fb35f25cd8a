// The videos of each account as the web interfaces show them: one per upload, with its title,
// counts, recommendation and a review that runs on the service's clock. Kept in the data
// folder as "videos.catalog", rewritten whole at each change.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ComTypes.h"
#include "platform/Lock.h"
#include "service/AppendLog.h"
#include "service/LocalService.h"

namespace TarvexService {

// What a list request asks for, as its five sort values say (see EListFilter below).
struct SListQuery {
  int nPublishedOnly = 0;    // 1: only videos in status 2 or 7
  int nRecommendedOnly = 0;  // 1: only recommended videos
  int nOrderKey = 0;         // 0: upload time, 1: views, 2: comments
  int nDirection = 0;        // 0 or 1: newest or largest first, 2: oldest or smallest first
  int nUnpublishedOnly = 0;  // 1: only videos not yet in status 2 or 7
  int nPage = 1;             // from 1
  int nPageSize = 10;
};

struct SListPage {
  int nTotal = 0;  // videos that match, over all pages
  std::vector<SVideoInfo> vecVideos;
};

struct SAlbumPage {
  int nTotal = 0;  // the account's albums
  std::vector<SAlbumInfo> vecAlbums;
};

// Why a change of videos was refused (0: done).
struct SCatalogResult {
  int nEm = 0;
  std::string strMsg;
  std::vector<std::string> vecCulled;  // recommend refusals: requested videos already recommended
  int nRemain = 0;                     // recommendations the account may still make
};

class CVideoCatalog {
 public:
  struct SSettings {
    std::int64_t llReviewAfterMs = 10000;  // from the upload's completion to the verdict
    bool bAutoTitle = false;               // a completed upload is titled by its file name
    int nMaxRecommended = 5;               // recommended videos an account may hold
  };

  // |path| empty: nothing is kept. |log| may be empty.
  CVideoCatalog(SSettings settings, Platform::WString path,
                std::function<void(const std::string&)> log);

  // Reads the kept catalog; a damaged one is set aside as "<path>.damaged" and the catalog
  // starts empty (the uploads come back as new videos).
  void Load();

  // Records the upload |vid| of |uin| (again): a new one gets |nowMs| as its upload time, and a
  // complete one its completion time once. |bRevive| brings a deleted video back (a new
  // upload-info request for it); otherwise a deleted video stays away.
  void Note(const std::string& uin, const std::string& vid, const std::string& name, bool bComplete,
            std::int64_t nowMs, bool bRevive);

  // Sets the completion time of a known video that has none yet.
  void Complete(const std::string& vid, std::int64_t nowMs);

  SListPage Page(const std::string& uin, const SListQuery& query, std::int64_t nowMs) const;
  // The account's videos among |vids|, in their order; other ids are left out.
  std::vector<SVideoInfo> Status(const std::string& uin, const std::vector<std::string>& vids,
                                 std::int64_t nowMs) const;
  // The account's videos with these comment targets, in the targets' order.
  std::vector<SVideoInfo> ByTargets(const std::string& uin, const std::vector<int>& targets,
                                    std::int64_t nowMs) const;

  // All of |vids| or none: refused when one is not the account's.
  SCatalogResult Delete(const std::string& uin, const std::vector<std::string>& vids);
  SCatalogResult Recommend(const std::string& uin, const std::vector<std::string>& vids, bool bAdd,
                           std::int64_t nowMs);
  SCatalogResult Release(const std::string& uin, const std::string& vid, std::int64_t nowMs);
  bool Owns(const std::string& uin, const std::string& vid) const;

  bool SetTitle(const std::string& vid, const std::string& title);
  bool SetStats(const std::string& vid, std::int64_t views, std::int64_t comments,
                const std::string& tags);
  bool SetVerdict(const std::string& vid, const SReviewVerdict& verdict);
  std::optional<SVideoInfo> Info(const std::string& vid, std::int64_t nowMs) const;

  // Empty when the title is empty or the account holds kMaxAlbums albums.
  std::string CreateAlbum(const std::string& uin, const std::string& title, std::int64_t nowMs);
  // The account's album |title| (the oldest of that title), made when it has none; empty as
  // CreateAlbum. |*pCreated| says whether it was made now.
  std::string EnsureAlbum(const std::string& uin, const std::string& title, std::int64_t nowMs,
                          bool* pCreated);
  // Newest first, pages from 1.
  SAlbumPage Albums(const std::string& uin, int nPage, int nPageSize) const;
  std::optional<SAlbumInfo> Album(const std::string& cid) const;
  // Adds |vids| to each of |cids| (a video there already stays where it is) or takes them out
  // (each must be in each album). All or nothing.
  SCatalogResult MoveToAlbums(const std::string& uin, const std::vector<std::string>& vids,
                              const std::vector<std::string>& cids, bool bAdd);
  // Puts |vids| (videos of the album, each once) first in this order; the others follow in
  // theirs, so an order of the videos a client has loaded so far keeps the rest.
  SCatalogResult OrderAlbum(const std::string& uin, const std::string& cid,
                            const std::vector<std::string>& vids);
  SCatalogResult DeleteAlbum(const std::string& uin, const std::string& cid);

 private:
  struct SVideo {
    std::string uin, name, title, tags;
    std::int64_t llSeq = 0;  // upload order
    std::int64_t llCreatedMs = 0;
    std::int64_t llCompletedMs = -1;  // -1: not complete
    std::int64_t llViews = 0, llComments = 0;
    int nTargetId = 0;
    bool bRecommended = false;
    bool bReleased = false;
    SReviewVerdict verdict;
  };

  struct SAlbum {
    std::string uin, title;
    std::int64_t llSeq = 0;  // creation order
    std::int64_t llCreatedMs = 0;
    std::vector<std::string> vids;
  };

  // The catalog is a snapshot (the file at m_strPath) and a journal beside it: one line per
  // change of a single video (an upload noted or completed), appended and flushed, so that an
  // upload costs a line rather than the whole catalog. Every other change, and a journal grown
  // as long as the catalog, writes a new snapshot of a new generation, which the journal's
  // older lines do not extend: a crash between the snapshot and the journal's removal leaves
  // lines that the next load passes over. A line cut by a crash is passed over too.
  // Writes the whole catalog; caller holds m_lock.
  void _Save();
  // Records the change of video |vid|: a snapshot when due, else the journal line to append
  // with _Append once m_lock is let go (empty after a snapshot); caller holds m_lock.
  std::string _SaveVideo(const std::string& vid);
  // Appends |line| (nothing when empty); a snapshot when it cannot. Caller does not hold m_lock:
  // changes noted meanwhile by other threads share the append's sync.
  void _Append(const std::string& line);
  // Note's change; the line for _Append. Caller holds m_lock.
  std::string _NoteLocked(const std::string& uin, const std::string& vid, const std::string& name,
                          bool bComplete, std::int64_t nowMs, bool bRevive);
  // Applies the journal's lines of the loaded generation; caller holds m_lock.
  void _LoadJournal();
  void _Log(const std::string& line) const;
  SVideoInfo _InfoOf(const std::string& vid, const SVideo& video, std::int64_t nowMs) const;
  int _RecommendedCount(const std::string& uin) const;
  SAlbumInfo _AlbumInfoOf(const std::string& cid, const SAlbum& album) const;
  // The account's album |cid|, or null; caller holds m_lock.
  SAlbum* _OwnAlbum(const std::string& uin, const std::string& cid);
  // Why |vids| cannot move into (|bAdd|) or out of |album| |cid|; nEm 0 when they can.
  static SCatalogResult _CheckMove(const SAlbum& album, const std::string& cid,
                                   const std::vector<std::string>& vids, bool bAdd);
  std::string _CreateAlbumLocked(const std::string& uin, const std::string& title,
                                 std::int64_t nowMs);
  void _LoadAlbums(const Json::Value& root);
  void _SaveAlbums(Json::Value& root) const;

  const SSettings m_settings;
  const Platform::WString m_strPath;
  const Platform::WString m_strJournalPath;
  // Not synced: what a journal line says of an upload, the upload records say too, and a start
  // notes every upload they hold; a line lost with the machine comes back so.
  CAppendLog m_journal{m_strJournalPath, false};
  std::function<void(const std::string&)> m_log;
  mutable Platform::CCriticalSection m_lock;  // guards everything below
  std::map<std::string, SVideo> m_videos;     // by vid
  std::set<std::string> m_deleted;            // vids deleted; a later sight of them is ignored
  std::int64_t m_llNextSeq = 1;
  int m_nNextTargetId = 70001;
  std::map<std::string, SAlbum> m_albums;  // by cid
  std::int64_t m_llNextAlbum = 1001;
  std::int64_t m_llGeneration = 0;    // of the snapshot on disk; 0: none (yet)
  std::size_t m_nJournalLines = 0;    // lines the journal holds, read or written
  std::size_t m_nSnapshotVideos = 0;  // videos the snapshot holds
};

}  // namespace TarvexService
