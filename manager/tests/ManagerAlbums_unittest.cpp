// The albums against a scripted service: pages of albums appended, an album's videos, the
// chooser over several pages, moves, reordering and deletion.
#include "manager/tests/ManagerWebTestSupport.h"

namespace ManagerTest {
namespace {

// Drives the manager's album calls over scripted replies and checks the requests the service saw,
// the list nodes that came out and the events that were fired. A test queues replies for a path
// with Script, calls the manager, then waits until the expected number of replies is handled
// before it looks at results. The wait counts from a running total in the fixture, while the
// service's request log and the event list grow as a test goes on, so later checks subtract what
// was there or clear the events first.
class AlbumsTest : public SignedInWebTest {
 public:
  // Hides the base class's Seen, hence the qualified call inside. A POST comes back as its body
  // alone and another request as its target with the query, so what a test compares depends on the
  // method.
  std::vector<std::string> Seen(const std::string& path) {
    std::vector<std::string> out;
    for (const SSeenRequest& r : SignedInWebTest::Seen()) {
      if (r.target.rfind(path, 0) == 0) out.push_back(r.method == "POST" ? r.body : r.target);
    }
    return out;
  }
  // Waits for |n| more replies handled.
  void WaitReplies(std::size_t n) {
    // Counted from the last wait and not from the replies present now, so a reply that came in
    // before this call still counts: with 1 waited for so far, WaitReplies(1) waits for a total of
    // 2. A failed assertion ends this helper alone and leaves m_nReplies as it was.
    const std::size_t nTarget = m_nReplies + n;
    ASSERT_TRUE(PumpUntil([&] { return m_recorder.m_replies.size() >= nTarget; }));
    m_nReplies = nTarget;
  }
  CComPtr<IUploadList> Node(HRESULT (STDMETHODCALLTYPE IUploadListManger::*pfn)(IDispatch**)) {
    CComPtr<IDispatch> spDisp;
    (static_cast<IUploadListManger*>(m_spWeb)->*pfn)(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  // Builds a reply page with albums nFrom up to but not including nTo; album 3 gets the cid c3,
  // the title Album 3 and 3 videos. pszTotal is pasted in as raw JSON and must bring its own
  // trailing comma, since "co" follows directly. An empty string leaves the total out, and equal
  // bounds give a page without albums.
  static std::string Albums(int nFrom, int nTo, const char* pszTotal) {
    std::string members;
    for (int i = nFrom; i < nTo; ++i) {
      if (!members.empty()) members += ",";
      members += "{\"cid\":\"c" + std::to_string(i) + "\",\"title\":\"Album " + std::to_string(i) +
                 "\",\"hostvideonum\":" + std::to_string(i) + "}";
    }
    return std::string("{\"s\":\"o\",\"folder\":{") + pszTotal + "\"co\":[" + members + "]}}";
  }

  std::size_t m_nReplies = 0;
};

TEST_F(AlbumsTest, PagesOfAlbumsAreAppendedAndAListWaitsForTheWebKey) {
  Script("/albums", {SScript{200, Albums(0, 18, "\"total\":40,"), 0, false},
                     SScript{200, Albums(18, 36, "\"total\":40,"), 0, false},
                     SScript{200, Albums(36, 40, "\"total\":40,"), 0, false}});
  ASSERT_EQ(m_spWeb->RequestUploadAlbumList(1), S_OK);
  WaitReplies(1);
  m_spWeb->RequestUploadAlbumList(2);
  WaitReplies(1);
  // The argument is no page number: 1 asks for the first page and 2 for the one after the last, so
  // this second 2 fetches page 3, as the loop below confirms.
  m_spWeb->RequestUploadAlbumList(2);
  WaitReplies(1);
  const std::vector<std::string> seen = Seen("/albums");
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(seen[static_cast<std::size_t>(i)].find("page=" + std::to_string(i + 1) + "&size=18"),
              std::string::npos);
  }
  CComPtr<IUploadList> spAlbums = Node(&IUploadListManger::GetUploadAlbumList);
  // 18 + 18 + 4: a reply adds to the albums already there instead of replacing them.
  EXPECT_EQ(Children(spAlbums).size(), 40u);
  EXPECT_EQ(Int(spAlbums, ItemAttr::kTotalCount), 40);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS),
            (std::vector<LONG>{LOAD_STATUS_REQUESTED, LOAD_STATUS_APPLIED, LOAD_STATUS_APPLIED,
                               LOAD_STATUS_APPLIED}));

  // Before the web key: emptied, nothing sent; the key then sends the first page once.
  DestroyManager();
  m_spWeb = nullptr;
  CreateWebManager();
  m_recorder.m_bRecordOnly = false;
  m_spWeb->OnLoginStateChange(1);
  m_spSink->events.clear();
  m_nReplies = 0;
  Script("/albums", {SScript{200, Albums(0, 0, "\"total\":0,"), 0, false}});
  ASSERT_EQ(m_spWeb->RequestUploadAlbumList(1), S_OK);
  // Gives a request sent too early the time to reach the service. The 3 expected next are those of
  // the first manager, since the service's log outlives it.
  UploadE2E::PumpFor(50);
  EXPECT_EQ(Seen("/albums").size(), 3u);
  m_spWeb->OnGetWebKey();
  WaitReplies(1);
  EXPECT_EQ(Seen("/albums").size(), 4u);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_UPLOAD_ALBUM_LIST_LOAD_STATUS),
            (std::vector<LONG>{LOAD_STATUS_REQUESTED, LOAD_STATUS_EMPTY,
                               LOAD_STATUS_APPLIED}));  // total 0: empty, then applied
}

TEST_F(AlbumsTest, AnAlbumsVideosCarryItsInfoAndItsTotal) {
  Script(
      "/albumvideos",
      {SScript{200,
               "{\"s\":\"o\",\"folderinfo\":{\"cid\":\"c1\",\"title\":\"Trip\",\"videocount\":12,"
               "\"playcount\":7},\"video\":{\"total\":15,\"vi\":[{\"vid\":\"a\",\"title\":\"A\","
               "\"status\":2},{\"vid\":\"b\",\"title\":\"B\",\"status\":2},{\"vid\":\"c\"}]}}",
               0, false},
       SScript{200, "{\"s\":\"f\"}", 0, false}});
  ASSERT_EQ(m_spWeb->RequestUploadAlbumVideos(1, CComBSTR(OLESTR("c1"))), S_OK);
  WaitReplies(1);
  CComPtr<IUploadList> spNode = Node(&IUploadListManger::GetUploadAlbumVideoList);
  // The reply gives 12 as the album's videocount and 15 as the list's total, and sends three
  // videos; the list's total is the number that ends up in both attributes.
  EXPECT_EQ(Int(spNode, ItemAttr::kAlbumVideosCount), 15);
  EXPECT_EQ(Int(spNode, ItemAttr::kTotalCount), 15);
  EXPECT_EQ(Int(spNode, ItemAttr::kAlbumVideoPlayCount), 7);
  EXPECT_EQ(U(Text(spNode, ItemAttr::kAlbumCid)), "c1");
  const auto children = Children(spNode);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(U(Text(children[0], ItemAttr::kAlbumCid)), "c1");
  EXPECT_EQ(Status(children[0]), UPLOAD_ITEM_PUBLIC);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS),
            (std::vector<LONG>{LOAD_STATUS_REQUESTED, LOAD_STATUS_APPLIED}));

  // A refusal reports a failure, as the other lists do.
  m_spSink->events.clear();
  m_spWeb->RequestUploadAlbumVideos(2, CComBSTR(OLESTR("c1")));
  WaitReplies(1);
  // With 2 as the argument no REQUESTED event comes first, so the failure stands alone.
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS),
            (std::vector<LONG>{LOAD_STATUS_FAILED}));
  EXPECT_EQ(Children(spNode).size(), 3u);
}

TEST_F(AlbumsTest, TheChooserEndsWithoutDuplicatesWhateverThePagesHold) {
  // nRequests is how many pages the chooser should ask for, nChoices how many albums it should
  // then offer. In the last case the second page brings 5 albums and no total is known, so it
  // takes a third, empty page to end it: 3 requests, 25 choices.
  const struct {
    const char* pszName;
    std::vector<SScript> pages;
    std::size_t nRequests;
    std::size_t nChoices;
  } kCases[] = {
      {"three_pages",
       {SScript{200, Albums(0, 20, "\"total\":45,"), 0, false},
        SScript{200, Albums(20, 40, "\"total\":45,"), 0, false},
        SScript{200, Albums(40, 45, "\"total\":45,"), 0, false}},
       3,
       45},
      {"one_page", {SScript{200, Albums(0, 20, "\"total\":20,"), 0, false}}, 1, 20},
      // A short page in the middle: the next page still follows the last asked for.
      {"short_page_between",
       {SScript{200, Albums(0, 20, "\"total\":45,"), 0, false},
        SScript{200, Albums(20, 35, "\"total\":45,"), 0, false},
        SScript{200, Albums(35, 45, "\"total\":45,"), 0, false}},
       3,
       45},
      // A page that repeats known albums ends the chooser instead of asking again for ever.
      {"repeated_page",
       {SScript{200, Albums(0, 20, "\"total\":45,"), 0, false},
        SScript{200, Albums(0, 20, "\"total\":45,"), 0, false}},
       2,
       20},
      // Without a total the pages go on until one brings nothing new.
      {"no_total",
       {SScript{200, Albums(0, 20, ""), 0, false}, SScript{200, Albums(20, 25, ""), 0, false},
        SScript{200, Albums(0, 0, ""), 0, false}},
       3,
       25},
  };
  // The service's log runs on through the cases, so a case is judged by the difference: the first
  // ends at 3 and the second at 4, which makes 1 request.
  std::size_t nSeenBefore = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Script("/albums", c.pages);
    m_spSink->events.clear();
    CComPtr<IDispatch> spDisp;
    Node(&IUploadListManger::GetUploadVideoList)
        ->AddItemEx(CComBSTR(OLESTR("v1")), spDisp.Receive());
    CComPtr<IUploadList> spVideo = ComQuery<IUploadList>(spDisp);
    spVideo->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("v1")));
    ASSERT_EQ(m_spWeb->AddUploadVideoToAlbum(spVideo), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !ArgsOf(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM).empty(); }));
    // A request or event too many would come after the first event; pumping on lets it show up in
    // the counts below.
    UploadE2E::PumpFor(50);
    EXPECT_EQ(Seen("/albums").size() - nSeenBefore, c.nRequests);
    nSeenBefore = Seen("/albums").size();
    INT nCount = 0;
    m_spWeb->GetUploadVideoAlbumCount(&nCount);
    EXPECT_EQ(static_cast<std::size_t>(nCount), c.nChoices);
    EXPECT_EQ(ArgsOf(MANAGER_EVENT_ADD_VIDEOS_TO_ALBUM).size(), 1u);
  }
  CComBSTR bstrName, bstrCid;
  // The chooser still holds the last case's 25 albums, so the valid indexes are 0 to 24 and the
  // loop below tries one on either side.
  EXPECT_EQ(m_spWeb->GetUploadVideoAlbumData(1, bstrName.Receive(), bstrCid.Receive()), S_OK);
  EXPECT_EQ(U(bstrCid.View()), "c1");
  EXPECT_EQ(U(bstrName.View()), "Album 1");
  for (const INT nIndex : {-1, 25}) {
    EXPECT_EQ(m_spWeb->GetUploadVideoAlbumData(nIndex, bstrName.Receive(), bstrCid.Receive()),
              E_POINTER);
  }
  m_nReplies = m_recorder.m_replies.size();
}

TEST_F(AlbumsTest, MovesReorderingAndDeletionReportTheirOutcome) {
  CComPtr<IUploadList> spVideos = Node(&IUploadListManger::GetUploadVideoList);
  for (const OLECHAR* pszVid : {OLESTR("v1"), OLESTR("v2"), OLESTR("v3")}) {
    CComPtr<IDispatch> spDisp;
    spVideos->AddItemEx(CComBSTR(pszVid), spDisp.Receive());
    CComPtr<IUploadList> spVideo = ComQuery<IUploadList>(spDisp);
    spVideo->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(pszVid));
    m_spWeb->SetUploadVideoChecked(spVideo, 1);
  }
  Script("/albums", {SScript{200, Albums(0, 2, "\"total\":2,"), 0, false}});
  m_spWeb->AddAllCheckedUploadVideoToAlbum();
  WaitReplies(1);
  INT nMove = 0;
  m_spWeb->GetNeedMoveToAlbumVideoCount(&nMove);
  EXPECT_EQ(nMove, 3);

  // The JSON arrives inside a script call, so the manager has to unwrap it before it can tell "o"
  // from "f".
  Script("/move", {SScript{200, "frameElement.callback({\"s\":\"o\"});", 0, false},
                   SScript{200, "frameElement.callback({\"s\":\"f\"});", 0, false}});
  m_spSink->events.clear();
  // When adding, the videos are those taken along when the chooser was opened, and the second
  // argument has no effect; when removing, as in the next call, it names the videos. The last
  // argument picks the direction: 1 is sent as op=1 and 2 as op=-1.
  m_spWeb->MoveAlbumVideo(CComBSTR(OLESTR("c0|c1")), CComBSTR(OLESTR("ignored")), 1);
  WaitReplies(1);
  m_spWeb->MoveAlbumVideo(CComBSTR(OLESTR("c0")), CComBSTR(OLESTR("v2")), 2);
  WaitReplies(1);
  EXPECT_EQ(Seen("/move"),
            (std::vector<std::string>{"op=1&vids=v1|v2|v3&cids=c0|c1", "op=-1&vids=v2&cids=c0"}));
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_MOVE_VIDEO_TO_ALBUM_RESULT),
            (std::vector<LONG>{MOVE_RESULT_ADDED, MOVE_RESULT_REMOVE_FAILED}));

  // Reordering sends the new order and needs no reply.
  Script("/albumvideos",
         {SScript{200,
                  "{\"s\":\"o\",\"folderinfo\":{\"cid\":\"c&1\",\"videocount\":3},\"video\":{"
                  "\"total\":3,\"vi\":[{\"vid\":\"a\"},{\"vid\":\"b\"},{\"vid\":\"c\"}]}}",
                  0, false}});
  m_spWeb->RequestUploadAlbumVideos(1, CComBSTR(OLESTR("c&1")));
  WaitReplies(1);
  m_spSink->events.clear();
  // Takes the video at index 0 to index 2, so a, b, c becomes b, c, a. The cid is escaped in the
  // body, where its & would otherwise start a new field.
  ASSERT_EQ(m_spWeb->CustomOrderAlbumVideos(0, 2), S_OK);
  // No reply is scripted for this path, so the wait is for the request to reach the service.
  ASSERT_TRUE(PumpUntil([&] { return !Seen("/order").empty(); }));
  EXPECT_EQ(Seen("/order"), (std::vector<std::string>{"cid=c%261&vids=b|c|a"}));
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_ALBUM_VIDEO_LIST_LOAD_STATUS),
            (std::vector<LONG>{LOAD_STATUS_APPLIED}));

  Script("/delalbum", {SScript{200, "frameElement.callback({\"s\":\"o\"});", 0, false},
                       SScript{200, "not json", 0, false}});
  m_spSink->events.clear();
  m_spWeb->OnDeleteUploadAlbum(CComBSTR(OLESTR("c0")));
  WaitReplies(1);
  m_spWeb->OnDeleteUploadAlbum(CComBSTR(OLESTR("c1")));
  WaitReplies(1);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_DELETE_ALBUM_RESULT),
            (std::vector<LONG>{DELETE_ALBUM_RESULT_DELETED, DELETE_ALBUM_RESULT_FAILED}));
  EXPECT_EQ(m_spWeb->AddUploadVideoToAlbum(nullptr), E_POINTER);
}

}  // namespace
}  // namespace ManagerTest
