// The album interfaces of the local service: albums per account, listed by page, their videos
// in the account's order, moves, ordering and deletion, over loopback.
#include <gtest/gtest.h>
#include <json/json.h>

#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Format.h"
#include "platform/PrivateFile.h"
#include "service/LocalService.h"
#include "service/VideoWeb.h"
#include "service/tests/LocalServiceVideoFixture.h"

namespace TarvexService {
namespace {

using Testing::Call;
using Testing::kOtherUin;

// The requests of these tests act for this account: the albums made for it through the service
// object are the ones AlbumsOf lists, while an album of kOtherUin is answered as if it did not
// exist.
constexpr char kUin[] = "10001";

// Builds the id list a request carries: {a, b} gives "a|b". The separator depends on what is
// already in the result, so an empty list gives an empty string and no list ends in a separator.
std::string Joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) out += (out.empty() ? "" : "|") + id;
  return out;
}

class LocalServiceAlbumsTest : public Testing::LocalServiceVideosTest {
 protected:
  // Reads the album from the service object instead of by a request, so it shows the state behind
  // a refused or faulted call. A missing album is recorded as a failure and still yields an empty
  // list, so a test that expects no videos cannot pass on an album that is gone. EXPECT is needed
  // here, since ASSERT cannot return from a function with a result.
  std::vector<std::string> AlbumVids(const std::string& cid) {
    const auto album = m_service->AlbumInfo(cid);
    EXPECT_TRUE(album.has_value()) << cid;
    return album ? album->vecVids : std::vector<std::string>();
  }

  // Keeps the order of the reply. JsonCpp iterates a missing or null list as empty, so a reply
  // without albums gives no ids.
  std::vector<std::string> Cids(const Json::Value& list) {
    std::vector<std::string> cids;
    for (const Json::Value& item : list["folder"]["co"]) cids.push_back(item["cid"].asString());
    return cids;
  }

  // The reply's "em" (0: done).
  int Em(const Call& call) { return Send(call)["em"].asInt(); }
};

TEST_F(LocalServiceAlbumsTest, ListsTheAccountsAlbumsNewestFirstByPageWithTheirCounts) {
  const std::string first = m_service->CreateAlbum(kUin, "Trip");
  const std::string second = m_service->CreateAlbum(kUin, "Kids");
  const std::string third = m_service->CreateAlbum(kUin, "Snow");
  const std::string foreign = m_service->CreateAlbum(kOtherUin, "Theirs");
  ASSERT_FALSE(first.empty() || second.empty() || third.empty() || foreign.empty());
  // The plays are 5 and 7 and the move names b before a. That one setup fixes three later values:
  // 2 videos, 12 plays in all, and the cover taken from b although a was uploaded first.
  const std::string a = Upload(1), b = Upload(2);
  ASSERT_TRUE(m_service->SetVideoStats(a, 5, 0, ""));
  ASSERT_TRUE(m_service->SetVideoStats(b, 7, 0, ""));
  ASSERT_EQ(Em(MoveOf(true, b + "|" + a, first)), 0);

  // Three albums in pages of two, newest first: page 1 holds the third and second, page 2 the
  // first, and page 3 nothing.
  const Json::Value page1 = Send(AlbumsOf(1, 2));
  EXPECT_EQ(page1["s"].asString(), "o");
  EXPECT_EQ(page1["folder"]["total"].asInt(), 3);
  EXPECT_EQ(Cids(page1), (std::vector<std::string>{third, second}));
  // The second entry is "Kids", which was given no video: its count is 0 and its picture is an
  // empty string.
  const Json::Value empty = page1["folder"]["co"][1];
  EXPECT_EQ(empty["title"].asString(), "Kids");
  EXPECT_EQ(empty["hostvideonum"].asInt(), 0);
  EXPECT_EQ(empty["pic"].asString(), "");

  const Json::Value page2 = Send(AlbumsOf(2, 2));
  EXPECT_EQ(Cids(page2), (std::vector<std::string>{first}));
  const Json::Value trip = page2["folder"]["co"][0];
  EXPECT_EQ(trip["title"].asString(), "Trip");
  EXPECT_EQ(trip["hostvideonum"].asInt(), 2);
  EXPECT_EQ(trip["playcount"].asInt(), 12);
  EXPECT_FALSE(trip["ctime"].asString().empty());
  // The cover is the first video's, and the service serves it.
  const std::string pic = trip["pic"].asString();
  EXPECT_NE(pic.find("/covers/" + b + ".gif"), std::string::npos) << pic;

  // A page past the end is an ordinary reply with an empty list, and it still tells the full
  // total.
  const Json::Value past = Send(AlbumsOf(3, 2));
  EXPECT_EQ(past["folder"]["total"].asInt(), 3);
  EXPECT_TRUE(past["folder"]["co"].empty());
}

// The chooser's pages of 20 over 45 albums, and the short page a fault makes of the second.
TEST_F(LocalServiceAlbumsTest, FortyFiveAlbumsComeInPagesOfTwentyAndAFaultCanShortenOne) {
  for (int i = 0; i < 45; ++i) {
    ASSERT_FALSE(m_service->CreateAlbum(kUin, "album " + std::to_string(i)).empty());
  }
  std::vector<std::string> all;
  // 45 albums make pages of 20, 20 and 5, and each page repeats the total of 45.
  for (int page = 1; page <= 3; ++page) {
    const Json::Value list = Send(AlbumsOf(page, 20));
    EXPECT_EQ(list["folder"]["total"].asInt(), 45);
    EXPECT_EQ(list["folder"]["co"].size(), page < 3 ? 20u : 5u);
    for (const std::string& cid : Cids(list)) all.push_back(cid);
  }
  // The pages hold 45 entries together, so 45 distinct ids mean that no album came twice and none
  // was skipped between pages.
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 45u);

  SFaults faults;
  // One fault after one request let through: of the three listings below, the first is whole, the
  // second short and the third whole again.
  faults.web[kWebAlbums].nTimes = 1;
  faults.web[kWebAlbums].nAfter = 1;
  faults.web[kWebAlbums].eFailure = EWebFailure::ShortPage;
  m_service->SetFaults(faults);
  // The listings above must not count, as the test expects exactly the three requests that follow.
  m_service->ResetFaultCounts();
  EXPECT_EQ(Send(AlbumsOf(1, 20))["folder"]["co"].size(), 20u);
  const Json::Value shortPage = Send(AlbumsOf(2, 20));
  EXPECT_EQ(shortPage["folder"]["total"].asInt(), 45);
  // The short page lacks its last album: entries 20 to 38 of the full list, 19 instead of 20,
  // while the total stays 45. A client can tell the gap only by comparing the two.
  EXPECT_EQ(Cids(shortPage), std::vector<std::string>(all.begin() + 20, all.begin() + 39));
  EXPECT_EQ(Send(AlbumsOf(2, 20))["folder"]["co"].size(), 20u);
  const SFaultCounts counts = m_service->GetFaultCounts();
  EXPECT_EQ(counts.nWebRequests[kWebAlbums], 3);
  EXPECT_EQ(counts.nWebFaults[kWebAlbums], 1);
}

TEST_F(LocalServiceAlbumsTest, AnAlbumsVideosComeInItsOrderWithTheAlbumsInfo) {
  const std::string cid = m_service->CreateAlbum(kUin, "Trip");
  const std::string a = Upload(1), b = Upload(2), c = Upload(3);
  // The order c, a, b differs from the upload order, so the pages below can match only if the
  // album keeps the order in which the move named its videos.
  ASSERT_EQ(Em(MoveOf(true, c + "|" + a + "|" + b, cid)), 0);

  const Json::Value page1 = Send(AlbumVideosOf(cid, 1, 2));
  EXPECT_EQ(page1["s"].asString(), "o");
  const Json::Value& info = page1["folderinfo"];
  EXPECT_EQ(info["cid"].asString(), cid);
  EXPECT_EQ(info["title"].asString(), "Trip");
  EXPECT_EQ(info["videocount"].asInt(), 3);
  EXPECT_FALSE(info["ctime"].asString().empty());
  EXPECT_EQ(page1["video"]["total"].asInt(), 3);
  EXPECT_EQ(Vids(page1), (std::vector<std::string>{c, a}));
  // Each video as the video list shows it.
  EXPECT_EQ(page1["video"]["vi"][0]["orifname"].asString(), "clip3.mp4");
  EXPECT_EQ(page1["video"]["vi"][0]["status"].asInt(), kVideoReviewing);
  EXPECT_EQ(Vids(Send(AlbumVideosOf(cid, 2, 2))), (std::vector<std::string>{b}));
  EXPECT_TRUE(Send(AlbumVideosOf(cid, 3, 2))["video"]["vi"].empty());

  // Only the account's own albums, and well-formed values.
  const std::string foreign = m_service->CreateAlbum(kOtherUin, "Theirs");
  // Another account's album gets the same error as an id that does not exist. The malformed values
  // sit just outside their bounds: an id one byte over kMaxIdBytes, a page size of 0 or one over
  // kMaxPageSize, and page 0, as pages count from 1.
  const struct {
    Call call;
    int em;
  } kRefused[] = {
      {AlbumVideosOf(foreign, 1, 20), kVideoErrNoAlbum},
      {AlbumVideosOf("c999999", 1, 20), kVideoErrNoAlbum},
      {AlbumVideosOf("", 1, 20), kInfoErrBadField},
      {AlbumVideosOf(std::string(kMaxIdBytes + 1, 'c'), 1, 20), kInfoErrBadField},
      {AlbumVideosOf(cid, 0, 20), kInfoErrBadField},
      {AlbumVideosOf(cid, 1, kMaxPageSize + 1), kInfoErrBadField},
      {AlbumsOf(1, 0), kInfoErrBadField},
      {AlbumsOf(0, 18), kInfoErrBadField},
  };
  for (const auto& row : kRefused) {
    SCOPED_TRACE(row.call.address);
    const Json::Value json = Send(row.call);
    EXPECT_EQ(json["s"].asString(), "f");
    EXPECT_EQ(json["em"].asInt(), row.em);
  }
}

TEST_F(LocalServiceAlbumsTest, MovesAreAllOrNothingAndNeverDoubleAVideo) {
  const std::string a = m_service->CreateAlbum(kUin, "A");
  const std::string b = m_service->CreateAlbum(kUin, "B");
  const std::string theirs = m_service->CreateAlbum(kOtherUin, "X");
  const std::string v0 = Upload(1), v1 = Upload(2), v2 = Upload(3);
  const std::string foreign = Upload(4, true, kOtherUin);
  std::vector<std::string> many;
  // The loop runs to kMaxBatchIds inclusive and so makes one id too many. All are the same video,
  // already in both albums, so the limit must count the ids as listed, before repeats are merged.
  for (std::size_t i = 0; i <= kMaxBatchIds; ++i) many.push_back(v0);
  struct Row {
    bool add;
    std::string vids, cids;
    int em;
    std::vector<std::string> inA, inB;  // after the row
  };
  // The rows build on each other: inA and inB are the albums after that row and everything before
  // it, so a row cannot be moved or dropped without recomputing those below. The second row adds
  // v1 again to an album that has it, and v1 keeps its single place. The first removal names v2,
  // which A holds and B does not; it is refused as a whole, so A keeps both v0 and v2.
  const Row rows[] = {
      {true, v0 + "|" + v1, a + "|" + b, 0, {v0, v1}, {v0, v1}},
      {true, v1 + "|" + v2, a, 0, {v0, v1, v2}, {v0, v1}},
      {true, v2 + "|" + foreign, b, kVideoErrForeign, {v0, v1, v2}, {v0, v1}},
      {true, v2, b + "|" + theirs, kVideoErrNoAlbum, {v0, v1, v2}, {v0, v1}},
      {true, v2, b + "|c999999", kVideoErrNoAlbum, {v0, v1, v2}, {v0, v1}},
      {true, Joined(many), b, kVideoErrTooMany, {v0, v1, v2}, {v0, v1}},
      {false, v0 + "|" + v2, a + "|" + b, kVideoErrState, {v0, v1, v2}, {v0, v1}},
      {false, v0, a + "|" + b, 0, {v1, v2}, {v1}},
      {false, v1, "", kInfoErrBadField, {v1, v2}, {v1}},
      {false, "", a, kInfoErrBadField, {v1, v2}, {v1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE((row.add ? "add " : "remove ") + row.vids + " / " + row.cids);
    EXPECT_EQ(Em(MoveOf(row.add, row.vids, row.cids)), row.em);
    EXPECT_EQ(AlbumVids(a), row.inA);
    EXPECT_EQ(AlbumVids(b), row.inB);
  }
  // A row above named this album together with B; the refusal must have left both untouched.
  EXPECT_TRUE(AlbumVids(theirs).empty());
  // An operation other than 1 and -1.
  Call other = MoveOf(true, v0, a);
  // MoveOf knows just adding and removing, so the body is written out by hand while the rest of
  // the call stays valid. The refusal is then due to the operation alone.
  other.body = "op=2&vids=" + v0 + "&cids=" + a;
  EXPECT_EQ(Em(other), kInfoErrBadField);
}

TEST_F(LocalServiceAlbumsTest, AnOrderPutsTheNamedVideosFirstAndKeepsTheRest) {
  const std::string cid = m_service->CreateAlbum(kUin, "A");
  const std::string a = Upload(1), b = Upload(2), c = Upload(3), d = Upload(4);
  const std::string outside = Upload(5);
  const std::string foreign = Upload(6, true, kOtherUin);
  const std::string theirs = m_service->CreateAlbum(kOtherUin, "X");
  const std::vector<std::string> start{a, b, c, d};
  ASSERT_EQ(Em(MoveOf(true, Joined(start), cid)), 0);
  struct Row {
    const char* what;
    std::string cid, vids;
    int em;
    std::vector<std::string> after;
  };
  // Each row starts from a, b, c, d. Naming part of the album moves that part to the front and
  // leaves the others in their former order: c, a gives c, a, b, d. A client that has loaded only
  // some of the videos can thus reorder them without losing the rest. A video named twice is
  // refused, not merged.
  const Row rows[] = {
      {"first to last", cid, Joined({b, c, d, a}), 0, {b, c, d, a}},
      {"last to first", cid, Joined({d, a, b, c}), 0, {d, a, b, c}},
      {"same place", cid, Joined(start), 0, start},
      {"the loaded part only", cid, Joined({c, a}), 0, {c, a, b, d}},
      {"named twice", cid, Joined({a, a}), kInfoErrBadField, start},
      {"not in the album", cid, Joined({a, outside}), kVideoErrState, start},
      {"another account's video", cid, Joined({a, foreign}), kVideoErrForeign, start},
      {"another account's album", theirs, Joined({a}), kVideoErrNoAlbum, start},
      {"no such album", "c999999", Joined({a}), kVideoErrNoAlbum, start},
      {"no videos", cid, "", kInfoErrBadField, start},
      {"no album id", "", Joined({a}), kInfoErrBadField, start},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Puts the album back before each row, which makes the rows independent of one another. It is
    // an ASSERT because the expected lists mean nothing from another starting order.
    ASSERT_EQ(Em(OrderOf(cid, Joined(start))), 0);
    EXPECT_EQ(Em(OrderOf(row.cid, row.vids)), row.em);
    EXPECT_EQ(AlbumVids(cid), row.after);
  }
  // The order is what the album's videos come in.
  ASSERT_EQ(Em(OrderOf(cid, Joined({d, c, b, a}))), 0);
  EXPECT_EQ(Vids(Send(AlbumVideosOf(cid, 1, 20))), (std::vector<std::string>{d, c, b, a}));
}

TEST_F(LocalServiceAlbumsTest, DeletesOnlyTheAccountsAlbumAndKeepsItsVideos) {
  const std::string cid = m_service->CreateAlbum(kUin, "A");
  const std::string theirs = m_service->CreateAlbum(kOtherUin, "X");
  const std::string vid = Upload(1);
  ASSERT_EQ(Em(MoveOf(true, vid, cid)), 0);
  EXPECT_EQ(Em(DeleteAlbumOf(theirs)), kVideoErrNoAlbum);
  // The refusal alone would not show that the other account's album survived, so the service is
  // asked for it.
  EXPECT_TRUE(m_service->AlbumInfo(theirs).has_value());
  EXPECT_EQ(Em(DeleteAlbumOf("")), kInfoErrBadField);
  EXPECT_EQ(Em(DeleteAlbumOf(cid)), 0);
  EXPECT_FALSE(m_service->AlbumInfo(cid).has_value());
  EXPECT_TRUE(m_service->VideoInfo(vid).has_value());
  EXPECT_EQ(Send(AlbumsOf(1, 18))["folder"]["total"].asInt(), 0);
  // Deleting is not repeatable: the second request finds no album and says so.
  EXPECT_EQ(Em(DeleteAlbumOf(cid)), kVideoErrNoAlbum);
}

TEST_F(LocalServiceAlbumsTest, ADeletedVideoLeavesItsAlbums) {
  const std::string a = m_service->CreateAlbum(kUin, "A");
  const std::string b = m_service->CreateAlbum(kUin, "B");
  const std::string v0 = Upload(1), v1 = Upload(2);
  ASSERT_EQ(Em(MoveOf(true, v0 + "|" + v1, a + "|" + b)), 0);
  // One deletion must clear the video from both albums, and the total in the listing must follow,
  // or an album would go on counting a video that is gone.
  ASSERT_EQ(Em(DeleteOf(v0)), 0);
  EXPECT_EQ(AlbumVids(a), (std::vector<std::string>{v1}));
  EXPECT_EQ(AlbumVids(b), (std::vector<std::string>{v1}));
  EXPECT_EQ(Send(AlbumVideosOf(a, 1, 20))["video"]["total"].asInt(), 1);
}

// A refused or failed change changes nothing; each fault is counted on its kind.
TEST_F(LocalServiceAlbumsTest, AFailedChangeChangesNothing) {
  const std::string cid = m_service->CreateAlbum(kUin, "A");
  const std::string v0 = Upload(1), v1 = Upload(2);
  ASSERT_EQ(Em(MoveOf(true, v0, cid)), 0);
  for (EWebFailure failure : {EWebFailure::Close, EWebFailure::Status, EWebFailure::Refuse}) {
    SCOPED_TRACE(static_cast<int>(failure));
    SFaults faults;
    for (EWebKind kind : {kWebMoveToAlbums, kWebAlbumOrder, kWebDeleteAlbum}) {
      // The fault holds for each request of its kind, so none of the three changes below can slip
      // through.
      faults.web[kind].nTimes = SFaults::kAlways;
      faults.web[kind].eFailure = failure;
    }
    m_service->SetFaults(faults);
    m_service->ResetFaultCounts();
    // The replies are ignored, since a closed connection may leave none to parse. What counts is
    // that the album is still there with v0 alone, and that each kind counted one fault. The
    // counts are reset for each failure, so they do not add up over the loop.
    SendRaw(MoveOf(true, v1, cid));
    SendRaw(OrderOf(cid, v0));
    SendRaw(DeleteAlbumOf(cid));
    EXPECT_EQ(AlbumVids(cid), (std::vector<std::string>{v0}));
    const SFaultCounts counts = m_service->GetFaultCounts();
    for (EWebKind kind : {kWebMoveToAlbums, kWebAlbumOrder, kWebDeleteAlbum}) {
      EXPECT_EQ(counts.nWebFaults[kind], 1) << kind;
    }
  }
}

TEST_F(LocalServiceAlbumsTest, CreatingRefusesWhatAnAccountCannotHold) {
  // CreateAlbum reports a refusal by an empty id. Refused here are an empty title, one of 1025
  // bytes, an empty account and an account that is not all digits.
  EXPECT_TRUE(m_service->CreateAlbum(kUin, "").empty());
  EXPECT_TRUE(m_service->CreateAlbum(kUin, std::string(1025, 't')).empty());
  EXPECT_TRUE(m_service->CreateAlbum("", "A").empty());
  EXPECT_TRUE(m_service->CreateAlbum("10001x", "A").empty());
  const std::string cid = m_service->EnsureAlbum(kUin, "A");
  ASSERT_FALSE(cid.empty());
  // EnsureAlbum returns the album that already has the title, but looks within one account: the
  // same title under kOtherUin is a different album.
  EXPECT_EQ(m_service->EnsureAlbum(kUin, "A"), cid);
  EXPECT_NE(m_service->EnsureAlbum(kOtherUin, "A"), cid);
  // Counts from 1 because "A" already takes one place. CreateAlbum accepts the same title again
  // and again, unlike EnsureAlbum, so one title is enough to fill the account.
  for (std::size_t i = 1; i < kMaxAlbums; ++i) {
    ASSERT_FALSE(m_service->CreateAlbum(kUin, "more").empty()) << i;
  }
  EXPECT_TRUE(m_service->CreateAlbum(kUin, "one too many").empty());
  EXPECT_EQ(m_service->Albums(kUin).size(), kMaxAlbums);
  // The bound holds per account: a full kUin does not keep kOtherUin from making an album.
  EXPECT_FALSE(m_service->CreateAlbum(kOtherUin, "B").empty());
}

// How a second tool run on the service's folder makes an album: once per title, kept in the
// catalog, within the account's bounds and the login rules of the other rows.
TEST_F(LocalServiceAlbumsTest, EnsuringAnAlbumMakesItOnceAndRefusesWhatCannotBe) {
  // The title travels form-encoded and must be stored decoded, as "Trip one".
  const Json::Value made = Send(EnsureAlbumOf("title=Trip%20one"));
  ASSERT_EQ(made["em"].asInt(), 0) << made;
  EXPECT_TRUE(made["created"].asBool());
  const std::string cid = made["cid"].asString();
  const auto album = m_service->AlbumInfo(cid);
  ASSERT_TRUE(album.has_value()) << made;
  EXPECT_EQ(album->strTitle, "Trip one");
  EXPECT_EQ(album->strUin, kUin);
  // The repeated request succeeds with the same id; "created" is what tells a caller whether this
  // request made the album.
  const Json::Value again = Send(EnsureAlbumOf("title=Trip%20one"));
  EXPECT_EQ(again["em"].asInt(), 0) << again;
  EXPECT_EQ(again["cid"].asString(), cid);
  EXPECT_FALSE(again["created"].asBool());
  EXPECT_EQ(m_service->Albums(kUin).size(), 1u);

  // Takes the call by value, so the changed cookie stays in the returned copy.
  auto withCookie = [](Call call, std::string cookie) {
    call.cookie = std::move(cookie);
    return call;
  };
  struct Row {
    Call call;
    int em;
  };
  // Each row breaks one thing: an empty title, no title field, a title one byte too long, a token
  // off by one, and no login cookie.
  const Row rows[] = {
      {EnsureAlbumOf("title="), kInfoErrBadField},
      {EnsureAlbumOf("name=Trip"), kInfoErrBadField},
      {EnsureAlbumOf("title=" + std::string(kMaxAlbumTitleBytes + 1, 't')), kInfoErrBadField},
      {{kWebEnsureAlbum, Address(kWebEnsureAlbum, Testing::Token() + 1, 7), "title=Snow"},
       kInfoErrBadToken},
      {withCookie(EnsureAlbumOf("title=Snow"), ""), kInfoErrNoLogin},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call.address + " " + row.call.body);
    EXPECT_EQ(Em(row.call), row.em);
  }
  // "Trip one" is the first album, so kMaxAlbums - 1 more fill the account. Had a refused row
  // above made an album after all, the last creation here would fail.
  for (std::size_t i = 1; i < kMaxAlbums; ++i) {
    ASSERT_FALSE(m_service->CreateAlbum(kUin, "more").empty()) << i;
  }
  // In a full account a new title is refused, yet a title it already has still succeeds, as
  // nothing needs to be made.
  EXPECT_EQ(Em(EnsureAlbumOf("title=Snow")), kVideoErrTooMany);
  EXPECT_EQ(Em(EnsureAlbumOf("title=more")), 0);  // one it has
  EXPECT_EQ(m_service->Albums(kUin).size(), kMaxAlbums);
}

TEST_F(LocalServiceAlbumsTest, ALaterRunKeepsTheAlbumsAndNeverReusesAnId) {
  const std::string a = m_service->CreateAlbum(kUin, "A");
  const std::string b = m_service->CreateAlbum(kUin, "B");
  const std::string v0 = Upload(1), v1 = Upload(2);
  ASSERT_EQ(Em(MoveOf(true, v1 + "|" + v0, a)), 0);
  // The newest album is deleted before the restart. If the next id were worked out from the albums
  // still present, b's id could come back; it has to come from something kept across runs.
  ASSERT_EQ(Em(DeleteAlbumOf(b)), 0);
  // The callback changes no option, so the new run differs from the first just in starting from
  // the kept catalog.
  StartService([](CLocalService::SOptions&) {});
  const auto kept = m_service->AlbumInfo(a);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->strTitle, "A");
  EXPECT_EQ(kept->strUin, kUin);
  EXPECT_EQ(kept->vecVids, (std::vector<std::string>{v1, v0}));
  EXPECT_FALSE(m_service->AlbumInfo(b).has_value());
  const std::string c = m_service->CreateAlbum(kUin, "C");
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  EXPECT_EQ(Cids(Send(AlbumsOf(1, 18))), (std::vector<std::string>{c, a}));
}

// The catalog is read as untrusted: album entries of the wrong shape are skipped or cleaned,
// never fatal, and the videos stay.
TEST_F(LocalServiceAlbumsTest, OddAlbumEntriesInTheKeptCatalogAreCleanedUp) {
  const std::string vid = Upload(1);
  const std::string cid = m_service->CreateAlbum(kUin, "A");
  ASSERT_EQ(Em(MoveOf(true, vid, cid)), 0);
  // The service has to be gone before its catalog is edited, or a running one could write its own
  // state over the edit.
  m_service.reset();
  const Platform::WString path = m_dir.Path() + OLESTR("/videos.catalog");
  Platform::CFile file;
  ASSERT_TRUE(file.Open(path, Platform::FileMode::Read));
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  ASSERT_EQ(file.Read(text.data(), text.size()), static_cast<std::int64_t>(text.size()));
  file.Close();
  Json::Value root = Testing::ParseJson(text);
  // The edits below index into this object by name, so its shape is checked first.
  ASSERT_TRUE(root["albums"].isObject());
  Json::Value& album = root["albums"][cid];
  album["vids"] = Json::Value(Json::arrayValue);
  // Of these five entries one may remain: the video once. Its repeat, an id of no video, a number
  // and an object are all to be dropped.
  for (const Json::Value& entry : {Json::Value(vid), Json::Value(vid), Json::Value("gone"),
                                   Json::Value(7), Json::Value(Json::objectValue)}) {
    album["vids"].append(entry);
  }
  album["seq"] = "not a number";
  // Two degrees of damage: c77 is no object at all and is dropped whole, while c78 has a usable
  // account and title and is kept with its bad video list read as empty.
  root["albums"]["c77"] = "not an album";
  root["albums"]["c78"] = Json::Value(Json::objectValue);
  root["albums"]["c78"]["vids"] = "not a list";
  root["albums"]["c78"]["uin"] = kUin;
  root["albums"]["c78"]["title"] = "B";
  // With no usable counter for the next id, the service must still find one that no kept album
  // has; the album made after the restart checks this.
  root["nextalbum"] = Json::Value(Json::arrayValue);
  Json::StreamWriterBuilder builder;
  ASSERT_TRUE(Platform::WritePrivateFile(path, Json::writeString(builder, root)));

  StartService([](CLocalService::SOptions&) {});
  EXPECT_EQ(AlbumVids(cid), (std::vector<std::string>{vid}));
  EXPECT_FALSE(m_service->AlbumInfo("c77").has_value());
  EXPECT_TRUE(AlbumVids("c78").empty());
  EXPECT_TRUE(m_service->VideoInfo(vid).has_value());
  const std::string next = m_service->CreateAlbum(kUin, "C");
  EXPECT_NE(next, cid);
  EXPECT_NE(next, "c78");
  // The three are the repaired album, c78 and the new one; c77 is not counted.
  EXPECT_EQ(Send(AlbumsOf(1, 18))["folder"]["total"].asInt(), 3);
}

}  // namespace
}  // namespace TarvexService
