// The video interfaces: addresses from the client's configuration filled as the client fills
// them, replies read as the client reads them, over loopback.
#include <gtest/gtest.h>
#include <json/json.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Format.h"
#include "platform/PrivateFile.h"
#include "platform/Thread.h"
#include "service/Gzip.h"
#include "service/LocalService.h"
#include "service/tests/LocalServiceVideoFixture.h"

namespace TarvexService {
namespace {

using Testing::Call;
using Testing::Fields;
using Testing::FromCallback;
using Testing::FromFirstBrace;
using Testing::kKey;
using Testing::kOtherUin;
using Testing::kReviewMs;
using Testing::LocalServiceVideosTest;
using Testing::ParseJson;
using Testing::Token;

// Returns the decompressed text, or an empty string on any failure, so an empty result does not
// tell a broken stream from an empty one. The output buffer is 1 MiB: a longer text can't reach
// the end of the stream and counts as a failure too.
std::string Inflate(const std::string& packed) {
  z_stream stream{};
  // A window of 15 bits plus 16 makes zlib expect a gzip header and trailer. A body in the plain
  // zlib or raw deflate format therefore fails here instead of passing as gzip.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // The whole input and the whole output buffer are handed over at once, so a single call must
  // finish the stream. Any result but Z_STREAM_END means that the data was cut short, damaged or
  // too long for the buffer.
  const int result = inflate(&stream, Z_FINISH);
  // avail_out is what zlib left unused: for 200 bytes of text it is 1048576 - 200 = 1048376, and
  // the string shrinks to 200. It is read before the result is checked, which does no harm as a
  // failed run drops the string.
  out.resize(out.size() - stream.avail_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : std::string();
}

// Reads the written configuration back from disk and compares each address template with the
// printf conversions its caller passes. A conversion missing, added or swapped in a template would
// make the client format its arguments into the wrong places.
TEST_F(LocalServiceVideosTest, TheClientConfigurationNamesEveryKindWithItsValues) {
  const Platform::WString path = m_dir.Path() + OLESTR("/host.json");
  ASSERT_TRUE(m_service->WriteClientConfig(path, false));
  Platform::CFile file;
  ASSERT_TRUE(file.Open(path, Platform::FileMode::Read));
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  // A short read would leave zero bytes at the end of the text, so the full length is required
  // before parsing.
  ASSERT_EQ(file.Read(text.data(), text.size()), static_cast<std::int64_t>(text.size()));
  const Json::Value urls = ParseJson(text)["urls"];
  // Each key with the conversions the client fills, in its order.
  const std::pair<const char*, const char*> kRows[] = {
      {"CGI_UPLOADVIDEOSINFO_REQUEST", "ddddddddd"},
      {"URL_UPLOAD_REQUEST_STATUS", "sd"},
      {"CGI_UPLOAD_DELETE_VIDEO", "dd"},
      {"CGI_UPLOAD_REQUEST_ALBUMS", "dddd"},
      {"CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS", "dd"},
      {"CGI_UPLOAD_MANUAL_RELEASE", "dd"},
      {"CGI_UPLOAD_COMMENT_COUNT", "sd"},
      {"CGI_REQUEST_ALBUM_VIDEOS", "sdddd"},
      {"CGI_USER_CULL_VIDEOS", "dd"},
      {"CGI_DELETE_UPLOAD_ALBUM", "dd"},
      {"CGI_CUSTOMISE_ALBUM_VIDEO_ORDER", "dd"},
      {"CGI_REFRESH_UPLOAD_VIDEO", "d"},
      {"CGI_ENSURE_UPLOAD_ALBUM", "dd"},
      {"CGI_UPLOADINFO_REQUEST", "dd"},
      {"CGI_GIVE_UPLOAD_CHECK_VERIFY", "d"}};
  // The loop below looks just at the keys listed here. Comparing the sizes is what catches an
  // address that was added to the configuration without a row.
  EXPECT_EQ(urls.size(), std::size(kRows));
  for (const auto& [key, conversions] : kRows) {
    const std::string tmpl = urls[key].asString();
    std::string found;
    // Takes the one character after each percent sign and goes on two characters later, so
    // "a=%s&b=%d" gives "sd". A conversion with a width, such as "%02d", would show up as "0" and
    // fail the comparison.
    for (std::size_t at = tmpl.find('%'); at != std::string::npos; at = tmpl.find('%', at + 2)) {
      found += tmpl[at + 1];
    }
    EXPECT_EQ(found, conversions) << key << ": " << tmpl;
    // rfind with position 0 can match at the start alone, which makes it a prefix test. The port
    // must be the one this running service listens on.
    EXPECT_EQ(tmpl.rfind("http://127.0.0.1:" + std::to_string(m_service->HttpPort()) + "/", 0), 0u);
  }
}

// Every kind answers a sound request in its framing; album c1 is not the account's.
TEST_F(LocalServiceVideosTest, EveryKindAnswersThroughItsTemplate) {
  // The video has to be held for the release row to succeed, so the verdict comes after the review
  // has passed, when it takes effect at once.
  const std::string vid = Upload(1);
  PassReview();
  ASSERT_TRUE(m_service->SetReviewVerdict(vid, {kVideoHeld, 0}));
  // The target id is read before the rows are sent, because the last row deletes the video.
  const int target = m_service->VideoInfo(vid)->nTargetId;
  struct Row {
    Call call;
    const char* member;  // "em" or "errCode"
    int expected;
  };
  // The rows are sent in this order against one video, so the order matters: release needs it
  // still held, and delete comes last because the rows before it name the same id. Keep new rows
  // that need the video above the delete.
  const Row rows[] = {
      {List(0, 0, 0, 0, 0, 1, 10), "em", 0},
      {StatusOf(vid), "em", 0},
      {{kWebAlbums, Address(kWebAlbums, 1, 20, Token(), 7)}, "em", 0},
      {{kWebAlbums, Address(kWebAlbums, 1, 18, Token(), 7)}, "em", 0},
      {{kWebMoveToAlbums, Address(kWebMoveToAlbums, Token(), 7), "op=1&vids=" + vid + "&cids=c1"},
       "em",
       kVideoErrNoAlbum},
      {CommentsOf("targetid%5B%5D=" + std::to_string(target)), "errCode", 0},
      {{kWebAlbumVideos, Address(kWebAlbumVideos, "c1", 1, 20, Token(), 7)},
       "em",
       kVideoErrNoAlbum},
      {CullOf(vid, false), "em", 0},
      {{kWebDeleteAlbum, Address(kWebDeleteAlbum, Token(), 7), "key=c1"}, "em", kVideoErrNoAlbum},
      {{kWebAlbumOrder, Address(kWebAlbumOrder, Token(), 7), "cid=c1&vids=" + vid},
       "em",
       kVideoErrNoAlbum},
      {{kWebRefresh, Address(kWebRefresh, 7), "vid=" + vid}, "em", 0},
      {ReleaseOf(vid), "em", 0},
      {DeleteOf(vid), "em", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call.address);
    const Json::Value json = Send(row.call);
    // JsonCpp turns a missing member into 0 with asInt(), which would look like success. Checking
    // the type first makes a reply without the member fail.
    ASSERT_TRUE(json[row.member].isInt()) << json;
    EXPECT_EQ(json[row.member].asInt(), row.expected) << json;
    // The "s" member repeats the outcome as a letter: "o" when em is 0, "f" otherwise. The
    // comment-count reply reports through errCode and is left out here.
    if (std::string(row.member) == "em") {
      EXPECT_EQ(json["s"].asString(), row.expected ? "f" : "o");
    }
  }
  const auto counts = m_service->GetFaultCounts();
  // Two rows ask for albums, with page sizes 20 and 18, and both are counted under the same kind.
  EXPECT_EQ(counts.nWebRequests[kWebAlbums], 2);
  EXPECT_EQ(counts.nWebRequests[kWebDelete], 1);
}

// The cookie, token and version rules of each row, and the refusal's framing.
TEST_F(LocalServiceVideosTest, RefusesWithoutLoginTokenOrVersionByTheRowsRules) {
  const std::string vid = Upload(2);
  // One more than the right token is certain to differ from it and is still a well-formed number,
  // so a refusal is due to its value and not to its form.
  const std::string badToken = std::to_string(Token() + 1);
  struct Row {
    Call call;
    int em;
  };
  // The call is taken by value, so a row changes its own copy and keeps everything else the
  // fixture's helper filled in.
  auto withCookie = [](Call call, std::string cookie) {
    call.cookie = std::move(cookie);
    return call;
  };
  // A sound list address, from which one row below cuts "&ver=" and all that follows. What is left
  // is correct but for the missing version.
  const std::string list = Address(kWebVideoList, 0, 0, 0, 0, 0, 1, 10, Token(), 7);
  // The first four rows break the login in different ways: no cookie, an account without a key, a
  // wrong key, and a key without an account. Then come the token rows and the version rows; the
  // "x" appended to the delete address turns version 7 into "7x".
  const Row rows[] = {
      {withCookie(List(0, 0, 0, 0, 0, 1, 10), ""), kInfoErrNoLogin},
      {withCookie(StatusOf(vid), "uin=10001"), kInfoErrNoLogin},
      {withCookie(DeleteOf(vid), "skey=wrong; uin=10001"), kInfoErrNoLogin},
      {withCookie(CommentsOf("targetid%5B%5D=1"), "skey=v1d-key"), kInfoErrNoLogin},
      {{kWebVideoList, Address(kWebVideoList, 0, 0, 0, 0, 0, 1, 10, Token() + 1, 7)},
       kInfoErrBadToken},
      {{kWebRecommend, Address(kWebRecommend, Token() + 1, 7), "op=add&vid=" + vid},
       kInfoErrBadToken},
      {{kWebCommentCount, Address(kWebCommentCount, "targetid%5B%5D=1", Token() + 1)},
       kInfoErrBadToken},
      // The status and refresh rows carry no token: a wrong one is not even looked at.
      {{kWebStatus, Address(kWebStatus, vid.c_str(), 7) + "&g_tk=" + badToken}, 0},
      {{kWebRefresh, Address(kWebRefresh, 7) + "&g_tk=" + badToken, "vid=" + vid}, 0},
      {{kWebVideoList, list.substr(0, list.find("&ver="))}, kInfoErrBadField},
      {{kWebDelete, Address(kWebDelete, Token(), 7) + "x", "optype=1&uin=10001&vid=" + vid},
       kInfoErrBadField},
      // The comment-count row has no version.
      {{kWebCommentCount, Address(kWebCommentCount, "targetid%5B%5D=1", Token())}, 0},
      // The form's account must be the cookie's.
      {DeleteOf(vid, kOtherUin), kInfoErrBadField},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call.address + " " + row.call.cookie);
    const Json::Value json = Send(row.call);
    // Comment-count replies carry their code in errCode, the others in em. Reading the wrong one
    // would give a null value, which the type check below reports.
    const Json::Value& em = row.call.kind == kWebCommentCount ? json["errCode"] : json["em"];
    ASSERT_TRUE(em.isInt()) << json;
    EXPECT_EQ(em.asInt(), row.em) << json;
  }
  EXPECT_TRUE(m_service->VideoInfo(vid).has_value());  // no refused delete went through
}

// Follows one video from a partial upload through review to publication, and checks at each stage
// what the list and status replies show. The clock is the fixture's m_nowMs, so the stages are
// reached by moving it and not by waiting.
TEST_F(LocalServiceVideosTest, AVideoShowsItsFieldsAndMovesThroughReview) {
  // Passing false leaves the upload unfinished. The later call with the same number 3 continues
  // this upload and does not start another video.
  const std::string vid = Upload(3, false);
  Json::Value item = Send(List(0, 0, 0, 0, 0, 1, 10))["video"]["vi"][0];
  EXPECT_EQ(item["vid"].asString(), vid);
  EXPECT_EQ(item["status"].asInt(), kVideoTransferring);
  EXPECT_EQ(item["title"].asString(), "");
  EXPECT_EQ(item["orifname"].asString(), "clip3.mp4");
  EXPECT_FALSE(item["time"].asString().empty());
  EXPECT_EQ(item["finishtime"].asString(), "");
  EXPECT_EQ(Send(StatusOf(vid))["video"]["vi"][0]["status"].asInt(), kVideoTransferring);

  Upload(3);  // the rest of the file
  // One millisecond before the review period is over the video must still be under review. The
  // single increment further down reaches exactly kReviewMs, where it must be published, so the
  // two checks fix the boundary to the millisecond.
  m_nowMs += kReviewMs - 1;
  item = Send(List(0, 0, 0, 0, 0, 1, 10))["video"]["vi"][0];
  EXPECT_EQ(item["status"].asInt(), kVideoReviewing);
  EXPECT_FALSE(item["finishtime"].asString().empty());
  ++m_nowMs;
  // The last three bytes are one Chinese character in UTF-8. They show that a title outside ASCII
  // comes through storage and the JSON reply unchanged.
  ASSERT_TRUE(m_service->SetVideoTitle(vid, "Holiday \xE4\xBD\xA0"));
  ASSERT_TRUE(m_service->SetVideoStats(vid, 42, 5, "sea,sun"));
  item = Send(List(0, 0, 0, 0, 0, 1, 10))["video"]["vi"][0];
  EXPECT_EQ(item["status"].asInt(), kVideoPublished);
  EXPECT_EQ(item["title"].asString(), "Holiday \xE4\xBD\xA0");
  const std::string cover = item["imgurl"].asString();
  EXPECT_EQ(cover, "http://127.0.0.1:" + std::to_string(m_service->HttpPort()) + "/covers/" + vid +
                       ".gif");
  // The client adds a fresh "t" to each cover address.
  const auto image = SendRaw({kWebVideoList, cover + "?t=1767225600"});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  // GIF89a is the signature at the start of a GIF file, so the body is an image and not an error
  // page sent with status 200.
  EXPECT_EQ(image->body.rfind("GIF89a", 0), 0u);
  // Cutting five characters removes ".gif" and the last character of the id, so ".../abc1.gif"
  // becomes ".../abcx.gif". A well-formed cover address for an unknown video must give 404.
  EXPECT_EQ(SendRaw({kWebVideoList, cover.substr(0, cover.size() - 5) + "x.gif"})->status, 404);
  EXPECT_EQ(item["tags"].asString(), "sea,sun");
  EXPECT_EQ(item["view"].asInt(), 42);
  EXPECT_EQ(item["commentnum"].asInt(), 5);
  EXPECT_EQ(item["cull"].asInt(), 0);
  EXPECT_EQ(item["rc"].asInt(), 0);
  EXPECT_EQ(item["oriinfo"]["ori"].asInt(), 0);
  EXPECT_TRUE(item["targetid"].isInt());
  EXPECT_NE(item["targetid"].asInt(), 0);
  // The member belongs to rejected videos and must be absent here, not merely 0. The verdict test
  // covers the case where it is present.
  EXPECT_FALSE(item.isMember("uncensored"));
  const Json::Value status = Send(StatusOf(vid))["video"]["vi"][0];
  EXPECT_EQ(status["title"].asString(), "Holiday \xE4\xBD\xA0");
  EXPECT_EQ(status["status"].asInt(), kVideoPublished);

  // The encoded "%5B%5D" is "[]", the form of a repeated field. A target without a video is left
  // out of the data and does not turn the whole reply into an error.
  const Json::Value comments = Send(CommentsOf(
      "targetid%5B%5D=" + std::to_string(item["targetid"].asInt()) + "&targetid%5B%5D=99"));
  ASSERT_EQ(comments["data"].size(), 1u) << comments;  // no video has target 99
  EXPECT_EQ(comments["data"][0]["targetid"], item["targetid"]);
  EXPECT_EQ(comments["data"][0]["commentnum"].asInt(), 5);
}

// Gives four videos different verdicts while they are still under review, then lets the review end
// and checks that each took its own. It also fixes when a release is allowed and what a verdict
// does after the review.
TEST_F(LocalServiceVideosTest, VerdictsDecideHowTheReviewEnds) {
  struct Row {
    SReviewVerdict verdict;
    int status;
    // True where the reply must carry the "uncensored" member. In these rows that is the rejected
    // video alone, whose reason code the member holds.
    bool bUncensored;
  };
  const Row rows[] = {{{kVideoRejected, 24001}, kVideoRejected, true},
                      {{kVideoRestricted, 0}, kVideoRestricted, false},
                      {{kVideoFailed, 0}, kVideoFailed, false},
                      {{kVideoHeld, 0}, kVideoHeld, false}};
  std::vector<std::string> vids;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    vids.push_back(Upload(10 + static_cast<std::uint32_t>(i)));
    // The verdict is set before the review ends, so it has to be stored and wait. The status
    // requests below show that it stays hidden until then.
    ASSERT_TRUE(m_service->SetReviewVerdict(vids.back(), rows[i].verdict));
  }
  // Under review is a stage and not an outcome, so it is refused as a verdict, and an unknown id
  // is refused as well. Neither call may disturb the verdicts set above.
  EXPECT_FALSE(m_service->SetReviewVerdict(vids[0], {kVideoReviewing, 0}));
  EXPECT_FALSE(m_service->SetReviewVerdict("nosuchvid", {kVideoPublished, 0}));
  // Under review the verdict does not show yet; releasing is refused.
  EXPECT_EQ(Send(StatusOf(vids[3]))["video"]["vi"][0]["status"].asInt(), kVideoReviewing);
  EXPECT_EQ(Send(ReleaseOf(vids[3]))["em"].asInt(), kVideoErrState);
  PassReview();
  std::string joined;
  // Several ids travel in one field separated by "|". The reply lists the videos in the order
  // asked, which lets the loop below compare by index.
  for (const std::string& vid : vids) joined += (joined.empty() ? "" : "|") + vid;
  const Json::Value vi = Send(StatusOf(joined))["video"]["vi"];
  ASSERT_EQ(vi.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The cast is needed to compile: JsonCpp overloads the index operator for int and for
    // unsigned, and a size_t converts equally well to both.
    EXPECT_EQ(vi[static_cast<int>(i)]["vid"].asString(), vids[i]);
    EXPECT_EQ(vi[static_cast<int>(i)]["status"].asInt(), rows[i].status);
    EXPECT_EQ(vi[static_cast<int>(i)].isMember("uncensored"), rows[i].bUncensored);
  }
  EXPECT_EQ(vi[0]["uncensored"].asInt(), 24001);
  // Only a held video is released, and only once.
  EXPECT_EQ(Send(ReleaseOf(vids[1]))["em"].asInt(), kVideoErrState);
  // Releasing publishes the held video at once, without another review. The same request sent
  // again is refused, since the video is no longer held.
  EXPECT_EQ(Send(ReleaseOf(vids[3]))["s"].asString(), "o");
  EXPECT_EQ(Send(StatusOf(vids[3]))["video"]["vi"][0]["status"].asInt(), kVideoPublished);
  EXPECT_EQ(Send(ReleaseOf(vids[3]))["em"].asInt(), kVideoErrState);
  // A verdict after the review applies at once.
  ASSERT_TRUE(m_service->SetReviewVerdict(vids[1], {kVideoRejected, 20013}));
  EXPECT_EQ(Send(StatusOf(vids[1]))["video"]["vi"][0]["uncensored"].asInt(), 20013);
}

TEST_F(LocalServiceVideosTest, AutoTitleNamesCompletedUploadsByTheirFile) {
  // Starts the service anew with the option on, before anything is uploaded, so both uploads below
  // fall under it.
  StartService([](CLocalService::SOptions& options) { options.bAutoTitle = true; });
  const std::string waiting = Upload(20, false);
  const std::string done = Upload(21);
  EXPECT_EQ(m_service->VideoInfo(waiting)->strTitle, "");
  // The title is the file name without its extension: clip21.mp4 gives "clip21". It is set when
  // the upload completes, so the unfinished video above has none yet.
  EXPECT_EQ(m_service->VideoInfo(done)->strTitle, "clip21");
}

// Filters and orders of the five sort values, and paging by the requested size.
TEST_F(LocalServiceVideosTest, SortsFiltersAndPages) {
  // Seven videos, uploaded in order: views 30, 10, 50, ... ; comments reversed.
  const std::int64_t kViews[] = {30, 10, 50, 20, 70, 60, 40};
  std::vector<std::string> vids;
  for (std::size_t i = 0; i < std::size(kViews); ++i) {
    // The seventh upload, index 6, stays unfinished and so is the one video that never enters
    // review. It stands for "still uploading" in the filter rows below.
    vids.push_back(Upload(30 + static_cast<std::uint32_t>(i), i != 6));
    // Sets the uploads 10 ms apart, so that an order by time has no ties to settle.
    m_nowMs += 10;
  }
  PassReview();
  for (std::size_t i = 0; i < vids.size(); ++i) {
    // Comments are 100 minus views: 30 views go with 70 comments, 10 views with 90. Sorting by
    // comments must therefore give the exact reverse of sorting by views, and a mix-up of the two
    // keys can't go unnoticed.
    ASSERT_TRUE(m_service->SetVideoStats(vids[i], kViews[i], 100 - kViews[i], ""));
  }
  // These changes come after the review, where a verdict applies at once and where a video can be
  // recommended. Index 1 ends up rejected, 2 restricted, 0 and 3 recommended, and 4 and 5 plainly
  // published.
  ASSERT_TRUE(m_service->SetReviewVerdict(vids[1], {kVideoRejected, 1}));
  ASSERT_TRUE(m_service->SetReviewVerdict(vids[2], {kVideoRestricted, 0}));
  ASSERT_EQ(Send(CullOf(vids[0] + "|" + vids[3], true))["s"].asString(), "o");
  auto pick = [&vids](std::initializer_list<int> indexes) {
    std::vector<std::string> out;
    for (int i : indexes) out.push_back(vids[static_cast<std::size_t>(i)]);
    return out;
  };
  struct Row {
    // As the rows show: published, recommended, the sort key (0 upload time, 1 views, 2 comments),
    // the direction (2 turns the order round), and not published.
    int sorts[5];
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {{0, 0, 0, 0, 0}, pick({6, 5, 4, 3, 2, 1, 0})},  // newest upload first
      {{0, 0, 0, 2, 0}, pick({0, 1, 2, 3, 4, 5, 6})},  // oldest first
      {{1, 0, 0, 0, 0}, pick({5, 4, 3, 2, 0})},        // published (2 and 7)
      {{1, 1, 0, 0, 0}, pick({3, 0})},                 // published and recommended
      {{0, 0, 1, 1, 0}, pick({4, 5, 2, 6, 0, 3, 1})},  // most viewed first
      {{0, 0, 1, 2, 0}, pick({1, 3, 0, 6, 2, 5, 4})},
      {{0, 0, 2, 1, 0}, pick({1, 3, 0, 6, 2, 5, 4})},  // most comments first
      {{0, 0, 2, 2, 0}, pick({4, 5, 2, 6, 0, 3, 1})},
      {{0, 0, 0, 1, 1}, pick({6, 1})},  // not published: still uploading, rejected
  };
  for (const Row& row : rows) {
    const int* s = row.sorts;
    SCOPED_TRACE(Platform::Format("%d %d %d %d %d", s[0], s[1], s[2], s[3], s[4]));
    const Json::Value json = Send(List(s[0], s[1], s[2], s[3], s[4], 1, 10));
    // The total is the number of videos that pass the filter, not the number uploaded: 5 of the 7
    // for the published row.
    EXPECT_EQ(json["video"]["total"].asInt(), static_cast<int>(row.expected.size()));
    EXPECT_EQ(Vids(json), row.expected);
  }
  // Pages of 3: 3, 3, 1, then nothing; the total stays.
  std::vector<std::string> seen;
  for (int page = 1; page <= 4; ++page) {
    const Json::Value json = Send(List(0, 0, 0, 2, 0, page, 3));
    EXPECT_EQ(json["video"]["total"].asInt(), 7);
    // Seven videos in pages of 3 fill two pages and leave one for the third. The fourth page is
    // past the end and is a sound reply with an empty list, not an error.
    EXPECT_EQ(json["video"]["vi"].size(), page < 3 ? 3u : page == 3 ? 1u : 0u);
    for (const std::string& vid : Vids(json)) seen.push_back(vid);
  }
  // The pages joined together must equal the upload order, which rules out a video repeated or
  // lost where two pages meet.
  EXPECT_EQ(seen, vids);
  // Another account sees none of them.
  Call other = List(0, 0, 0, 0, 0, 1, 10);
  // The login key stays the same and the account changes, so the empty list comes from the owner
  // of the videos and not from a failed login.
  other.cookie = std::string("skey=") + kKey + "; uin=" + kOtherUin;
  EXPECT_EQ(Send(other)["video"]["total"].asInt(), 0);
}

// Each row breaks one value of an otherwise sound request: a sort value out of range, a page or
// page size of 0, a page size of 51, and malformed ids or targets. All must be refused as bad
// fields, not clamped or ignored.
TEST_F(LocalServiceVideosTest, BadListAndStatusValuesAreRefused) {
  // Builds 101 well-formed ids, "a" and "a1" to "a100". Since each id is valid on its own, the
  // request can fail for their number alone, which has an error code of its own.
  const std::string tooMany = [] {
    std::string ids = "a";
    for (int i = 1; i <= 100; ++i) ids += "|a" + std::to_string(i);
    return ids;
  }();
  const Call rows[] = {
      List(2, 0, 0, 0, 0, 1, 10),
      List(0, 0, 3, 0, 0, 1, 10),
      List(0, 0, 0, 3, 0, 1, 10),
      List(0, 0, 0, 0, 0, 0, 10),
      List(0, 0, 0, 0, 0, 1, 0),
      List(0, 0, 0, 0, 0, 1, 51),
      StatusOf(""),
      StatusOf("a||b"),
      StatusOf(std::string(65, 'a')),
      CommentsOf("targetid%5B%5D=x"),
      CommentsOf("other=1"),
  };
  for (const Call& call : rows) {
    SCOPED_TRACE(call.address);
    const Json::Value json = Send(call);
    // The code is read from the member that the kind uses, errCode for comment counts and em for
    // the rest.
    EXPECT_EQ((call.kind == kWebCommentCount ? json["errCode"] : json["em"]).asInt(),
              kInfoErrBadField)
        << json;
  }
  EXPECT_EQ(Send(StatusOf(tooMany))["em"].asInt(), kVideoErrTooMany);
}

// Checks that a delete is carried out for the whole batch or not at all. The refusals come first
// and the total is counted after them, so a batch that was partly carried out would show.
TEST_F(LocalServiceVideosTest, DeletesInBatchesOfTwentyAndOnlyTheAccountsVideos) {
  std::vector<std::string> vids;
  for (std::uint32_t i = 0; i < 21; ++i) vids.push_back(Upload(100 + i));
  const std::string foreign = Upload(200, true, kOtherUin);
  // Takes iterators so that the same helper can join all 21 ids for the refused batch and just the
  // first 20 for the accepted one.
  auto join = [](auto begin, auto end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out += (out.empty() ? "" : "|") + *it;
    return out;
  };
  EXPECT_EQ(Send(DeleteOf(join(vids.begin(), vids.end())))["em"].asInt(), kVideoErrTooMany);
  // One foreign or unknown id refuses the whole batch.
  EXPECT_EQ(Send(DeleteOf(vids[0] + "|" + foreign))["em"].asInt(), kVideoErrForeign);
  EXPECT_EQ(Send(DeleteOf(vids[0] + "|nosuchvid"))["em"].asInt(), kVideoErrForeign);
  // All 21 are still there after three refused batches, although vids[0] was in each of them. The
  // foreign video is not counted in this account's list.
  EXPECT_EQ(Send(List(0, 0, 0, 0, 0, 1, 10))["video"]["total"].asInt(), 21);

  // Twenty ids are exactly the limit and must be accepted, where 21 were refused above.
  EXPECT_EQ(Send(DeleteOf(join(vids.begin(), vids.begin() + 20)))["s"].asString(), "o");
  EXPECT_EQ(Vids(Send(List(0, 0, 0, 0, 0, 1, 10))), std::vector<std::string>{vids[20]});
  // The status request leaves out an id it no longer knows and still answers for the other one,
  // unlike delete, which refuses the batch.
  EXPECT_EQ(Send(StatusOf(vids[0] + "|" + vids[20]))["video"]["vi"].size(), 1u);
  // A deleted video is gone for good; the foreign one was never touched.
  EXPECT_EQ(Send(DeleteOf(vids[0]))["em"].asInt(), kVideoErrForeign);
  EXPECT_TRUE(m_service->VideoInfo(foreign).has_value());
  // Announcing the same file again makes it a new video.
  EXPECT_EQ(Upload(100), vids[0]);
  // The two are vids[20], which was never deleted, and the video just uploaded again under its old
  // id.
  EXPECT_EQ(Send(List(0, 0, 0, 0, 0, 1, 10))["video"]["total"].asInt(), 2);
}

// Walks the recommended count up to the limit of 3 and back, with refusals in between. After the
// refusals for the limit and for a repeated video, vids[2] is looked at to see that nothing was
// changed.
TEST_F(LocalServiceVideosTest, RecommendsWithinTheLimitAndNamesThoseRecommendedAlready) {
  std::vector<std::string> vids;
  for (std::uint32_t i = 0; i < 5; ++i) vids.push_back(Upload(300 + i));
  const std::string unpublished = Upload(305, false);
  const std::string foreign = Upload(306, true, kOtherUin);
  PassReview();

  Json::Value json = Send(CullOf(vids[0] + "|" + vids[1], true));
  EXPECT_EQ(json["s"].asString(), "o");
  // The number of places still free: the limit of 3 less the 2 just taken.
  EXPECT_EQ(json["remaincull"].asInt(), 1);
  // Past the limit of 3: em -10, nothing changes.
  json = Send(CullOf(vids[2] + "|" + vids[3], true));
  EXPECT_EQ(json["s"].asString(), "f");
  EXPECT_EQ(json["em"].asInt(), -10);
  EXPECT_EQ(json["culled"].size(), 0u);
  EXPECT_FALSE(m_service->VideoInfo(vids[2])->bRecommended);
  // Some recommended already: they are named and nothing changes.
  json = Send(CullOf(vids[1] + "|" + vids[2], true));
  // Adding just the new vids[2] would make 3, which is within the limit. The refusal is therefore
  // for vids[1], which is recommended already, and has its own code.
  EXPECT_EQ(json["em"].asInt(), kVideoErrCulledYet);
  ASSERT_EQ(json["culled"].size(), 1u);
  EXPECT_EQ(json["culled"][0]["vid"].asString(), vids[1]);
  EXPECT_FALSE(m_service->VideoInfo(vids[2])->bRecommended);
  EXPECT_EQ(Send(CullOf(unpublished, true))["em"].asInt(), kVideoErrState);
  EXPECT_EQ(Send(CullOf(foreign, true))["em"].asInt(), kVideoErrForeign);

  json = Send(CullOf(vids[0], false));
  EXPECT_EQ(json["s"].asString(), "o");
  // Taking one of the two back leaves one recommended, so 3 - 1 = 2 places are free. The next
  // request fills both and brings the number to 0.
  EXPECT_EQ(json["remaincull"].asInt(), 2);
  json = Send(CullOf(vids[2] + "|" + vids[3], true));
  EXPECT_EQ(json["remaincull"].asInt(), 0);
  EXPECT_EQ(Send(List(1, 1, 0, 0, 0, 1, 10))["video"]["total"].asInt(), 3);
  const Json::Value newest = Send(List(0, 0, 0, 0, 0, 1, 10))["video"]["vi"];
  // The list is newest first: the unfinished video is at 0, vids[4] at 1 and vids[3] at 2. The
  // foreign upload came last of all but is not in this account's list.
  EXPECT_EQ(newest[2]["vid"].asString(), vids[3]);
  EXPECT_EQ(newest[2]["cull"].asInt(), 1);
  EXPECT_EQ(newest[1]["cull"].asInt(), 0);
}

// Each failure on the kind it was set for, counted, and the state left alone where the
// request failed before it was carried out.
TEST_F(LocalServiceVideosTest, FaultsFailTheirKindAndAreCounted) {
  const std::string vid = Upload(400);
  struct Row {
    EWebKind kind;
    EWebFailure failure;
  };
  const Row rows[] = {
      {kWebVideoList, EWebFailure::Close},      {kWebDelete, EWebFailure::Close},
      {kWebVideoList, EWebFailure::MadeClose},  {kWebVideoList, EWebFailure::Status},
      {kWebDelete, EWebFailure::Status},        {kWebVideoList, EWebFailure::Refuse},
      {kWebDelete, EWebFailure::Refuse},        {kWebCommentCount, EWebFailure::Refuse},
      {kWebVideoList, EWebFailure::Malformed},  {kWebDelete, EWebFailure::Malformed},
      {kWebVideoList, EWebFailure::TextBefore}, {kWebDelete, EWebFailure::TextBefore},
      {kWebDelete, EWebFailure::NoClose},       {kWebVideoList, EWebFailure::ShortPage},
      {kWebVideoList, EWebFailure::NoTotal},
  };
  // Read once up front; the rows below must leave this video in place, since they ask for its
  // status, its comments and its list entry.
  const int target = m_service->VideoInfo(vid)->nTargetId;
  for (const Row& row : rows) {
    SCOPED_TRACE(Platform::Format("kind %d failure %d", static_cast<int>(row.kind),
                                  static_cast<int>(row.failure)));
    // A new object for each row, so that no fault of the row before stays set. With nTimes at 1
    // the fault hits a single request, and 777 is easy to tell from the service's own codes.
    SFaults faults;
    faults.web[row.kind].nTimes = 1;
    faults.web[row.kind].eFailure = row.failure;
    faults.web[row.kind].nEm = 777;
    m_service->SetFaults(faults);
    // The counts are taken per row, so they start again from zero here; otherwise the exact
    // numbers at the end of the loop would grow with each row.
    m_service->ResetFaultCounts();
    const Call call = row.kind == kWebVideoList ? List(0, 0, 0, 0, 0, 1, 10)
                      : row.kind == kWebDelete
                          ? DeleteOf("nosuchvid")
                          : CommentsOf("targetid%5B%5D=" + std::to_string(target));
    // Another kind is not touched.
    EXPECT_EQ(Send(StatusOf(vid))["em"].asInt(), 0);
    const auto reply = SendRaw(call);
    // Delete replies are framed as a callback, the list and comment replies as JSON that is read
    // from its first brace. The reader has to match, or a sound reply would look malformed.
    const bool bCallback = row.kind == kWebDelete;
    switch (row.failure) {
      case EWebFailure::Close:
      case EWebFailure::MadeClose:
        // Seen from outside, the two are the same: the connection closes without a reply. Whether
        // the request was carried out first is told apart after the loop.
        EXPECT_FALSE(reply.has_value());
        break;
      case EWebFailure::Status:
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 503);
        break;
      case EWebFailure::Refuse: {
        ASSERT_TRUE(reply);
        const Json::Value json =
            bCallback ? FromCallback(reply->body) : FromFirstBrace(reply->body);
        if (row.kind == kWebCommentCount) {
          EXPECT_EQ(json["errCode"].asInt(), 777);
        } else {
          EXPECT_EQ(json["s"].asString(), "f");
          EXPECT_EQ(json["em"].asInt(), 777);
        }
        break;
      }
      case EWebFailure::Malformed:
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        // The status is 200, so the failure can be noticed only by parsing. The reader's null
        // value stands for text it could not read.
        EXPECT_TRUE((bCallback ? FromCallback(reply->body) : FromFirstBrace(reply->body)).isNull())
            << reply->body;
        break;
      case EWebFailure::TextBefore:
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->body.front(), '{');
        EXPECT_NE(reply->body.rfind("frameElement", 0), 0u);
        // Still readable from the first "{" or the callback text.
        EXPECT_TRUE(
            (bCallback ? FromCallback(reply->body) : FromFirstBrace(reply->body)).isMember("em"));
        break;
      case EWebFailure::NoClose:
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body.find(");"), std::string::npos) << reply->body;
        EXPECT_TRUE(FromCallback(reply->body).isNull());
        break;
      case EWebFailure::ShortPage: {
        ASSERT_TRUE(reply);
        const Json::Value json = FromFirstBrace(reply->body);
        // The total still says 1 while the list is empty, so the two disagree within one reply.
        EXPECT_EQ(json["video"]["total"].asInt(), 1);
        EXPECT_EQ(json["video"]["vi"].size(), 0u) << reply->body;
        break;
      }
      case EWebFailure::NoTotal: {
        ASSERT_TRUE(reply);
        const Json::Value json = FromFirstBrace(reply->body);
        EXPECT_FALSE(json["video"].isMember("total")) << reply->body;
        EXPECT_EQ(json["video"]["vi"].size(), 1u) << reply->body;
        break;
      }
      case EWebFailure::None:
        break;
    }
    // Only once: the next request of the kind is sound.
    EXPECT_EQ(SendRaw(call)->status, 200);
    const SFaultCounts counts = m_service->GetFaultCounts();
    // One fault in two requests: a request that was closed without a reply is counted as well. The
    // status request sent in between drew no fault.
    EXPECT_EQ(counts.nWebFaults[row.kind], 1);
    EXPECT_EQ(counts.nWebRequests[row.kind], 2);
    EXPECT_EQ(counts.nWebFaults[kWebStatus], 0);
  }
  // A refused or failed delete deletes nothing.
  for (EWebFailure failure : {EWebFailure::Close, EWebFailure::Status, EWebFailure::Refuse}) {
    // This time the delete names the real video, so a request carried out in spite of its failure
    // would make it disappear.
    SFaults faults;
    faults.web[kWebDelete].nTimes = 1;
    faults.web[kWebDelete].eFailure = failure;
    m_service->SetFaults(faults);
    SendRaw(DeleteOf(vid));
    EXPECT_TRUE(m_service->VideoInfo(vid).has_value());
  }
  // One whose reply is lost has deleted the video all the same.
  SFaults faults;
  faults.web[kWebDelete].nTimes = 1;
  faults.web[kWebDelete].eFailure = EWebFailure::MadeClose;
  m_service->SetFaults(faults);
  EXPECT_FALSE(SendRaw(DeleteOf(vid)).has_value());
  EXPECT_FALSE(m_service->VideoInfo(vid).has_value());
}

// A late reply, for the client's superseded requests: the second request of the kind is
// answered first.
TEST_F(LocalServiceVideosTest, ADelayedReplyComesAfterALaterOne) {
  SFaults faults;
  // A fault without a failure: the reply is sound and merely 300 ms late. It still uses up the one
  // time and is counted, which is what the wait below relies on.
  faults.web[kWebVideoList].nTimes = 1;
  faults.web[kWebVideoList].eFailure = EWebFailure::None;
  faults.web[kWebVideoList].nDelayMs = 300;
  m_service->SetFaults(faults);
  // Written by the other thread and read by this one, hence atomic. The value is read after the
  // join, so it is certain to be set by then.
  std::atomic<std::int64_t> firstDone{0};
  std::thread first([&] {
    const auto reply = SendRaw(List(0, 0, 0, 0, 0, 1, 10));
    EXPECT_TRUE(reply && reply->status == 200);
    firstDone = std::chrono::steady_clock::now().time_since_epoch().count();
  });
  // Until the first request has drawn the fault, the second could draw it.
  while (m_service->GetFaultCounts().nWebFaults[kWebVideoList] == 0) Platform::SleepMs(1);
  // Asks for another page of the same kind while the first request is still being held back.
  const auto second = SendRaw(List(0, 0, 0, 0, 0, 2, 10));
  const std::int64_t secondDone = std::chrono::steady_clock::now().time_since_epoch().count();
  // The join has to come before the ASSERT. A failed ASSERT returns from the test, and destroying
  // a thread that was not joined ends the whole process.
  first.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200);
  EXPECT_LT(secondDone, firstDone.load());
}

// The log of recent requests must show the fields as decoded and nowhere contain the login key.
// The key is put into the query twice, as a field of its own and inside another value, to try both
// ways in.
TEST_F(LocalServiceVideosTest, RecordsDecodedRequestsWithoutTheLoginKey) {
  const std::string vid = Upload(500);
  // "%26" is an encoded "&". It must come back as part of the id, "a&b", so the form has to be
  // split into fields before the values are decoded. The unknown id also makes the service refuse
  // the delete, and the video remains for the status request.
  Call call = DeleteOf(vid + "|a%26b");
  call.address += "&skey=" + std::string(kKey) + "&note=my%20" + kKey;
  Send(call);
  Send(StatusOf(vid));
  const auto records = m_service->RecentWebRequests();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].eKind, kWebDelete);
  EXPECT_EQ(records[0].strMethod, "POST");
  EXPECT_EQ(records[0].strPath, "/videos/delete");
  EXPECT_TRUE(records[0].bHasCookie);
  EXPECT_EQ(records[0].strUin, "10001");
  EXPECT_EQ(records[0].nEm, kVideoErrForeign);
  const Fields expectedForm = {{"optype", "1"}, {"uin", "10001"}, {"vid", vid + "|a&b"}};
  EXPECT_EQ(records[0].vecForm, expectedForm);
  // The skey field is dropped altogether. The note, "my " followed by the key, is replaced as a
  // whole and not just in the part that held the key.
  const Fields expectedQuery = {
      {"g_tk", std::to_string(Token())}, {"ver", "7"}, {"note", "(login key)"}};
  EXPECT_EQ(records[0].vecQuery, expectedQuery);
  EXPECT_EQ(records[1].eKind, kWebStatus);
  EXPECT_EQ(records[1].nEm, 0);
  for (const auto& record : records) {
    // Names are searched as well as values, in both the query and the form, so a key in an
    // unexpected field is found too.
    for (const auto& fields : {record.vecQuery, record.vecForm}) {
      for (const auto& [name, value] : fields) {
        EXPECT_EQ(name.find(kKey), std::string::npos);
        EXPECT_EQ(value.find(kKey), std::string::npos);
      }
    }
  }
  // A bounded ring: the oldest go.
  for (std::size_t i = 0; i < CLocalService::kRecentRecords; ++i) Send(StatusOf(vid));
  // As many status requests as the ring holds have pushed out both earlier records. A status
  // record at the front shows that the delete, which was the oldest, is gone.
  const auto later = m_service->RecentWebRequests();
  EXPECT_EQ(later.size(), CLocalService::kRecentRecords);
  EXPECT_EQ(later.front().eKind, kWebStatus);
}

// Each Accept-Encoding value is tried with both ways of framing a reply, and the body must be
// readable after unpacking. The log has to agree with what was sent.
TEST_F(LocalServiceVideosTest, GzipWhenTheRequestAcceptsIt) {
  const std::string vid = Upload(600);
  struct Row {
    const char* accept;
    bool bGzip;
  };
  // The name is matched without regard to case, and any weight above 0 accepts it. In HTTP "q=0"
  // means not acceptable, so finding the word gzip in the header is not enough. Null stands for
  // sending no header at all.
  const Row rows[] = {{"gzip,deflate,sdch", true},
                      {"deflate, GZIP;q=0.5", true},
                      {"gzip;q=0", false},
                      {"deflate", false},
                      {nullptr, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.accept ? row.accept : "(none)");
    // The loop variable is a copy, because the elements of an initializer list are const and the
    // header has to be added to each call.
    for (Call call : {List(0, 0, 0, 0, 0, 1, 10), DeleteOf("nosuchvid")}) {
      if (row.accept) call.extraHeaders = std::string("Accept-Encoding: ") + row.accept + "\r\n";
      const auto reply = SendRaw(call);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->head.find("Content-Encoding: gzip") != std::string::npos, row.bGzip);
      const std::string body = row.bGzip ? Inflate(reply->body) : reply->body;
      const Json::Value json = call.kind == kWebDelete ? FromCallback(body) : FromFirstBrace(body);
      EXPECT_TRUE(json.isMember("em")) << body;
      EXPECT_EQ(m_service->RecentWebRequests().back().bGzip, row.bGzip);
    }
  }
  EXPECT_EQ(Inflate(*GzipEncode("")), "");
}

// A later run over the same data folder (as each run of the upload tool is) shows the videos as
// they were left.
TEST_F(LocalServiceVideosTest, ALaterRunKeepsTheVideosAsTheyWere) {
  std::vector<std::string> vids;
  // The fourth upload stays unfinished, so the later run also has to bring back a video that is
  // still being transferred.
  for (std::uint32_t i = 0; i < 4; ++i) vids.push_back(Upload(700 + i, i != 3));
  PassReview();
  ASSERT_TRUE(m_service->SetVideoTitle(vids[0], "kept"));
  ASSERT_TRUE(m_service->SetVideoStats(vids[0], 9, 4, "t"));
  ASSERT_TRUE(m_service->SetReviewVerdict(vids[1], {kVideoRejected, 10001}));
  ASSERT_EQ(Send(CullOf(vids[0], true))["s"].asString(), "o");
  ASSERT_EQ(Send(DeleteOf(vids[2]))["s"].asString(), "o");
  // The cover address names the port, which a new run changes.
  auto withoutCovers = [](Json::Value list) {
    // The list was passed by value, so the members are removed from a copy and the reply itself
    // stays whole.
    for (Json::Value& item : list["video"]["vi"]) item.removeMember("imgurl");
    return list;
  };
  const Json::Value before = withoutCovers(Send(List(0, 0, 0, 0, 0, 1, 10)));
  // Three of four, as vids[2] was deleted. The later run must not bring it back, although its
  // upload is in the same folder.
  ASSERT_EQ(before["video"]["total"].asInt(), 3);

  StartService([](CLocalService::SOptions&) {});
  // Compares the complete replies, so titles, counts, verdicts, times and order all have to
  // survive the restart.
  EXPECT_EQ(withoutCovers(Send(List(0, 0, 0, 0, 0, 1, 10))), before);
  // Numbering goes on where it stopped.
  const std::string next = Upload(710);
  // vids[3] has the highest number of the first run. A greater one for the new video shows that no
  // number is given out twice after a restart.
  EXPECT_GT(m_service->VideoInfo(next)->nTargetId, m_service->VideoInfo(vids[3])->nTargetId);
  EXPECT_EQ(Vids(Send(List(0, 0, 0, 0, 0, 1, 10))).front(), next);

  // A damaged catalog is set aside; the uploads come back as new videos.
  m_service.reset();
  const Platform::WString path = Platform::JoinPath(m_dir.Path(), OLESTR("videos.catalog"));
  // Three kinds of damage: JSON cut short, valid JSON whose members have the wrong types, and
  // brackets nested far deeper than a JSON reader accepts. Each must lead to a fresh start and not
  // to a crash.
  for (const std::string& damaged : std::initializer_list<std::string>{
           "{\"videos\":[", "{\"videos\":{\"x\":{\"seq\":\"a\"}},\"deleted\":7}",
           std::string(100000, '[')}) {
    // The file is replaced while no service is running, so nothing can write the catalog over it
    // before the next start reads it.
    ASSERT_TRUE(Platform::WritePrivateFile(path, damaged));
    StartService([](CLocalService::SOptions&) {});
    const Json::Value after = Send(List(0, 0, 0, 0, 0, 1, 10));
    EXPECT_EQ(after["video"]["total"].asInt(), 5);  // the deleted one is back too
    EXPECT_EQ(m_service->VideoInfo(vids[0])->strTitle, "");
    EXPECT_TRUE(Platform::FileExists(path + OLESTR(".damaged")));
    m_service.reset();
    // Removed after each round, so that the check in the next round can't be met by the file this
    // one left.
    ASSERT_TRUE(Platform::RemoveFile(path + OLESTR(".damaged")));
  }
}

// An upload adds a line to the catalog's journal instead of writing the catalog anew; a later
// run reads both, passes over a line cut short and a line that an older snapshot left behind.
TEST_F(LocalServiceVideosTest, UploadsGoToTheJournalAndALaterRunReadsIt) {
  const Platform::WString catalog = Platform::JoinPath(m_dir.Path(), OLESTR("videos.catalog"));
  const Platform::WString journal = catalog + OLESTR(".journal");
  // Gives an empty text for a file that is missing or was not read in full. The snapshot is
  // therefore checked for being non-empty before it is compared with anything.
  auto read = [](const Platform::WString& path) {
    Platform::CFile file;
    std::string text;
    if (file.Open(path, Platform::FileMode::Read)) {
      text.resize(static_cast<std::size_t>(file.Size()));
      if (file.Read(text.data(), text.size()) != static_cast<std::int64_t>(text.size())) {
        text.clear();
      }
    }
    return text;
  };
  const std::string first = Upload(800);
  // The first upload has written the catalog itself. Its text is kept to show that the uploads
  // after it leave the file alone.
  const std::string snapshot = read(catalog);
  ASSERT_FALSE(snapshot.empty());
  std::vector<std::string> vids = {first};
  for (std::uint32_t i = 1; i < 4; ++i) vids.push_back(Upload(800 + i, i != 3));
  EXPECT_EQ(read(catalog), snapshot);  // not written again
  // Kept for the end of the test, where these lines are put back as leftovers of an older
  // snapshot.
  const std::string lines = read(journal);
  EXPECT_NE(lines.find(vids[3]), std::string::npos);
  PassReview();
  const Json::Value before = Send(List(0, 0, 0, 0, 0, 1, 10));
  ASSERT_EQ(before["video"]["total"].asInt(), 4);
  auto withoutCovers = [](Json::Value list) {
    for (Json::Value& item : list["video"]["vi"]) item.removeMember("imgurl");
    return list;
  };

  // A crash in the middle of a line.
  m_service.reset();
  {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(journal, Platform::FileMode::Write));
    // Moves to the end first, so the cut line is added behind the sound lines and does not
    // overwrite them.
    ASSERT_GE(file.Seek(0, Platform::SeekOrigin::End), 0);
    // The line breaks off inside a member name and is not valid JSON. It names vids[0], so acting
    // on any part of it would show as a change to a video that exists.
    const std::string cut = "\n{\"generation\":1,\"vid\":\"" + vids[0] + "\",\"video\":{\"ti";
    ASSERT_EQ(file.Write(cut.data(), cut.size()), static_cast<std::int64_t>(cut.size()));
  }
  StartService([](CLocalService::SOptions&) {});
  EXPECT_EQ(withoutCovers(Send(List(0, 0, 0, 0, 0, 1, 10))), withoutCovers(before));
  // -1 marks an upload that has not completed. It must still be so after the restart, while the
  // completed vids[2] keeps its time.
  EXPECT_EQ(m_service->VideoInfo(vids[3])->llCompletedMs, -1);
  EXPECT_GE(m_service->VideoInfo(vids[2])->llCompletedMs, 0);

  // Any other change writes a new snapshot and drops the journal; its lines, put back as a crash
  // before the drop would leave them, change nothing.
  ASSERT_TRUE(m_service->SetVideoTitle(vids[1], "titled"));
  EXPECT_FALSE(Platform::FileExists(journal));
  // These lines were written before vids[1] had its title. If the next start applied them on top
  // of the newer snapshot, the title would be lost again.
  ASSERT_TRUE(Platform::WritePrivateFile(journal, lines));
  StartService([](CLocalService::SOptions&) {});
  EXPECT_EQ(m_service->VideoInfo(vids[1])->strTitle, "titled");
  // Still four: the old lines have not added any video a second time.
  EXPECT_EQ(Vids(Send(List(0, 0, 0, 0, 0, 1, 10))).size(), 4u);
}

// The video journal is not synced: lost with the machine, its lines come back from the upload
// records, which are.
TEST_F(LocalServiceVideosTest, VideosLostWithTheJournalComeBackFromTheUploads) {
  const Platform::WString journal =
      Platform::JoinPath(m_dir.Path(), OLESTR("videos.catalog.journal"));
  std::vector<std::string> vids;
  for (std::uint32_t i = 0; i < 4; ++i) vids.push_back(Upload(850 + i, i != 3));
  m_service.reset();
  // Makes sure that there is a journal to lose; without one the test would pass without trying
  // anything.
  ASSERT_TRUE(Platform::FileExists(journal));
  ASSERT_TRUE(Platform::RemoveFile(journal));
  StartService([](CLocalService::SOptions&) {});
  EXPECT_EQ(Vids(Send(List(0, 0, 0, 0, 0, 1, 10))).size(), vids.size());
  for (std::size_t i = 0; i < vids.size(); ++i) {
    const auto info = m_service->VideoInfo(vids[i]);
    ASSERT_TRUE(info.has_value()) << i;
    // Both sides are yes or no: each video must be completed again except the last, whose upload
    // was never finished.
    EXPECT_EQ(info->llCompletedMs >= 0, i != 3) << i;
  }
}

// A journal as long as the catalog is folded into a new snapshot, so it never grows without end.
TEST_F(LocalServiceVideosTest, ALongJournalIsFoldedIntoTheSnapshot) {
  const Platform::WString journal =
      Platform::JoinPath(m_dir.Path(), OLESTR("videos.catalog.journal"));
  // Counts the lines of the journal. A missing file counts as 0, which is the usual state just
  // after folding, and a failed read as -1, which can't raise the maximum. The explicit types
  // match what std::count returns, as all returns of a lambda must agree.
  auto lines = [&journal] {
    Platform::CFile file;
    if (!file.Open(journal, Platform::FileMode::Read)) return std::ptrdiff_t{0};
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    if (file.Read(text.data(), text.size()) != static_cast<std::int64_t>(text.size()))
      return std::ptrdiff_t{-1};
    return std::count(text.begin(), text.end(), '\n');
  };
  std::ptrdiff_t nLongest = 0;
  std::vector<std::string> vids;
  for (std::uint32_t i = 0; i < 200; ++i) {
    vids.push_back(Upload(900 + i));
    // Measured after every upload, because folding removes the journal and a single look at the
    // end would miss how long it had been.
    nLongest = std::max(nLongest, lines());
  }
  // Folded at 64 lines (the first snapshot held one video), then at as many as the last
  // snapshot held: about 65, then 130.
  EXPECT_GE(nLongest, 64);
  // Without folding, 200 uploads would leave nearly 200 lines. The lower bound shows that the
  // journal is really used, and this one that it is cut back.
  EXPECT_LE(nLongest, 140);
  StartService([](CLocalService::SOptions&) {});
  // After the restart each video must be found, whether it was last in a snapshot or still in the
  // journal.
  for (const std::string& vid : vids) EXPECT_TRUE(m_service->VideoInfo(vid).has_value()) << vid;
}

// The snapshot is written a video at a time into the text of the rest; it must stay what the
// JSON writer gives for the whole document: members in order, escapes, separators.
TEST_F(LocalServiceVideosTest, TheSnapshotIsWhatTheJsonWriterGivesForIt) {
  const Platform::WString catalog = Platform::JoinPath(m_dir.Path(), OLESTR("videos.catalog"));
  std::vector<std::string> vids;
  for (std::uint32_t i = 0; i < 5; ++i) vids.push_back(Upload(950 + i, i != 2));
  // Quotes, a backslash, a tab and UTF-8 bytes, each of which a JSON writer treats in its own way.
  // The next title has characters that some writers escape for HTML. Setting a title also writes a
  // new snapshot, so the file read below holds all five videos.
  ASSERT_TRUE(m_service->SetVideoTitle(vids[0], "q\"uote \\ back \xE8\xA7\x86 \t"));
  ASSERT_TRUE(m_service->SetVideoTitle(vids[1], "</script>&'"));
  Platform::CFile file;
  ASSERT_TRUE(file.Open(catalog, Platform::FileMode::Read));
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  ASSERT_EQ(file.Read(text.data(), text.size()), static_cast<std::int64_t>(text.size()));

  Json::Value root;
  std::string strError;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &strError)) << strError;
  ASSERT_EQ(root["videos"].size(), vids.size());
  EXPECT_EQ(root["videos"][vids[0]]["title"].asString(), "q\"uote \\ back \xE8\xA7\x86 \t");
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // Parsing the file and writing it again must give the same bytes. JsonCpp keeps the members of
  // an object sorted by name, so a snapshot with its members in another order would differ here
  // even though it means the same.
  EXPECT_EQ(text, Json::writeString(builder, root) + "\n");
}

TEST_F(LocalServiceVideosTest, AWrongVerbIsRefused) {
  Call call = StatusOf("a");
  call.body = "x=1";  // a POST to a GET row
  const auto reply = SendRaw(call);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 405);
  // HTTP requires a 405 reply to name the methods that are allowed, so the status alone is not
  // enough.
  EXPECT_NE(reply->head.find("Allow: GET"), std::string::npos);
}

}  // namespace
}  // namespace TarvexService
