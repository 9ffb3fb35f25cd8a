// A client of the local service's video interfaces: addresses filled from the client's
// configuration as the client fills them, replies read as the client reads them, over loopback.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Format.h"
#include "service/LocalService.h"
#include "service/tests/ServiceTestClient.h"

namespace TarvexService {
namespace Testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Plays the web client against a running local service. The fixture starts the service with a
// clock the test moves, takes the address templates from ClientUrls, and builds a Call for each
// kind of request. Send turns a Call into HTTP text, exchanges it over a fresh connection and
// parses the reply in the framing of its kind. Upload puts small files into the service through
// the same HTTP and block ports, so that there are videos to list, move or delete.
inline constexpr char kKey[] = "v1d-key";
// The second account, for tests that need videos of somebody else; the default cookie and Upload
// use 10001.
inline constexpr char kOtherUin[] = "10002";
// Short and fixed, so that a test can step over a review by moving the clock instead of waiting.
inline constexpr std::int64_t kReviewMs = 5000;
inline constexpr std::int64_t kStartMs = 1767225600000;  // 2026-01-01 00:00 UTC

// The client's two framings.
inline Json::Value FromFirstBrace(const std::string& body) {
  // Whatever stands before the first brace is skipped; a body without one gives a null value, not
  // a parse error.
  const std::size_t at = body.find('{');
  return at == std::string::npos ? Json::Value() : ParseJson(body.substr(at));
}

inline Json::Value FromCallback(const std::string& body) {
  const std::string open = "frameElement.callback(";
  const std::size_t start = body.find(open);
  // The last ");" is taken, so one inside a JSON string does not cut the reply short. For
  // "frameElement.callback({});" the opening takes 22 characters, the end is found at 24 and the
  // two characters between are parsed.
  const std::size_t end = body.rfind(");");
  // The last condition also keeps the unsigned length below from wrapping when the only ");"
  // stands before the payload.
  if (start == std::string::npos || end == std::string::npos || end < start + open.size()) {
    return {};
  }
  return ParseJson(body.substr(start + open.size(), end - start - open.size()));
}

// Computed from the same key that the cookie carries as skey, so the two agree unless a test
// changes the cookie.
inline int Token() { return Djb2Token(Platform::Utf8ToUtf16(kKey)); }

// One request of a kind, as the client builds it: the kind's address template filled with the
// values of its row, a body for POST kinds.
struct Call {
  Call(EWebKind eKind, std::string strAddress, std::string strBody = {})
      : kind(eKind), address(std::move(strAddress)), body(std::move(strBody)) {}

  EWebKind kind;
  std::string address;  // from the template
  std::string body;     // POST kinds only
  // Logged in as the first account. Tests replace it to act as another account or clear it to send
  // no cookie.
  std::string cookie = std::string("skey=") + kKey + "; uin=10001";
  // Put into the request as it is, so each header in it must end with its own line break.
  std::string extraHeaders;
};

class LocalServiceVideosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartService([](CLocalService::SOptions&) {});
  }

  // Replaces any running service but keeps folder and clock, so stored videos can be seen across a
  // restart.
  void StartService(const std::function<void(CLocalService::SOptions&)>& adjust) {
    m_service.reset();
    CLocalService::SOptions options;
    options.strDataDir = m_dir.Path();
    // No single account is fixed here, so the uin of the cookie decides for whom a request is
    // made.
    options.uUin = 0;  // two accounts
    options.strLoginKey = kKey;
    options.llReviewAfterMs = kReviewMs;
    options.nMaxRecommended = 3;
    // The service reads the test's clock, which stands still until a test moves it.
    options.fnNowMs = [this] { return m_nowMs.load(); };
    // Runs last, so a test can override each of the settings above.
    adjust(options);
    m_service = std::make_unique<CLocalService>(options);
    ASSERT_TRUE(m_service->Start());
    // Fetched after each start, because the addresses contain the port of the running service.
    m_urls = m_service->ClientUrls();
  }

  template <class... Args>
  std::string Address(EWebKind kind, const Args&... values) {
    static constexpr const char* kKeys[] = {"CGI_UPLOADVIDEOSINFO_REQUEST",
                                            "URL_UPLOAD_REQUEST_STATUS",
                                            "CGI_UPLOAD_DELETE_VIDEO",
                                            "CGI_UPLOAD_REQUEST_ALBUMS",
                                            "CGI_MOVE_UPLOAD_VIDEO_TO_ALBUMS",
                                            "CGI_UPLOAD_MANUAL_RELEASE",
                                            "CGI_UPLOAD_COMMENT_COUNT",
                                            "CGI_REQUEST_ALBUM_VIDEOS",
                                            "CGI_USER_CULL_VIDEOS",
                                            "CGI_DELETE_UPLOAD_ALBUM",
                                            "CGI_CUSTOMISE_ALBUM_VIDEO_ORDER",
                                            "CGI_REFRESH_UPLOAD_VIDEO",
                                            "CGI_ENSURE_UPLOAD_ALBUM"};
    static_assert(std::size(kKeys) == kWebKindCount);
    const std::string tmpl = m_urls.at(kKeys[kind]);
    std::string filled = Platform::Format(tmpl, values...);
    EXPECT_FALSE(filled.empty()) << tmpl;
    return filled;
  }

  // The client's values, in each row's order.
  Call List(int s1, int s2, int s3, int s4, int s5, int page, int size) {
    return {kWebVideoList, Address(kWebVideoList, s1, s2, s3, s4, s5, page, size, Token(), 7)};
  }
  Call StatusOf(const std::string& vids) {
    return {kWebStatus, Address(kWebStatus, vids.c_str(), 7)};
  }
  Call DeleteOf(const std::string& vids, const std::string& uin = "10001") {
    return {kWebDelete, Address(kWebDelete, Token(), 7), "optype=1&uin=" + uin + "&vid=" + vids};
  }
  Call CullOf(const std::string& vids, bool add) {
    return {kWebRecommend, Address(kWebRecommend, Token(), 7),
            std::string(add ? "op=add" : "op=del") + "&vid=" + vids};
  }
  Call ReleaseOf(const std::string& vid) {
    return {kWebRelease, Address(kWebRelease, Token(), 7), "uin=10001&vid=" + vid};
  }
  Call CommentsOf(const std::string& targets) {
    return {kWebCommentCount, Address(kWebCommentCount, targets.c_str(), Token())};
  }
  Call AlbumsOf(int page, int size) {
    return {kWebAlbums, Address(kWebAlbums, page, size, Token(), 7)};
  }
  Call AlbumVideosOf(const std::string& cid, int page, int size) {
    return {kWebAlbumVideos, Address(kWebAlbumVideos, cid.c_str(), page, size, Token(), 7)};
  }
  Call MoveOf(bool add, const std::string& vids, const std::string& cids) {
    return {kWebMoveToAlbums, Address(kWebMoveToAlbums, Token(), 7),
            std::string(add ? "op=1" : "op=-1") + "&vids=" + vids + "&cids=" + cids};
  }
  Call OrderOf(const std::string& cid, const std::string& vids) {
    return {kWebAlbumOrder, Address(kWebAlbumOrder, Token(), 7), "cid=" + cid + "&vids=" + vids};
  }
  Call EnsureAlbumOf(const std::string& formTitle) {
    return {kWebEnsureAlbum, Address(kWebEnsureAlbum, Token(), 7), formTitle};
  }
  Call DeleteAlbumOf(const std::string& cid) {
    return {kWebDeleteAlbum, Address(kWebDeleteAlbum, Token(), 7), "key=" + cid};
  }

  std::optional<RawReply> SendRaw(const Call& call) {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(m_service->HttpPort());
    // The client's address must lead to this very service. One built before a restart on another
    // port fails here, since the request itself goes to the current port.
    EXPECT_EQ(call.address.rfind(prefix, 0), 0u) << call.address;
    const std::string target = call.address.substr(prefix.size());
    // The body decides the method, so a POST kind with an empty body would go out as GET.
    const bool bPost = !call.body.empty();
    std::string text = std::string(bPost ? "POST " : "GET ") + target + " HTTP/1.1\r\n";
    if (bPost) {
      text +=
          "Content-Type: application/x-www-form-urlencoded\r\nAccept-Language: "
          "zh-CN,zh;q=0.8\r\n";
    }
    if (!call.cookie.empty()) text += "Cookie: " + call.cookie + "\r\n";
    text += call.extraHeaders;
    // Sent for GET as well, then with 0, so the server knows in both cases where the request ends.
    text += "Content-Length: " + std::to_string(call.body.size()) + "\r\n\r\n" + call.body;
    CTestConnection connection;
    EXPECT_TRUE(connection.Connect(m_service->HttpPort()));
    return connection.Exchange(text);
  }

  // The reply as the client reads it: status 200 and the row's framing.
  Json::Value Send(const Call& call) {
    const auto reply = SendRaw(call);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    EXPECT_EQ(reply->status, 200) << reply->body;
    // The kinds that change something answer through the script callback, the reading ones with
    // bare JSON. A new kind of the first sort must be added here or its reply fails the brace
    // check below.
    const bool bCallback = call.kind == kWebDelete || call.kind == kWebMoveToAlbums ||
                           call.kind == kWebRelease || call.kind == kWebRecommend ||
                           call.kind == kWebDeleteAlbum || call.kind == kWebAlbumOrder;
    if (bCallback) {
      EXPECT_EQ(reply->body.rfind("frameElement.callback({", 0), 0u) << reply->body;
      return FromCallback(reply->body);
    }
    EXPECT_EQ(reply->body.rfind('{', 0), 0u) << reply->body;
    return FromFirstBrace(reply->body);
  }

  // Uploads a small file for |uin| (declares it and sends it whole); its vid.
  std::string Upload(std::uint32_t seed, bool bComplete = true, const std::string& uin = "10001") {
    const std::string content = TestContent(700 + seed, seed);
    const std::string md5 = TarvexUpload::CMd5::HexOf(content.data(), content.size());
    const std::string sha = TarvexUpload::CSha1::HexOf(content.data(), content.size());
    const std::string body =
        "size=" + std::to_string(content.size()) + "&continue=1&type=3&md5=" + md5 + "&sha=" + sha +
        "&uptype=5&upload_platfrom=2&bid=lumo&orifname=clip" + std::to_string(seed) + ".mp4";
    const std::string request =
        "POST /upload/info?g_tk=" + std::to_string(Token()) +
        "&ver=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nCookie: skey=" +
        kKey + "; uin=" + uin + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    CTestConnection info;
    // EXPECT throughout, because ASSERT cannot be used in a function that returns a value; after a
    // failure the caller gets an empty vid.
    EXPECT_TRUE(info.Connect(m_service->HttpPort()));
    const auto reply = info.Exchange(request);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    const Json::Value json = FromCallback(reply->body);
    // The declaration hands out vid and check key; the digest goes into the blocks as raw bytes,
    // so the hex text is decoded.
    Ticket ticket{json["vid"].asString(), json["checkkey"].asString(), HexDecode(sha),
                  content.size()};
    EXPECT_FALSE(ticket.vid.empty()) << reply->body;
    // Without this step the video is declared but has no bytes, which gives tests an unfinished
    // upload.
    if (bComplete) {
      CTestConnection blocks;
      EXPECT_TRUE(blocks.Connect(m_service->BlockPort()));
      const auto answer =
          blocks.Exchange(BlockRequestBytes(BlockOf(ticket, content, 0, content.size())));
      EXPECT_TRUE(answer && ReadBlockAnswer(*answer).done);
    }
    return ticket.vid;
  }

  // Ends every review so far.
  void PassReview() { m_nowMs += kReviewMs; }

  std::vector<std::string> Vids(const Json::Value& list) {
    std::vector<std::string> vids;
    // A reply without a video list gives an empty result, because missing members read as null.
    for (const Json::Value& item : list["video"]["vi"]) vids.push_back(item["vid"].asString());
    return vids;
  }

  CTempFolder m_dir{OLESTR("tarvex-videos-test-")};
  // Atomic because the service may read it from its own threads while the test moves it. Declared
  // before m_service, so it is still there while the service shuts down.
  std::atomic<std::int64_t> m_nowMs{kStartMs};
  std::unique_ptr<CLocalService> m_service;
  std::map<std::string, std::string> m_urls;
};

}  // namespace Testing
}  // namespace TarvexService
