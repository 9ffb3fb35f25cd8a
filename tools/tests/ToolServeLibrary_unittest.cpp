// tarvex-upload serve with the account's uploaded videos and albums: a page lists the videos it
// uploaded, files one into an album and out again, reorders the album and deletes, each by the
// video's or album's id, and hears every outcome on its event stream.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "service/tests/ServiceTestClient.h"
#include "tools/tarvex-upload/VideoCommands.h"
#include "tools/tests/ServeSession.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;
using TarvexService::Testing::ParseJson;

class ToolServeLibraryTest : public CToolFolderTest {
 protected:
  ToolServeLibraryTest() : CToolFolderTest(OLESTR("tarvex-serve-library-")) {}
};

std::vector<std::string> VidsOf(const Json::Value& items) {
  std::vector<std::string> vids;
  for (const Json::Value& item : items) vids.push_back(item["vid"].asString());
  return vids;
}

// An event whose number |strName| is |nValue|.
auto ValueIs(const char* pszName, int nValue) {
  return [pszName, nValue](const Json::Value& data) { return data[pszName] == nValue; };
}

TEST_F(ToolServeLibraryTest, APageListsItsUploadsFilesThemInAnAlbumReordersAndDeletesByTheirIds) {
  // serve runs until Ctrl-C: without one to send, it could not be ended.
  if (!CanInterrupt()) GTEST_SKIP() << "this process has no console to send Ctrl-C to";
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::vector<std::string> vecFiles = {PathIn(m_folder, "first.bin"),
                                             PathIn(m_folder, "second.bin")};
  ASSERT_TRUE(WriteFile(vecFiles[0], MakeContent(kBlock + 5, 3)));
  ASSERT_TRUE(WriteFile(vecFiles[1], MakeContent(kBlock + 9, 4)));
  const std::string strCid = service.Service().CreateAlbum(std::to_string(kUin), "Trips");
  ASSERT_FALSE(strCid.empty());

  CServeSession serve(service.ConfigPath());
  ASSERT_TRUE(serve.IsServing()) << serve.Why();
  ASSERT_TRUE(serve.Listen());
  ASSERT_TRUE(serve.Next("snapshot")) << serve.Heard();
  auto call = [&](const std::string& strMethod, const Json::Value& args) {
    const auto reply = serve.Call(strMethod, args);
    return reply ? reply->status : -1;
  };

  for (const std::string& strFile : vecFiles) {
    ASSERT_EQ(call("AddUploadFile", Args({strFile})), 200);
  }
  for (std::size_t i = 0; i < vecFiles.size(); ++i) {
    ASSERT_TRUE(serve.Next("OnUploadFileFinish")) << serve.Heard();
  }

  // The video page comes with the event that says it arrived, each video by its id with its
  // status in words and its cover from the service's own host.
  ASSERT_EQ(call("RequestUploadVideos", Args({1})), 200);
  const auto listed = serve.Next("OnUploadVideoDataLoadStatus", ValueIs("status", 1));
  ASSERT_TRUE(listed) << serve.Heard();
  const Json::Value& videos = listed->data["videos"];
  ASSERT_EQ(videos["items"].size(), 2u) << videos;
  EXPECT_EQ(videos["page"], 1);
  EXPECT_EQ(videos["pages"], 1);
  std::vector<std::string> vecVids = VidsOf(videos["items"]);
  for (const Json::Value& video : videos["items"]) {
    EXPECT_TRUE(service.Service().VideoInfo(video["vid"].asString())) << video;
    EXPECT_FALSE(video["statusText"].asString().empty()) << video;
    EXPECT_EQ(video["cover"].asString().rfind("http://127.0.0.1:", 0), 0u) << video;
  }
  const auto library = serve.Get("/api/library");
  ASSERT_TRUE(library);
  ASSERT_EQ(library->status, 200) << library->body;
  EXPECT_EQ(VidsOf(ParseJson(library->body)["videos"]["items"]), vecVids) << library->body;

  // Another order: the manager says which it took, and the page it fetches comes in that order.
  ASSERT_EQ(call("SortUploadVideos", Args({5})), 200);
  ASSERT_TRUE(serve.Next("OnUploadSortTypeChange", ValueIs("sortType", 5))) << serve.Heard();
  const auto sorted = serve.Next("OnUploadVideoDataLoadStatus", ValueIs("status", 1));
  ASSERT_TRUE(sorted) << serve.Heard();
  EXPECT_EQ(sorted->data["videos"]["sort"], 5);
  EXPECT_EQ(sorted->data["videos"]["items"].size(), 2u);

  // The albums, and the chooser that moves a video into one.
  ASSERT_EQ(call("RequestUploadAlbumList", Args({1})), 200);
  const auto albums = serve.Next("OnUploadAlbumListLoadStatus", ValueIs("status", 1));
  ASSERT_TRUE(albums) << serve.Heard();
  ASSERT_EQ(albums->data["albums"]["items"].size(), 1u) << albums->data;
  EXPECT_EQ(albums->data["albums"]["items"][0]["cid"], strCid);
  EXPECT_EQ(albums->data["albums"]["items"][0]["title"], "Trips");
  for (const std::string& strVid : vecVids) {
    ASSERT_EQ(call("AddUploadVideoToAlbum", Args({strVid})), 200);
    const auto chooser = serve.Next("OnAddVideosToAlbum");
    ASSERT_TRUE(chooser) << serve.Heard();
    ASSERT_EQ(chooser->data["choices"].size(), 1u) << chooser->data;
    EXPECT_EQ(chooser->data["choices"][0]["cid"], strCid);
    ASSERT_EQ(call("MoveAlbumVideo", Args({strCid, strVid, 1})), 200);
    ASSERT_TRUE(serve.Next("OnMoveVideoToAlbumResult", ValueIs("result", 1))) << serve.Heard();
  }
  std::vector<std::string> vecInAlbum = service.Service().AlbumInfo(strCid)->vecVids;
  std::vector<std::string> vecSorted = vecInAlbum;
  std::sort(vecSorted.begin(), vecSorted.end());
  std::sort(vecVids.begin(), vecVids.end());
  ASSERT_EQ(vecSorted, vecVids);

  ASSERT_EQ(call("RequestUploadAlbumVideos", Args({1, strCid})), 200);
  const auto shown = serve.Next("OnAlbumVideoListLoadStatus", ValueIs("status", 1));
  ASSERT_TRUE(shown) << serve.Heard();
  EXPECT_EQ(shown->data["album"]["cid"], strCid);
  EXPECT_EQ(shown->data["album"]["title"], "Trips");
  const std::vector<std::string> vecShown = VidsOf(shown->data["album"]["items"]);
  ASSERT_EQ(vecShown, vecInAlbum) << shown->data;

  // Reordering: the page hears the new order at once, and the service takes it.
  ASSERT_EQ(call("CustomOrderAlbumVideos", Args({0, 1})), 200);
  const auto reordered = serve.Next("OnAlbumVideoListLoadStatus", ValueIs("status", 1));
  ASSERT_TRUE(reordered) << serve.Heard();
  const std::vector<std::string> vecReversed(vecShown.rbegin(), vecShown.rend());
  EXPECT_EQ(VidsOf(reordered->data["album"]["items"]), vecReversed);
  const std::int64_t llEnd = Platform::MonotonicMicros() + 10'000'000;
  while (service.Service().AlbumInfo(strCid)->vecVids != vecReversed &&
         Platform::MonotonicMicros() < llEnd) {
    Platform::SleepMs(20);
  }
  EXPECT_EQ(service.Service().AlbumInfo(strCid)->vecVids, vecReversed);
  // A position the album shown does not have is refused, not sent.
  EXPECT_EQ(call("CustomOrderAlbumVideos", Args({0, 2})), 409);

  // Out of the album again.
  ASSERT_EQ(call("MoveAlbumVideo", Args({strCid, vecReversed[0], 2})), 200);
  ASSERT_TRUE(serve.Next("OnMoveVideoToAlbumResult", ValueIs("result", 3))) << serve.Heard();
  EXPECT_EQ(service.Service().AlbumInfo(strCid)->vecVids, std::vector<std::string>{vecReversed[1]});

  // The service's refusals reach the page as the manager words them: the videos are not
  // published, nor held for release.
  ASSERT_EQ(call("OnRecommendVideos", Args({vecReversed[1], 1})), 200);
  const auto recommended = serve.Next("OnRecommendVideoResult");
  ASSERT_TRUE(recommended) << serve.Heard();
  EXPECT_EQ(recommended->data["result"], 1) << recommended->data;
  EXPECT_EQ(recommended->data["text"], TarvexTool::RecommendResultText(1));
  ASSERT_EQ(call("OnUploadManualRelease", Args({vecReversed[1], 1})), 200);
  ASSERT_TRUE(serve.Next("OnManualReleaseResult", ValueIs("result", 0))) << serve.Heard();

  // A video the page does not show is not guessed at; one it shows is deleted.
  EXPECT_EQ(call("DeleteUploadedVideo", Args({"no-such-video"})), 409);
  ASSERT_EQ(call("DeleteUploadedVideo", Args({vecReversed[0]})), 200);
  ASSERT_TRUE(serve.Next("OnDeleteUploadResult", ValueIs("result", 1))) << serve.Heard();
  EXPECT_FALSE(service.Service().VideoInfo(vecReversed[0]));
  EXPECT_TRUE(service.Service().VideoInfo(vecReversed[1]));

  ASSERT_EQ(call("OnDeleteUploadAlbum", Args({strCid})), 200);
  ASSERT_TRUE(serve.Next("OnDeleteAlbumResult", ValueIs("result", 3))) << serve.Heard();
  EXPECT_FALSE(service.Service().AlbumInfo(strCid));

  EXPECT_EQ(serve.Stop(), TarvexTool::kExitInterrupted) << serve.Why();
  EXPECT_TRUE(serve.WasInterrupted());
}

}  // namespace
