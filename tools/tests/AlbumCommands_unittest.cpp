// The tool's album subcommands: the account's albums listed, an album's videos in its order,
// videos moved into and out of albums, an album reordered and deleted, through the manager
// against a local service on loopback.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>

#include "host/HostConfig.h"
#include "manager/UploadListManger.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/Socket.h"
#include "tools/tarvex-upload/AlbumCommands.h"
#include "tools/tarvex-upload/UploadTool.h"
#include "tools/tests/ToolTestSupport.h"

namespace {

using namespace ToolTest;
using TarvexService::EWebFailure;

// std::getline drops the newline and gives no last empty piece, so "a\nb\n" becomes two lines and
// an empty text becomes none. The tests count output lines on that basis.
std::vector<std::string> Lines(const std::string& strText) {
  std::vector<std::string> lines;
  std::istringstream in(strText);
  for (std::string strLine; std::getline(in, strLine);) lines.push_back(strLine);
  return lines;
}

bool Has(const std::string& strText, const std::string& strPart) {
  return strText.find(strPart) != std::string::npos;
}

// The vids come back in the order of the JSON array, so a result can be compared directly with the
// service's own order. An album object without "videos" gives an empty vector, because indexing a
// const Json::Value by a missing key yields null, which iterates as empty.
std::vector<std::string> VidsOf(const Json::Value& album) {
  std::vector<std::string> vids;
  for (const Json::Value& video : album["videos"]) vids.push_back(video["vid"].asString());
  return vids;
}

// The service's calls take the account as text, so the number is turned into its decimal form once
// here.
const std::string kAccount = std::to_string(kUin);

// A local service with two uploaded, titled videos and one album, "Trip", without videos.
class AlbumCommandsTest : public CToolFolderTest {
 protected:
  AlbumCommandsTest() : CToolFolderTest(OLESTR("tarvex-albums-")) {}

  void SetUp() override {
    // Ten minutes of review is far longer than a test runs, so the videos keep the status "under
    // review" that the table and JSON checks expect.
    m_pService = std::make_unique<CTestService>([](auto& options) {
      options.llReviewAfterMs = 600000;
      options.bAutoTitle = true;
    });
    ASSERT_TRUE(m_pService->IsStarted());
    // The videos go in through the tool itself, so the fixture already depends on a working
    // upload. The ASSERTs in SetUp stop a test before its body runs when this groundwork fails.
    const SRun upload = Run({MakeFile("beach.mp4", 3000, 7), MakeFile("hills.mp4", 4000, 8)});
    ASSERT_EQ(upload.nStatus, TarvexTool::kExitComplete) << upload.strErr;
    // The vids are taken from the listing, so m_vids follows the order in which the tool lists the
    // videos. m_vids[0] need not be beach.mp4, and the tests treat the two as interchangeable.
    const Json::Value page = ParseJson(Run({"videos", "--json"}).strOut);
    ASSERT_EQ(page["videos"].size(), 2U);
    for (const Json::Value& video : page["videos"]) m_vids.push_back(video["vid"].asString());
    // The album is made directly on the service, without the tool, so the tests of listing, moving
    // and deleting do not rest on the tool's own --create-album.
    m_strCid = Service().CreateAlbum(kAccount, "Trip");
    ASSERT_FALSE(m_strCid.empty());
  }

  TarvexService::CLocalService& Service() { return m_pService->Service(); }
  // Adds the service's config and the reply timeout, in seconds, after the caller's arguments. The
  // vector is taken by value so that a braced list can be passed and extended. The failure cases
  // pass a shorter timeout than the default.
  SRun Run(std::vector<std::string> args, const char* pszTimeout = "2") {
    args.insert(args.end(), {"--config", m_pService->ConfigPath(), "--timeout", pszTimeout});
    return RunTool(args);
  }
  // Asks the service directly, so a test sees what was really stored and not what the tool
  // printed. A missing album gives the marker "(no album)" and not an empty vector, which keeps a
  // deleted album distinct from one without videos.
  std::vector<std::string> AlbumVids() {
    const std::optional<TarvexService::SAlbumInfo> album = Service().AlbumInfo(m_strCid);
    return album ? album->vecVids : std::vector<std::string>{"(no album)"};
  }
  // Puts both videos in through a real move, so it sends requests that the service counts and that
  // an installed fault could hit. Call it before SetFaults and ResetFaultCounts. An ASSERT that
  // fails in here returns from Fill, not from the calling test.
  void Fill() {
    const SRun moved = Run({"move", "--to", m_strCid, m_vids[0], m_vids[1]});
    ASSERT_EQ(moved.nStatus, 0) << moved.strErr;
    ASSERT_EQ(AlbumVids().size(), 2U);
  }

  std::unique_ptr<CTestService> m_pService;
  std::vector<std::string> m_vids;
  std::string m_strCid;
};

TEST_F(AlbumCommandsTest, AlbumsListsEveryPageOfTheAccountsAlbums) {
  const SRun one = Run({"albums"});
  ASSERT_EQ(one.nStatus, 0) << one.strErr;
  const std::vector<std::string> lines = Lines(one.strOut);
  ASSERT_EQ(lines.size(), 2U) << one.strOut;
  for (const char* pszColumn : {"CID", "VIDEOS", "PLAYS", "CREATED", "TITLE"}) {
    EXPECT_TRUE(Has(lines[0], pszColumn)) << lines[0];
  }
  // rfind with start position 0 can match nowhere but at the beginning, so a result of 0 means
  // "starts with". The row must open with the cid, two spaces and a video count of 0.
  EXPECT_EQ(lines[1].rfind(m_strCid + "  0 ", 0), 0U) << lines[1];
  EXPECT_TRUE(Has(lines[1], "  Trip")) << lines[1];

  // 40 albums come in pages of 18: all of them, each once, in the service's order.
  for (int i = 2; i <= 40; ++i)
    ASSERT_FALSE(Service().CreateAlbum(kAccount, "A" + std::to_string(i)).empty());
  // Clears the requests of the setup and of the first listing, so that the count at the end
  // belongs to the JSON run alone.
  Service().ResetFaultCounts();
  const SRun all = Run({"albums", "--json"});
  ASSERT_EQ(all.nStatus, 0) << all.strErr;
  const Json::Value listed = ParseJson(all.strOut);
  ASSERT_EQ(listed["albums"].size(), 40U) << all.strOut;
  const std::vector<TarvexService::SAlbumInfo> albums = Service().Albums(kAccount);
  for (Json::ArrayIndex i = 0; i < listed["albums"].size(); ++i) {
    EXPECT_EQ(listed["albums"][i]["cid"], albums[i].strCid) << i;
    EXPECT_EQ(listed["albums"][i]["title"], albums[i].strTitle) << i;
  }
  // Pages of 18 give 18 + 18 + 4 = 40 albums, so three requests are enough. A fourth would mean
  // that the tool asks on after it has the full count.
  EXPECT_EQ(Service().GetFaultCounts().nWebRequests[TarvexService::kWebAlbums], 3);
}

TEST_F(AlbumCommandsTest, AShortPageEndsTheAlbumListWithoutRepeatingAlbums) {
  for (int i = 2; i <= 40; ++i)
    ASSERT_FALSE(Service().CreateAlbum(kAccount, "A" + std::to_string(i)).empty());
  // Page 2 comes one album short: page 3 still holds the rest, then a page adds nothing.
  TarvexService::SFaults faults;
  // nAfter lets one request of this kind through untouched and nTimes then spoils a single one,
  // which makes the second page the short one.
  faults.web[TarvexService::kWebAlbums].nTimes = 1;
  faults.web[TarvexService::kWebAlbums].nAfter = 1;
  faults.web[TarvexService::kWebAlbums].eFailure = EWebFailure::ShortPage;
  Service().SetFaults(faults);
  Service().ResetFaultCounts();
  const SRun run = Run({"albums", "--json"});
  ASSERT_EQ(run.nStatus, 0) << run.strErr;
  const Json::Value listed = ParseJson(run.strOut);
  std::set<std::string> cids;
  for (const Json::Value& album : listed["albums"]) cids.insert(album["cid"].asString());
  // The pages bring 18 + 17 + 4 = 39 albums, so the one left out of page 2 is absent from the
  // result. The set has the same size as the list, which shows that no cid was printed twice.
  EXPECT_EQ(listed["albums"].size(), 39U);
  EXPECT_EQ(cids.size(), 39U);
  // With 39 albums in hand the count of 40 is not reached, so the tool asks for a fourth page.
  // That page brings nothing new, and the run must end there with success and not loop.
  EXPECT_EQ(Service().GetFaultCounts().nWebRequests[TarvexService::kWebAlbums], 4);
}

TEST_F(AlbumCommandsTest, AlbumShowsItsVideosWithTheirPositions) {
  // An empty album is a success, and its output is the summary line alone, without a table
  // heading. The exact comparison would fail on an extra line.
  const SRun empty = Run({"album", m_strCid});
  ASSERT_EQ(empty.nStatus, 0) << empty.strErr;
  EXPECT_EQ(empty.strOut, "Album " + m_strCid + ": Trip, 0 videos\n");

  Fill();
  const SRun table = Run({"album", m_strCid});
  ASSERT_EQ(table.nStatus, 0) << table.strErr;
  const std::vector<std::string> lines = Lines(table.strOut);
  ASSERT_EQ(lines.size(), 4U) << table.strOut;
  EXPECT_EQ(lines[0], "Album " + m_strCid + ": Trip, 2 videos");
  EXPECT_EQ(lines[1].rfind("POS  VID", 0), 0U) << lines[1];
  // The expected order is read from the service. One move put both videos in, and this test makes
  // no assumption about which of them the service placed first.
  const std::vector<std::string> order = AlbumVids();
  // The position column is as wide as its heading "POS" plus a gap of two, so the digit 1 is
  // followed by four spaces before the vid.
  EXPECT_EQ(lines[2].rfind("1    " + order[0] + "  under review  ", 0), 0U) << lines[2];
  EXPECT_EQ(lines[3].rfind("2    " + order[1] + "  under review  ", 0), 0U) << lines[3];

  const Json::Value album = ParseJson(Run({"album", m_strCid, "--json"}).strOut);
  EXPECT_EQ(album["title"], "Trip");
  EXPECT_EQ(VidsOf(album), order);
  // Positions count from 1 while the JSON array counts from 0, so the element at index 1 has
  // position 2. These are the same numbers that the reorder command takes.
  EXPECT_EQ(album["videos"][1]["position"], 2);
  EXPECT_EQ(album["videos"][1]["status"], "under review");
}

TEST_F(AlbumCommandsTest, MovesAndReorderingChangeTheServicesAlbum) {
  // A video named twice goes in once; moving in one that is in already is no error.
  const SRun in = Run({"move", "--to", m_strCid, m_vids[0], m_vids[0], "--json"});
  ASSERT_EQ(in.nStatus, 0) << in.strErr;
  const Json::Value moved = ParseJson(in.strOut);
  EXPECT_EQ(moved["result"], "moved in");
  // The same vid was passed twice, and the reply names it once, so duplicates are dropped from
  // what is reported as well as from the album.
  EXPECT_EQ(moved["vids"].size(), 1U);
  EXPECT_EQ(AlbumVids(), std::vector<std::string>{m_vids[0]});
  // m_vids[0] is in the album already, yet it is reported as moved in like the new one. The lines
  // follow the order of the arguments, here m_vids[1] first, whatever order the album ends up
  // with.
  const SRun both = Run({"move", "--to", m_strCid, m_vids[1], m_vids[0]});
  ASSERT_EQ(both.nStatus, 0) << both.strErr;
  EXPECT_EQ(both.strOut, m_vids[1] + ": moved into album " + m_strCid + "\n" + m_vids[0] +
                             ": moved into album " + m_strCid + "\n");
  const std::vector<std::string> before = AlbumVids();
  ASSERT_EQ(before.size(), 2U);

  // The same place, the last to the first, the first to the last.
  for (const auto& [pszFrom, pszTo, bSwapped] :
       std::vector<std::tuple<const char*, const char*, bool>>{
           {"2", "2", false}, {"2", "1", true}, {"1", "2", false}}) {
    // The steps build on each other, while bSwapped is measured against the order before the loop.
    // From [a, b], "2 2" leaves [a, b], "2 1" gives [b, a], and "1 2" turns that back into [a, b],
    // which is why the last case says false.
    const SRun reordered = Run({"reorder", m_strCid, pszFrom, pszTo, "--json"});
    ASSERT_EQ(reordered.nStatus, 0) << reordered.strErr;
    const std::vector<std::string> expected =
        bSwapped ? std::vector<std::string>{before[1], before[0]} : before;
    EXPECT_EQ(AlbumVids(), expected) << pszFrom << " to " << pszTo;
    // With --json the reorder command prints the album in its new order, so the output can be held
    // against the same expectation as the service's state.
    EXPECT_EQ(VidsOf(ParseJson(reordered.strOut)), expected) << reordered.strOut;
  }

  const SRun out = Run({"move", "--out", m_strCid, before[0]});
  ASSERT_EQ(out.nStatus, 0) << out.strErr;
  EXPECT_EQ(out.strOut, before[0] + ": moved out of album " + m_strCid + "\n");
  EXPECT_EQ(AlbumVids(), std::vector<std::string>{before[1]});

  // The album still holds before[1] at this point, so this also shows that an album need not be
  // emptied before it is deleted.
  const SRun deleted = Run({"delete-album", m_strCid});
  ASSERT_EQ(deleted.nStatus, 0) << deleted.strErr;
  EXPECT_EQ(deleted.strOut, m_strCid + ": album deleted\n");
  EXPECT_FALSE(Service().AlbumInfo(m_strCid));
  // "Trip" was the account's one album, so after the deletion the listing is a plain sentence in
  // place of a table.
  EXPECT_EQ(Run({"albums"}).strOut, "The account has no albums.\n");
}

TEST_F(AlbumCommandsTest, TheServicesTextsAreShownEscaped) {
  // The title holds two control characters: ESC as the byte 1b, and U+009B, which UTF-8 writes as
  // c2 9b. The space before "end" is needed in the literal, since a hex escape takes in each hex
  // digit that follows and would swallow the "e".
  const std::string strTitle = "Red\x1b[31m \xc2\x9b end";
  const std::string strCid = Service().CreateAlbum(kAccount, strTitle);
  ASSERT_FALSE(strCid.empty());
  const SRun table = Run({"albums"});
  ASSERT_EQ(table.nStatus, 0) << table.strErr;
  EXPECT_EQ(ControlsIn(table.strOut), "") << table.strOut;
  EXPECT_TRUE(Has(table.strOut, "Red\\x1b[31m \\u009b end")) << table.strOut;
  const SRun album = Run({"album", strCid});
  EXPECT_EQ(ControlsIn(album.strOut), "") << album.strOut;
  // JSON output must keep the title exact: after parsing it equals the original bytes, not the
  // escaped form of the table. Index 0 expects the album made last at the head of the list, ahead
  // of the "Trip" of the setup.
  EXPECT_EQ(ParseJson(Run({"albums", "--json"}).strOut)["albums"][0]["title"], strTitle);
}

// More videos than a page of the account's videos (10) and of an album's (20): the moves go page
// by page of the account's, the album is listed whole, and a reorder sends the whole album.
class AlbumPagesTest : public CToolFolderTest {
 protected:
  AlbumPagesTest() : CToolFolderTest(OLESTR("tarvex-albums-")) {}
};

TEST_F(AlbumPagesTest, MovesListingAndReorderingReachEveryPage) {
  CTestService service([](auto& options) { options.bAutoTitle = true; });
  ASSERT_TRUE(service.IsStarted());
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--config", service.ConfigPath(), "--timeout", "5"});
    return RunTool(args);
  };
  std::vector<std::string> args = {"--parallel", "8"};
  for (std::uint32_t i = 0; i < 23; ++i) {
    args.push_back(MakeFile("f" + std::to_string(i) + ".mp4", 700, i));
  }
  const SRun upload = run(args);
  ASSERT_EQ(upload.nStatus, 0) << upload.strErr;
  std::vector<std::string> vids;
  // The account's listing comes in pages of 10, so three pages hold 10 + 10 + 3 = 23 videos. The
  // size check that follows guards the indexing of vids below.
  for (const char* pszPage : {"1", "2", "3"}) {
    const Json::Value page = ParseJson(run({"videos", "--page", pszPage, "--json"}).strOut);
    for (const Json::Value& video : page["videos"]) vids.push_back(video["vid"].asString());
  }
  ASSERT_EQ(vids.size(), 23U);
  const std::string strCid = service.Service().CreateAlbum(kAccount, "All");
  // Named from the last page to the first, one of them twice.
  args = {"move", "--to", strCid};
  // The reversed list makes the tool look on the last page for the first id named, and vids[4] at
  // the end is a repeat. That makes 24 ids on the command line but 23 lines of output.
  args.insert(args.end(), vids.rbegin(), vids.rend());
  args.push_back(vids[4]);
  const SRun in = run(args);
  ASSERT_EQ(in.nStatus, 0) << in.strErr;
  EXPECT_EQ(Lines(in.strOut).size(), 23U) << in.strOut;
  const std::vector<std::string> order = service.Service().AlbumInfo(strCid)->vecVids;
  // Compared as sets, because this test fixes which videos are in the album but not their order.
  // The order the service chose is kept in order and is the basis of the checks below.
  ASSERT_EQ(std::set<std::string>(order.begin(), order.end()),
            std::set<std::string>(vids.begin(), vids.end()));

  // An album page holds 20 videos, so the 23 need two requests. Comparing the whole sequence shows
  // that the pages are joined in order, with nothing lost or repeated at the seam.
  const SRun album = run({"album", strCid, "--json"});
  ASSERT_EQ(album.nStatus, 0) << album.strErr;
  EXPECT_EQ(VidsOf(ParseJson(album.strOut)), order);

  // The last of the second page of the album goes first.
  const SRun reordered = run({"reorder", strCid, "23", "1", "--json"});
  ASSERT_EQ(reordered.nStatus, 0) << reordered.strErr;
  std::vector<std::string> expected = order;
  // Rotating around the last element brings it to the front and shifts the rest back by one, as
  // [a, b, c] becomes [c, a, b]. That is the effect of moving position 23 to 1.
  std::rotate(expected.begin(), expected.end() - 1, expected.end());
  EXPECT_EQ(service.Service().AlbumInfo(strCid)->vecVids, expected);
  EXPECT_EQ(VidsOf(ParseJson(reordered.strOut)), expected);
}

// A listing that reaches the page cap before the service's count says that it is cut short and
// fails, with every row it did fetch.
TEST_F(AlbumPagesTest, AListingCutShortByThePageCapSaysSoAndFails) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  for (int i = 1; i <= 40; ++i) {  // three pages of 18
    ASSERT_FALSE(service.Service().CreateAlbum(kAccount, "A" + std::to_string(i)).empty());
  }
  // Declared ahead of the manager, so it is destroyed after it. The manager runs in the test's own
  // process here, because the page cap is set as a field of the command.
  Platform::CSocketsScope sockets;
  ASSERT_TRUE(Host::CHostConfig::Instance().LoadFile(service.ConfigPath()));
  CComObject<CUploadListManger>* pManager = nullptr;
  ASSERT_TRUE(SUCCEEDED(CComObject<CUploadListManger>::CreateInstance(&pManager)));
  // From here on the smart pointer holds the manager and pManager is not used again. The commands
  // below work through the interface.
  CComPtr<IUploadListManger> spManager(static_cast<IUploadListManger*>(pManager));
  spManager->OnLoginStateChange(1);
  spManager->OnGetWebKey();
  // Each row gives the page cap, the exit status and the rows expected. Two pages reach 36 of the
  // 40 albums, which is a failure. Three pages reach 18 + 18 + 4 = 40, so using up the cap is no
  // error as long as the count is met.
  for (const auto& [nMaxPages, nExit, nRows] :
       std::vector<std::tuple<int, int, std::size_t>>{{2, 1, 36U}, {3, 0, 40U}}) {
    SCOPED_TRACE(nMaxPages);
    TarvexTool::SAlbumCommand command;
    command.eAction = TarvexTool::EAlbumAction::kList;
    command.strName = "albums";
    command.bJson = true;
    command.nReplyTimeoutMs = 5000;
    command.nMaxPages = nMaxPages;
    std::ostringstream out, err;
    EXPECT_EQ(TarvexTool::RunAlbumCommand(command, spManager, out, err), nExit) << err.str();
    // The rows are checked in both cases: the run that fails still prints the 36 albums it
    // fetched, as valid JSON on the output stream, while the complaint goes to the error stream.
    EXPECT_EQ(ParseJson(out.str())["albums"].size(), nRows) << out.str();
    // Checks both directions at once: the message must be there when the run fails and must be
    // absent when it succeeds. The numbers in the text belong to the case with two pages.
    EXPECT_EQ(err.str().find("the listing is cut short: 36 of the 40 albums the service counts "
                             "(the tool fetches at most 2 pages)") != std::string::npos,
              nExit != 0)
        << err.str();
  }
  // Lets go of the manager while the service and the sockets scope are still alive, without
  // leaning on the order of destruction.
  spManager.Release();
}

// One failing command line with what it must print and return. The rows are aggregates filled from
// the front, so a row that sets a late field such as eUnsent has to spell out the defaults before
// it.
struct SAlbumFailureCase {
  const char* pszName;
  std::vector<std::string> args;  // "@c" the album, "@0" and "@1" the videos
  int nExit;
  const char* pszMessage;
  TarvexService::EWebKind eFaultKind = TarvexService::kWebKindCount;  // none
  // Takes effect as a fault only together with an eFaultKind. In rows without a fault it stays at
  // Refuse, and the test then also checks that the album is unchanged.
  EWebFailure eFailure = EWebFailure::Refuse;
  bool bFilled = false;  // both videos are in the album first
  // A request kind that must not have been sent (kWebKindCount: none).
  TarvexService::EWebKind eUnsent = TarvexService::kWebKindCount;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages in
// place of the raw bytes of the struct. It has to stay in the namespace of the struct.
void PrintTo(const SAlbumFailureCase& c, std::ostream* os) { *os << c.pszName; }

// SetUp of the base runs for each case, so each one gets its own service, videos and album, and a
// fault set by one case cannot reach the next.
class AlbumFailureTest : public AlbumCommandsTest,
                         public ::testing::WithParamInterface<SAlbumFailureCase> {};

// Prepares the album, installs the fault if the row has one, runs the command and compares the
// exit status, the error text, the empty standard output and the album's state. The order matters:
// filling comes before the snapshot and the fault, and the counts are reset last.
TEST_P(AlbumFailureTest, ExitsWithTheReasonAndLeavesTheAlbum) {
  const SAlbumFailureCase& c = GetParam();
  if (c.bFilled) Fill();
  const std::vector<std::string> before = AlbumVids();
  if (c.eFaultKind != TarvexService::kWebKindCount) {
    TarvexService::SFaults faults;
    TarvexService::SWebFault& fault = faults.web[c.eFaultKind];
    // The fault applies to each request of its kind, so a second attempt by the tool would meet
    // the same failure.
    fault.nTimes = TarvexService::SFaults::kAlways;
    fault.eFailure = c.eFailure;
    // None answers properly, but 5000 ms late. The run below waits 0.5 s, so from the tool's side
    // no reply comes.
    if (c.eFailure == EWebFailure::None) fault.nDelayMs = 5000;
    Service().SetFaults(faults);
  }
  // The setup and Fill have sent requests of their own. Without the reset they would count towards
  // the kind that must stay unsent.
  Service().ResetFaultCounts();
  std::vector<std::string> args;
  // The rows are built when the tests are registered, before a service exists, so they cannot hold
  // real ids. The placeholders are replaced here, and other arguments pass through unchanged,
  // "cnone" among them.
  for (const std::string& strArg : c.args) {
    args.push_back(strArg == "@c"   ? m_strCid
                   : strArg == "@0" ? m_vids[0]
                   : strArg == "@1" ? m_vids[1]
                                    : strArg);
  }
  const SRun run = Run(args, "0.5");
  EXPECT_EQ(run.nStatus, c.nExit);
  EXPECT_TRUE(Has(run.strErr, c.pszMessage)) << run.strErr;
  EXPECT_EQ(run.strOut, "");
  // A late reply's change is made all the same.
  if (c.eFailure != EWebFailure::None) {
    EXPECT_EQ(AlbumVids(), before);
  }
  if (c.eUnsent != TarvexService::kWebKindCount) {
    EXPECT_EQ(Service().GetFaultCounts().nWebRequests[c.eUnsent], 0);
  }
}

using TarvexService::kWebAlbumOrder;
using TarvexService::kWebAlbums;
using TarvexService::kWebAlbumVideos;
using TarvexService::kWebDeleteAlbum;
using TarvexService::kWebKindCount;
using TarvexService::kWebMoveToAlbums;
// The rows also pin the order of a move into an album: an unknown video ends it before the albums
// are asked for, and an unknown album or a refused album list ends it before the move is sent. In
// move_out_not_in_album no fault is set, as the service itself refuses a video that the album
// lacks. A position beyond the album exits with 2, the other failures here with 1. GoogleTest
// needs the names from the generator to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Failures, AlbumFailureTest,
    ::testing::Values(
        SAlbumFailureCase{
            "albums_refused", {"albums"}, 1, "the service did not list the albums", kWebAlbums},
        SAlbumFailureCase{"albums_malformed",
                          {"albums"},
                          1,
                          "the service did not list the albums",
                          kWebAlbums,
                          EWebFailure::Malformed},
        SAlbumFailureCase{"albums_never_answered",
                          {"albums"},
                          1,
                          "no reply from the service to the album list request",
                          kWebAlbums,
                          EWebFailure::None},
        SAlbumFailureCase{
            "album_unknown", {"album", "cnone"}, 1, "cnone: no album of the account has this id"},
        SAlbumFailureCase{"album_refused",
                          {"album", "@c"},
                          1,
                          "the service did not list the videos of album",
                          kWebAlbumVideos},
        SAlbumFailureCase{"album_never_answered",
                          {"album", "@c"},
                          1,
                          "no reply from the service to the album videos request",
                          kWebAlbumVideos,
                          EWebFailure::None},
        SAlbumFailureCase{"move_to_unknown_album",
                          {"move", "--to", "cnone", "@0"},
                          1,
                          "cnone: no album of the account has this id",
                          kWebKindCount,
                          EWebFailure::Refuse,
                          false,
                          kWebMoveToAlbums},
        SAlbumFailureCase{"move_to_unknown_video",
                          {"move", "--to", "@c", "@0", "vnosuchvideo"},
                          1,
                          "vnosuchvideo: no video of the account has this id",
                          kWebKindCount,
                          EWebFailure::Refuse,
                          false,
                          kWebAlbums},
        SAlbumFailureCase{"move_to_chooser_refused",
                          {"move", "--to", "@c", "@0"},
                          1,
                          "the service did not list the albums to choose from",
                          kWebAlbums,
                          EWebFailure::Refuse,
                          false,
                          kWebMoveToAlbums},
        SAlbumFailureCase{"move_to_refused",
                          {"move", "--to", "@c", "@0"},
                          1,
                          "the service refused to move the videos into album",
                          kWebMoveToAlbums},
        SAlbumFailureCase{"move_to_never_answered",
                          {"move", "--to", "@c", "@0"},
                          1,
                          "no reply from the service to the move request",
                          kWebMoveToAlbums,
                          EWebFailure::None},
        SAlbumFailureCase{"move_out_not_in_album",
                          {"move", "--out", "@c", "@0"},
                          1,
                          "the service refused to move the videos out of album"},
        SAlbumFailureCase{"move_out_unknown_album",
                          {"move", "--out", "cnone", "@0"},
                          1,
                          "cnone: no album of the account has this id"},
        SAlbumFailureCase{"reorder_refused",
                          {"reorder", "@c", "1", "2"},
                          1,
                          "the service did not take the new order of album",
                          kWebAlbumOrder,
                          EWebFailure::Refuse,
                          true},
        SAlbumFailureCase{"reorder_beyond_the_album",
                          {"reorder", "@c", "1", "3"},
                          2,
                          "there is no position 3 in album",
                          kWebKindCount,
                          EWebFailure::Refuse,
                          true,
                          kWebAlbumOrder},
        SAlbumFailureCase{"reorder_unknown_album",
                          {"reorder", "cnone", "1", "2"},
                          1,
                          "cnone: no album of the account has this id",
                          kWebKindCount,
                          EWebFailure::Refuse,
                          false,
                          kWebAlbumOrder},
        SAlbumFailureCase{"delete_unknown_album",
                          {"delete-album", "cnone"},
                          1,
                          "cnone: no album of the account has this id"},
        SAlbumFailureCase{"delete_refused",
                          {"delete-album", "@c"},
                          1,
                          "the service refused to delete album",
                          kWebDeleteAlbum,
                          EWebFailure::Refuse,
                          true}),
    [](const auto& param) { return std::string(param.param.pszName); });

// A change whose reply is lost, made or not: the tool cannot know, says where to look, exits 1,
// and the change went to the service once.
TEST_F(AlbumCommandsTest, AChangeWithoutAReplyIsUnknownNeverRefused) {
  struct SCase {
    const char* pszName;
    std::vector<std::string> args;  // "@c" the album, "@0" the first video
    TarvexService::EWebKind eKind;
    bool bFilled;
    std::string strSee;  // empty: the album's listing
  };
  // Each row starts from a state in which its change is visible: a move in needs the video
  // outside, a move out needs it inside. A lost deletion points to the list of albums, since the
  // album's own listing may no longer exist.
  const std::vector<SCase> kCases = {
      {"move_in", {"move", "--to", "@c", "@0"}, TarvexService::kWebMoveToAlbums, false, ""},
      {"move_out", {"move", "--out", "@c", "@0"}, TarvexService::kWebMoveToAlbums, true, ""},
      {"delete", {"delete-album", "@c"}, TarvexService::kWebDeleteAlbum, false, "see `albums`"},
  };
  // With MadeClose the service carries out the change and then drops the connection. With Close it
  // drops the connection without the change. The tool sees the same in both cases and must say the
  // same.
  for (const EWebFailure eFailure : {EWebFailure::MadeClose, EWebFailure::Close}) {
    for (const SCase& c : kCases) {
      SCOPED_TRACE(std::string(c.pszName) + (eFailure == EWebFailure::Close ? " not made" : ""));
      // A new album each time: the one before may hold the video or be gone.
      m_strCid = Service().CreateAlbum(kAccount, c.pszName);
      ASSERT_FALSE(m_strCid.empty());
      // Runs before SetFaults. Its own request is of the move kind too, so it would otherwise use
      // up the single fault meant for the command under test.
      if (c.bFilled) Fill();
      const std::string strSee = c.strSee.empty() ? "see `album " + m_strCid + "`" : c.strSee;
      const std::vector<std::string> before = AlbumVids();
      TarvexService::SFaults faults;
      // One fault only, so a tool that sent the change again would get through the second time.
      // The exit status and the request count of 1 below would then both fail.
      faults.web[c.eKind].nTimes = 1;
      faults.web[c.eKind].eFailure = eFailure;
      Service().SetFaults(faults);
      Service().ResetFaultCounts();
      std::vector<std::string> args;
      for (const std::string& strArg : c.args) {
        args.push_back(strArg == "@c" ? m_strCid : strArg == "@0" ? m_vids[0] : strArg);
      }
      const SRun run = Run(args);
      EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed);
      EXPECT_TRUE(Has(run.strErr, "no reply: the change may have been made; " + strSee))
          << run.strErr;
      EXPECT_FALSE(Has(run.strErr, "refused")) << run.strErr;
      EXPECT_EQ(run.strOut, "");
      EXPECT_EQ(Service().GetFaultCounts().nWebRequests[c.eKind], 1);
      if (eFailure == EWebFailure::Close) {
        EXPECT_EQ(AlbumVids(), before);
      } else {
        // For the deletion the album had no videos, so the difference shows up solely through the
        // "(no album)" marker that AlbumVids returns once the album is gone.
        EXPECT_NE(AlbumVids(), before) << "the service made the change";
      }
    }
  }
}

// Arguments the tool refuses before it talks to any service.
TEST(AlbumUsageTest, BadArgumentsAreUsageErrors) {
  ToolTest::CTempFolder folder(OLESTR("tarvex-albums-"));
  // The path is only named, not created. If the folder exists at the end, one of the refused runs
  // got as far as starting a service in it.
  const std::string strDir = PathIn(folder, "service");
  // Each message is a part that the error text must contain, so "from" is enough to show which
  // argument was rejected. An empty string counts as a given argument and gets its own message,
  // unlike a missing one. Positions start at 1, so 0 is refused here without looking at an album,
  // whereas a position beyond the end needs the service to tell.
  for (const auto& [args, pszMessage] :
       std::vector<std::pair<std::vector<std::string>, const char*>>{
           {{"albums"}, "pass --service-dir"},
           {{"album", "--service-dir", strDir}, "cid is required"},
           {{"album", "c1|c2", "--service-dir", strDir}, "an id cannot hold \"|\""},
           {{"album", "", "--service-dir", strDir}, "an id cannot be empty"},
           {{"move", "--to", "c1", "--service-dir", strDir}, "vid is required"},
           {{"move", "v1", "--service-dir", strDir}, "--to CID or --out CID is required"},
           {{"move", "--to", "c1", "--out", "c2", "v1", "--service-dir", strDir}, "excludes"},
           {{"move", "--to", "c1", "v1|v2", "--service-dir", strDir}, "an id cannot hold"},
           {{"move", "--out", "c1", "v1", "", "--service-dir", strDir}, "an id cannot be empty"},
           {{"move", "--to", "c1|c2", "v1", "--service-dir", strDir}, "an id cannot hold"},
           {{"reorder", "c1", "1", "--service-dir", strDir}, "to is required"},
           {{"reorder", "c1", "0", "1", "--service-dir", strDir}, "from"},
           {{"delete-album", "a|b", "--service-dir", strDir}, "an id cannot hold"},
           {{"--create-album", "", "albums", "--service-dir", strDir}, "cannot be empty"},
           {{"--create-album", "Trip", "albums"}, "pass --service-dir"},
           {{"--create-album", "Trip", "albums", "--config", PathIn(folder, "none.json")},
            "not of a configured one"}}) {
    const SRun run = RunTool(args);
    EXPECT_EQ(run.nStatus, TarvexTool::kExitUsage) << args.front() << " " << run.strErr;
    EXPECT_TRUE(Has(run.strErr, pszMessage)) << run.strErr;
  }
  EXPECT_FALSE(Platform::DirectoryExists(W(strDir))) << "a refused run makes no service folder";
  const SRun help = RunTool({"--help"});
  for (const char* pszName :
       {"albums", "album", "move", "reorder", "delete-album", "--create-album"}) {
    EXPECT_TRUE(Has(help.strOut, pszName)) << pszName;
  }
}

// The service's albums as the embedded service left them in its folder.
std::optional<TarvexService::SAlbumInfo> AlbumIn(const std::string& strDir,
                                                 const std::string& strCid) {
  // Starts a service of its own on the folder, reads the album and is destroyed on return, so the
  // result is what was kept on disk. Call it between runs of the tool, when no embedded service
  // has the folder open.
  TarvexService::CLocalService::SOptions options;
  options.strDataDir = W(strDir);
  TarvexService::CLocalService service(std::move(options));
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(service.Start());
  return service.AlbumInfo(strCid);
}

// As a user runs it: upload two files, make an album, move both in, reorder them, move one out
// and delete the album, each run a tool of its own on the same --service-dir.
class EmbeddedAlbumsTest : public CToolFolderTest {
 protected:
  EmbeddedAlbumsTest() : CToolFolderTest(OLESTR("tarvex-albums-")) {}
  // Each run in a test gets the same folder. It is the only thing that carries videos and albums
  // from one run to the next.
  std::string Dir() const { return PathIn(m_folder, "service"); }
  SRun Run(std::vector<std::string> args) {
    args.insert(args.end(), {"--service-dir", Dir(), "--auto-title", "--review-after", "0.2",
                             "--timeout", "5"});
    return RunTool(args);
  }
};

TEST_F(EmbeddedAlbumsTest, UploadCreateMoveInReorderMoveOutAndDelete) {
  const SRun upload = Run({MakeFile("beach.mp4", 3000, 3), MakeFile("hills.mp4", 5000, 4)});
  ASSERT_EQ(upload.nStatus, 0) << upload.strErr;

  // Creating and listing in one run prints two JSON documents, one per line: first the album made,
  // then the list. They are parsed separately for that reason.
  const SRun created = Run({"--create-album", "Trip", "albums", "--json"});
  ASSERT_EQ(created.nStatus, 0) << created.strErr;
  const std::vector<std::string> lines = Lines(created.strOut);
  ASSERT_EQ(lines.size(), 2U) << created.strOut;
  const Json::Value album = ParseJson(lines[0]);
  EXPECT_EQ(album["kind"], "album");
  EXPECT_EQ(album["created"], true);
  const std::string strCid = album["cid"].asString();
  ASSERT_FALSE(strCid.empty());
  const Json::Value listed = ParseJson(lines[1]);
  ASSERT_EQ(listed["albums"].size(), 1U) << lines[1];
  EXPECT_EQ(listed["albums"][0]["cid"], strCid);
  EXPECT_EQ(listed["albums"][0]["title"], "Trip");
  EXPECT_EQ(listed["albums"][0]["video_count"], 0);
  // The service's local time, as UTC with its zone.
  const std::string strMade = listed["albums"][0]["created_at"].asString();
  // The form is YYYY-MM-DDTHH:MM:SSZ: 10 characters of date, the T at index 10, 8 of time and the
  // Z make 20.
  EXPECT_EQ(strMade.size(), 20U) << strMade;
  EXPECT_TRUE(strMade.ends_with("Z") && strMade[10] == 'T') << strMade;
  // Asked again, the album is the one there.
  const SRun again = Run({"--create-album", "Trip"});
  ASSERT_EQ(again.nStatus, 0) << again.strErr;
  EXPECT_EQ(again.strOut, "Album " + strCid + ": Trip (there already)\n");

  const SRun videos = Run({"videos", "--json"});
  ASSERT_EQ(videos.nStatus, 0) << videos.strErr;
  std::vector<std::string> vids;
  const Json::Value page = ParseJson(videos.strOut);
  for (const Json::Value& video : page["videos"]) vids.push_back(video["vid"].asString());
  ASSERT_EQ(vids.size(), 2U);
  const SRun in = Run({"move", "--to", strCid, vids[0], vids[1]});
  ASSERT_EQ(in.nStatus, 0) << in.strErr;
  EXPECT_TRUE(Has(in.strOut, vids[1] + ": moved into album " + strCid)) << in.strOut;
  // Read from the folder after the tool's run has ended, so this shows that the move was saved and
  // did not just live in that run's service.
  const std::optional<TarvexService::SAlbumInfo> filled = AlbumIn(Dir(), strCid);
  ASSERT_TRUE(filled);
  ASSERT_EQ(filled->vecVids.size(), 2U);
  const std::vector<std::string> order = filled->vecVids;
  EXPECT_EQ(VidsOf(ParseJson(Run({"album", strCid, "--json"}).strOut)), order);
  const Json::Value full = ParseJson(Run({"albums", "--json"}).strOut);
  EXPECT_EQ(full["albums"][0]["video_count"], 2);
  EXPECT_EQ(full["albums"][0]["plays"], 0);

  const SRun reordered = Run({"reorder", strCid, "1", "2"});
  ASSERT_EQ(reordered.nStatus, 0) << reordered.strErr;
  EXPECT_TRUE(Has(reordered.strOut, order[0] + ": moved from position 1 to 2\n"))
      << reordered.strOut;
  // The table follows the message, and the leading newline ties the match to the start of a row.
  // Position 1 must now hold the video that was second.
  EXPECT_TRUE(Has(reordered.strOut, "\n1    " + order[1])) << reordered.strOut;
  // The extra parentheses are for the preprocessor, which would split the macro's arguments at the
  // comma inside the braces. The one-element vectors elsewhere do not need them.
  EXPECT_EQ(AlbumIn(Dir(), strCid)->vecVids, (std::vector<std::string>{order[1], order[0]}));

  // order[1] stands first since the reorder, so this takes out the head of the album and leaves
  // order[0].
  const SRun out = Run({"move", "--out", strCid, order[1]});
  ASSERT_EQ(out.nStatus, 0) << out.strErr;
  EXPECT_EQ(out.strOut, order[1] + ": moved out of album " + strCid + "\n");
  EXPECT_EQ(AlbumIn(Dir(), strCid)->vecVids, std::vector<std::string>{order[0]});
  const Json::Value shown = ParseJson(Run({"album", strCid, "--json"}).strOut);
  EXPECT_EQ(VidsOf(shown), std::vector<std::string>{order[0]});

  const SRun deleted = Run({"delete-album", strCid});
  ASSERT_EQ(deleted.nStatus, 0) << deleted.strErr;
  EXPECT_EQ(deleted.strOut, strCid + ": album deleted\n");
  EXPECT_FALSE(AlbumIn(Dir(), strCid));
  EXPECT_EQ(Run({"albums"}).strOut, "The account has no albums.\n");
  // A deleted album is treated like one that never existed: exit status 1 and the same message as
  // for an unknown id.
  const SRun gone = Run({"album", strCid});
  EXPECT_EQ(gone.nStatus, 1);
  EXPECT_TRUE(Has(gone.strErr, strCid + ": no album of the account has this id")) << gone.strErr;
  // The videos stay the account's.
  EXPECT_EQ(ParseJson(Run({"videos", "--json"}).strOut)["videos"].size(), 2U);
}

}  // namespace
