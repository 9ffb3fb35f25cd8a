// The albums against the local service: each album request as the service reads it, pages of
// albums appended, the chooser over many pages, an album's videos, moves, reordering, deletion,
// the failures of each kind, and album ids holding the characters that shape a form.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "manager/tests/ManagerE2ETestSupport.h"
#include "platform/Clock.h"
#include "platform/Format.h"

namespace ManagerTest {
namespace {

using TarvexService::EWebFailure;
using TarvexService::EWebKind;
using TarvexService::SWebFault;
using TarvexService::SWebRequestRecord;
using UploadE2E::PumpUntil;
using Fields = std::vector<std::pair<std::string, std::string>>;
using Ids = std::vector<std::string>;

// An id that no test creates; the service answers it with kVideoErrNoAlbum.
constexpr const char* kNoAlbum = "c999999";

// Builds the bar-joined form that the manager takes for several ids and that the service shows in
// a decoded form field.
std::string Join(const Ids& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : "|") + id;
  return out;
}

// Gives the first field of that name. A missing field is nullopt, which keeps it apart from one
// that is present but empty.
std::optional<std::string> Value(const Fields& fields, const std::string& name) {
  for (const auto& [key, value] : fields) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The fields less the request token and the protocol version, which every album request adds.
Fields Own(const Fields& fields) {
  Fields out;
  for (const auto& field : fields) {
    if (field.first != "g_tk" && field.first != "ver") out.push_back(field);
  }
  return out;
}

// The service's way of showing a time.
std::string TimeText(std::int64_t llMs) {
  // The text is in the local time zone, so expected values are computed with this helper and not
  // written out in the tests.
  const Platform::LocalTime t = Platform::ToLocalTime(llMs);
  return Platform::Format("%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.min,
                          t.sec);
}

// Runs a signed-in manager against the local service. The helpers act through the manager's
// interface, then compare two independent views: the events and lists the client gets, and the
// albums, videos and requests the service has recorded. Events pile up until ClearEvents, so a
// test that compares a whole event list has to clear first.
class AlbumsE2ETest : public ManagerE2ETestBase {
 public:
  // Sending is switched on before the sign-in, and the events are cleared last so that those fired
  // while signing in do not show up in a test's expected list.
  void SetUp() override {
    ManagerE2ETestBase::SetUp();
    CreateManager();
    m_pManager->m_bSendRequests = true;
    SignIn();
    ClearEvents();
  }

  static std::string Uin() { return std::to_string(kUin); }

  // |n| albums "<prefix>0".. created in turn; their ids in the service's list order (newest first).
  Ids CreateAlbums(int n, const std::string& strPrefix = "Album ") {
    // A count of zero creates nothing and just returns the list, which the paging test uses once
    // the account has enough albums. The result covers the whole account, not just the albums made
    // by this call.
    for (int i = 0; i < n; ++i) {
      EXPECT_FALSE(m_pService->CreateAlbum(Uin(), strPrefix + std::to_string(i)).empty());
    }
    return ListedCids();
  }
  // Asks the service directly, so it can confirm or contradict what the manager's list shows.
  Ids ListedCids() {
    Ids cids;
    for (const auto& album : m_pService->Albums(Uin())) cids.push_back(album.strCid);
    return cids;
  }
  // An unknown album fails the test as well as returning an empty list, so it cannot pass for an
  // album without videos.
  Ids AlbumVids(const std::string& strCid) {
    const auto album = m_pService->AlbumInfo(strCid);
    EXPECT_TRUE(album.has_value()) << strCid;
    return album ? album->vecVids : Ids();
  }

  // Uploads |n| small files through the queue and lists them; their vids in the video list's order.
  Ids UploadVideos(int n) {
    std::vector<Platform::WString> paths;
    paths.reserve(static_cast<std::size_t>(n));
    // Each file gets its own size, clip0 204800 bytes and clip1 205312, and its own last argument,
    // so no two are made alike.
    for (int i = 0; i < n; ++i) {
      paths.push_back(MakeFile("clip" + std::to_string(i) + ".mp4",
                               std::uint64_t{200} * 1024 + static_cast<std::uint64_t>(i) * 512,
                               static_cast<std::uint32_t>(i + 1)));
    }
    AddBatch(paths);
    // The uploads must be finished before the list is requested, since one page is fetched once
    // and a video still uploading would be missing from it.
    EXPECT_TRUE(PumpUntil([&] { return AllFinished(); })) << DebugText();
    EXPECT_EQ(Statuses(), std::vector<INT>(static_cast<std::size_t>(n), UPLOAD_ITEM_NOT_EDITED));
    EXPECT_EQ(m_spManager->RequestUploadVideos(1), S_OK);
    // Waits for exactly |n| rows, so this helper suits an account that has no other videos.
    EXPECT_TRUE(PumpUntil([&] { return ListedVids().size() == static_cast<std::size_t>(n); }))
        << DebugText();
    ClearEvents();
    return ListedVids();
  }
  Ids ListedVids() { return VidsOf(VideoList()); }
  // Works on any list node whose children carry a vid, so the video list and an album's videos can
  // be compared in the same form.
  static Ids VidsOf(IUploadList* pList) {
    Ids vids;
    for (const auto& spChild : Children(pList)) vids.push_back(U(Text(spChild, ItemAttr::kVid)));
    return vids;
  }
  CComPtr<IUploadList> VideoItem(const std::string& strVid) {
    CComPtr<IDispatch> spDisp;
    VideoList()->GetUploadList(CComBSTR(W(strVid)), 0, spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  CComPtr<IUploadList> AlbumList() {
    CComPtr<IDispatch> spDisp;
    m_spManager->GetUploadAlbumList(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  CComPtr<IUploadList> AlbumVideoList() {
    CComPtr<IDispatch> spDisp;
    m_spManager->GetUploadAlbumVideoList(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }

  // Runs |action| and waits for one more |dispid| event, with an argument in |ends| unless that is
  // empty; false when none came in time.
  bool Await(DISPID dispid, const std::function<void()>& action,
             const std::vector<LONG>& ends = {}) {
    // Counts the recorded events of |dispid| whose argument is among |ends|. For a list load this
    // passes over LOAD_STATUS_REQUESTED, which comes before the reply.
    auto count = [&] {
      const std::vector<LONG> args = ArgsOf(dispid);
      return std::count_if(args.begin(), args.end(), [&](LONG n) {
        return ends.empty() || std::find(ends.begin(), ends.end(), n) != ends.end();
      });
    };
    // Counted before the action, so earlier events do not satisfy the wait, while one fired inside
    // the action itself does.
    const auto nBefore = count();
    action();
    return PumpUntil([&] { return count() > nBefore; });
  }
  // The result of a move.
  LONG Move(const std::string& strCids, const std::string& strVids, INT nOpt) {
    // Returns 0 when no result came in time; the results the tests expect from it are 1 to 4, so a
    // timeout shows up as a mismatch.
    if (!Await(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, [&] {
          m_spManager->MoveAlbumVideo(CComBSTR(W(strCids)), CComBSTR(W(strVids)), nOpt);
        })) {
      return 0;
    }
    return ArgsOf(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT).back();
  }
  // Selects exactly |vids| in the video list and fetches the album choices for them.
  bool ChooseFor(const Ids& vids) {
    // Sets every listed video, not just the chosen ones, so that a selection left from an earlier
    // call is cleared. The videos must have been listed before, as UploadVideos does.
    for (const auto& spVideo : Children(VideoList())) {
      const bool bPick =
          std::find(vids.begin(), vids.end(), U(Text(spVideo, ItemAttr::kVid))) != vids.end();
      m_spManager->SetUploadVideoChecked(spVideo, bPick ? 1 : 0);
    }
    // Waits for the success event alone: a chooser that fails fires another event, and this then
    // returns false after the timeout.
    return Await(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM,
                 [&] { m_spManager->AddAllCheckedUploadVideoToAlbum(); });
  }
  // Loads the first page of the album's videos; false when the load did not end.
  bool LoadAlbumVideos(const std::string& strCid) {
    // LOAD_STATUS_EMPTY is not an end either, because an empty album is reported as empty and then
    // as applied.
    return Await(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS,
                 [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(strCid))); },
                 {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED});
  }

  // Tests take the size before an action to find what it added, and read back() as the newest
  // request.
  std::vector<SWebRequestRecord> Requests(EWebKind eKind) const {
    std::vector<SWebRequestRecord> out;
    for (auto& r : m_pService->RecentWebRequests()) {
      if (r.eKind == eKind) out.push_back(std::move(r));
    }
    return out;
  }
  // The pages of albums asked for since the |nBefore|-th such request, each of |pszSize|.
  std::vector<int> PagesAsked(std::size_t nBefore, const char* pszSize) const {
    // Skips what was asked before the action. A request without a page counts as page 0, which no
    // expected list contains, so it fails the comparison.
    std::vector<int> pages;
    const std::vector<SWebRequestRecord> seen = Requests(TarvexService::kWebAlbums);
    for (std::size_t i = nBefore; i < seen.size(); ++i) {
      pages.push_back(std::stoi(Value(seen[i].vecQuery, "page").value_or("0")));
      EXPECT_EQ(Value(seen[i].vecQuery, "pagesize"), pszSize);
    }
    return pages;
  }
  // Reads the chooser by index, as a client does, and checks each name against the title the
  // service holds for that id.
  std::vector<std::string> Choices() {
    INT nCount = 0;
    m_spManager->GetUploadVideoAlbumCount(&nCount);
    std::vector<std::string> cids;
    for (INT i = 0; i < nCount; ++i) {
      CComBSTR bstrName, bstrCid;
      EXPECT_EQ(m_spManager->GetUploadVideoAlbumData(i, bstrName.Receive(), bstrCid.Receive()),
                S_OK);
      const std::string cid = U(bstrCid.View());
      const auto album = m_pService->AlbumInfo(cid);
      EXPECT_TRUE(album && album->strTitle == U(bstrName.View())) << cid;
      cids.push_back(cid);
    }
    return cids;
  }
  // Starts from an empty set of faults, so each call replaces whatever was set before, for other
  // kinds too. Passing {} ends the fault.
  void SetWebFault(EWebKind eKind, const SWebFault& fault) {
    TarvexService::SFaults faults;
    faults.web[eKind] = fault;
    m_pService->SetFaults(faults);
  }
};

// The first |nAfter| requests of the kind go through and the next |nTimes| fail: with 1 and 1,
// page 1 is answered normally and page 2 is hit.
SWebFault Fault(EWebFailure eFailure, int nAfter = 0, int nTimes = 1) {
  SWebFault fault;
  fault.nTimes = nTimes;
  fault.nAfter = nAfter;
  fault.eFailure = eFailure;
  return fault;
}

// A closed connection fails a request only when it closes every time: the transport sends a
// request again once when a kept-alive connection closes before any reply.
SWebFault AlwaysClosed() { return Fault(EWebFailure::Close, 0, TarvexService::SFaults::kAlways); }

// Covers the whole way from a client call to the decoded fields at the service. The cases share
// one account and depend on their order: the chooser picks the videos that the move then takes,
// the loaded album is the one reordered, and the checks at the end add up what all of them did.
TEST_F(AlbumsE2ETest, EachAlbumRequestReachesTheServiceAsSent) {
  const Ids vids = UploadVideos(2);
  ASSERT_EQ(vids.size(), 2u);
  const Ids cids = CreateAlbums(2);
  // The ids come newest first, so |a| is "Album 1" and |b| is "Album 0".
  const std::string& a = cids[0];
  const std::string& b = cids[1];
  // One row per client call. A GET is checked by its query with an empty form, a POST by its form
  // with an empty query. The "next" rows pass 2 and expect page 2, as each follows a first page.
  const struct {
    const char* pszName;
    std::function<void()> action;
    DISPID nDone;            // the event that ends it; 0: none answers a new order
    std::vector<LONG> ends;  // the arguments of |nDone| that end it (any when empty)
    EWebKind eKind;
    const char* pszMethod;
    Fields query;  // less token and version
    Fields form;
  } kCases[] = {
      {"album_list",
       [&] { m_spManager->RequestUploadAlbumList(1); },
       MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
       {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED},
       TarvexService::kWebAlbums,
       "GET",
       {{"page", "1"}, {"pagesize", "18"}},
       {}},
      {"album_list_next",
       [&] { m_spManager->RequestUploadAlbumList(2); },
       MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
       {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED},
       TarvexService::kWebAlbums,
       "GET",
       {{"page", "2"}, {"pagesize", "18"}},
       {}},
      {"chooser",
       [&] { ASSERT_TRUE(ChooseFor(vids)); },
       MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM,
       {},
       TarvexService::kWebAlbums,
       "GET",
       {{"page", "1"}, {"pagesize", "20"}},
       {}},
      {"move_in",
       [&] {
         // With option 1 the videos are those of the chooser, so the second argument must not
         // appear in the form: the expected "vids" are the two chosen ones.
         m_spManager->MoveAlbumVideo(CComBSTR(W(a + "|" + b)), CComBSTR(OLESTR("ignored")), 1);
       },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
       {},
       TarvexService::kWebMoveToAlbums,
       "POST",
       {},
       {{"op", "1"}, {"vids", Join(vids)}, {"cids", a + "|" + b}}},
      {"album_videos",
       [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(a))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS,
       {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED},
       TarvexService::kWebAlbumVideos,
       "GET",
       {{"cid", a}, {"page", "1"}, {"pagesize", "20"}},
       {}},
      {"album_videos_next",
       [&] { m_spManager->RequestUploadAlbumVideos(2, CComBSTR(W(a))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS,
       {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED},
       TarvexService::kWebAlbumVideos,
       "GET",
       {{"cid", a}, {"page", "2"}, {"pagesize", "20"}},
       {}},
      {"reorder",
       [&] { m_spManager->CustomOrderAlbumVideos(0, 1); },
       0,
       {},
       TarvexService::kWebAlbumOrder,
       "POST",
       {},
       {{"cid", a}, {"vids", vids[1] + "|" + vids[0]}}},
      {"move_out",
       [&] { m_spManager->MoveAlbumVideo(CComBSTR(W(b)), CComBSTR(W(vids[0])), 2); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
       {},
       TarvexService::kWebMoveToAlbums,
       "POST",
       {},
       {{"op", "-1"}, {"vids", vids[0]}, {"cids", b}}},
      {"delete",
       [&] { m_spManager->OnDeleteUploadAlbum(CComBSTR(W(b))); },
       MANAGER_EVENT_DELETE_ALBUM_RESULT,
       {},
       TarvexService::kWebDeleteAlbum,
       "POST",
       {},
       {{"key", b}}},
  };
  // One expected token serves all cases, because it is derived from the login key and not from the
  // request.
  const std::string strToken =
      std::to_string(TarvexService::MakeRequestToken(Platform::WStringView(OLESTR("manager-key"))));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    const std::size_t nBefore = Requests(c.eKind).size();
    if (c.nDone != 0) {
      // The chooser's action waits for its own event inside the call. The outer wait took its
      // count before that, so it finds the event already there.
      ASSERT_TRUE(Await(c.nDone, c.action, c.ends)) << DebugText();
    } else {
      c.action();
    }
    // The wait matters for the reorder, which fires no event for its reply and may not have
    // reached the service yet.
    ASSERT_TRUE(PumpUntil([&] { return Requests(c.eKind).size() > nBefore; })) << DebugText();
    const std::vector<SWebRequestRecord> seen = Requests(c.eKind);
    // Exactly one more request, so a call that sent its request twice would fail here.
    ASSERT_EQ(seen.size(), nBefore + 1) << DebugText();
    const SWebRequestRecord& r = seen.back();
    EXPECT_EQ(r.strMethod, c.pszMethod);
    EXPECT_EQ(Own(r.vecQuery), c.query);
    // Checked apart from the query, since Own has taken the token and the version out of it. The
    // version must be present, whatever its value.
    EXPECT_EQ(Value(r.vecQuery, "g_tk"), strToken);
    EXPECT_TRUE(Value(r.vecQuery, "ver").has_value());
    EXPECT_EQ(r.vecForm, c.form);
    EXPECT_TRUE(r.bHasCookie);
    EXPECT_EQ(r.strUin, Uin());
    // Zero means the service accepted the request, so the fields were not just well formed but
    // also understood.
    EXPECT_EQ(r.nEm, 0);
  }
  // What those requests did.
  EXPECT_EQ(AlbumVids(a), (Ids{vids[1], vids[0]}));
  EXPECT_EQ(ListedCids(), (Ids{a}));
  // The loop does not clear the events, so this is the full history. The move into two albums
  // gives one result, not one for each album.
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT),
            (std::vector<LONG>{MOVE_RESULT_ADDED, MOVE_RESULT_REMOVED}));
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_DELETE_ALBUM_RESULT),
            (std::vector<LONG>{DELETE_ALBUM_RESULT_DELETED}));
}

// The argument 1 fetches the first page and replaces the list; 2 fetches whichever page is next.
// With 18 to a page, 40 albums arrive as 18, 36 and 40 children.
TEST_F(AlbumsE2ETest, PagesOfAlbumsAreAppendedAndAFirstPageStartsAfresh) {
  // LOAD_STATUS_REQUESTED appears for a first page but not for a next one. Calls 1, 2, 2, 2 ask
  // for pages 1 to 4; the fourth is empty, which adds LOAD_STATUS_EMPTY before the last
  // LOAD_STATUS_APPLIED and leaves the 40 children alone.
  const struct {
    const char* pszName;
    int nAlbums;                        // the account's albums
    std::vector<INT> calls;             // RequestUploadAlbumList's nStatus, in turn
    std::vector<int> pages;             // the pages asked for
    std::vector<std::size_t> children;  // the list's children after each reply
    std::vector<LONG> events;           // OnUploadAlbumListLoadStatus, all of them
  } kCases[] = {
      {"no_album",
       0,
       {1},
       {1},
       {0},
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_EMPTY, LOAD_STATUS_APPLIED}},
      {"forty_albums",
       40,
       {1, 2, 2},
       {1, 2, 3},
       {18, 36, 40},
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_APPLIED, LOAD_STATUS_APPLIED, LOAD_STATUS_APPLIED}},
      {"past_the_last_page",
       40,
       {1, 2, 2, 2},
       {1, 2, 3, 4},
       {18, 36, 40, 40},
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_APPLIED, LOAD_STATUS_APPLIED, LOAD_STATUS_APPLIED,
        LOAD_STATUS_EMPTY, LOAD_STATUS_APPLIED}},
      {"first_page_again",
       40,
       {1, 2, 1},
       {1, 2, 1},
       {18, 36, 18},
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_APPLIED, LOAD_STATUS_APPLIED, LOAD_STATUS_REQUESTED,
        LOAD_STATUS_APPLIED}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // The account grows from case to case, so just the missing albums are made: none for the first
    // case, 40 for the second and none after that. The row without albums must therefore stay
    // first.
    const int nHave = static_cast<int>(ListedCids().size());
    CreateAlbums(c.nAlbums - nHave, "Album " + std::to_string(nHave) + ".");
    const Ids listed = ListedCids();
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(c.nAlbums));
    ClearEvents();
    // Taken after the albums are made and before the first call, so that PagesAsked sees the
    // requests of this case alone.
    const std::size_t nBefore = Requests(TarvexService::kWebAlbums).size();
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      ASSERT_TRUE(Await(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
                        [&] { m_spManager->RequestUploadAlbumList(c.calls[i]); },
                        {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED}))
          << DebugText();
      // Checked after each reply, which shows whether a page was appended or started the list
      // anew: the last case goes 18, 36, 18.
      EXPECT_EQ(Children(AlbumList()).size(), c.children[i]) << i;
    }
    EXPECT_EQ(ArgsOf(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS), c.events);
    EXPECT_EQ(PagesAsked(nBefore, "18"), c.pages);
    const CComPtr<IUploadList> spAlbums = AlbumList();
    // The total is the account's, not the number of children: it is 40 even when one page of 18 is
    // shown.
    EXPECT_EQ(Int(spAlbums, ItemAttr::kTotalCount), c.nAlbums);
    // In the service's order, each album once.
    Ids cids;
    for (const auto& spAlbum : Children(spAlbums)) {
      cids.push_back(U(Text(spAlbum, ItemAttr::kAlbumCid)));
    }
    // The list must equal the front of the service's list, so an album that is doubled, missing or
    // out of place fails here.
    EXPECT_EQ(cids,
              Ids(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(c.children.back())));
  }
}

// Sets up known play counts, a fixed clock and a known order of moves, then reads each shown
// attribute back from the single album in the list.
TEST_F(AlbumsE2ETest, AnAlbumInTheListCarriesItsTitleDateCoverAndCounts) {
  const Ids vids = UploadVideos(2);
  ASSERT_EQ(vids.size(), 2u);
  ASSERT_TRUE(m_pService->SetVideoStats(vids[0], 5, 0, ""));
  ASSERT_TRUE(m_pService->SetVideoStats(vids[1], 7, 0, ""));
  // Set before the album is created, because its date is expected to be this moment.
  m_llNowMs = 1'700'000'123'000;
  const std::string cid = m_pService->CreateAlbum(Uin(), "Trip");
  ASSERT_FALSE(cid.empty());
  // The second video goes in first, on purpose: the cover must follow the album's order, not the
  // upload list's.
  ASSERT_TRUE(ChooseFor({vids[1]}));
  ASSERT_EQ(Move(cid, "", 1), 1);
  ASSERT_TRUE(ChooseFor({vids[0]}));
  ASSERT_EQ(Move(cid, "", 1), 1);
  ASSERT_TRUE(Await(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
                    [&] { m_spManager->RequestUploadAlbumList(1); },
                    {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED}));
  const auto children = Children(AlbumList());
  ASSERT_EQ(children.size(), 1u);
  const CComPtr<IUploadList>& spAlbum = children[0];
  EXPECT_EQ(U(Text(spAlbum, ItemAttr::kAlbumCid)), cid);
  CComBSTR bstrName;
  spAlbum->get_Name(bstrName.Receive());
  EXPECT_EQ(U(bstrName.View()), "Trip");
  EXPECT_EQ(U(Text(spAlbum, ItemAttr::kAlbumDate)), TimeText(1'700'000'123'000));
  // The cover is that of the video moved in first, vids[1].
  EXPECT_EQ(
      U(Text(spAlbum, ItemAttr::kAlbumPicUrl)),
      "http://127.0.0.1:" + std::to_string(m_pService->HttpPort()) + "/covers/" + vids[1] + ".gif");
  EXPECT_EQ(Int(spAlbum, ItemAttr::kAlbumVideosCount), 2);
  // The sum over both videos: 5 + 7 = 12.
  EXPECT_EQ(Int(spAlbum, ItemAttr::kAlbumVideoPlayCount), 12);
}

// The chooser fetches its pages by itself, 20 albums at a time: 45 albums need pages of 20, 20 and
// 5. Each case disturbs one of them and checks the pages asked for, the single ending event and
// the choices left.
TEST_F(AlbumsE2ETest, TheChooserEndsOnceWithEveryAlbumOnceWhateverItsPagesHold) {
  const Ids listed = CreateAlbums(45);
  ASSERT_EQ(listed.size(), 45u);
  CComPtr<IDispatch> spDisp;
  // The video is put into the list by hand with just an id, which is enough for the chooser;
  // nothing is moved here, so no upload is needed.
  VideoList()->AddItemEx(CComBSTR(OLESTR("v-chosen")), spDisp.Receive());
  const CComPtr<IUploadList> spVideo = ComQuery<IUploadList>(spDisp);
  spVideo->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v-chosen")));
  // With page 2 one short, indexes 0 to 38 and 40 to 44 arrive: 44 of 45, so a fourth page is
  // asked, brings nothing new and ends it without index 39. A page that fails ends the chooser at
  // once and keeps the choices of earlier pages, 20 after a bad second page and 40 after a bad
  // third.
  const struct {
    const char* pszName;
    SWebFault fault;         // on the albums kind
    std::vector<int> pages;  // the pages asked for
    DISPID nEnd;             // the one event that ends it
    std::size_t nPrefix;     // the choices: the first albums listed...
    int nLeftOut;            // ...less this one (-1: none)
  } kCases[] = {
      {"three_pages", {}, {1, 2, 3}, MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM, 45, -1},
      // Page 2 comes a entry short: the next page is still 3, and the entry left out stays out.
      {"short_page_in_the_middle",
       Fault(EWebFailure::ShortPage, 1),
       {1, 2, 3, 4},
       MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM,
       45,
       39},
      {"short_last_page",
       Fault(EWebFailure::ShortPage, 2),
       {1, 2, 3, 4},
       MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM,
       45,
       44},
      // No page says how many there are: the pages go on until one brings nothing new.
      {"no_total_on_any_page",
       Fault(EWebFailure::NoTotal, 0, 4),
       {1, 2, 3, 4},
       MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM,
       45,
       -1},
      {"refused_first_page",
       Fault(EWebFailure::Refuse),
       {1},
       MANAGER_EVENT_REQUEST_ALBUM_FAIL,
       0,
       -1},
      {"refused_second_page",
       Fault(EWebFailure::Refuse, 1),
       {1, 2},
       MANAGER_EVENT_REQUEST_ALBUM_FAIL,
       20,
       -1},
      {"status_503", Fault(EWebFailure::Status), {1}, MANAGER_EVENT_REQUEST_ALBUM_FAIL, 0, -1},
      {"malformed_third_page",
       Fault(EWebFailure::Malformed, 2),
       {1, 2, 3},
       MANAGER_EVENT_REQUEST_ALBUM_FAIL,
       40,
       -1},
      // After a failure the next fetch starts afresh.
      {"three_pages_again", {}, {1, 2, 3}, MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM, 45, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    SetWebFault(TarvexService::kWebAlbums, c.fault);
    const std::size_t nBefore = Requests(TarvexService::kWebAlbums).size();
    // The service's count runs on through all cases, so each case compares the difference.
    const int nFaultsBefore = m_pService->GetFaultCounts().nWebFaults[TarvexService::kWebAlbums];
    ClearEvents();
    ASSERT_EQ(m_spManager->AddUploadVideoToAlbum(spVideo), S_OK);
    // Either event ends the wait, so an unexpected outcome is reported by the checks below and not
    // as a timeout.
    ASSERT_TRUE(PumpUntil([&] {
      return !ArgsOf(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM).empty() ||
             !ArgsOf(MANAGER_EVENT_REQUEST_ALBUM_FAIL).empty();
    })) << DebugText();
    UploadE2E::PumpFor(50);  // room for a request that should not come
    EXPECT_EQ(PagesAsked(nBefore, "20"), c.pages);
    // One ending event of the expected sort and none of the other.
    EXPECT_EQ(ArgsOf(c.nEnd).size(), 1u);
    EXPECT_EQ(
        ArgsOf(c.nEnd == MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM ? MANAGER_EVENT_REQUEST_ALBUM_FAIL
                                                           : MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM)
            .size(),
        0u);
    // Proves that the planned fault was really used, so that a case cannot pass merely because its
    // fault was not reached.
    EXPECT_EQ(m_pService->GetFaultCounts().nWebFaults[TarvexService::kWebAlbums] - nFaultsBefore,
              c.fault.nTimes);
    // The expected choices are the first |nPrefix| albums of the service's list, from which the
    // one lost with a short page is then taken out by its index.
    Ids expected(listed.begin(), listed.begin() + static_cast<std::ptrdiff_t>(c.nPrefix));
    if (c.nLeftOut >= 0) expected.erase(expected.begin() + c.nLeftOut);
    const Ids choices = Choices();
    EXPECT_EQ(choices, expected);
    EXPECT_EQ(std::set<std::string>(choices.begin(), choices.end()).size(), choices.size());
    INT nMove = 0;
    m_spManager->GetNeedMoveToAlbumVideoCount(&nMove);
    // The chosen video still waits to be moved, whether its chooser succeeded or failed.
    EXPECT_EQ(nMove, 1);
  }
}

// Loads a full, an empty and an unknown album in turn and checks the node that describes the album
// as well as its children.
TEST_F(AlbumsE2ETest, AnAlbumsVideosComeInItsOrderUnderItsInfo) {
  const Ids vids = UploadVideos(3);
  ASSERT_EQ(vids.size(), 3u);
  // Different counts, so that the sum 5 + 7 + 11 = 23 shows that all three videos were included.
  const std::int64_t plays[] = {5, 7, 11};
  for (std::size_t i = 0; i < 3; ++i)
    ASSERT_TRUE(m_pService->SetVideoStats(vids[i], plays[i], 0, ""));
  m_llNowMs = 1'650'000'000'000;
  const std::string trip = m_pService->CreateAlbum(Uin(), "Trip");
  const std::string empty = m_pService->CreateAlbum(Uin(), "Empty");
  // Moved in one at a time, not in the upload order.
  const Ids order = {vids[2], vids[0], vids[1]};
  for (const std::string& vid : order) {
    ASSERT_TRUE(ChooseFor({vid}));
    ASSERT_EQ(Move(trip, "", 1), 1);
  }
  ASSERT_EQ(AlbumVids(trip), order);
  const std::string strCovers =
      "http://127.0.0.1:" + std::to_string(m_pService->HttpPort()) + "/covers/";
  // The cover is expected from the first video in album order, order[0], and is empty when there
  // is none.
  const struct {
    const char* pszName;
    std::string cid;
    std::vector<LONG> events;  // OnAlbumVideoListLoadStatus
    const char* pszTitle;      // null: the node is not described
    Ids children;
    std::string pic;
    INT nPlays;
  } kCases[] = {
      {"three_videos",
       trip,
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_APPLIED},
       "Trip",
       order,
       strCovers + order[0] + ".gif",
       23},
      {"empty_album",
       empty,
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_EMPTY, LOAD_STATUS_APPLIED},
       "Empty",
       {},
       "",
       0},
      {"unknown_album", kNoAlbum, {LOAD_STATUS_REQUESTED, LOAD_STATUS_FAILED}, nullptr, {}, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    ClearEvents();
    ASSERT_TRUE(LoadAlbumVideos(c.cid)) << DebugText();
    EXPECT_EQ(ArgsOf(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS), c.events);
    const CComPtr<IUploadList> spNode = AlbumVideoList();
    EXPECT_EQ(VidsOf(spNode), c.children);
    // A failed load describes no album, so the title, date and counts are not checked; the
    // service's own error confirms why it failed.
    if (c.pszTitle == nullptr) {
      EXPECT_EQ(Requests(TarvexService::kWebAlbumVideos).back().nEm,
                TarvexService::kVideoErrNoAlbum);
      continue;
    }
    // Compared with the service as well as with the table, which also shows that the table matches
    // what the moves did.
    EXPECT_EQ(VidsOf(spNode), AlbumVids(c.cid));
    EXPECT_EQ(U(Text(spNode, ItemAttr::kAlbumCid)), c.cid);
    CComBSTR bstrName;
    spNode->get_Name(bstrName.Receive());
    EXPECT_EQ(U(bstrName.View()), c.pszTitle);
    EXPECT_EQ(U(Text(spNode, ItemAttr::kAlbumDate)), TimeText(1'650'000'000'000));
    EXPECT_EQ(U(Text(spNode, ItemAttr::kAlbumPicUrl)), c.pic);
    EXPECT_EQ(Int(spNode, ItemAttr::kTotalCount), static_cast<INT>(c.children.size()));
    EXPECT_EQ(Int(spNode, ItemAttr::kAlbumVideosCount), static_cast<INT>(c.children.size()));
    EXPECT_EQ(Int(spNode, ItemAttr::kAlbumVideoPlayCount), c.nPlays);
    // Every child must name the album it was loaded from.
    for (const auto& spChild : Children(spNode)) {
      EXPECT_EQ(U(Text(spChild, ItemAttr::kAlbumCid)), c.cid);
    }
  }
}

// The cases build on each other: the expected contents of a row are what the next one starts from.
// A move that names several albums must change all of them or none.
TEST_F(AlbumsE2ETest, MovesInAndOutReportTheirOutcomeAndChangeTheAlbumsAllOrNothing) {
  const Ids vids = UploadVideos(3);
  ASSERT_EQ(vids.size(), 3u);
  const Ids cids = CreateAlbums(2);
  const std::string& a = cids[0];
  const std::string& b = cids[1];
  // Two of the three selected; the move takes them in the list's order.
  ASSERT_TRUE(ChooseFor({vids[2], vids[0]}));
  INT nMove = 0;
  m_spManager->GetNeedMoveToAlbumVideoCount(&nMove);
  EXPECT_EQ(nMove, 2);
  // The selection was given as third, then first; the expected order is that of the video list.
  const Ids two = {vids[0], vids[2]};
  // Results 1 and 2 are an addition done and refused, 3 and 4 a removal done and refused. After
  // "out_of_one" the first album lacks vids[0], so removing it from both is refused and the second
  // album keeps it. Option 0 in the last row acts as a removal, like 2.
  const struct {
    const char* pszName;
    std::string cids, vids;
    INT nOpt;
    LONG nResult;
    int nEm;
    Ids a, b;  // the albums' videos after it
  } kCases[] = {
      {"in_to_both", a + "|" + b, "ignored", 1, 1, 0, two, two},
      {"in_again_is_no_double", a, "", 1, 1, 0, two, two},
      {"in_with_an_unknown_album", b + "|" + kNoAlbum, "", 1, 2, TarvexService::kVideoErrNoAlbum,
       two, two},
      {"out_of_one", a, vids[0], 2, 3, 0, {vids[2]}, two},
      {"out_of_one_it_is_not_in", a, vids[0], 2, 4, TarvexService::kVideoErrState, {vids[2]}, two},
      {"out_of_both_one_without_it",
       a + "|" + b,
       vids[0],
       2,
       4,
       TarvexService::kVideoErrState,
       {vids[2]},
       two},
      {"out_of_both", a + "|" + b, vids[2], 2, 3, 0, {}, {vids[0]}},
      {"out_of_an_unknown_album",
       kNoAlbum,
       vids[0],
       2,
       4,
       TarvexService::kVideoErrNoAlbum,
       {},
       {vids[0]}},
      {"out_a_video_of_no_one", b, "v-none", 2, 4, TarvexService::kVideoErrForeign, {}, {vids[0]}},
      {"out_with_another_option", b, vids[0], 0, 3, 0, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    EXPECT_EQ(Move(c.cids, c.vids, c.nOpt), c.nResult) << DebugText();
    const SWebRequestRecord r = Requests(TarvexService::kWebMoveToAlbums).back();
    // An addition sends the chosen videos whatever the argument says; a removal sends the
    // argument.
    EXPECT_EQ(Value(r.vecForm, "vids"), c.nOpt == 1 ? Join(two) : c.vids);
    EXPECT_EQ(r.nEm, c.nEm);
    EXPECT_EQ(AlbumVids(a), c.a);
    EXPECT_EQ(AlbumVids(b), c.b);
  }
  // A single uploaded video goes in on its own.
  ASSERT_TRUE(Await(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM,
                    [&] { m_spManager->AddUploadVideoToAlbum(VideoItem(vids[1])); }));
  // The second album is empty by now. It must get this one video and not the two chosen at the
  // start, so the single choice has replaced the earlier selection.
  EXPECT_EQ(Move(b, "", 1), 1);
  EXPECT_EQ(AlbumVids(b), (Ids{vids[1]}));
}

// Each move is applied to the loaded node and sent to the service, and after each one both must
// show the same order.
TEST_F(AlbumsE2ETest, ReorderingKeepsTheServicesOrderEqualToTheNodes) {
  const Ids vids = UploadVideos(3);
  ASSERT_EQ(vids.size(), 3u);
  const std::string cid = CreateAlbums(1).front();
  ASSERT_TRUE(ChooseFor(vids));
  ASSERT_EQ(Move(cid, "", 1), 1);
  const Ids start = AlbumVids(cid);
  ASSERT_EQ(start, vids);
  // Reordering works on the album videos that are loaded, so the album has to be fetched first.
  ASSERT_TRUE(LoadAlbumVideos(cid));
  ASSERT_EQ(VidsOf(AlbumVideoList()), start);
  // The moves add up. From 0, 1, 2, moving the first to the end gives 1, 2, 0; moving the last to
  // the front restores 0, 1, 2; moving the middle one forward gives 1, 0, 2. A target of 3 lies
  // past the end and changes nothing.
  const struct {
    const char* pszName;
    INT nSrc, nDst;
    std::vector<std::size_t> order;  // the videos after it, as indexes into |start|
  } kCases[] = {
      {"first_to_last", 0, 2, {1, 2, 0}}, {"same_place", 1, 1, {1, 2, 0}},
      {"last_to_first", 2, 0, {0, 1, 2}}, {"middle_to_first", 1, 0, {1, 0, 2}},
      {"past_the_end", 0, 3, {1, 0, 2}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Ids expected;
    for (const std::size_t i : c.order) expected.push_back(start[i]);
    const std::size_t nBefore = Requests(TarvexService::kWebAlbumOrder).size();
    ClearEvents();
    ASSERT_EQ(m_spManager->CustomOrderAlbumVideos(c.nSrc, c.nDst), S_OK);
    // Read without pumping messages, so the event must have been fired before the call returned,
    // ahead of the service's answer.
    EXPECT_EQ(ArgsOf(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS),
              (std::vector<LONG>{LOAD_STATUS_APPLIED}));
    // Waits for a request in every case, so the order is sent even when the move left it as it
    // was.
    ASSERT_TRUE(
        PumpUntil([&] { return Requests(TarvexService::kWebAlbumOrder).size() > nBefore; }));
    EXPECT_EQ(Requests(TarvexService::kWebAlbumOrder).back().nEm, 0);
    EXPECT_EQ(VidsOf(AlbumVideoList()), expected);
    EXPECT_EQ(AlbumVids(cid), expected);
  }
  // A new load shows the order kept.
  ASSERT_TRUE(LoadAlbumVideos(cid));
  EXPECT_EQ(VidsOf(AlbumVideoList()), AlbumVids(cid));
}

// Deletes one album that has a video and one that has none, and tries an album already deleted and
// one that was never there.
TEST_F(AlbumsE2ETest, ADeletedAlbumGoesAndItsVideosStay) {
  const Ids vids = UploadVideos(1);
  ASSERT_EQ(vids.size(), 1u);
  const Ids cids = CreateAlbums(2);
  const std::string& full = cids[0];
  const std::string& empty = cids[1];
  ASSERT_TRUE(ChooseFor(vids));
  ASSERT_EQ(Move(full, "", 1), 1);
  ASSERT_TRUE(Await(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
                    [&] { m_spManager->RequestUploadAlbumList(1); },
                    {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED}));
  ASSERT_EQ(Children(AlbumList()).size(), 2u);
  // Result 3 means deleted and 4 refused. The second row repeats the first one's id and must be
  // refused, so their order matters.
  const struct {
    const char* pszName;
    std::string cid;
    LONG nResult;
    int nEm;
    Ids left;  // the albums listed after it
  } kCases[] = {
      {"with_a_video", full, 3, 0, {empty}},
      {"again", full, 4, TarvexService::kVideoErrNoAlbum, {empty}},
      {"empty", empty, 3, 0, {}},
      {"unknown", kNoAlbum, 4, TarvexService::kVideoErrNoAlbum, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    ClearEvents();
    ASSERT_TRUE(Await(MANAGER_EVENT_DELETE_ALBUM_RESULT,
                      [&] { m_spManager->OnDeleteUploadAlbum(CComBSTR(W(c.cid))); }));
    EXPECT_EQ(ArgsOf(MANAGER_EVENT_DELETE_ALBUM_RESULT), (std::vector<LONG>{c.nResult}));
    EXPECT_EQ(Requests(TarvexService::kWebDeleteAlbum).back().nEm, c.nEm);
    // The album is gone from the service after each case, also after a refused one, since that id
    // did not exist to begin with.
    EXPECT_FALSE(m_pService->AlbumInfo(c.cid).has_value());
    EXPECT_EQ(ListedCids(), c.left);
  }
  // Deleting the album that held the video leaves the video itself on the account.
  EXPECT_TRUE(m_pService->VideoInfo(vids[0]).has_value());
  // The list keeps the deleted albums until it is fetched again.
  EXPECT_EQ(Children(AlbumList()).size(), 2u);
  ASSERT_TRUE(Await(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
                    [&] { m_spManager->RequestUploadAlbumList(1); },
                    {LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED}));
  // A fresh first page replaces the two stale children with none and sets the total to 0.
  EXPECT_TRUE(Children(AlbumList()).empty());
  EXPECT_EQ(Int(AlbumList(), ItemAttr::kTotalCount), 0);
}

// Makes the service fail one request per case and checks the event the client gets, then that the
// service's albums are as they were.
TEST_F(AlbumsE2ETest, AFailedAlbumRequestIsReportedAndChangesNothing) {
  const Ids vids = UploadVideos(1);
  ASSERT_EQ(vids.size(), 1u);
  const Ids cids = CreateAlbums(2);
  const std::string& a = cids[0];
  const std::string& b = cids[1];
  // The video stays chosen after this move, which is why the additions below can pass null for the
  // videos.
  ASSERT_TRUE(ChooseFor(vids));
  ASSERT_EQ(Move(a, "", 1), 1);
  // A refusal and an HTTP error status both count as an answer and give the plain failure result.
  // For a change, a connection that closes without a reply gives WEB_CHANGE_NO_REPLY; for a list
  // load it is just a failed load, as nothing could have changed.
  const struct {
    const char* pszName;
    EWebKind eKind;
    SWebFault fault;
    std::function<void()> action;
    DISPID nEvent;
    LONG nResult;
  } kCases[] = {
      {"album_list_refused", TarvexService::kWebAlbums, Fault(EWebFailure::Refuse),
       [&] { m_spManager->RequestUploadAlbumList(1); }, MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
       LOAD_STATUS_FAILED},
      {"album_list_status", TarvexService::kWebAlbums, Fault(EWebFailure::Status),
       [&] { m_spManager->RequestUploadAlbumList(1); }, MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
       LOAD_STATUS_FAILED},
      {"album_list_malformed", TarvexService::kWebAlbums, Fault(EWebFailure::Malformed),
       [&] { m_spManager->RequestUploadAlbumList(1); }, MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
       LOAD_STATUS_FAILED},
      {"album_videos_refused", TarvexService::kWebAlbumVideos, Fault(EWebFailure::Refuse),
       [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(a))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_FAILED},
      {"album_videos_closed", TarvexService::kWebAlbumVideos, AlwaysClosed(),
       [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(a))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_FAILED},
      {"album_videos_malformed", TarvexService::kWebAlbumVideos, Fault(EWebFailure::Malformed),
       [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(a))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS, LOAD_STATUS_FAILED},
      {"move_in_refused", TarvexService::kWebMoveToAlbums, Fault(EWebFailure::Refuse),
       [&] { m_spManager->MoveAlbumVideo(CComBSTR(W(b)), nullptr, 1); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, MOVE_RESULT_ADD_FAILED},
      // A change that got no reply is neither done nor refused.
      {"move_in_closed", TarvexService::kWebMoveToAlbums, AlwaysClosed(),
       [&] { m_spManager->MoveAlbumVideo(CComBSTR(W(b)), nullptr, 1); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, WEB_CHANGE_NO_REPLY},
      {"move_out_refused", TarvexService::kWebMoveToAlbums, Fault(EWebFailure::Refuse),
       [&] { m_spManager->MoveAlbumVideo(CComBSTR(W(a)), CComBSTR(W(vids[0])), 2); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, MOVE_RESULT_REMOVE_FAILED},
      {"move_out_status", TarvexService::kWebMoveToAlbums, Fault(EWebFailure::Status),
       [&] { m_spManager->MoveAlbumVideo(CComBSTR(W(a)), CComBSTR(W(vids[0])), 2); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT, MOVE_RESULT_REMOVE_FAILED},
      {"delete_refused", TarvexService::kWebDeleteAlbum, Fault(EWebFailure::Refuse),
       [&] { m_spManager->OnDeleteUploadAlbum(CComBSTR(W(a))); }, MANAGER_EVENT_DELETE_ALBUM_RESULT,
       DELETE_ALBUM_RESULT_FAILED},
      {"delete_closed", TarvexService::kWebDeleteAlbum, AlwaysClosed(),
       [&] { m_spManager->OnDeleteUploadAlbum(CComBSTR(W(a))); }, MANAGER_EVENT_DELETE_ALBUM_RESULT,
       WEB_CHANGE_NO_REPLY},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    SetWebFault(c.eKind, c.fault);
    const int nFaultsBefore = m_pService->GetFaultCounts().nWebFaults[c.eKind];
    ClearEvents();
    // A list load fires LOAD_STATUS_REQUESTED before its outcome, while a change fires its result
    // alone, so the two sorts need different waits and different expected lists.
    const bool bList = c.nEvent == MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS ||
                       c.nEvent == MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS;
    ASSERT_TRUE(Await(
        c.nEvent, c.action,
        bList ? std::vector<LONG>{LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED} : std::vector<LONG>{}))
        << DebugText();
    const std::vector<LONG> events =
        bList ? std::vector<LONG>{LOAD_STATUS_REQUESTED, c.nResult} : std::vector<LONG>{c.nResult};
    EXPECT_EQ(ArgsOf(c.nEvent), events);
    const int nFaults = m_pService->GetFaultCounts().nWebFaults[c.eKind] - nFaultsBefore;
    // A fault set to hit once must be counted once. One that closes every connection can be
    // counted more often, because the transport may send the request again.
    if (c.fault.nTimes == 1) {
      EXPECT_EQ(nFaults, 1);
    } else {
      EXPECT_GE(nFaults, 1);
    }
    // The next case sets its own fault; clearing here keeps this one from outlasting the checks.
    SetWebFault(c.eKind, {});
    // The video is still in the first album and the second is still empty, so each case starts
    // from the same state.
    EXPECT_EQ(ListedCids(), cids);
    EXPECT_EQ(AlbumVids(a), vids);
    EXPECT_EQ(AlbumVids(b), Ids());
  }
}

// Album ids from the client holding "&", "=" or "|" reach the service as one value each: they add
// no field and name no other album.
TEST_F(AlbumsE2ETest, AnAlbumIdHoldingFormCharactersStaysOneValue) {
  // Two real albums are needed: an id that joins both of them must not reach either one.
  const Ids vids = UploadVideos(1);
  ASSERT_EQ(vids.size(), 1u);
  const Ids cids = CreateAlbums(2);
  const std::string& a = cids[0];
  const std::string& b = cids[1];
  // Also leaves the video chosen for the addition below that passes null as its videos.
  ASSERT_TRUE(ChooseFor(vids));
  ASSERT_EQ(Move(a, "", 1), 1);
  // Each expected list holds the odd id whole and no extra field. With "&page=2" appended to the
  // id, the page field must still say 1; with "&key=" and the second id appended, there must be
  // one key and not two.
  const struct {
    const char* pszName;
    std::function<void()> action;
    DISPID nEvent;
    std::vector<LONG> events;
    EWebKind eKind;
    Fields fields;  // the query less token and version, or the form
  } kCases[] = {
      {"album_videos_with_a_field",
       [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(a + "&x=1"))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS,
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_FAILED},
       TarvexService::kWebAlbumVideos,
       {{"cid", a + "&x=1"}, {"page", "1"}, {"pagesize", "20"}}},
      {"album_videos_with_a_bar",
       [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(a + "|" + b))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS,
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_FAILED},
       TarvexService::kWebAlbumVideos,
       {{"cid", a + "|" + b}, {"page", "1"}, {"pagesize", "20"}}},
      {"album_videos_with_its_page",
       [&] { m_spManager->RequestUploadAlbumVideos(1, CComBSTR(W(a + "&page=2"))); },
       MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS,
       {LOAD_STATUS_REQUESTED, LOAD_STATUS_FAILED},
       TarvexService::kWebAlbumVideos,
       {{"cid", a + "&page=2"}, {"page", "1"}, {"pagesize", "20"}}},
      {"move_out_with_a_field",
       [&] { m_spManager->MoveAlbumVideo(CComBSTR(W(a + "&op=1")), CComBSTR(W(vids[0])), 2); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
       {MOVE_RESULT_REMOVE_FAILED},
       TarvexService::kWebMoveToAlbums,
       {{"op", "-1"}, {"vids", vids[0]}, {"cids", a + "&op=1"}}},
      {"move_in_with_an_equals_sign",
       [&] { m_spManager->MoveAlbumVideo(CComBSTR(W(b + "=")), nullptr, 1); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
       {MOVE_RESULT_ADD_FAILED},
       TarvexService::kWebMoveToAlbums,
       {{"op", "1"}, {"vids", vids[0]}, {"cids", b + "="}}},
      {"delete_with_another_key",
       [&] { m_spManager->OnDeleteUploadAlbum(CComBSTR(W(a + "&key=" + b))); },
       MANAGER_EVENT_DELETE_ALBUM_RESULT,
       {DELETE_ALBUM_RESULT_FAILED},
       TarvexService::kWebDeleteAlbum,
       {{"key", a + "&key=" + b}}},
      {"delete_with_a_bar",
       [&] { m_spManager->OnDeleteUploadAlbum(CComBSTR(W(a + "|" + b))); },
       MANAGER_EVENT_DELETE_ALBUM_RESULT,
       {DELETE_ALBUM_RESULT_FAILED},
       TarvexService::kWebDeleteAlbum,
       {{"key", a + "|" + b}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    ClearEvents();
    // As in the failure test, a list load needs a wait that passes over LOAD_STATUS_REQUESTED.
    const bool bList = c.nEvent == MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS;
    ASSERT_TRUE(Await(
        c.nEvent, c.action,
        bList ? std::vector<LONG>{LOAD_STATUS_APPLIED, LOAD_STATUS_FAILED} : std::vector<LONG>{}))
        << DebugText();
    EXPECT_EQ(ArgsOf(c.nEvent), c.events);
    const SWebRequestRecord r = Requests(c.eKind).back();
    // A GET carries its values in the query, where the token and the version are taken out first;
    // a POST carries them in the form, which has neither.
    EXPECT_EQ(r.strMethod == "GET" ? Own(r.vecQuery) : r.vecForm, c.fields);
    // The service refuses the request because the whole text names no album it has.
    EXPECT_NE(r.nEm, 0);
    // Nothing changed: both albums, the video still in the first.
    EXPECT_EQ(ListedCids(), cids);
    // The first album keeps its video and the second stays empty, so no part of a joined id was
    // acted on.
    EXPECT_EQ(AlbumVids(a), vids);
    EXPECT_EQ(AlbumVids(b), Ids());
  }
}

}  // namespace
}  // namespace ManagerTest
