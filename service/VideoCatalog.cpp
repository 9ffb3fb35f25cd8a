/*
 * Keeps the videos and albums of all accounts in two maps under one lock, answers filtered and
 * paged queries from them, and records changes on disk. Load fills the maps from the snapshot,
 * then applies the journal lines of the same generation; it replaces what is in memory, so it
 * belongs before the first change. A change is made in memory first: an upload noted or completed
 * yields a journal line that is appended after the lock is let go, while the other changes write a
 * whole snapshot under the lock. A video's status is not stored but worked out at each query from
 * the caller's clock.
 */
#include "service/VideoCatalog.h"

#include <json/json.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/PrivateFile.h"
#include "platform/Text.h"
#include "service/VideoWeb.h"

namespace TarvexService {

namespace {

// A restricted video counts as published here, so it passes Page's published filter and may be
// recommended.
bool IsPublished(int status) { return status == kVideoPublished || status == kVideoRestricted; }

// Cuts at the last dot only: "a.b.mp4" gives "a.b". A name without a dot, or with its only dot in
// front such as ".mp4", stays whole, so a title made from it is not empty unless the name is.
std::string WithoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Builds a fresh result, so when Recommend assigns it, the already recommended ids gathered up to
// then are dropped as well.
SCatalogResult Refused(int em, std::string msg) {
  SCatalogResult result;
  result.nEm = em;
  result.strMsg = std::move(msg);
  return result;
}

SCatalogResult NotInAlbum(const std::string& vid, const std::string& cid) {
  return Refused(kVideoErrState, Platform::Format("video %s is not in album %s", vid, cid));
}

// The catalog file is the service's own, yet read as untrusted: a member of the wrong type
// gives the default rather than a jsoncpp exception.
std::int64_t Int64Of(const Json::Value& object, const char* name, std::int64_t fallback) {
  // A const lookup of a missing member gives a null value, which fails the type test and so yields
  // the fallback. The object itself must be a JSON object or null, since jsoncpp throws for other
  // types; callers check that first.
  const Json::Value& value = object[name];
  return value.isInt64() ? value.asInt64() : fallback;
}

std::string TextOf(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}

// A template because SVideo is a private type of CVideoCatalog that a free function cannot name;
// the members that call this can. The member names must match those ItemOf writes, or a value is
// lost between save and load.
template <class TVideo>
TVideo VideoOf(const Json::Value& item) {
  TVideo video;
  video.uin = TextOf(item, "uin");
  video.name = TextOf(item, "name");
  video.title = TextOf(item, "title");
  video.tags = TextOf(item, "tags");
  video.llSeq = Int64Of(item, "seq", 0);
  video.llCreatedMs = Int64Of(item, "created", 0);
  // A missing completion time must read as -1, the mark of an unfinished upload; 0 would count as
  // completed.
  video.llCompletedMs = Int64Of(item, "completed", -1);
  video.llViews = Int64Of(item, "views", 0);
  video.llComments = Int64Of(item, "comments", 0);
  video.nTargetId = static_cast<int>(Int64Of(item, "target", 0));
  video.bRecommended = item["recommended"].isBool() && item["recommended"].asBool();
  video.bReleased = item["released"].isBool() && item["released"].asBool();
  // A video stored without a verdict counts as published once its review time is over.
  video.verdict.nStatus = static_cast<int>(Int64Of(item, "verdict", kVideoPublished));
  video.verdict.nUncensored = static_cast<int>(Int64Of(item, "uncensored", 0));
  return video;
}

// 256 shifted left by 20 bits is 268435456 bytes. The limit holds for the snapshot and for the
// journal, and is tested before memory is taken for the text.
constexpr std::size_t kMaxCatalogBytes = std::size_t{256} << 20;
// The journal is folded into a snapshot once it holds this many lines, or the snapshot's count
// of videos.
constexpr std::size_t kMinJournalLines = 64;

// The file at |path| whole, up to kMaxCatalogBytes.
bool ReadWhole(const Platform::WString& path, std::string& text) {
  Platform::CFile file;
  if (!file.Open(path, Platform::FileMode::Read)) return false;
  const std::int64_t size = file.Size();
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxCatalogBytes) return false;
  text.resize(static_cast<std::size_t>(size));
  // A short read fails too, so a file that shrank after its size was taken is not parsed as if it
  // were whole.
  return file.Read(text.data(), text.size()) == size;
}

// |text| as a JSON object; false for anything else.
bool ParseText(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    // The root must be an object because callers go on to look up members by name, which jsoncpp
    // refuses on an array or a plain value.
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
  } catch (const std::exception&) {
    return false;  // nested past jsoncpp's depth limit
  }
}

// A video's member in the snapshot is about this long: enough that the text is rarely copied
// as it grows.
constexpr std::size_t kVideoBytesGuess = 256;

// The counterpart of VideoOf, used for snapshot and journal alike, so a video reads back the same
// from either. A new field of SVideo has to be added in both functions to survive a restart.
template <class TVideo>
Json::Value ItemOf(const TVideo& video) {
  Json::Value item(Json::objectValue);
  item["uin"] = video.uin;
  item["name"] = video.name;
  item["title"] = video.title;
  item["tags"] = video.tags;
  item["seq"] = Json::Int64{video.llSeq};
  item["created"] = Json::Int64{video.llCreatedMs};
  item["completed"] = Json::Int64{video.llCompletedMs};
  item["views"] = Json::Int64{video.llViews};
  item["comments"] = Json::Int64{video.llComments};
  item["target"] = video.nTargetId;
  item["recommended"] = video.bRecommended;
  item["released"] = video.bReleased;
  item["verdict"] = video.verdict.nStatus;
  item["uncensored"] = video.verdict.nUncensored;
  return item;
}

}  // namespace

// The journal path is built from m_strPath, and m_journal from the journal path. That works
// because members are initialized in the order the class declares them, so these three must keep
// their order there. An empty path gives an empty journal path, not a stray ".journal".
CVideoCatalog::CVideoCatalog(SSettings settings, Platform::WString path,
                             std::function<void(const std::string&)> log)
    : m_settings(settings),
      m_strPath(std::move(path)),
      m_strJournalPath(m_strPath.empty() ? m_strPath
                                         : m_strPath + Platform::Utf8ToUtf16(".journal")),
      m_log(std::move(log)) {}

void CVideoCatalog::_Log(const std::string& line) const {
  // Calling an empty std::function throws, hence the test. Load and _Save log while they hold
  // m_lock, so the callback runs inside it.
  if (m_log) m_log(line);
}

// Reads and parses before taking the lock, which then covers only the filling of the maps. With no
// snapshot file it returns with the generation still 0, and that makes the first recorded upload
// write a snapshot instead of a journal line.
void CVideoCatalog::Load() {
  if (m_strPath.empty() || !Platform::FileExists(m_strPath)) return;
  std::string text;
  bool bRead = ReadWhole(m_strPath, text);
  Json::Value root;
  // The tests run from left to right, and each relies on the one before: members are looked up
  // only once the text is known to be an object.
  bRead = bRead && ParseText(text, root) && root["videos"].isObject() && root["deleted"].isArray();
  Platform::CAutoLock guard(m_lock);
  m_videos.clear();
  m_deleted.clear();
  m_albums.clear();
  m_llGeneration = 0;
  m_nJournalLines = 0;
  // The maps are empty and the generation is 0 at this point, so the journal is left unread and
  // the next recorded change starts a new snapshot.
  if (!bRead) {
    const Platform::WString aside = m_strPath + Platform::Utf8ToUtf16(".damaged");
    const bool bMoved = Platform::RenameFile(m_strPath, aside);
    _Log(std::string("[service] skipped a damaged video catalog") +
         (bMoved ? ", kept as videos.catalog.damaged" : ", left in place"));
    return;
  }
  const Json::Value& videos = root["videos"];
  for (const std::string& vid : videos.getMemberNames()) {
    const Json::Value& item = videos[vid];
    if (!item.isObject()) continue;
    SVideo video = VideoOf<SVideo>(item);
    // Both counters stay above the highest number seen, so new videos do not take a number in use:
    // a highest target of 70005 makes the next one 70006. Using max keeps them from going back.
    m_llNextSeq = std::max(m_llNextSeq, video.llSeq + 1);
    m_nNextTargetId = std::max(m_nNextTargetId, video.nTargetId + 1);
    m_videos[vid] = std::move(video);
  }
  for (const Json::Value& vid : root["deleted"]) {
    if (vid.isString()) m_deleted.insert(vid.asString());
  }
  // Needs m_videos filled, since it drops album entries for unknown videos. It can run before the
  // journal: each change to an album writes a snapshot with all videos of that moment, so no album
  // names a video that only the journal has.
  _LoadAlbums(root);
  // A snapshot without a generation counts as generation 1, because 0 is kept to mean that there
  // is no snapshot.
  m_llGeneration = std::max<std::int64_t>(Int64Of(root, "generation", 1), 1);
  // Taken before the journal adds its videos: the limit in _SaveVideo compares the journal's lines
  // with the size of the snapshot alone.
  m_nSnapshotVideos = m_videos.size();
  _LoadJournal();
}

// Replays the journal from top to bottom. Each line holds a whole video rather than a difference,
// so the last line for a vid wins and applying one twice does no harm.
void CVideoCatalog::_LoadJournal() {
  std::string text;
  if (!Platform::FileExists(m_strJournalPath) || !ReadWhole(m_strJournalPath, text)) return;
  std::size_t nSkipped = 0;
  for (std::size_t nStart = 0; nStart < text.size();) {
    std::size_t nEnd = text.find('\n', nStart);
    // _SaveVideo puts the line break in front of an entry, so the last entry ends with the file
    // and not with a break.
    if (nEnd == std::string::npos) nEnd = text.size();
    const std::string line = text.substr(nStart, nEnd - nStart);
    nStart = nEnd + 1;
    // The leading break of the first entry gives an empty piece: "\nA\nB" splits into "", "A" and
    // "B". Empty pieces are not counted as lines.
    if (line.empty()) continue;
    // Counts broken lines and lines of an older generation too, since they lengthen the file just
    // the same and bring the next snapshot closer.
    ++m_nJournalLines;
    Json::Value entry;
    const std::string vid = ParseText(line, entry) ? TextOf(entry, "vid") : std::string();
    if (vid.empty() || !entry["video"].isObject()) {
      ++nSkipped;  // cut by a crash, or not ours
      continue;
    }
    if (Int64Of(entry, "generation", 0) != m_llGeneration) continue;  // a snapshot has it
    SVideo video = VideoOf<SVideo>(entry["video"]);
    m_llNextSeq = std::max(m_llNextSeq, video.llSeq + 1);
    m_nNextTargetId = std::max(m_nNextTargetId, video.nTargetId + 1);
    // A deletion writes a new snapshot and so a new generation. A line of the current generation
    // for a deleted vid therefore means that the video was brought back afterwards.
    m_deleted.erase(vid);
    m_videos[vid] = std::move(video);
  }
  if (nSkipped > 0) {
    _Log(Platform::Format("[service] skipped %u unreadable lines of the video journal",
                          static_cast<unsigned>(nSkipped)));
  }
}

// Builds the members other than the videos first, then splices the videos into the text. It writes
// the snapshot before it removes the journal, so that at each moment the disk holds either the old
// pair or the complete new snapshot.
void CVideoCatalog::_Save() {
  if (m_strPath.empty()) return;
  Json::Value root(Json::objectValue);
  root["videos"] = Json::Value(Json::objectValue);
  root["deleted"] = Json::Value(Json::arrayValue);
  for (const std::string& vid : m_deleted) root["deleted"].append(vid);
  _SaveAlbums(root);
  // Kept in a local until the write has succeeded. Were m_llGeneration raised before a write that
  // then failed, later journal lines would carry a generation the file on disk does not have, and
  // the next load would skip them.
  const std::int64_t llGeneration = m_llGeneration + 1;
  root["generation"] = Json::Int64{llGeneration};
  Json::StreamWriterBuilder builder;
  // Without indentation the writer puts no spaces or breaks between tokens; the comparison with
  // kNoVideos below depends on that exact form.
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, root);
  // The videos go into that text one at a time, as the writer would have put them: a whole
  // document of a long catalog costs many times its text, all at once. "videos" sorts last of
  // the members, so the text ends with its empty object.
  constexpr std::string_view kNoVideos = "\"videos\":{}}";
  if (!m_videos.empty() && text.ends_with(kNoVideos)) {
    // Takes off the two closing braces, of "videos" and of the root, so the text ends with
    // "videos":{ and members can follow. They are put back after the last video.
    text.resize(text.size() - 2);
    text.reserve(text.size() + m_videos.size() * kVideoBytesGuess);
    bool bFirst = true;
    for (const auto& [vid, video] : m_videos) {
      if (!bFirst) text += ',';
      bFirst = false;
      // Written through the JSON writer rather than between plain quotes, so that special
      // characters in a vid are escaped.
      text += Json::writeString(builder, Json::Value(vid));
      text += ':';
      text += Json::writeString(builder, ItemOf(video));
    }
    text += "}}";
  } else if (!m_videos.empty()) {
    // Taken only when the text does not end as expected: the same content, built as one document
    // at the cost of more memory.
    for (const auto& [vid, video] : m_videos) root["videos"][vid] = ItemOf(video);
    text = Json::writeString(builder, root);
  }
  text += '\n';
  if (!Platform::WritePrivateFile(m_strPath, text)) {
    _Log("[service] the video catalog could not be saved");
    return;  // the old snapshot and its journal stand
  }
  m_llGeneration = llGeneration;
  m_nJournalLines = 0;
  m_nSnapshotVideos = m_videos.size();
  // Left behind, its lines are of an older generation and pass unread; so are lines of that
  // generation appended after this, whose changes the snapshot holds.
  m_journal.Remove();
}

// Chooses between a snapshot and a journal line. With 1000 videos in the snapshot the journal may
// grow to 1000 lines and the next change folds it; with 10 videos the minimum of 64 lines applies.
// A vid that is not in the map also leads to a snapshot, as there is no video to put in a line.
std::string CVideoCatalog::_SaveVideo(const std::string& vid) {
  const auto it = m_videos.find(vid);
  // A journal as long as the snapshot is folded into a new one: snapshots at least double
  // from one to the next, so the uploads pay a few lines each for them, and a load reads the
  // snapshot and at most as many lines again.
  if (m_strPath.empty() || it == m_videos.end() || m_llGeneration == 0 ||
      m_nJournalLines >= std::max<std::size_t>(kMinJournalLines, m_nSnapshotVideos)) {
    _Save();
    return {};
  }
  // The line is built while m_lock is held, so it shows the video as this change left it and stays
  // valid after the lock is gone.
  Json::Value entry(Json::objectValue);
  entry["generation"] = Json::Int64{m_llGeneration};
  entry["vid"] = vid;
  entry["video"] = ItemOf(it->second);
  Json::StreamWriterBuilder builder;
  // The entry must stay on one line, because _LoadJournal splits the file at line breaks.
  builder["indentation"] = "";
  // Each on a line of its own, even after an append that failed half written.
  ++m_nJournalLines;
  return "\n" + Json::writeString(builder, entry);
}

void CVideoCatalog::_Append(const std::string& line) {
  // An empty line means that _SaveVideo has already written a snapshot, or that nothing changed.
  if (line.empty() || m_journal.Append(line)) return;
  Platform::CAutoLock guard(m_lock);
  // The change is already in m_videos, so a snapshot written now covers the line that could not be
  // appended.
  _Save();
}

// The inner block ends the lock before _Append runs, which takes m_lock itself if it has to fall
// back to a snapshot.
void CVideoCatalog::Note(const std::string& uin, const std::string& vid, const std::string& name,
                         bool bComplete, std::int64_t nowMs, bool bRevive) {
  std::string line;
  {
    Platform::CAutoLock guard(m_lock);
    line = _NoteLocked(uin, vid, name, bComplete, nowMs, bRevive);
  }
  _Append(line);
}

std::string CVideoCatalog::_NoteLocked(const std::string& uin, const std::string& vid,
                                       const std::string& name, bool bComplete, std::int64_t nowMs,
                                       bool bRevive) {
  if (m_deleted.count(vid) != 0) {
    // An empty line tells Note that there is nothing to append, so a deleted video leaves no trace
    // here.
    if (!bRevive) return {};
    m_deleted.erase(vid);
  }
  // An entry already there is left as it is: a repeated note keeps the first uin, name, upload
  // time and target.
  auto [it, bNew] = m_videos.try_emplace(vid);
  SVideo& video = it->second;
  if (bNew) {
    video.uin = uin;
    video.name = name;
    video.llSeq = m_llNextSeq++;
    video.llCreatedMs = nowMs;
    video.nTargetId = m_nNextTargetId++;
  }
  // Only the first completion counts. A later one would move the completion time and send the
  // video back into review.
  const bool bCompletes = bComplete && video.llCompletedMs < 0;
  if (bCompletes) {
    video.llCompletedMs = nowMs;
    if (m_settings.bAutoTitle && video.title.empty()) video.title = WithoutExtension(video.name);
  }
  // Repeated notes that change nothing cost no write, so noting known uploads again at each start
  // is cheap. A video brought back is always new here, because Delete took it out of the map.
  return bNew || bCompletes ? _SaveVideo(vid) : std::string();
}

void CVideoCatalog::Complete(const std::string& vid, std::int64_t nowMs) {
  std::string line;
  {
    Platform::CAutoLock guard(m_lock);
    auto it = m_videos.find(vid);
    // Unlike Note, this does not create a video: an unknown vid is ignored, and so is one that is
    // already complete.
    if (it == m_videos.end() || it->second.llCompletedMs >= 0) return;
    it->second.llCompletedMs = nowMs;
    if (m_settings.bAutoTitle && it->second.title.empty()) {
      it->second.title = WithoutExtension(it->second.name);
    }
    line = _SaveVideo(vid);
  }
  _Append(line);
}

// Works out the status in a fixed order: transferring until complete, then reviewing, then the
// verdict. With a review time of 10000 ms, a video completed at 5000 is in review up to 14999 and
// shows its verdict from 15000 on. Nothing is written when the status changes, as it follows from
// nowMs alone. Callers hold m_lock while they pass a video from the map.
SVideoInfo CVideoCatalog::_InfoOf(const std::string& vid, const SVideo& video,
                                  std::int64_t nowMs) const {
  SVideoInfo info;
  info.strVid = vid;
  info.strUin = video.uin;
  info.strName = video.name;
  info.strTitle = video.title;
  info.strTags = video.tags;
  info.llCreatedMs = video.llCreatedMs;
  info.llCompletedMs = video.llCompletedMs;
  info.llViews = video.llViews;
  info.llComments = video.llComments;
  info.nTargetId = video.nTargetId;
  info.bRecommended = video.bRecommended;
  if (video.llCompletedMs < 0) {
    info.nStatus = kVideoTransferring;
  } else if (nowMs - video.llCompletedMs < m_settings.llReviewAfterMs) {
    info.nStatus = kVideoReviewing;
  } else if (video.verdict.nStatus == kVideoHeld && video.bReleased) {
    info.nStatus = kVideoPublished;
  } else {
    info.nStatus = video.verdict.nStatus;
    // The detail is passed on for a rejected video only; for other verdicts it keeps its default.
    if (info.nStatus == kVideoRejected) info.nUncensored = video.verdict.nUncensored;
  }
  return info;
}

// Copies the account's matches under the lock, then sorts and cuts the page without it, so a long
// sort does not hold up uploads.
SListPage CVideoCatalog::Page(const std::string& uin, const SListQuery& query,
                              std::int64_t nowMs) const {
  std::vector<std::pair<std::int64_t, SVideoInfo>> matching;  // with the upload order
  {
    Platform::CAutoLock guard(m_lock);
    for (const auto& [vid, video] : m_videos) {
      if (video.uin != uin) continue;
      SVideoInfo info = _InfoOf(vid, video, nowMs);
      // The filters add up: a query that sets both the published and the unpublished one matches
      // nothing.
      if (query.nPublishedOnly == 1 && !IsPublished(info.nStatus)) continue;
      if (query.nUnpublishedOnly == 1 && IsPublished(info.nStatus)) continue;
      if (query.nRecommendedOnly == 1 && !info.bRecommended) continue;
      matching.emplace_back(video.llSeq, std::move(info));
    }
  }
  // Any direction other than 2 gives the largest or newest first.
  const bool bAscending = query.nDirection == 2;
  auto key = [&query](const std::pair<std::int64_t, SVideoInfo>& entry) {
    const std::int64_t value = query.nOrderKey == 1   ? entry.second.llViews
                               : query.nOrderKey == 2 ? entry.second.llComments
                                                      : entry.first;
    // The upload order breaks ties, so videos with equal views keep the same places from one page
    // to the next. It turns with the direction: in descending order the newest of the equals comes
    // first.
    return std::make_tuple(value, entry.first);
  };
  std::sort(matching.begin(), matching.end(), [&](const auto& a, const auto& b) {
    return bAscending ? key(a) < key(b) : key(b) < key(a);
  });
  SListPage page;
  page.nTotal = static_cast<int>(matching.size());
  // Pages count from 1: page 2 with 10 videos each starts at index 10 and stops before 20. A page
  // past the end comes back empty, while nTotal still gives the full count.
  const std::size_t first =
      static_cast<std::size_t>(query.nPage - 1) * static_cast<std::size_t>(query.nPageSize);
  for (std::size_t i = first; i < matching.size() && i < first + query.nPageSize; ++i) {
    page.vecVideos.push_back(std::move(matching[i].second));
  }
  return page;
}

std::vector<SVideoInfo> CVideoCatalog::Status(const std::string& uin,
                                              const std::vector<std::string>& vids,
                                              std::int64_t nowMs) const {
  std::vector<SVideoInfo> out;
  Platform::CAutoLock guard(m_lock);
  for (const std::string& vid : vids) {
    auto it = m_videos.find(vid);
    // Another account's video is left out just like an unknown id, so the answer may be shorter
    // than the request.
    if (it != m_videos.end() && it->second.uin == uin)
      out.push_back(_InfoOf(vid, it->second, nowMs));
  }
  return out;
}

std::vector<SVideoInfo> CVideoCatalog::ByTargets(const std::string& uin,
                                                 const std::vector<int>& targets,
                                                 std::int64_t nowMs) const {
  std::vector<SVideoInfo> out;
  Platform::CAutoLock guard(m_lock);
  for (int target : targets) {
    // There is no index by target, so each target costs a walk over the videos until the first
    // match, all under the lock.
    for (const auto& [vid, video] : m_videos) {
      if (video.uin == uin && video.nTargetId == target) {
        out.push_back(_InfoOf(vid, video, nowMs));
        break;
      }
    }
  }
  return out;
}

SCatalogResult CVideoCatalog::Delete(const std::string& uin, const std::vector<std::string>& vids) {
  Platform::CAutoLock guard(m_lock);
  // All ids are checked before the first is erased, so one foreign id leaves the whole request
  // undone.
  for (const std::string& vid : vids) {
    auto it = m_videos.find(vid);
    if (it == m_videos.end() || it->second.uin != uin) {
      return Refused(kVideoErrForeign, "no video " + vid + " in this account");
    }
  }
  for (const std::string& vid : vids) {
    m_videos.erase(vid);
    // Remembering the vid keeps a later Note of the same upload from adding it again, unless that
    // call asks for a revival.
    m_deleted.insert(vid);
    for (auto& [cid, album] : m_albums) {
      // Album lists hold known videos only, so the vid is taken out of each album in the same
      // step.
      album.vids.erase(std::remove(album.vids.begin(), album.vids.end(), vid), album.vids.end());
    }
  }
  // A journal line can only carry a video's new state, not its absence, so a deletion needs a
  // snapshot.
  _Save();
  return {};
}

// Counts over all videos at each call rather than keeping a total that deletions would have to
// adjust. It takes no lock of its own; Recommend holds it.
int CVideoCatalog::_RecommendedCount(const std::string& uin) const {
  return static_cast<int>(std::count_if(m_videos.begin(), m_videos.end(), [&uin](const auto& e) {
    return e.second.uin == uin && e.second.bRecommended;
  }));
}

// Checks first and changes only when nothing was refused. A foreign video outranks one that is not
// published, which outranks one recommended already, and the limit comes last. Taking
// recommendations back needs ownership alone.
SCatalogResult CVideoCatalog::Recommend(const std::string& uin,
                                        const std::vector<std::string>& vids, bool bAdd,
                                        std::int64_t nowMs) {
  Platform::CAutoLock guard(m_lock);
  std::vector<SVideo*> videos;
  SCatalogResult result;
  for (const std::string& vid : vids) {
    auto it = m_videos.find(vid);
    if (it == m_videos.end() || it->second.uin != uin) {
      result = Refused(kVideoErrForeign, "no video " + vid + " in this account");
      break;
    }
    if (bAdd && it->second.bRecommended) result.vecCulled.push_back(vid);
    if (bAdd && !IsPublished(_InfoOf(vid, it->second, nowMs).nStatus) && result.nEm == 0) {
      result = Refused(kVideoErrState, "video " + vid + " is not published");
    }
    // The pointers stay valid because the lock is held and the map neither gains nor loses entries
    // before they are used.
    videos.push_back(&it->second);
  }
  const int nHeld = _RecommendedCount(uin);
  if (result.nEm == 0 && bAdd) {
    if (!result.vecCulled.empty()) {
      result.nEm = kVideoErrCulledYet;
      // With a limit of 5 and 4 held, asking for two more makes 6 and is refused as a whole;
      // nRemain then says 1.
      result.strMsg = "recommended already";
    } else if (nHeld + static_cast<int>(videos.size()) > m_settings.nMaxRecommended) {
      result.nEm = kVideoErrCullLimit;
      result.strMsg = "no recommendations left";
    }
  }
  if (result.nEm == 0) {
    for (SVideo* pVideo : videos) pVideo->bRecommended = bAdd;
    _Save();
  }
  // Counted again after the change, and filled in for refusals too. The floor of 0 covers an
  // account that holds more than the current limit, for example after the setting was lowered.
  result.nRemain = std::max(0, m_settings.nMaxRecommended - _RecommendedCount(uin));
  return result;
}

SCatalogResult CVideoCatalog::Release(const std::string& uin, const std::string& vid,
                                      std::int64_t nowMs) {
  Platform::CAutoLock guard(m_lock);
  auto it = m_videos.find(vid);
  if (it == m_videos.end() || it->second.uin != uin) {
    return Refused(kVideoErrForeign, "no video " + vid + " in this account");
  }
  // Asks for the status as shown, not the stored verdict: a video still in review is refused, and
  // so is one released before, since that already shows as published.
  if (_InfoOf(vid, it->second, nowMs).nStatus != kVideoHeld) {
    return Refused(kVideoErrState, "video " + vid + " is not waiting for release");
  }
  it->second.bReleased = true;
  _Save();
  return {};
}

bool CVideoCatalog::Owns(const std::string& uin, const std::string& vid) const {
  Platform::CAutoLock guard(m_lock);
  auto it = m_videos.find(vid);
  return it != m_videos.end() && it->second.uin == uin;
}

bool CVideoCatalog::SetTitle(const std::string& vid, const std::string& title) {
  Platform::CAutoLock guard(m_lock);
  auto it = m_videos.find(vid);
  if (it == m_videos.end()) return false;
  it->second.title = title;
  _Save();
  return true;
}

bool CVideoCatalog::SetStats(const std::string& vid, std::int64_t views, std::int64_t comments,
                             const std::string& tags) {
  Platform::CAutoLock guard(m_lock);
  auto it = m_videos.find(vid);
  if (it == m_videos.end()) return false;
  // The numbers replace the stored ones and are not added to them, so the caller passes totals.
  it->second.llViews = views;
  it->second.llComments = comments;
  it->second.tags = tags;
  _Save();
  return true;
}

bool CVideoCatalog::SetVerdict(const std::string& vid, const SReviewVerdict& verdict) {
  Platform::CAutoLock guard(m_lock);
  auto it = m_videos.find(vid);
  if (it == m_videos.end()) return false;
  it->second.verdict = verdict;
  // A release belongs to the verdict it was given for; without this reset, a new held verdict
  // would show as published at once.
  it->second.bReleased = false;
  _Save();
  return true;
}

std::optional<SVideoInfo> CVideoCatalog::Info(const std::string& vid, std::int64_t nowMs) const {
  Platform::CAutoLock guard(m_lock);
  auto it = m_videos.find(vid);
  if (it == m_videos.end()) return std::nullopt;
  return _InfoOf(vid, it->second, nowMs);
}

// ---------------------------------------------------------------------------------------------
// Albums

void CVideoCatalog::_LoadAlbums(const Json::Value& root) {
  // Catalogs written before albums existed have none.
  const Json::Value& albums = root["albums"];
  if (!albums.isObject()) return;
  for (const std::string& cid : albums.getMemberNames()) {
    const Json::Value& item = albums[cid];
    // An album entry of the wrong form is skipped on its own, and the rest still loads.
    if (!item.isObject() || cid.empty() || cid.size() > kMaxIdBytes) continue;
    SAlbum album;
    album.uin = TextOf(item, "uin");
    album.title = TextOf(item, "title");
    album.llSeq = Int64Of(item, "seq", 0);
    album.llCreatedMs = Int64Of(item, "created", 0);
    std::set<std::string> seen;
    if (item["vids"].isArray()) {
      for (const Json::Value& vid : item["vids"]) {
        if (album.vids.size() == kMaxAlbumVideos) break;
        // Keeps what the rest of the code expects of an album: known videos only, each once, in
        // the stored order and no more than kMaxAlbumVideos.
        if (vid.isString() && m_videos.count(vid.asString()) != 0 &&
            seen.insert(vid.asString()).second) {
          album.vids.push_back(vid.asString());
        }
      }
    }
    m_llNextAlbum = std::max(m_llNextAlbum, album.llSeq + 1);
    m_albums[cid] = std::move(album);
  }
  // The stored counter keeps the ids of deleted albums from being given out again. If c1005 was
  // the newest and is deleted, the albums left behind no longer show that 1005 was used, but the
  // counter does.
  m_llNextAlbum = std::max(m_llNextAlbum, Int64Of(root, "nextalbum", 0));
}

// Fills in the album members of the root before _Save turns it into text; it must add no member
// that sorts after "videos", or the splice there no longer applies.
void CVideoCatalog::_SaveAlbums(Json::Value& root) const {
  root["albums"] = Json::Value(Json::objectValue);
  for (const auto& [cid, album] : m_albums) {
    Json::Value item(Json::objectValue);
    item["uin"] = album.uin;
    item["title"] = album.title;
    item["seq"] = Json::Int64{album.llSeq};
    item["created"] = Json::Int64{album.llCreatedMs};
    item["vids"] = Json::Value(Json::arrayValue);
    for (const std::string& vid : album.vids) item["vids"].append(vid);
    root["albums"][cid] = std::move(item);
  }
  root["nextalbum"] = Json::Int64{m_llNextAlbum};
}

SAlbumInfo CVideoCatalog::_AlbumInfoOf(const std::string& cid, const SAlbum& album) const {
  SAlbumInfo info;
  info.strCid = cid;
  info.strUin = album.uin;
  info.strTitle = album.title;
  info.llCreatedMs = album.llCreatedMs;
  info.vecVids = album.vids;
  // The plays are summed from the videos' views at each call, so they follow SetStats without
  // being stored in the album.
  for (const std::string& vid : album.vids) {
    auto it = m_videos.find(vid);
    if (it != m_videos.end()) info.llPlays += it->second.llViews;
  }
  return info;
}

// An album of another account gives null just like a missing one, so callers answer both with the
// same refusal. The pointer is good only while m_lock is held and the album is not erased.
CVideoCatalog::SAlbum* CVideoCatalog::_OwnAlbum(const std::string& uin, const std::string& cid) {
  auto it = m_albums.find(cid);
  return it == m_albums.end() || it->second.uin != uin ? nullptr : &it->second;
}

std::string CVideoCatalog::CreateAlbum(const std::string& uin, const std::string& title,
                                       std::int64_t nowMs) {
  Platform::CAutoLock guard(m_lock);
  return _CreateAlbumLocked(uin, title, nowMs);
}

// Looks and creates under one hold of the lock, so two calls at once with the same title end up
// with one album. Creation goes through the locked variant because m_lock is already held here.
std::string CVideoCatalog::EnsureAlbum(const std::string& uin, const std::string& title,
                                       std::int64_t nowMs, bool* pCreated) {
  Platform::CAutoLock guard(m_lock);
  const SAlbum* pOldest = nullptr;
  std::string cid;
  for (const auto& [strCid, album] : m_albums) {
    // The map is sorted by cid as text, not by age, so the oldest album is found by its llSeq.
    if (album.uin == uin && album.title == title && (!pOldest || album.llSeq < pOldest->llSeq)) {
      pOldest = &album;
      cid = strCid;
    }
  }
  if (pCreated) *pCreated = pOldest == nullptr;
  return pOldest ? cid : _CreateAlbumLocked(uin, title, nowMs);
}

std::string CVideoCatalog::_CreateAlbumLocked(const std::string& uin, const std::string& title,
                                              std::int64_t nowMs) {
  const auto held = std::count_if(m_albums.begin(), m_albums.end(),
                                  [&uin](const auto& entry) { return entry.second.uin == uin; });
  // The limit is per account and is tested before the counter moves, so a refused request uses up
  // no id.
  if (title.empty() || static_cast<std::size_t>(held) >= kMaxAlbums) return {};
  std::string cid;
  do {
    // The first album is c1001. The loop passes over ids that are already in the map, as loaded
    // ones need not follow the counter.
    cid = "c" + std::to_string(m_llNextAlbum++);
  } while (m_albums.count(cid) != 0);
  SAlbum& album = m_albums[cid];
  album.uin = uin;
  album.title = title;
  // The counter has moved on by now, so album c1001 gets 1002. Only the order among albums
  // matters, and that still rises with each new one.
  album.llSeq = m_llNextAlbum;
  album.llCreatedMs = nowMs;
  _Save();
  return cid;
}

SAlbumPage CVideoCatalog::Albums(const std::string& uin, int nPage, int nPageSize) const {
  Platform::CAutoLock guard(m_lock);
  // Pointers to the map's entries save copying each album for the sort; infos are built only for
  // the page asked for. They hold because the lock is kept to the end.
  std::vector<const std::pair<const std::string, SAlbum>*> order;
  for (const auto& entry : m_albums) {
    if (entry.second.uin == uin) order.push_back(&entry);
  }
  std::sort(order.begin(), order.end(),
            [](const auto* a, const auto* b) { return a->second.llSeq > b->second.llSeq; });
  SAlbumPage page;
  page.nTotal = static_cast<int>(order.size());
  const std::size_t first =
      static_cast<std::size_t>(nPage - 1) * static_cast<std::size_t>(nPageSize);
  for (std::size_t i = first; i < order.size() && i < first + nPageSize; ++i) {
    page.vecAlbums.push_back(_AlbumInfoOf(order[i]->first, order[i]->second));
  }
  return page;
}

std::optional<SAlbumInfo> CVideoCatalog::Album(const std::string& cid) const {
  Platform::CAutoLock guard(m_lock);
  auto it = m_albums.find(cid);
  if (it == m_albums.end()) return std::nullopt;
  return _AlbumInfoOf(cid, it->second);
}

SCatalogResult CVideoCatalog::_CheckMove(const SAlbum& album, const std::string& cid,
                                         const std::vector<std::string>& vids, bool bAdd) {
  auto has = [&album](const std::string& vid) {
    return std::find(album.vids.begin(), album.vids.end(), vid) != album.vids.end();
  };
  // Counts only videos the album does not have yet, as the others take no new place. If the limit
  // were 100, an album of 98 could take three videos of which one is already in it: 98 + 2 fits.
  std::size_t added = 0;
  for (const std::string& vid : vids) {
    if (!bAdd && !has(vid)) return NotInAlbum(vid, cid);
    if (bAdd && !has(vid)) ++added;
  }
  if (album.vids.size() + added > kMaxAlbumVideos) {
    return Refused(kVideoErrTooMany, "album " + cid + " is full");
  }
  return {};
}

// Goes over the videos and all albums before the first list is touched; the second pass cannot be
// refused, which makes the change all or nothing.
SCatalogResult CVideoCatalog::MoveToAlbums(const std::string& uin,
                                           const std::vector<std::string>& vids,
                                           const std::vector<std::string>& cids, bool bAdd) {
  Platform::CAutoLock guard(m_lock);
  for (const std::string& vid : vids) {
    auto it = m_videos.find(vid);
    if (it == m_videos.end() || it->second.uin != uin) {
      return Refused(kVideoErrForeign, "no video " + vid + " in this account");
    }
  }
  std::vector<SAlbum*> albums;
  for (const std::string& cid : cids) {
    SAlbum* pAlbum = _OwnAlbum(uin, cid);
    if (pAlbum == nullptr) return Refused(kVideoErrNoAlbum, "no album " + cid + " in this account");
    if (SCatalogResult refused = _CheckMove(*pAlbum, cid, vids, bAdd); refused.nEm != 0) {
      return refused;
    }
    albums.push_back(pAlbum);
  }
  for (SAlbum* pAlbum : albums) {
    for (const std::string& vid : vids) {
      auto it = std::find(pAlbum->vids.begin(), pAlbum->vids.end(), vid);
      // New videos go to the end of the album, and one that is already there keeps its place.
      if (bAdd && it == pAlbum->vids.end()) pAlbum->vids.push_back(vid);
      if (!bAdd && it != pAlbum->vids.end()) pAlbum->vids.erase(it);
    }
  }
  _Save();
  return {};
}

// Builds the new order beside the old one and swaps it in at the end, so a refusal leaves the
// album as it was. For an album a, b, c, d and the request c, a, the result is c, a, b, d.
SCatalogResult CVideoCatalog::OrderAlbum(const std::string& uin, const std::string& cid,
                                         const std::vector<std::string>& vids) {
  Platform::CAutoLock guard(m_lock);
  SAlbum* pAlbum = _OwnAlbum(uin, cid);
  if (pAlbum == nullptr) return Refused(kVideoErrNoAlbum, "no album " + cid + " in this account");
  std::set<std::string> named;
  for (const std::string& vid : vids) {
    if (std::find(pAlbum->vids.begin(), pAlbum->vids.end(), vid) == pAlbum->vids.end()) {
      return NotInAlbum(vid, cid);
    }
    // A vid named twice would otherwise stand twice in the album, as the request is copied whole
    // into the new order.
    if (!named.insert(vid).second)
      return Refused(kInfoErrBadField, "video " + vid + " named twice");
  }
  std::vector<std::string> order = vids;
  for (const std::string& vid : pAlbum->vids) {
    if (named.count(vid) == 0) order.push_back(vid);
  }
  pAlbum->vids = std::move(order);
  _Save();
  return {};
}

SCatalogResult CVideoCatalog::DeleteAlbum(const std::string& uin, const std::string& cid) {
  Platform::CAutoLock guard(m_lock);
  if (_OwnAlbum(uin, cid) == nullptr) {
    return Refused(kVideoErrNoAlbum, "no album " + cid + " in this account");
  }
  // Only the list goes; its videos stay in the catalog and in other albums.
  m_albums.erase(cid);
  _Save();
  return {};
}

}  // namespace TarvexService
