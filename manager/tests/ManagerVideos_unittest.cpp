// The uploaded-video pages against a scripted service: sorting, paging, filling the items,
// comment counts, status replies, deletes in batches, recommendation and manual release.
#include <limits>

#include "manager/tests/ManagerWebTestSupport.h"

namespace ManagerTest {
namespace {

// Tests drive the manager through m_spWeb while the scripted server answers, so each check waits
// on two lists: requests the server saw and replies the tap recorded. Both lists only grow during
// a test, so WaitFor keeps a baseline for each and waits for growth beyond it. The other helpers
// read state back through the COM interfaces: the listed videos, the local upload items and the
// paging numbers.
class VideosTest : public SignedInWebTest {
 public:
  // Waits until |n| more requests for |path| have been seen and as many more replies handled.
  void WaitFor(const std::string& path, std::size_t n) {
    // A path waited on for the first time gets a baseline of 0 from the map. Held by reference, so
    // the assignment at the end updates the map.
    std::size_t& nBaseline = m_seenBefore[path];
    const std::size_t nSeenTarget = nBaseline + n;
    // Replies are counted over all paths together, while requests are counted per path. A test
    // that sets off requests on two paths therefore waits for them one after the other, in the
    // order their replies come.
    const std::size_t nRepliesTarget = m_nRepliesBefore + n;
    // The server records a request before it answers, so the request count alone would let the
    // test go on too early. A reply that failed is not recorded by the tap and cannot satisfy this
    // wait. On a timeout ASSERT_TRUE leaves only this helper, with the baselines unmoved, and the
    // test body runs on.
    ASSERT_TRUE(PumpUntil([&] {
      return Targets(path).size() >= nSeenTarget && m_recorder.m_replies.size() >= nRepliesTarget;
    }));
    // The baseline moves to the target and not to the number seen, so a request that came early
    // still counts for the next wait.
    nBaseline = nSeenTarget;
    m_nRepliesBefore = nRepliesTarget;
  }
  std::vector<std::string> Targets(const std::string& path) {
    std::vector<std::string> out;
    for (const SSeenRequest& r : Seen()) {
      // Compares at position 0 only, so "/videos" matches "/videos?s=1,0..." whatever the query,
      // but not "/albumvideos".
      if (r.target.rfind(path, 0) == 0) out.push_back(r.target);
    }
    return out;
  }
  // Uses the same filter and order as Targets. Script replaces only the answers, so this returns
  // the bodies since the start of the test, and later checks count upwards (3, then 5, then 6
  // deletes).
  std::vector<std::string> Bodies(const std::string& path) {
    std::vector<std::string> out;
    for (const SSeenRequest& r : Seen()) {
      if (r.target.rfind(path, 0) == 0) out.push_back(r.body);
    }
    return out;
  }
  CComPtr<IUploadList> Videos() {
    CComPtr<IDispatch> spDisp;
    m_spWeb->GetUploadVideoList(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  CComPtr<IUploadList> Files() {
    CComPtr<IDispatch> spDisp;
    m_spWeb->GetUploadFileList(spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  // Looks the video up in the page list again on each call, so after a new fetch it gives the item
  // listed now, where a pointer kept from before may be to an old one.
  CComPtr<IUploadList> Video(const char* pszVid) {
    CComPtr<IDispatch> spDisp;
    Videos()->GetUploadList(CComBSTR(W(pszVid)), 0, spDisp.Receive());
    return ComQuery<IUploadList>(spDisp);
  }
  static std::string Name(IUploadList* pItem) {
    CComBSTR bstr;
    pItem->get_Name(bstr.Receive());
    return U(bstr.View());
  }
  // A page reply with |members| (JSON objects) and |total|.
  static std::string Page(const std::string& members, int nTotal) {
    // The members are pasted in unescaped and must already be valid JSON separated by commas. The
    // total is independent of them: the paging tests send 200 with no member at all.
    return "{\"s\":\"o\",\"video\":{\"total\":" + std::to_string(nTotal) + ",\"vi\":[" + members +
           "]}}";
  }
  // Returns the page count, the first page of the window and the selected page, in that order; the
  // tests index the array by these positions.
  std::array<INT, 3> PageInfo() {
    std::array<INT, 3> info{};
    m_spWeb->GetVideoListPageInfo(&info[0], &info[1], &info[2]);
    return info;
  }
  // A local upload item with a video id, as a finished upload leaves it.
  CComPtr<IUploadList> LocalItem(const char* pszVid, INT nStatus) {
    // The host is offline only while the file is added, and the id and status are then written by
    // hand. A test thus gets an item in a chosen state without a real transfer.
    Host::CHostConfig::Instance().SetOnline(false);
    m_spWeb->AddUploadFile(CComBSTR(W(std::string("/q/") + pszVid)), 1);
    Host::CHostConfig::Instance().SetOnline(true);
    // Relies on a new file being appended: the item just added is taken from the end of the list.
    // The path is built from the video id, so different ids give different files.
    const auto items = Children(Files());
    CComPtr<IUploadList> spItem = items.back();
    spItem->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(W(pszVid)));
    spItem->SetAttributeInt(CComBSTR(ItemAttr::kStatus), nStatus);
    return spItem;
  }

  // Replies already accounted for, over all paths. Creating a new manager empties the recorder's
  // list but not this count, so a test that replaces the manager must do so before its first wait.
  std::size_t m_nRepliesBefore = 0;
  // Requests already accounted for, by path. The server's list outlives a replaced manager, so
  // these counts stay valid.
  std::map<std::string, std::size_t> m_seenBefore;
};

// The order of the cases matters: a sort that is already the current one sends nothing, so
// neighbours must differ, and type 1 comes last to be the current one for the repeated call below.
TEST_F(VideosTest, EachSortTypeAsksForItsSortValues) {
  const struct {
    INT nType;
    const char* pszValues;
  } kCases[] = {{2, "1,0,0,0,0"}, {3, "1,1,0,0,0"}, {5, "0,0,1,1,0"},
                {6, "0,0,1,2,0"}, {7, "0,0,2,1,0"}, {8, "0,0,2,2,0"},
                {9, "0,0,0,1,1"}, {4, "0,0,0,0,0"}, {1, "0,0,0,0,0"}};
  // The server drops a script entry only while more than one is left, so this single reply answers
  // all nine requests.
  Script("/videos", {SScript{200, Page("", 0), 0, false}});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.nType);
    m_spSink->events.clear();
    ASSERT_EQ(m_spWeb->SortUploadVideos(c.nType), S_OK);
    WaitFor("/videos", 1);
    // "/videos?s=" has 10 characters and the five sort values with their commas 9, so 19
    // characters end just before "&page=".
    EXPECT_EQ(Targets("/videos").back().substr(0, 19), std::string("/videos?s=") + c.pszValues);
    // Guards the two index accesses. More events may follow once the reply is handled, so only the
    // first two are compared, and 13 must come before 11.
    ASSERT_GE(m_spSink->events.size(), 2u);
    EXPECT_EQ(m_spSink->events[0].dispid, 13);
    EXPECT_EQ(m_spSink->events[1].dispid, 11);
  }
  m_spSink->events.clear();
  EXPECT_EQ(m_spWeb->SortUploadVideos(1), S_OK);  // the current one: nothing
  // Nothing can be waited for when nothing should happen, so the loop runs for a while to let a
  // wrongly sent request or event show up.
  UploadE2E::PumpFor(50);
  EXPECT_TRUE(m_spSink->events.empty());
  EXPECT_EQ(Targets("/videos").size(), std::size(kCases));
}

TEST_F(VideosTest, TotalsMakePagesAndTheWindowFollowsTheSelectedPage) {
  // Ten videos to a page fit these rows: 25 rounds up to 3 pages, 30 fills exactly 3, and 1 still
  // needs a page. A negative total gives no pages, not a negative count.
  const struct {
    int nTotal;
    INT nPages;
  } kTotals[] = {{25, 3}, {30, 3}, {1, 1}, {-1, 0}};
  for (const auto& c : kTotals) {
    Script("/videos", {SScript{200, Page("", c.nTotal), 0, false}});
    m_spWeb->RequestUploadVideos(0);
    WaitFor("/videos", 1);
    EXPECT_EQ(PageInfo()[0], c.nPages) << c.nTotal;
  }
  // The expected starts fit max(3, min(page - 2, pages - 6)). With 200 videos and 20 pages, page 6
  // gives 4, while pages 16 and 19 both give 14. With 80 videos and 8 pages, page 8 would be held
  // at 2 and is raised to 3.
  const struct {
    int nTotal;
    INT nPage;
    INT nStart;
  } kWindows[] = {{200, 4, 3},
                  {200, 6, 4},
                  {200, 16, 14},
                  {200, 19, 14},
                  {80, 8, 3},
                  // Pages at the ends of the range: the window's sums must not wrap.
                  {200, std::numeric_limits<INT>::max(), 14},
                  {200, std::numeric_limits<INT>::min(), 3}};
  for (const auto& c : kWindows) {
    // A plain fetch first brings in this row's total, so the click is not worked out against the
    // page count of the row before.
    Script("/videos", {SScript{200, Page("", c.nTotal), 0, false}});
    m_spWeb->RequestUploadVideos(0);
    WaitFor("/videos", 1);
    m_spWeb->OnVideoListPageClick(c.nPage);
    WaitFor("/videos", 1);
    EXPECT_EQ(PageInfo()[1], c.nStart) << c.nTotal << "/" << c.nPage;
    // The clicked page is sent as it is, even when it is out of range; only the window is limited.
    // The closing "&" keeps page 1 from matching page 16.
    EXPECT_NE(Targets("/videos").back().find("&page=" + std::to_string(c.nPage) + "&"),
              std::string::npos);
  }
  // Paging on from the last page there is stays on it.
  Script("/videos", {SScript{200, Page("", 200), 0, false}});
  for (const INT nEnd : {std::numeric_limits<INT>::max(), std::numeric_limits<INT>::min()}) {
    m_spWeb->OnVideoListPageClick(nEnd);
    WaitFor("/videos", 1);
    // Takes the direction in which the step would overflow: one more than the largest INT, or one
    // less than the smallest. The request still goes out; only the page number stays.
    if (nEnd > 0) {
      m_spWeb->OnVideoListPageDown();
    } else {
      m_spWeb->OnVideoListPageUp();
    }
    WaitFor("/videos", 1);
    EXPECT_EQ(PageInfo()[2], nEnd);
  }
  // No pages left while page 2 is selected: one page back, with a new request.
  Script("/videos", {SScript{200, Page("", 0), 0, false}});
  // Two requests are expected from one click: page 2 is answered with a total of 0, and the
  // manager itself then asks for page 1.
  m_spWeb->OnVideoListPageClick(2);
  WaitFor("/videos", 2);
  EXPECT_EQ(PageInfo()[2], 1);
  EXPECT_NE(Targets("/videos").back().find("&page=1&"), std::string::npos);
}

// SetUp has already handed over the web key, so this test needs a fresh manager that is signed in
// but has no key.
TEST_F(VideosTest, StartingOverBeforeTheWebKeyWaitsForIt) {
  DestroyManager();
  m_spWeb = nullptr;
  CreateWebManager();
  // Creating the manager taps its replies anew and sets the recorder back to record only; without
  // this line the list reply would not reach its handler.
  m_recorder.m_bRecordOnly = false;
  m_spWeb->OnLoginStateChange(1);
  m_spSink->events.clear();
  EXPECT_EQ(m_spWeb->RequestUploadVideos(1), S_OK);
  // Starting over makes the page count -1, unlike the 0 of a list known to be empty, and goes back
  // to page 1 with the window at 3.
  EXPECT_EQ(PageInfo(), (std::array<INT, 3>{-1, 3, 1}));
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{13}));
  UploadE2E::PumpFor(50);
  EXPECT_TRUE(Targets("/videos").empty());
  // The request held back above goes out now, with no second call to RequestUploadVideos.
  m_spWeb->OnGetWebKey();
  WaitFor("/videos", 1);
}

TEST_F(VideosTest, AListReplyFillsTheItemsAndAsksForTheirComments) {
  // A local item with the same id as the first member, to show that a list reply also updates the
  // upload it came from.
  CComPtr<IUploadList> spLocal = LocalItem("v-titled", UPLOAD_ITEM_NOT_EDITED);
  // Each member tests one rule: a title without a status, status 7 without and with "oriinfo", an
  // empty title that falls back to "orifname", a re-edit code, a rejection code, and a member
  // without an id, which is left out.
  const std::string members =
      "{\"vid\":\"v-titled\",\"title\":\"Holiday\",\"orifname\":\"a.mp4\",\"time\":\"t1\","
      "\"finishtime\":\"t2\",\"imgurl\":\"http://pic/1\",\"tags\":\"sea\",\"view\":17,\"cull\":1},"
      "{\"vid\":\"v-seven\",\"title\":\"z\",\"status\":7,\"targetid\":11},"
      "{\"vid\":\"v-plain\",\"title\":\"\",\"orifname\":\"b.mp4\",\"status\":7,\"targetid\":12,"
      "\"oriinfo\":{\"ori\":2,\"oriunick\":\"nick\"}},"
      "{\"vid\":\"v-reedit\",\"title\":\"x\",\"status\":2,\"rc\":5,\"targetid\":13},"
      "{\"vid\":\"v-rejected\",\"title\":\"y\",\"status\":6,\"uncensored\":20013},"
      "{\"title\":\"no vid\"}";
  Script("/videos", {SScript{200, Page(members, 5), 0, false}});
  Script("/comments", {SScript{200,
                               "{\"errCode\":0,\"data\":[{\"targetid\":12,\"commentnum\":\"3\"},"
                               "{\"commentnum\":\"9\"}]}",
                               0, false}});
  m_spSink->events.clear();
  m_spWeb->RequestUploadVideos(0);
  WaitFor("/videos", 1);
  // Compared while only the list reply has been waited for, so the sequence ends before the
  // comment counts are in.
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{11, 5, 5, 11, 9}));
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS),
            (std::vector<LONG>{LOAD_STATUS_REQUESTED, LOAD_STATUS_APPLIED}));
  ASSERT_EQ(Children(Videos()).size(), 5u);

  CComPtr<IUploadList> spTitled = Video("v-titled");
  EXPECT_EQ(Name(spTitled), "Holiday");
  EXPECT_EQ(Int(spTitled, ItemAttr::kEditStatus), 1);
  EXPECT_EQ(U(Text(spTitled, ItemAttr::kVideoViewCount)), "17");
  // What follows "?t=" is not fixed, so only the start of the address is compared.
  EXPECT_EQ(U(Text(spTitled, ItemAttr::kVideoPicUrl)).rfind("http://pic/1?t=", 0), 0u);
  EXPECT_EQ(Int(spTitled, ItemAttr::kRecommendStatus), 1);
  EXPECT_EQ(Status(spTitled), UPLOAD_ITEM_UPLOADED);
  EXPECT_EQ(Status(spLocal), UPLOAD_ITEM_UPLOADED);  // the title moved the local item from 302
  EXPECT_EQ(Status(Video("v-seven")), UPLOAD_ITEM_PUBLIC_RESTRICTED);
  CComPtr<IUploadList> spPlain = Video("v-plain");
  EXPECT_EQ(Name(spPlain), "b.mp4");
  EXPECT_EQ(Int(spPlain, ItemAttr::kEditStatus), 0);
  EXPECT_EQ(Status(spPlain), UPLOAD_ITEM_PUBLIC_SHARED);
  EXPECT_EQ(U(Text(spPlain, ItemAttr::kShareUserNick)), "nick");
  CComPtr<IUploadList> spReedit = Video("v-reedit");
  EXPECT_EQ(Status(spReedit), UPLOAD_ITEM_HELD);
  EXPECT_EQ(Int(spReedit, ItemAttr::kReEditStatus), 5);
  EXPECT_EQ(Int(Video("v-rejected"), ItemAttr::kUncensoredCode), 20013);

  // One comment request for both targets, not the re-edited one.
  WaitFor("/comments", 1);
  // Comparing the whole vector also proves that there was just one request. Targets 11 and 12 keep
  // their list order, 13 belongs to the re-edited video and is left out, and "%5B%5D" is an
  // escaped "[]".
  EXPECT_EQ(
      Targets("/comments"),
      (std::vector<std::string>{"/comments?targetid%5B%5D=11&targetid%5B%5D=12&g_tk=" + Token()}));
  // The count finds its video by targetid 12. The entry without a targetid must not land on
  // v-titled, which has none either.
  EXPECT_EQ(U(Text(spPlain, ItemAttr::kVideoCommentCount)), "3");
  EXPECT_EQ(U(Text(spTitled, ItemAttr::kVideoCommentCount)), "");
}

TEST_F(VideosTest, BadListRepliesFailWithoutHarm) {
  // "vi_object" expects no further status at all, neither applied nor failed. "deep" nests 100,000
  // arrays, on which a parser recursing without a limit could run out of stack.
  const struct {
    const char* pszName;
    std::string strBody;
    std::vector<LONG> loads;  // OnUploadVideoDataLoadStatus values after the (2)
  } kCases[] = {
      {"not_json", "<html>busy</html>", {LOAD_STATUS_FAILED}},
      {"refused", "{\"s\":\"f\"}", {LOAD_STATUS_FAILED}},
      {"video_not_object", "{\"s\":\"o\",\"video\":[1,2]}", {LOAD_STATUS_FAILED}},
      {"vi_object", "{\"s\":\"o\",\"video\":{\"total\":3,\"vi\":{\"a\":1}}}", {}},
      {"deep", std::string(100000, '[') + std::string(100000, ']'), {LOAD_STATUS_FAILED}},
      // A total that is no integer counts as missing; members that are no objects are skipped.
      {"wrong_types",
       "{\"s\":\"o\",\"video\":{\"total\":\"3\",\"vi\":[{\"vid\":\"w\",\"title\":[1],"
       "\"status\":3000000000,\"oriinfo\":\"x\",\"view\":{\"a\":1}},7,\"s\",null]}}",
       {LOAD_STATUS_APPLIED}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Script("/videos", {SScript{200, c.strBody, 0, false}});
    m_spSink->events.clear();
    m_spWeb->RequestUploadVideos(0);
    WaitFor("/videos", 1);
    std::vector<LONG> loads = ArgsOf(MANAGER_EVENT_UPLOAD_VIDEO_DATA_LOAD_STATUS);
    // The code below takes and erases the first element, which an empty vector would not allow.
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads.front(), LOAD_STATUS_REQUESTED);
    loads.erase(loads.begin());
    EXPECT_EQ(loads, c.loads);
  }
  // Reads the page left by the last case, so "wrong_types" has to stay at the end of the table.
  CComPtr<IUploadList> spWrong = Video("w");
  ASSERT_TRUE(spWrong);
  // No title that is text, no status that is an integer: a video whose details were never edited.
  EXPECT_EQ(Status(spWrong), UPLOAD_ITEM_NOT_EDITED);
  EXPECT_EQ(Name(spWrong), "");
}

TEST_F(VideosTest, StatusRepliesReachItemsByVideoIdAndSkipMembersWithout) {
  // Added first and with an empty id: if the reply member without a "vid" were matched as an empty
  // id, its status would land here.
  CComPtr<IUploadList> spWaiting = LocalItem("", UPLOAD_ITEM_WAITING);  // no video id yet
  CComPtr<IUploadList> spLocal = LocalItem("v1", UPLOAD_ITEM_NOT_EDITED);
  spLocal->SetAttributeInt(CComBSTR(ItemAttr::kEditStatus), 1);
  Script("/status", {SScript{200,
                             "{\"em\":0,\"video\":{\"vi\":[{\"status\":0},"
                             "{\"vid\":\"v1\",\"title\":\"Named\",\"status\":1}]}}",
                             0, false}});
  m_spWeb->RequestEditedVideosStatus(CComBSTR(OLESTR("v1")));
  WaitFor("/status", 1);
  EXPECT_EQ(Status(spWaiting), UPLOAD_ITEM_WAITING);
  EXPECT_EQ(Status(spLocal), UPLOAD_ITEM_IN_REVIEW);
  EXPECT_EQ(Name(spLocal), "Named");
  EXPECT_EQ(m_spWeb->RequestEditedVideosStatus(nullptr), E_POINTER);
}

TEST_F(VideosTest, FortyFiveIdsAreDeletedInBatchesOfTwenty) {
  // 45 ids make two full batches of 20 and a last one of 5.
  for (int i = 0; i < 45; ++i) {
    CComPtr<IUploadList> spItem = LocalItem(("d" + std::to_string(i)).c_str(), 302);
    m_spWeb->SetUploadFileChecked(spItem, 1);
  }
  Script("/delete", {SScript{200, "frameElement.callback({\"s\":\"o\"});", 0, false}});
  m_spSink->events.clear();
  m_spWeb->DeleteAllCheckedUploadFile();
  WaitFor("/delete", 3);
  // WaitFor is content with three requests; the extra time would reveal a fourth.
  UploadE2E::PumpFor(50);
  std::vector<std::size_t> sizes;
  for (const std::string& body : Bodies("/delete")) {
    // The ids in a body are joined by "|", so 19 separators mean 20 ids.
    sizes.push_back(static_cast<std::size_t>(std::count(body.begin(), body.end(), '|')) + 1);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  // The events come once for the whole delete, not once per batch.
  EXPECT_EQ(EventIds(), (std::vector<DISPID>{4, 10, 12}));
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_DELETE_UPLOAD_RESULT), (std::vector<LONG>{DELETE_RESULT_DELETED}));

  // A failing second batch reports once and sends nothing more; a later delete of the page does
  // not carry its stale ids on.
  Script("/delete", {SScript{200, "frameElement.callback({\"s\":\"o\"});", 0, false},
                     SScript{200, "frameElement.callback({\"s\":\"f\"});", 0, false},
                     SScript{200, "frameElement.callback({\"s\":\"o\"});", 0, false}});
  m_spSink->events.clear();
  // The items are still checked, so the same call starts again with the first 20. Its second reply
  // refuses, and the third script entry is left over to answer the page delete further down.
  m_spWeb->DeleteAllCheckedUploadFile();
  WaitFor("/delete", 2);
  UploadE2E::PumpFor(50);
  // Three requests from before plus two now: the last batch of 5 was not sent.
  EXPECT_EQ(Bodies("/delete").size(), 5u);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_DELETE_UPLOAD_RESULT), (std::vector<LONG>{DELETE_RESULT_FAILED}));
  CComPtr<IDispatch> spDisp;
  // Puts a video on the page without a fetch, which is why its id has to be set by hand.
  Videos()->AddItemEx(CComBSTR(OLESTR("pv")), spDisp.Receive());
  CComPtr<IUploadList> spListed = ComQuery<IUploadList>(spDisp);
  spListed->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("pv")));
  m_spWeb->SetUploadVideoChecked(spListed, 1);
  m_spSink->events.clear();
  m_spWeb->DeleteAllCheckedUploadVideo();
  WaitFor("/delete", 1);
  UploadE2E::PumpFor(50);
  // Exactly one more request, so the ids left from the failed delete were not sent as a batch of
  // their own.
  EXPECT_EQ(Bodies("/delete").size(), 6u);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_DELETE_UPLOAD_RESULT), (std::vector<LONG>{DELETE_RESULT_DELETED}));
}

TEST_F(VideosTest, RecommendationReportsEachOutcome) {
  const std::string members =
      "{\"vid\":\"r1\",\"title\":\"a\",\"status\":2,\"cull\":0},"
      "{\"vid\":\"r2\",\"title\":\"b\",\"status\":2,\"cull\":0},"
      "{\"vid\":\"r3\",\"title\":\"c\",\"status\":7,\"cull\":0}";
  Script("/videos", {SScript{200, Page(members, 3), 0, false}});
  m_spWeb->RequestUploadVideos(0);
  WaitFor("/videos", 1);
  // UPLOAD_ITEM_PUBLIC_RESTRICTED (service 7) is not eligible; nothing selected eligible: no
  // request.
  m_spWeb->SetUploadVideoChecked(Video("r3"), 1);
  m_spSink->events.clear();
  // Reported within the call, since no request is made; hence no wait before the check.
  m_spWeb->RecommendAllCheckedUploadVideo();
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT),
            (std::vector<LONG>{RECOMMEND_RESULT_NONE_ELIGIBLE, 0}));
  // The video r3 stays checked, so the body "r1|r2" expected below also shows that it is filtered
  // out.
  m_spWeb->SetUploadVideoChecked(Video("r1"), 1);
  m_spWeb->SetUploadVideoChecked(Video("r2"), 1);

  // The result holds the outcome and the number of recommendations left, which is 0 for refusals.
  // A refusal that lists culled videos, one with code -10 and a bare one are told apart; only
  // success may change r1.
  const struct {
    const char* pszName;
    const char* pszReply;
    std::vector<LONG> result;
    INT nR1;
  } kCases[] = {
      {"refused_culled",
       "frameElement.callback({\"s\":\"f\",\"culled\":[{\"vid\":\"r2\"}]});",
       {RECOMMEND_RESULT_ALREADY_MARKED, 0},
       0},
      {"refused_limit",
       "frameElement.callback({\"s\":\"f\",\"em\":-10});",
       {RECOMMEND_RESULT_LIMIT_REACHED, 0},
       0},
      {"refused", "frameElement.callback({\"s\":\"f\"});", {RECOMMEND_RESULT_FAILED, 0}, 0},
      {"added",
       "frameElement.callback({\"s\":\"o\",\"remaincull\":4});",
       {RECOMMEND_RESULT_ADDED, 4},
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    // Both start each case at 0, so a 1 on r1 afterwards can only come from that case's reply.
    Video("r1")->SetAttributeInt(CComBSTR(ItemAttr::kRecommendStatus), 0);
    Video("r2")->SetAttributeInt(CComBSTR(ItemAttr::kRecommendStatus), 0);
    Script("/cull", {SScript{200, c.pszReply, 0, false}});
    m_spSink->events.clear();
    m_spWeb->RecommendAllCheckedUploadVideo();
    WaitFor("/cull", 1);
    EXPECT_EQ(Bodies("/cull").back(), "op=add&vid=r1|r2");
    EXPECT_EQ(ArgsOf(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT), c.result);
    EXPECT_EQ(Int(Video("r1"), ItemAttr::kRecommendStatus), c.nR1);
  }
  // Taking one back: the reply finds the video as listed now, after a new page fetch.
  Script("/cull",
         {SScript{200, "frameElement.callback({\"s\":\"o\",\"remaincull\":5});", 300, false}});
  // The reply to this is delayed by 300 ms, so the page fetch started next is answered first and
  // the video is listed anew before it arrives.
  m_spWeb->OnRecommendVideos(Video("r1"), 2);
  m_spWeb->RequestUploadVideos(0);
  WaitFor("/videos", 1);
  // Marks the newly listed item, so that the 0 expected at the end shows the late reply reached
  // this one and not the item passed to the call.
  Video("r1")->SetAttributeInt(CComBSTR(ItemAttr::kRecommendStatus), 1);
  m_spSink->events.clear();
  WaitFor("/cull", 1);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_RECOMMEND_VIDEO_RESULT),
            (std::vector<LONG>{RECOMMEND_RESULT_REMOVED, 5}));
  EXPECT_EQ(Int(Video("r1"), ItemAttr::kRecommendStatus), 0);
  EXPECT_EQ(m_spWeb->OnRecommendVideos(nullptr, 1), E_POINTER);
}

TEST_F(VideosTest, ManualReleaseFetchesThePageAgainAndNullItemsAreRefused) {
  Script("/videos",
         {SScript{200, Page("{\"vid\":\"m1\",\"title\":\"t\",\"status\":1}", 1), 0, false}});
  m_spWeb->RequestUploadVideos(0);
  WaitFor("/videos", 1);
  // Refused before anything is sent: the comparison of the release bodies below finds only the
  // request for m1.
  EXPECT_EQ(m_spWeb->OnUploadManualRelease(nullptr, 3), E_POINTER);
  Script("/release", {SScript{200, "frameElement.callback({\"s\":\"o\"});", 0, false}});
  m_spSink->events.clear();
  m_spWeb->OnUploadManualRelease(Video("m1"), 1);
  WaitFor("/release", 1);
  // The test asks for no page here; the accepted release makes the manager fetch it again.
  WaitFor("/videos", 1);
  EXPECT_EQ(ArgsOf(MANAGER_EVENT_MANUAL_RELEASE_RESULT),
            (std::vector<LONG>{RELEASE_RESULT_RELEASED}));
  EXPECT_EQ(Bodies("/release"), (std::vector<std::string>{"uin=20002&vid=m1"}));
  EXPECT_EQ(m_spWeb->RetryUploadVideoItem(nullptr), E_POINTER);
  EXPECT_EQ(m_spWeb->SetUploadVideoChecked(nullptr, 1), E_POINTER);
}

// The listed video and the local item are separate nodes that share only the id f1, and the retry
// has to find one from the other.
TEST_F(VideosTest, RetryOfAListedVideoRetriesItsLocalItem) {
  CComPtr<IUploadList> spLocal = LocalItem("f1", UPLOAD_ITEM_FAILED);
  CComPtr<IDispatch> spDisp;
  Videos()->AddItemEx(CComBSTR(OLESTR("f1")), spDisp.Receive());
  CComPtr<IUploadList> spListed = ComQuery<IUploadList>(spDisp);
  spListed->SetAttributeBSTR(CComBSTR(ItemAttr::kVid), CComBSTR(OLESTR("f1")));
  m_spWeb->RetryUploadVideoItem(spListed);
  // Both states are read without running the loop, so the change is made within the call.
  EXPECT_NE(Status(spLocal), UPLOAD_ITEM_FAILED);
  EXPECT_EQ(Status(spListed), UPLOAD_ITEM_TRANSFERRING);
}

}  // namespace
}  // namespace ManagerTest
