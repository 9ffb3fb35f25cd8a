// The manager's web requests against a scripted HTTP server on loopback: what each kind sends,
// how replies are framed and routed, and that a request that gets no reply is still answered.
#include "manager/tests/ManagerWebTestSupport.h"

namespace ManagerTest {
namespace {

// The rows hold together: a kind found by its value, a framed reply with its handler and
// nothing to run for a kind whose reply is read by nobody.
TEST(WebRequestRowsTest, EveryFramedReplyHasItsHandlerAndAnUnroutedKindHasNone) {
  for (int n = 0; n < WEB_REQUEST_KIND_COUNT; ++n) {
    const auto eKind = static_cast<E_WEB_REQUEST>(n);
    SCOPED_TRACE(n);
    const SWebRequestKind& row = CWebRequests::Row(eKind);
    // The row handed back must carry the kind that was asked for. A row that does not match its
    // kind would send one request with another's address and handler.
    EXPECT_EQ(row.eKind, eKind);
    const bool bFramed = row.eReply == EWebReply::kJson || row.eReply == EWebReply::kCallback;
    // The comparison works both ways: a framed kind without a handler fails, and so does a handler
    // on a kind whose reply is not framed.
    EXPECT_EQ(row.pfnReply != nullptr, bFramed);
    // A kind whose reply is ignored may have no failure reaction either.
    EXPECT_TRUE(row.eReply != EWebReply::kIgnored || row.pfnFailed == nullptr);
    EXPECT_NE(row.pszUrlKey, nullptr);
  }
}

// Each kind once: what the service receives.
TEST_F(WebRequestTest, EachKindSendsItsAddressCookieHeadersAndBody) {
  // The token follows from the login data. It goes into most addresses as g_tk, but the status and
  // refresh requests are expected without it.
  const std::string t = Token();
  struct SCase {
    const char* pszName;
    std::function<void(CWebRequests&)> send;
    const char* pszMethod;
    std::string strTarget;
    std::string strBody;
  };
  // Operation 1 of a move is sent as op=1 and operation 2 as op=-1, while the recommend flag
  // becomes add or del. Lists are joined with a bar. The comment count takes a ready-made query,
  // so its own ampersand is kept as it is.
  const std::vector<SCase> kCases = {
      {"videos",
       [](CWebRequests& m) {
         m.RequestUploadVideos({1, 2, 3, 4, 5}, 6, 10);
       },
       "GET", "/videos?s=1,2,3,4,5&page=6&size=10&g_tk=" + t + "&ver=7", ""},
      {"status",
       [](CWebRequests& m) {
         m.RequestUploadStatus({W("v1"), W("v2")});
       },
       "GET", "/status?vids=v1|v2&ver=7", ""},
      {"delete",
       [](CWebRequests& m) {
         m.RequestDeleteVideos({W("v1"), W("v2")});
       },
       "POST", "/delete?g_tk=" + t + "&ver=7", "optype=1&uin=20002&vid=v1|v2"},
      {"folders", [](CWebRequests& m) { m.RequestAlbumFolders(2); }, "GET",
       "/albums?page=2&size=20&g_tk=" + t + "&ver=7", ""},
      {"albums", [](CWebRequests& m) { m.RequestAlbumList(3); }, "GET",
       "/albums?page=3&size=18&g_tk=" + t + "&ver=7", ""},
      {"move_in",
       [](CWebRequests& m) {
         m.RequestMoveVideosToAlbums({W("c1"), W("c2")}, {W("v1")}, 1);
       },
       "POST", "/move?g_tk=" + t + "&ver=7", "op=1&vids=v1&cids=c1|c2"},
      {"move_out", [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c1")}, {W("v1")}, 2); },
       "POST", "/move?g_tk=" + t + "&ver=7", "op=-1&vids=v1&cids=c1"},
      {"release", [](CWebRequests& m) { m.RequestManualRelease(W("v9")); }, "POST",
       "/release?g_tk=" + t + "&ver=7", "uin=20002&vid=v9"},
      {"comments", [](CWebRequests& m) { m.RequestCommentCount(W("t=1&t=2")); }, "GET",
       "/comments?t=1&t=2&g_tk=" + t, ""},
      {"album_videos", [](CWebRequests& m) { m.RequestAlbumVideos(4, W("c7")); }, "GET",
       "/albumvideos?cid=c7&page=4&size=20&g_tk=" + t + "&ver=7", ""},
      {"recommend",
       [](CWebRequests& m) {
         m.RequestRecommendVideos({W("v1"), W("v2")}, 1);
       },
       "POST", "/cull?g_tk=" + t + "&ver=7", "op=add&vid=v1|v2"},
      {"unrecommend", [](CWebRequests& m) { m.RequestRecommendVideos({W("v1")}, 0); }, "POST",
       "/cull?g_tk=" + t + "&ver=7", "op=del&vid=v1"},
      {"delete_album", [](CWebRequests& m) { m.RequestDeleteUploadAlbum(W("c3")); }, "POST",
       "/delalbum?g_tk=" + t + "&ver=7", "key=c3"},
      {"order",
       [](CWebRequests& m) {
         m.RequestCustomAlbumOrder(W("c3"), {W("v2"), W("v1")});
       },
       "POST", "/order?g_tk=" + t + "&ver=7", "cid=c3&vids=v2|v1"},
      {"refresh", [](CWebRequests& m) { m.RequestRefreshUploadVideo(W("v5")); }, "POST",
       "/refresh?ver=7", "vid=v5"},
  };
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // The number of requests is taken before sending, so the wait ends on this case's request and
    // not on one left from the case before.
    const std::size_t nBefore = Seen().size();
    c.send(Web());
    ASSERT_TRUE(PumpUntil([&] { return Seen().size() > nBefore; }));
    const SSeenRequest r = Seen().back();
    EXPECT_EQ(r.method, c.pszMethod);
    EXPECT_EQ(r.target, c.strTarget);
    EXPECT_EQ(r.body, c.strBody);
    EXPECT_EQ(Header(r, "Cookie"), "skey=manager-key; uin=20002");
    if (r.method == "POST") {
      std::vector<std::string> names;
      for (const auto& [n, v] : r.headers) names.push_back(n);
      // Only these four headers are compared, and their order counts. Anything else the HTTP
      // client adds is filtered out first, so its place does not matter.
      const std::vector<std::string> kOrder = {"Content-Type", "Accept-Language", "Accept-Encoding",
                                               "Cookie"};
      std::vector<std::string> ours;
      for (const std::string& n : names) {
        if (std::find(kOrder.begin(), kOrder.end(), n) != kOrder.end()) ours.push_back(n);
      }
      EXPECT_EQ(ours, kOrder);
      EXPECT_EQ(Header(r, "Content-Type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(Header(r, "Accept-Language"), "zh-CN,zh;q=0.8");
    }
  }
}

TEST_F(WebRequestTest, ValuesCannotAddOrChangeParameters) {
  // Each value is escaped by itself and then joined with bare bars: a&b=c becomes a%26b%3Dc, the
  // space a plus, the percent sign %25 and the newline %0A. The server can then still split the
  // list at the bars.
  Web().RequestDeleteVideos({W("a&b=c"), W("x y%"), W("n\nl"), W("plain")});
  // Left unescaped, this id would add a second page parameter. Escaped, it stays one value and the
  // page remains 1.
  Web().RequestAlbumVideos(1, W("c&page=9"));
  ASSERT_TRUE(PumpUntil([&] { return Seen().size() >= 2; }));
  const std::vector<SSeenRequest> seen = Seen();
  for (const SSeenRequest& r : seen) {
    // The two requests may arrive in either order, so each is recognised by its method and not by
    // its position.
    if (r.method == "POST") {
      EXPECT_EQ(r.body, "optype=1&uin=20002&vid=a%26b%3Dc|x+y%25|n%0Al|plain");
    } else {
      // The target is cut before the token, since only the parameters in front of it matter here.
      EXPECT_EQ(r.target.substr(0, r.target.find("&g_tk")),
                "/albumvideos?cid=c%26page%3D9&page=1&size=20");
    }
  }
}

TEST_F(WebRequestTest, RequestsWithoutLoginDataSendNothingAndAreStillAnswered) {
  struct SCase {
    const char* pszName;
    std::function<void(CWebRequests&)> send;
    std::vector<DISPID> events;
  };
  // The videos case goes through the manager's own method and not through the request object, and
  // it expects two load status events. The status and refresh requests have no failure event, so
  // their lists are empty.
  const std::vector<SCase> kCases = {
      {"videos",
       [this](CWebRequests& /*m*/) { m_spWeb->RequestUploadVideos(0); },
       {MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS}},
      {"status", [](CWebRequests& m) { m.RequestUploadStatus({W("v")}); }, {}},
      {"delete",
       [](CWebRequests& m) { m.RequestDeleteVideos({W("v")}); },
       {MANAGER_EVENT_DELETE_UPLOAD_RESULT}},
      {"folders",
       [](CWebRequests& m) { m.RequestAlbumFolders(1); },
       {MANAGER_EVENT_REQUEST_ALBUM_FAIL}},
      {"albums",
       [](CWebRequests& m) { m.RequestAlbumList(1); },
       {MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS}},
      {"move",
       [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c")}, {W("v")}, 1); },
       {MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT}},
      {"release",
       [](CWebRequests& m) { m.RequestManualRelease(W("v")); },
       {MANAGER_EVENT_MANUAL_RELEASE_RESULT}},
      {"album_videos",
       [](CWebRequests& m) { m.RequestAlbumVideos(1, W("c")); },
       {MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS}},
      {"recommend",
       [](CWebRequests& m) { m.RequestRecommendVideos({W("v")}, 1); },
       {MANAGER_EVENT_RECOMMEND_VIDEO_RESULT}},
      {"delete_album",
       [](CWebRequests& m) { m.RequestDeleteUploadAlbum(W("c")); },
       {MANAGER_EVENT_DELETE_ALBUM_RESULT}},
      {"refresh", [](CWebRequests& m) { m.RequestRefreshUploadVideo(W("v")); }, {}},
  };
  // Both kinds of missing login data run through the same table: an empty key, and a key with a
  // line break in it.
  for (const bool bNoKey : {true, false}) {
    if (bNoKey) {
      Host::CHostConfig::Instance().SetLogin({kUin, "", ""});
    } else {
      // A key that could end the Cookie header early is no key either.
      Host::CHostConfig::Instance().SetLogin({kUin, "key\r\nX-Evil: 1", ""});
    }
    for (const SCase& c : kCases) {
      SCOPED_TRACE(c.pszName);
      m_spSink->events.clear();
      c.send(Web());
      // The events are read straight after the call without pumping messages, so a request that
      // cannot be sent has to be answered inside the call itself.
      std::vector<DISPID> fired;
      for (const auto& e : m_spSink->events) fired.push_back(e.dispid);
      EXPECT_EQ(fired, c.events);
    }
  }
  // A move stopped before its marker was written reports as the marker was.
  UploadE2E::PumpFor(50);
  // The short pump above gives a request that was sent by mistake time to arrive. Without it, an
  // empty list would prove little.
  EXPECT_TRUE(Seen().empty());
}

// A move stopped for want of login data reports the operation it was, whatever the move before.
TEST_F(WebRequestTest, AMoveWithoutLoginDataFailsAsItsOwnOperation) {
  // The rows cover both changes of operation and both repeats. If the stopped move reported the
  // operation remembered from the move before, the first two rows would fail.
  const struct {
    INT nBefore;   // the operation sent with login data
    INT nStopped;  // the operation stopped without it
    LONG nResult;
  } kCases[] = {{1, 2, MOVE_RESULT_REMOVE_FAILED},
                {2, 1, MOVE_RESULT_ADD_FAILED},
                {1, 1, MOVE_RESULT_ADD_FAILED},
                {2, 2, MOVE_RESULT_REMOVE_FAILED}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.nBefore << " then " << c.nStopped);
    Host::CHostConfig::Instance().SetLogin({kUin, "manager-key", ""});
    const std::size_t nSeen = Seen().size();
    Web().RequestMoveVideosToAlbums({W("c")}, {W("v")}, c.nBefore);
    // The first move must have reached the server before the login is taken away, so that it
    // really was sent as the earlier operation.
    ASSERT_TRUE(PumpUntil([&] { return Seen().size() > nSeen; }));
    Host::CHostConfig::Instance().SetLogin({kUin, "", ""});
    m_spSink->events.clear();
    Web().RequestMoveVideosToAlbums({W("c")}, {W("v")}, c.nStopped);
    // Nothing is pumped between the call and this check, so the one event counted here is fired by
    // the stopped move during the call.
    ASSERT_EQ(m_spSink->events.size(), 1u);
    EXPECT_EQ(m_spSink->events[0].dispid, MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT);
    ASSERT_EQ(m_spSink->events[0].args.size(), 1u);
    EXPECT_EQ(m_spSink->events[0].args[0].lVal, c.nResult);
  }
}

TEST_F(WebRequestTest, FailedRequestsRunTheirKindsReaction) {
  for (const char* pszPath : {"/videos", "/delete", "/albums", "/move", "/release", "/albumvideos",
                              "/cull", "/delalbum", "/status", "/comments", "/refresh"}) {
    // The values are the status, the body, a delay in milliseconds, and whether the connection
    // closes without a reply. Here the server does answer, but with status 500.
    Script(pszPath, {SScript{500, "busy", 0, false}});
  }
  struct SCase {
    const char* pszName;
    std::function<void(CWebRequests&)> send;
    std::vector<DISPID> events;
    std::vector<LONG> args;  // of the last event
  };
  // A refused move reports the operation it was asked for, adding or removing. The recommend
  // result carries a second argument, the failure code followed by 0.
  const std::vector<SCase> kCases = {
      {"videos",
       [this](CWebRequests& /*m*/) { m_spWeb->RequestUploadVideos(0); },
       {MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS, MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS},
       {LOAD_STATUS_FAILED}},
      {"delete",
       [](CWebRequests& m) { m.RequestDeleteVideos({W("v")}); },
       {MANAGER_EVENT_DELETE_UPLOAD_RESULT},
       {DELETE_RESULT_FAILED}},
      {"folders",
       [](CWebRequests& m) { m.RequestAlbumFolders(1); },
       {MANAGER_EVENT_REQUEST_ALBUM_FAIL},
       {}},
      {"albums",
       [](CWebRequests& m) { m.RequestAlbumList(1); },
       {MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS},
       {LOAD_STATUS_FAILED}},
      {"move_in",
       [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c")}, {W("v")}, 1); },
       {MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT},
       {MOVE_RESULT_ADD_FAILED}},
      {"move_out",
       [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c")}, {W("v")}, 2); },
       {MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT},
       {MOVE_RESULT_REMOVE_FAILED}},
      {"release",
       [](CWebRequests& m) { m.RequestManualRelease(W("v")); },
       {MANAGER_EVENT_MANUAL_RELEASE_RESULT},
       {RELEASE_RESULT_FAILED}},
      {"album_videos",
       [](CWebRequests& m) { m.RequestAlbumVideos(1, W("c")); },
       {MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS},
       {LOAD_STATUS_FAILED}},
      {"recommend",
       [](CWebRequests& m) { m.RequestRecommendVideos({W("v")}, 1); },
       {MANAGER_EVENT_RECOMMEND_VIDEO_RESULT},
       {RECOMMEND_RESULT_FAILED, 0}},
      {"delete_album",
       [](CWebRequests& m) { m.RequestDeleteUploadAlbum(W("c")); },
       {MANAGER_EVENT_DELETE_ALBUM_RESULT},
       {DELETE_ALBUM_RESULT_FAILED}},
      {"status", [](CWebRequests& m) { m.RequestUploadStatus({W("v")}); }, {}, {}},
      {"comments", [](CWebRequests& m) { m.RequestCommentCount(W("t=1")); }, {}, {}},
      {"refresh", [](CWebRequests& m) { m.RequestRefreshUploadVideo(W("v")); }, {}, {}},
  };
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.pszName);
    m_spSink->events.clear();
    const std::size_t nBefore = Seen().size();
    c.send(Web());
    ASSERT_TRUE(PumpUntil([&] { return Seen().size() > nBefore; }));
    // The reply arrives after the request was seen.
    if (c.events.empty()) {
      // These kinds should fire nothing, so there is no event to wait for. The fixed pump gives a
      // wrong event time to show up.
      UploadE2E::PumpFor(100);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return m_spSink->events.size() >= c.events.size(); }));
    }
    std::vector<DISPID> fired;
    for (const auto& e : m_spSink->events) fired.push_back(e.dispid);
    EXPECT_EQ(fired, c.events);
    // Only the arguments of the last event are compared. For the videos request that is the second
    // load status event, the one that reports the failure.
    if (!c.args.empty() && !m_spSink->events.empty()) {
      std::vector<LONG> args;
      for (const CComVariant& v : m_spSink->events.back().args) args.push_back(v.lVal);
      EXPECT_EQ(args, c.args);
    }
  }
  // A 500 body must not reach any reply handler, whatever the kind.
  EXPECT_TRUE(m_recorder.m_replies.empty());
}

// Every answered kind frames its reply its own way: a body that reads differently under each
// framing shows which one was used.
TEST_F(WebRequestTest, EveryKindFramesItsReplyItsOwnWay) {
  // The plain framing drops the leading x and keeps everything from the first brace on. The
  // callback framing keeps only what stands between the brackets of the call, here {"k":1}. The
  // two results differ, so the text that arrives names the framing.
  const std::string strBody = "x{\"a\":1}frameElement.callback({\"k\":1});";
  const std::string strJson = "{\"a\":1}frameElement.callback({\"k\":1});";
  const std::string strCallback = "{\"k\":1}";
  struct SCase {
    E_WEB_REQUEST eKind;
    const char* pszPath;
    bool bCallback;
    std::function<void(CWebRequests&)> send;
  };
  const std::vector<SCase> kCases = {
      {WEB_REQUEST_UPLOAD_VIDEOS, "/videos", false,
       [](CWebRequests& m) {
         m.RequestUploadVideos({0, 0, 0, 0, 0}, 1, 10);
       }},
      {WEB_REQUEST_UPLOAD_STATUS, "/status", false,
       [](CWebRequests& m) { m.RequestUploadStatus({W("v")}); }},
      {WEB_REQUEST_DELETE_VIDEOS, "/delete", true,
       [](CWebRequests& m) { m.RequestDeleteVideos({W("v")}); }},
      {WEB_REQUEST_ALBUM_FOLDERS, "/albums", false,
       [](CWebRequests& m) { m.RequestAlbumFolders(1); }},
      {WEB_REQUEST_ALBUM_LIST, "/albums", false, [](CWebRequests& m) { m.RequestAlbumList(1); }},
      {WEB_REQUEST_MOVE_VIDEOS, "/move", true,
       [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c")}, {W("v")}, 1); }},
      {WEB_REQUEST_MANUAL_RELEASE, "/release", true,
       [](CWebRequests& m) { m.RequestManualRelease(W("v")); }},
      {WEB_REQUEST_COMMENT_COUNT, "/comments", false,
       [](CWebRequests& m) { m.RequestCommentCount(W("t=1")); }},
      {WEB_REQUEST_ALBUM_VIDEOS, "/albumvideos", false,
       [](CWebRequests& m) { m.RequestAlbumVideos(1, W("c")); }},
      {WEB_REQUEST_RECOMMEND, "/cull", true,
       [](CWebRequests& m) { m.RequestRecommendVideos({W("v")}, 1); }},
      {WEB_REQUEST_DELETE_ALBUM, "/delalbum", true,
       [](CWebRequests& m) { m.RequestDeleteUploadAlbum(W("c")); }},
  };
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.pszPath);
    Script(c.pszPath, {SScript{200, strBody, 0, false}});
    // The recorder is emptied before each request, so the single reply found afterwards belongs to
    // this case.
    m_recorder.m_replies.clear();
    c.send(Web());
    ASSERT_TRUE(PumpUntil([&] { return !m_recorder.m_replies.empty(); }));
    ASSERT_EQ(m_recorder.m_replies.size(), 1u);
    // The kind is checked as well as the text, because the folder and album lists share the
    // address /albums and the same framing.
    EXPECT_EQ(m_recorder.m_replies[0].first, c.eKind);
    EXPECT_EQ(m_recorder.m_replies[0].second, c.bCallback ? strCallback : strJson);
  }
}

// A server that makes the change and closes without a reply: the change must reach it once,
// even when the request could ride on a connection an earlier request left open.
TEST_F(WebRequestTest, ChangesReachTheServerOnceWhenTheConnectionClosesWithoutAReply) {
  struct SCase {
    const char* pszPath;
    std::function<void(CWebRequests&)> send;
  };
  const std::vector<SCase> kCases = {
      {"/delete",
       [](CWebRequests& m) {
         m.RequestDeleteVideos({W("v003"), W("v004")});
       }},
      {"/move", [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c")}, {W("v2")}, 1); }},
      {"/release", [](CWebRequests& m) { m.RequestManualRelease(W("v")); }},
      {"/cull", [](CWebRequests& m) { m.RequestRecommendVideos({W("v")}, 1); }},
      {"/delalbum", [](CWebRequests& m) { m.RequestDeleteUploadAlbum(W("c")); }},
      {"/order", [](CWebRequests& m) { m.RequestCustomAlbumOrder(W("c"), {W("v")}); }},
      {"/refresh", [](CWebRequests& m) { m.RequestRefreshUploadVideo(W("v")); }},
  };
  const auto count = [this](const std::string& strPath) {
    int n = 0;
    for (const SSeenRequest& r : Seen()) {
      // The question mark is part of the comparison, so a path is not counted for a longer one
      // that begins the same way.
      if (r.target.compare(0, strPath.size() + 1, strPath + "?") == 0) ++n;
    }
    return n;
  };
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.pszPath);
    // The last value makes the server take the request and close the connection without answering.
    Script(c.pszPath, {SScript{200, "", 0, true}});
    // A list request first, answered and kept open for the next one.
    const int nStatusBefore = count("/status");
    Web().RequestUploadStatus({W("v")});
    ASSERT_TRUE(PumpUntil([&] { return count("/status") > nStatusBefore; }));
    // The status reply needs time to be read to its end before its connection is free to carry the
    // change that follows.
    UploadE2E::PumpFor(100);
    c.send(Web());
    ASSERT_TRUE(PumpUntil([&] { return count(c.pszPath) > 0; }));
    // An HTTP client may repeat a request when a reused connection closes under it. For these
    // requests a repeat would make the change twice, so the test waits before it counts.
    UploadE2E::PumpFor(400);  // long enough for a second copy to arrive
    EXPECT_EQ(count(c.pszPath), 1);
  }
}

// A change whose reply is lost may have been made: its event says so, never that the service
// refused it, while a GET that got nothing still fails as before.
TEST_F(WebRequestTest, AChangeWithoutAReplyIsReportedAsUnknown) {
  struct SCase {
    const char* pszPath;
    std::function<void(CWebRequests&)> send;
    DISPID dispid;
    std::vector<LONG> args;
  };
  // This code is kept apart from the failure codes. A delete answered with status 500 reports
  // DELETE_RESULT_FAILED, but one that got no answer at all reports this.
  const LONG kNoReply = WEB_CHANGE_NO_REPLY;
  const std::vector<SCase> kCases = {
      {"/delete",
       [](CWebRequests& m) { m.RequestDeleteVideos({W("v1")}); },
       MANAGER_EVENT_DELETE_UPLOAD_RESULT,
       {kNoReply}},
      {"/move",
       [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c")}, {W("v")}, 1); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
       {kNoReply}},
      {"/move",
       [](CWebRequests& m) { m.RequestMoveVideosToAlbums({W("c")}, {W("v")}, 2); },
       MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT,
       {kNoReply}},
      {"/release",
       [](CWebRequests& m) { m.RequestManualRelease(W("v")); },
       MANAGER_EVENT_MANUAL_RELEASE_RESULT,
       {kNoReply}},
      {"/cull",
       [](CWebRequests& m) { m.RequestRecommendVideos({W("v")}, 1); },
       MANAGER_EVENT_RECOMMEND_VIDEO_RESULT,
       {kNoReply, 0}},
      {"/delalbum",
       [](CWebRequests& m) { m.RequestDeleteUploadAlbum(W("c")); },
       MANAGER_EVENT_DELETE_ALBUM_RESULT,
       {kNoReply}},
      {"/albums",
       [](CWebRequests& m) { m.RequestAlbumList(1); },
       MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS,
       {LOAD_STATUS_FAILED}},
  };
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.pszPath);
    Script(c.pszPath, {SScript{200, "", 0, true}});
    m_spSink->events.clear();
    c.send(Web());
    // The wait is for the expected event by its id, because other events may be fired first.
    ASSERT_TRUE(PumpUntil([&] {
      return std::any_of(m_spSink->events.begin(), m_spSink->events.end(),
                         [&](const auto& e) { return e.dispid == c.dispid; });
    }));
    std::vector<LONG> args;
    // The arguments are taken from the last event, and the check below makes sure that it is the
    // expected one.
    for (const CComVariant& v : m_spSink->events.back().args) args.push_back(v.lVal);
    EXPECT_EQ(m_spSink->events.back().dispid, c.dispid);
    EXPECT_EQ(args, c.args);
  }
}

TEST_F(WebRequestTest, RepliesAreFramedByKindAndOnlyTheLatestOfAKindCounts) {
  // The whole target is built, not just the path, so that the two pages of the same request can be
  // given different replies.
  const auto pageTarget = [](int nPage) {
    return "/videos?s=0,0,0,0,0&page=" + std::to_string(nPage) + "&size=10&g_tk=" + Token() +
           "&ver=7";
  };
  // Page 1 is held back for 400 ms and page 2 is asked for right after it. The later request of
  // the same kind replaces the earlier one, so the first page must never reach a handler.
  Script(pageTarget(1), {SScript{200, "{\"page\":\"first\"}", 400, false}});
  Script(pageTarget(2), {SScript{200, "<!-- x -->{\"page\":\"second\"}", 0, false}});
  // The first reply has a closing bracket and semicolon inside a string, so the framing must not
  // stop at the first one it meets. The second has no end to its call; it is framed as an empty
  // text, and the handler still runs.
  Script("/delete",
         {SScript{200, "frameElement.callback({\"s\":\"o\",\"msg\":\"a);b\"});", 0, false},
          SScript{200, "frameElement.callback({\"s\":\"o\"}", 0, false}});
  Script("/order", {SScript{200, "{\"s\":\"o\"}", 0, false}});
  Web().RequestUploadVideos({0, 0, 0, 0, 0}, 1, 10);
  Web().RequestUploadVideos({0, 0, 0, 0, 0}, 2, 10);
  Web().RequestDeleteVideos({W("v")});
  Web().RequestCustomAlbumOrder(W("c"), {W("v")});
  // Four requests are seen but only two replies are expected so far, the second page and the first
  // delete.
  ASSERT_TRUE(PumpUntil([&] { return Seen().size() >= 4 && m_recorder.m_replies.size() >= 2; }));
  // The second delete is sent only after the first has been answered. Sent earlier, it would
  // replace the first, and the reply with the bracket in its text would be lost.
  Web().RequestDeleteVideos({W("v")});
  ASSERT_TRUE(PumpUntil([&] { return m_recorder.m_replies.size() >= 3; }));
  UploadE2E::PumpFor(600);  // the superseded first page arrives and is dropped
  std::vector<std::pair<E_WEB_REQUEST, std::string>> expected = {
      {WEB_REQUEST_UPLOAD_VIDEOS, "{\"page\":\"second\"}"},
      {WEB_REQUEST_DELETE_VIDEOS, "{\"s\":\"o\",\"msg\":\"a);b\"}"},
      {WEB_REQUEST_DELETE_VIDEOS, ""},
  };
  auto replies = m_recorder.m_replies;
  // Replies of different kinds can arrive in any order, so both lists are sorted before they are
  // compared.
  std::sort(replies.begin(), replies.end());
  std::sort(expected.begin(), expected.end());
  // The reordering request's reply is routed nowhere.
  EXPECT_EQ(replies, expected);
}

}  // namespace
}  // namespace ManagerTest
