// The tool's video subcommands: the account's uploaded videos listed, watched through review and
// acted on, through the manager against a local service on loopback.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "tools/tarvex-upload/UploadTool.h"
#include "tools/tarvex-upload/VideoCommands.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;
using TarvexService::EWebFailure;

// An empty strPart is found in any text, so an expectation built from an empty string would pass
// without checking anything.
bool Has(const std::string& strText, const std::string& strPart) {
  return strText.find(strPart) != std::string::npos;
}

// Tests on this fixture create their own CTestService and call RunTool directly, because one needs
// a service that gives no titles and the other stops its service halfway.
class VideoServiceOfItsOwnTest : public CToolFolderTest {
 protected:
  VideoServiceOfItsOwnTest() : CToolFolderTest(OLESTR("tarvex-own-service-")) {}
};

// A local service whose review clock the test turns, with one uploaded, titled video.
class VideoCommandsTest : public CToolFolderTest {
 protected:
  VideoCommandsTest() : CToolFolderTest(OLESTR("tarvex-videos-")) {}

  // Starts the service first, since Run needs its config path, then uploads one file and takes the
  // video's id from the JSON listing. A fatal assertion here makes gtest skip the test body, so
  // tests can rely on m_strVid being set.
  void SetUp() override {
    m_pService = std::make_unique<CTestService>([this](auto& options) {
      // The service reads the fixture's clock through this pointer whenever it asks for the time,
      // so adding to m_llNowMs moves a review forward without any real waiting.
      options.fnNowMs = [this] { return m_llNowMs.load(); };
      // Publish adds 61000 ms, just past this limit. A video uploaded at 1000000 is still under
      // review until a test moves the clock.
      options.llReviewAfterMs = 60000;
      // The title comes from the file name without its extension: holiday.mp4 is listed as
      // "holiday". Without a title the video would stay out of review and Publish could not
      // succeed.
      options.bAutoTitle = true;
    });
    ASSERT_TRUE(m_pService->IsStarted());
    const SRun upload = Run({MakeFile("holiday.mp4", 3000, 7)});
    ASSERT_EQ(upload.nStatus, TarvexTool::kExitComplete) << upload.strErr;
    const Json::Value page = ParseJson(Run({"videos", "--json"}).strOut);
    ASSERT_EQ(page["videos"].size(), 1U);
    m_strVid = page["videos"][0]["vid"].asString();
    ASSERT_FALSE(m_strVid.empty());
  }

  // The connection options go after the caller's arguments, on a copy, so the caller's own vector
  // stays as it was. The time-out is in seconds; the refusal tests pass a shorter one.
  SRun Run(std::vector<std::string> args, const char* pszTimeout = "2") {
    args.insert(args.end(), {"--config", m_pService->ConfigPath(), "--timeout", pszTimeout});
    return RunTool(args);
  }
  // Moves the clock past the review time and then asks for the status, which must already be
  // "published". The assertion only leaves this helper: when it fails, the calling test is marked
  // failed but runs on.
  void Publish() {
    m_llNowMs += 61000;
    ASSERT_EQ(ParseJson(Run({"status", m_strVid, "--json"}).strOut)["status"], "published");
  }

  // Atomic because the service's clock callback may read it while the test adds to it. It stands
  // still between additions, so videos uploaded without a step in between share the same upload
  // time.
  std::atomic<std::int64_t> m_llNowMs{1000000};
  // Declared after the clock, so it is destroyed before it: the callback handed to the service
  // reads m_llNowMs and must not outlive it.
  std::unique_ptr<CTestService> m_pService;
  std::string m_strVid;
};

TEST_F(VideoCommandsTest, TheUploadIsListedWithItsTitleStatusViewsAndComments) {
  const SRun table = Run({"videos"});
  ASSERT_EQ(table.nStatus, 0) << table.strErr;
  EXPECT_TRUE(Has(table.strOut, "VID")) << table.strOut;
  // The two spaces are the gap between columns. Matching id and status as one piece ties the
  // status to this video's row, not to some other place in the output.
  EXPECT_TRUE(Has(table.strOut, m_strVid + "  under review")) << table.strOut;
  EXPECT_TRUE(Has(table.strOut, "holiday")) << table.strOut;

  Publish();
  const Json::Value page = ParseJson(Run({"videos", "--json"}).strOut);
  ASSERT_EQ(page["videos"].size(), 1U);
  const Json::Value& video = page["videos"][0];
  EXPECT_EQ(video["vid"], m_strVid);
  EXPECT_EQ(video["title"], "holiday");
  EXPECT_EQ(video["status"], "published");
  // Counts are numbers, as "plays" of an album is.
  EXPECT_EQ(video["views"], 0);
  // isIntegral is false for text and for null, so a count sent as "0" or left out fails here.
  EXPECT_TRUE(video["views"].isIntegral());
  EXPECT_EQ(video["comments"], 0);  // the comment count follows the page
  EXPECT_TRUE(video["comments"].isIntegral());
  EXPECT_EQ(page["pages"], 1);
  // Each count in its own column.
  ASSERT_TRUE(m_pService->Service().SetVideoStats(m_strVid, 5, 3, ""));
  // Views 5 and comments 3 differ on purpose: with both at 0, as above, swapped columns would go
  // unnoticed. The entry is copied because the parsed document is a temporary that ends with this
  // statement.
  const Json::Value counted = ParseJson(Run({"videos", "--json"}).strOut)["videos"][0];
  EXPECT_EQ(counted["views"], 5);
  EXPECT_EQ(counted["comments"], 3);

  // Pages and sort orders are the service's: page 2 is empty, "under review only" too.
  EXPECT_EQ(ParseJson(Run({"videos", "--page", "2", "--json"}).strOut)["videos"].size(), 0U);
  // Sort 9 lists videos under review. This one has been published, so the list is empty, while
  // sort 2 still returns it.
  EXPECT_EQ(ParseJson(Run({"videos", "--sort", "9", "--json"}).strOut)["videos"].size(), 0U);
  EXPECT_EQ(ParseJson(Run({"videos", "--sort", "2", "--json"}).strOut)["videos"].size(), 1U);
}

// The video goes through three stages: a plain status query, a watch that runs out of time, and a
// watch that meets a rejection. The order matters, because the first two need the review still
// open.
TEST_F(VideoCommandsTest, WatchFollowsTheReviewToItsVerdict) {
  const SRun before = Run({"status", m_strVid});
  EXPECT_EQ(before.nStatus, 0);
  EXPECT_EQ(before.strOut, m_strVid + ": under review (holiday)\n");

  // A watch that outlasts its time-out says where the video stayed.
  const SRun stuck = Run({"status", m_strVid, "--watch", "--watch-timeout", "0.3"});
  // The test's clock does not move during the watch, so the review cannot end and the 0.3 second
  // limit is what stops it.
  EXPECT_EQ(stuck.nStatus, 1);
  EXPECT_TRUE(Has(stuck.strErr, "is still under review after")) << stuck.strErr;

  // Without a stored verdict the review would end in "published", as Publish shows after the same
  // 61000 ms. The verdict has to be in place before the watch asks.
  TarvexService::SReviewVerdict rejected;
  rejected.nStatus = TarvexService::kVideoRejected;
  rejected.nUncensored = 2;
  ASSERT_TRUE(m_pService->Service().SetReviewVerdict(m_strVid, rejected));
  m_llNowMs += 61000;
  const SRun watched = Run({"status", m_strVid, "--watch", "--json"});
  EXPECT_EQ(watched.nStatus, 1) << "a rejection is a failure";
  // The JSON result is still written to standard output although the run exits with 1, so a script
  // can read the verdict in either case.
  EXPECT_EQ(ParseJson(watched.strOut)["status"], "rejected") << watched.strOut;
}

// The steps build on each other: a recommendation needs a published video, the second attempt
// needs the first to have worked, and the deletion comes last because it removes the video the
// others use.
TEST_F(VideoCommandsTest, RecommendAndDeleteChangeTheAccountsVideos) {
  const SRun early = Run({"recommend", m_strVid});
  EXPECT_EQ(early.nStatus, 1);
  EXPECT_TRUE(Has(early.strErr, "only published videos")) << early.strErr;

  Publish();
  const SRun recommended = Run({"recommend", m_strVid, "--json"});
  ASSERT_EQ(recommended.nStatus, 0) << recommended.strErr;
  const Json::Value result = ParseJson(recommended.strOut);
  EXPECT_EQ(result["result"], "recommended");
  EXPECT_EQ(result["vids"][0], m_strVid);
  // Only the type is checked, so the test does not depend on how many recommendations the service
  // allows.
  EXPECT_TRUE(result["remaining"].isInt());
  // Sort 3 lists the recommended videos. Other tests count its entries to learn whether a
  // recommendation really reached the service.
  EXPECT_EQ(ParseJson(Run({"videos", "--sort", "3", "--json"}).strOut)["videos"][0]["recommended"],
            true);
  // Repeating a recommendation is a failure with its own reason, not a silent success.
  const SRun again = Run({"recommend", m_strVid});
  EXPECT_EQ(again.nStatus, 1);
  EXPECT_TRUE(Has(again.strErr, "already recommended")) << again.strErr;

  const SRun deleted = Run({"delete", m_strVid});
  ASSERT_EQ(deleted.nStatus, 0) << deleted.strErr;
  EXPECT_EQ(deleted.strOut, m_strVid + ": deleted\n");
  // An account without videos gets a sentence in place of an empty table.
  EXPECT_TRUE(Has(Run({"videos"}).strOut, "No videos on page 1"));
  const SRun gone = Run({"status", m_strVid});
  EXPECT_EQ(gone.nStatus, 1);
  EXPECT_TRUE(Has(gone.strErr, "no video of the account has this id")) << gone.strErr;
}

// Several ids, one of them none of the account's: the others are still done, every id is
// reported, and the run fails for the one refused.
TEST_F(VideoCommandsTest, SeveralIdsAreEachDoneOrRefusedWithTheirReason) {
  // The clock has not moved since SetUp, so both videos have the same upload time and the single
  // Publish below ends both reviews.
  ASSERT_EQ(Run({MakeFile("second.mp4", 2000, 8)}).nStatus, TarvexTool::kExitComplete);
  Publish();
  const Json::Value page = ParseJson(Run({"videos", "--json"}).strOut);
  ASSERT_EQ(page["videos"].size(), 2U);
  std::vector<std::string> vecVids;
  // The ids are kept in listing order, and no assumption is made about which of them is m_strVid.
  for (const Json::Value& video : page["videos"]) vecVids.push_back(video["vid"].asString());
  // Publish asked only about m_strVid, so the second listed id is checked by itself before both
  // are recommended.
  ASSERT_EQ(ParseJson(Run({"status", vecVids[1], "--json"}).strOut)["status"], "published");

  // The unknown id stands in the middle, so the success of vecVids[1] proves that the run goes on
  // after a refusal.
  const SRun recommended = Run({"recommend", vecVids[0], "vnosuchvideo", vecVids[1]});
  EXPECT_EQ(recommended.nStatus, 1);
  // Ids that were done go to standard output, while refusals and the closing count go to standard
  // error. Here three ids give "2 of 3 recommended, 1 refused".
  EXPECT_TRUE(Has(recommended.strOut, vecVids[0] + ": recommended\n")) << recommended.strOut;
  EXPECT_TRUE(Has(recommended.strOut, vecVids[1] + ": recommended\n")) << recommended.strOut;
  EXPECT_TRUE(Has(recommended.strErr, "vnosuchvideo: no video of the account has this id"))
      << recommended.strErr;
  EXPECT_TRUE(Has(recommended.strErr, "2 of 3 recommended, 1 refused")) << recommended.strErr;
  EXPECT_EQ(ParseJson(Run({"videos", "--sort", "3", "--json"}).strOut)["videos"].size(), 2U)
      << "both were recommended";

  // Once more: both are refused now, each with its reason, in one JSON object.
  const SRun again = Run({"recommend", vecVids[0], vecVids[1], "--json"});
  EXPECT_EQ(again.nStatus, 1);
  const Json::Value result = ParseJson(again.strOut);
  EXPECT_EQ(result["result"], "refused");
  // "vids" holds only the ids that were done, so it is empty when all were refused.
  EXPECT_EQ(result["vids"].size(), 0U);
  ASSERT_EQ(result["refused"].size(), 2U) << again.strOut;
  // Refusals keep the order of the command line: entry 1 belongs to the second id given.
  EXPECT_EQ(result["refused"][1]["vid"], vecVids[1]);
  EXPECT_EQ(result["refused"][1]["reason"], "already recommended");

  // This time the unknown id comes first. Standard output is compared whole, so it must hold just
  // the two deletions, in the order given, and nothing about the refused id.
  const SRun deleted = Run({"delete", "vnosuchvideo", vecVids[0], vecVids[1]});
  EXPECT_EQ(deleted.nStatus, 1);
  EXPECT_EQ(deleted.strOut, vecVids[0] + ": deleted\n" + vecVids[1] + ": deleted\n");
  EXPECT_TRUE(Has(deleted.strErr, "vnosuchvideo: no video of the account has this id"))
      << deleted.strErr;
  EXPECT_TRUE(Has(Run({"videos"}).strOut, "No videos on page 1"));
}

// An untitled video stays out of review: --watch says so at once instead of waiting its time.
TEST_F(VideoServiceOfItsOwnTest, WatchOnAnUntitledVideoSaysAtOnceWhy) {
  CTestService service;  // titles nothing
  ASSERT_TRUE(service.IsStarted());
  // This fixture has no Run helper, so the config path is passed by hand. It stands before the
  // file or subcommand here and after it in VideoCommandsTest::Run; the tool takes both.
  const SRun upload = RunTool({"--config", service.ConfigPath(), MakeFile("plain.mp4", 2000, 9)});
  ASSERT_EQ(upload.nStatus, TarvexTool::kExitComplete) << upload.strErr;
  const Json::Value page =
      ParseJson(RunTool({"--config", service.ConfigPath(), "videos", "--json"}).strOut);
  ASSERT_EQ(page["videos"].size(), 1U);
  const std::string strVid = page["videos"][0]["vid"].asString();
  const SRun watched = RunTool(
      {"--config", service.ConfigPath(), "status", strVid, "--watch", "--watch-timeout", "3"});
  EXPECT_EQ(watched.nStatus, 1);
  EXPECT_TRUE(Has(watched.strOut, strVid + ": not edited (no title)")) << watched.strOut;
  EXPECT_TRUE(Has(watched.strErr, "shows no review until it is titled")) << watched.strErr;
  // "is still" is part of the message of a watch that used up its time, as in "is still under
  // review after". Its absence shows that the watch ended for another reason than its 3 second
  // limit.
  EXPECT_FALSE(Has(watched.strErr, "is still")) << "it did not wait: " << watched.strErr;
}

// A stopped service: the refused listing says where nothing answered and what to check.
TEST_F(VideoServiceOfItsOwnTest, AStoppedServiceIsNamedWithWhatToCheck) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  // The port is read while the service is still running, because the expected message must name
  // the address the tool will try after the stop.
  const std::string strAddress = "127.0.0.1:" + std::to_string(service.Service().HttpPort());
  // Only the service stops; the CTestService object lives on, so its config path can still be
  // passed and the tool gets as far as connecting.
  service.Service().Stop();
  const SRun run = RunTool({"--config", service.ConfigPath(), "videos", "--timeout", "5"});
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_TRUE(Has(run.strErr, "the service did not list the videos: cannot connect to " +
                                  strAddress + ": is the service running?"))
      << run.strErr;
}

// A change whose reply is lost, made or not: the tool cannot know, says where to look and exits
// 1, never calling it refused; the change went to the service once.
TEST_F(VideoCommandsTest, AChangeWithoutAReplyIsUnknownNeverRefused) {
  // Recommending needs a published video, so the review is ended once before the rows run.
  Publish();
  // One change whose reply gets lost. Close drops the connection without making the change,
  // MadeClose makes it first; the tool sees no difference and must report both alike.
  struct SCase {
    std::vector<std::string> args;  // "@" the video
    TarvexService::EWebKind eKind;
    EWebFailure eFailure;
    // The command the tool should point to. A closing "@" is replaced by the video's id.
    std::string strSee;
  };
  // The rows share one video, so their order counts. The recommendation is first lost unmade, then
  // made, which gives 0 and then 1 recommended videos. The deletion that is really made must be
  // last, since it takes the video away.
  const std::vector<SCase> kCases = {
      {{"release", "@"}, TarvexService::kWebRelease, EWebFailure::Close, "status @"},
      {{"recommend", "@"}, TarvexService::kWebRecommend, EWebFailure::Close, "videos --sort 3"},
      {{"recommend", "@"}, TarvexService::kWebRecommend, EWebFailure::MadeClose, "videos --sort 3"},
      {{"delete", "@"}, TarvexService::kWebDelete, EWebFailure::Close, "status @"},
      {{"delete", "@", "--json"}, TarvexService::kWebDelete, EWebFailure::MadeClose, "status @"},
  };
  for (const SCase& c : kCases) {
    SCOPED_TRACE(c.args.front() + (c.eFailure == EWebFailure::Close ? " not made" : " made"));
    // A new set of faults for each row, with one failure for one kind of request. If the tool sent
    // the change again, the second attempt would not meet the fault, and the request count below
    // would give it away.
    TarvexService::SFaults faults;
    faults.web[c.eKind].nTimes = 1;
    faults.web[c.eKind].eFailure = c.eFailure;
    m_pService->Service().SetFaults(faults);
    // Clears what earlier rows counted, so the 1 expected below belongs to this run alone.
    m_pService->Service().ResetFaultCounts();
    std::vector<std::string> args;
    for (const std::string& strArg : c.args) args.push_back(strArg == "@" ? m_strVid : strArg);
    const SRun run = Run(args);
    EXPECT_EQ(run.nStatus, 1);
    std::string strSee = c.strSee;
    // "status @" becomes "status" with the real id, while "videos --sort 3" has no closing "@" and
    // stays as it is. back() needs a text that is not empty, so each row must name a command.
    if (strSee.back() == '@') strSee = strSee.substr(0, strSee.size() - 1) + m_strVid;
    // The same words are expected twice: after the id on standard error, and alone as the "reason"
    // in the JSON result.
    const std::string strWords = "no reply: the change may have been made; see `" + strSee + "`";
    EXPECT_TRUE(Has(run.strErr, m_strVid + ": " + strWords)) << run.strErr;
    EXPECT_FALSE(Has(run.strErr, "refused")) << run.strErr;
    EXPECT_EQ(m_pService->Service().GetFaultCounts().nWebRequests[c.eKind], 1);
    // Run adds its options to its own copy, so the last element here is still the row's own last
    // argument.
    if (args.back() == "--json") {
      const Json::Value result = ParseJson(run.strOut);
      EXPECT_EQ(result["result"], "unknown") << run.strOut;
      EXPECT_EQ(result["vids"].size(), 0U);
      EXPECT_EQ(result["refused"].size(), 0U);
      ASSERT_EQ(result["unknown"].size(), 1U) << run.strOut;
      EXPECT_EQ(result["unknown"][0]["vid"], m_strVid);
      EXPECT_EQ(result["unknown"][0]["reason"], strWords);
    } else {
      // Without --json nothing may appear on standard output, which is kept for changes known to
      // be done.
      EXPECT_EQ(run.strOut, "");
    }
    // Asks the service what really happened: the recommendation is there after MadeClose and
    // missing after Close, although the tool reported both in the same way.
    if (c.eKind == TarvexService::kWebRecommend) {
      const Json::Value recommended = ParseJson(Run({"videos", "--sort", "3", "--json"}).strOut);
      EXPECT_EQ(recommended["videos"].size(), c.eFailure == EWebFailure::MadeClose ? 1U : 0U);
    }
  }
  // The deletion whose reply was lost was made.
  const SRun gone = Run({"status", m_strVid});
  EXPECT_TRUE(Has(gone.strErr, "no video of the account has this id")) << gone.strErr;
}

// After a change without a reply nothing more is sent: the run's outcome is unknown, and the
// ids left are said to be not done, not refused by the service.
TEST_F(VideoCommandsTest, IdsLeftAfterAnUnansweredChangeLeaveTheOutcomeUnknown) {
  Publish();
  TarvexService::SFaults faults;
  faults.web[TarvexService::kWebDelete].nTimes = 1;
  faults.web[TarvexService::kWebDelete].eFailure = EWebFailure::MadeClose;
  m_pService->Service().SetFaults(faults);
  m_pService->Service().ResetFaultCounts();
  // "vlater" is not a video of the account. If it had been sent, its reason would be that no video
  // has this id; "not done" shows that the tool stopped before it.
  const SRun run = Run({"delete", m_strVid, "vlater", "--json"});
  EXPECT_EQ(run.nStatus, 1);
  const Json::Value result = ParseJson(run.strOut);
  // One unknown outcome decides the result of the whole run, even though another id is listed
  // under "refused".
  EXPECT_EQ(result["result"], "unknown") << run.strOut;
  ASSERT_EQ(result["unknown"].size(), 1U) << run.strOut;
  EXPECT_EQ(result["unknown"][0]["vid"], m_strVid);
  ASSERT_EQ(result["refused"].size(), 1U) << run.strOut;
  EXPECT_EQ(result["refused"][0]["vid"], "vlater");
  EXPECT_EQ(result["refused"][0]["reason"], "not done: an earlier request got no reply");
  // One request for two ids: the first was neither repeated nor followed by the second.
  EXPECT_EQ(m_pService->Service().GetFaultCounts().nWebRequests[TarvexService::kWebDelete], 1);
}

// One row of the refusal table. The last two members have defaults, so rows that need neither a
// published video nor a special error code can leave them out.
struct SRefusalCase {
  // Also becomes the last part of the gtest name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* pszName;
  std::vector<std::string> args;       // "@" stands for the uploaded video's id
  TarvexService::EWebKind eFaultKind;  // kWebKindCount: none
  // With a fault kind set, None does not mean that all goes well: the test then delays the reply
  // beyond the tool's time-out.
  TarvexService::EWebFailure eFailure;
  // Looked up as a part of standard error, so it need not be the whole line.
  const char* pszMessage;
  bool bPublished = false;  // the video's review has ended first
  // The error code a Refuse fault answers with. The tool picks its words by it: -10 on a
  // recommendation gives "recommendation limit reached", the default gives the general refusal.
  int nEm = TarvexService::kVideoErrRefused;
};

// gtest finds this by argument-dependent lookup and prints the row's name in its messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const SRefusalCase& c, std::ostream* os) { *os << c.pszName; }

// Takes SetUp from VideoCommandsTest, so each row starts with a new service and one uploaded
// video, and no fault carries over to the next row.
class VideoRefusalTest : public VideoCommandsTest,
                         public ::testing::WithParamInterface<SRefusalCase> {};

TEST_P(VideoRefusalTest, ExitsNonZeroWithTheReason) {
  const SRefusalCase& c = GetParam();
  if (c.bPublished) Publish();
  // kWebKindCount means no fault and must not be used as an index into faults.web. Such rows rely
  // on the refusal that follows from the video's real state.
  if (c.eFaultKind != TarvexService::kWebKindCount) {
    TarvexService::SFaults faults;
    TarvexService::SWebFault& fault = faults.web[c.eFaultKind];
    // The fault stays for the whole run, so a request sent again would fail in the same way.
    fault.nTimes = TarvexService::SFaults::kAlways;
    fault.eFailure = c.eFailure;
    fault.nEm = c.nEm;
    // A delay of 5000 ms against the 0.5 second time-out below: the tool gives up long before the
    // reply would come.
    if (c.eFailure == TarvexService::EWebFailure::None) fault.nDelayMs = 5000;
    m_pService->Service().SetFaults(faults);
  }
  std::vector<std::string> args;
  for (const std::string& strArg : c.args) args.push_back(strArg == "@" ? m_strVid : strArg);
  // The short time-out keeps the rows that get no answer quick, and it must stay well below the
  // 5000 ms delay.
  const SRun run = Run(args, "0.5");
  EXPECT_EQ(run.nStatus, 1);
  EXPECT_TRUE(Has(run.strErr, c.pszMessage)) << run.strErr;
}

using TarvexService::kWebKindCount;
// Rows with kWebKindCount test refusals that need no fault, such as an unknown id or a retry of a
// video that has not failed. The others force one kind of request to fail. The recommend rows set
// bPublished, because a video under review is refused with "only published videos" instead.
INSTANTIATE_TEST_SUITE_P(
    Refusals, VideoRefusalTest,
    ::testing::Values(SRefusalCase{"delete_unknown",
                                   {"delete", "vnosuchvideo"},
                                   kWebKindCount,
                                   EWebFailure::None,
                                   "vnosuchvideo: no video of the account has this id"},
                      SRefusalCase{"delete_refused",
                                   {"delete", "@"},
                                   TarvexService::kWebDelete,
                                   EWebFailure::Refuse,
                                   "the service refused to delete the video"},
                      SRefusalCase{"release_not_held",
                                   {"release", "@"},
                                   kWebKindCount,
                                   EWebFailure::None,
                                   "the service refused to release the video"},
                      SRefusalCase{"recommend_limit",
                                   {"recommend", "@"},
                                   TarvexService::kWebRecommend,
                                   EWebFailure::Refuse,
                                   "recommendation limit reached",
                                   true,
                                   -10},
                      SRefusalCase{"recommend_refused",
                                   {"recommend", "@"},
                                   TarvexService::kWebRecommend,
                                   EWebFailure::Refuse,
                                   "the service refused the recommendation",
                                   true},
                      SRefusalCase{"release_refused",
                                   {"release", "@"},
                                   TarvexService::kWebRelease,
                                   EWebFailure::Refuse,
                                   "the service refused to release the video"},
                      SRefusalCase{"retry_not_failed",
                                   {"retry", "@"},
                                   kWebKindCount,
                                   EWebFailure::None,
                                   "not failed: nothing to retry"},
                      SRefusalCase{"list_refused",
                                   {"videos"},
                                   TarvexService::kWebVideoList,
                                   EWebFailure::Refuse,
                                   "the service did not list the videos"},
                      SRefusalCase{"list_malformed",
                                   {"videos"},
                                   TarvexService::kWebVideoList,
                                   EWebFailure::Malformed,
                                   "the service did not list the videos"},
                      SRefusalCase{"list_never_answered",
                                   {"videos"},
                                   TarvexService::kWebVideoList,
                                   EWebFailure::None,
                                   "no reply from the service to the video page request"},
                      SRefusalCase{"status_never_answered",
                                   {"status", "@", "--watch"},
                                   TarvexService::kWebStatus,
                                   EWebFailure::None,
                                   "no reply from the service to the status request"}),
    [](const auto& param) { return std::string(param.param.pszName); });

// As a user runs it: the embedded service keeps the account and its videos in --service-dir.
class EmbeddedVideosTest : public CToolFolderTest {
 protected:
  EmbeddedVideosTest() : CToolFolderTest(OLESTR("tarvex-videos-")) {}
  // Each call is a separate run of the tool on the same service folder, so a later command finds
  // the video only if an earlier run stored it there. The review takes 0.5 seconds of real time,
  // as there is no clock to turn here.
  SRun Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--service-dir", PathIn(m_folder, "service"), "--auto-title",
                             "--review-after", "0.5", "--timeout", "5"});
    return RunTool(args);
  }
};

TEST_F(EmbeddedVideosTest, UploadListWatchRecommendAndDelete) {
  const SRun upload = Run({MakeFile("trip.mp4", 5000, 3)});
  ASSERT_EQ(upload.nStatus, 0) << upload.strErr;
  const SRun listed = Run({"videos", "--json"});
  ASSERT_EQ(listed.nStatus, 0) << listed.strErr;
  const Json::Value page = ParseJson(listed.strOut);
  ASSERT_EQ(page["videos"].size(), 1U) << listed.strOut;
  const std::string strVid = page["videos"][0]["vid"].asString();
  EXPECT_EQ(page["videos"][0]["title"], "trip");

  // The watch has to see the review end before the recommendation can work. Its 10 second limit
  // leaves ample room for a review of 0.5 seconds on a slow machine.
  const SRun watched = Run({"status", strVid, "--watch", "--watch-timeout", "10"});
  ASSERT_EQ(watched.nStatus, 0) << watched.strErr;
  // Searched for and not compared whole, because with a real clock the watch may begin before or
  // after the review has ended.
  EXPECT_TRUE(Has(watched.strOut, strVid + ": published (trip)\n")) << watched.strOut;

  const SRun recommended = Run({"recommend", strVid});
  EXPECT_EQ(recommended.nStatus, 0) << recommended.strErr;
  EXPECT_TRUE(Has(recommended.strOut, strVid + ": recommended\n")) << recommended.strOut;
  const SRun deleted = Run({"delete", strVid});
  EXPECT_EQ(deleted.nStatus, 0) << deleted.strErr;
  EXPECT_TRUE(Has(Run({"videos"}).strOut, "No videos on page 1."));
}

// Calls RunTool and not the fixture's Run, which would add --service-dir and so hide the very
// error the first row expects.
TEST_F(EmbeddedVideosTest, SubcommandsNeedTheServiceFolderAndTheirVideoIds) {
  // Each row breaks one rule of the command line: no service named, no id, two ids where release
  // takes one, a sort type just above 9, and a page below 1.
  for (const auto& [args, pszMessage] :
       std::vector<std::pair<std::vector<std::string>, const char*>>{
           {{"videos"}, "pass --service-dir"},
           {{"status"}, "vid is required"},
           {{"release", "v1", "v2"}, "received 2"},
           {{"videos", "--sort", "10"}, "--sort"},
           {{"videos", "--page", "0"}, "--page"}}) {
    const SRun run = RunTool(args);
    // The first argument is printed on failure to tell the rows apart, though both "videos" option
    // rows and the first one share it.
    EXPECT_EQ(run.nStatus, TarvexTool::kExitUsage) << args.front();
    EXPECT_TRUE(Has(run.strErr, pszMessage)) << run.strErr;
  }
  const SRun help = RunTool({"--help"});
  for (const char* pszName : {"videos", "status", "delete", "recommend", "release", "retry",
                              "--review-after", "--auto-title", "--timeout"}) {
    EXPECT_TRUE(Has(help.strOut, pszName)) << pszName;
  }
  // The sort numbers are explained in the help of the subcommand itself; 9 is the one the listing
  // test uses for videos under review.
  EXPECT_TRUE(Has(RunTool({"videos", "--help"}).strOut, "9 under review")) << "the sort types";
}

}  // namespace
