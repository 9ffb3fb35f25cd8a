// The tool's uploads through the upload list manager: the batch and its running limit, the
// account's persisted list across runs (--list, --resume, --retry-failed, --remove) and the
// embedded service's account kept in its folder.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "host/HostConfig.h"
#include "manager/IUploadListManger.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Signal.h"
#include "platform/Thread.h"
#include "tools/tests/ToolTestSupport.h"
#include "upload/IUploadModel.h"

namespace {

using namespace ToolTest;

// Runs the tool from start to exit and checks what each run leaves behind: its exit status and
// output, the saved upload list and the blocks the service recorded. Most tests start a
// CTestService and pass its config to several runs, which then share one account's list and the
// service's uploads, so the order of the runs matters. Faults set on the service make an upload
// fail or crawl, and they are used up or cleared before the run that has to succeed. ConcurrencyOf
// and FirstListedStatus turn JSON lines and list text into values the tests compare.
class ToolQueueTest : public CToolFolderTest {
 protected:
  ToolQueueTest() : CToolFolderTest(OLESTR("tarvex-queue-")) {}
};

// The most files whose items were running (status 101 to 199) at one time, from the manager's
// events of a --json run, and whether a file started only after another had finished.
struct SConcurrency {
  // A peak taken after each manager line that carries a status; 0 when there was no such line.
  int nMaxRunning = 0;
  // Any status from UPLOAD_ITEM_UPLOADED up counts as finished here.
  bool bLateStart = false;
};

// Replays the lines in order, keeping the last status of each file. With the statuses A 101, A
// 200, B 101 the running count goes 1, 0, 1: the peak is 1, and the third line sets bLateStart.
SConcurrency ConcurrencyOf(const std::vector<Json::Value>& lines) {
  SConcurrency result;
  std::map<std::string, int> mapStatus;
  bool bAnyFinished = false;
  for (const Json::Value& line : lines) {
    // A manager line without a file would otherwise be counted as a file with an empty name.
    if (line["kind"] != "manager" || !line.isMember("status_code") || !line.isMember("file")) {
      continue;
    }
    const std::string strFile = line["file"].asString();
    const int nStatus = line["status_code"].asInt();
    // A file seen for the first time gets status 0 from the map, which is not running, so its
    // first running status counts as a start. The old status has to be read before it is
    // overwritten below.
    const bool bWasRunning =
        mapStatus[strFile] > UPLOAD_ITEM_WAITING && mapStatus[strFile] < UPLOAD_ITEM_UPLOADED;
    const bool bRunning = nStatus > UPLOAD_ITEM_WAITING && nStatus < UPLOAD_ITEM_UPLOADED;
    // Only the step into the running range counts. After another file has finished, a move from
    // 100 to 101 is a late start, while 101 to 105 is progress of a file that already had its
    // slot.
    if (bRunning && !bWasRunning && bAnyFinished) result.bLateStart = true;
    if (nStatus >= UPLOAD_ITEM_UPLOADED) bAnyFinished = true;
    mapStatus[strFile] = nStatus;
    // Counted again over all files after the update, so a file that has just finished no longer
    // holds a slot. Both bounds are exclusive: 100 and 200 are not running.
    const int nRunning =
        static_cast<int>(std::count_if(mapStatus.begin(), mapStatus.end(), [](const auto& entry) {
          return entry.second > UPLOAD_ITEM_WAITING && entry.second < UPLOAD_ITEM_UPLOADED;
        }));
    result.nMaxRunning = std::max(result.nMaxRunning, nRunning);
  }
  return result;
}

// Each case sends four files, one more than the largest limit tried, so at least one has to wait
// whatever the limit is.
TEST_F(ToolQueueTest, TheBatchRunsWithinTheRunningLimitAndTheRestWaitsForAFreeSlot) {
  const struct {
    const char* pszName;
    std::vector<std::string> args;
    int nLimit;
  } kCases[] = {
      {"default", {}, 3},
      {"--parallel 1", {"--parallel", "1"}, 1},
      {"--parallel 2", {"--parallel", "2"}, 2},
  };
  // Runs on across the cases, from 101 to 112 in the loop, so no two files share a name, a size or
  // a content seed.
  std::uint32_t seed = 100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    for (int i = 0; i < 4; ++i) {
      ++seed;
      args.push_back(MakeFile("f" + std::to_string(seed) + ".bin", kBlock + seed, seed));
    }
    const SRun run = RunTool(args);
    ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strErr;
    const std::vector<Json::Value> lines = ParseJsonLines(run.strOut);
    const SConcurrency concurrency = ConcurrencyOf(lines);
    // Equal, not merely at most: a queue that kept within the limit but left slots unused would
    // fail too.
    EXPECT_EQ(concurrency.nMaxRunning, c.nLimit);
    EXPECT_TRUE(concurrency.bLateStart) << "the fourth file waits for a slot";
    // Today's lines stay: the model's events and a verified summary per file.
    int nSummaries = 0;
    // The check inside passes when there is no summary at all, so the count after the loop is what
    // proves one per file.
    for (const Json::Value& line : lines) {
      if (line["kind"] != "summary") continue;
      ++nSummaries;
      EXPECT_EQ(line["phase"].asString(), "done");
      EXPECT_TRUE(line["verdict"]["digests_match"].asBool());
    }
    EXPECT_EQ(nSummaries, 4);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const Json::Value& line) { return line["kind"] == "event"; }),
              lines.end());
  }
}

// Two runs share nothing but the service folder. What the second one knows of the account and of
// kept.bin must have come from the files the first one left there.
TEST_F(ToolQueueTest, EmbeddedServiceKeepsItsAccountAndTheUploadListInItsFolder) {
  const std::string strDir = PathIn(m_folder, "service");
  const std::string strAccount = strDir + "/tool-account";
  const std::string strList = strDir + "/client/xml/0/KWUploadFile10001.xml";
  const std::string strFile = MakeFile("kept.bin", kBlock + 5, 7);
  ASSERT_EQ(RunTool({"--service-dir", strDir, strFile}).nStatus, TarvexTool::kExitComplete);
  // Kept whole, to be compared byte for byte after the second run: a new login key or a rewritten
  // field would show.
  const std::string strFirstAccount = ReadFile(strAccount);
  EXPECT_NE(strFirstAccount.find("\"skey\""), std::string::npos) << strFirstAccount;
  EXPECT_NE(ReadFile(strList).find("kept.bin"), std::string::npos);
#if !defined(_WIN32)
  struct stat st {};
  ASSERT_EQ(::stat(strAccount.c_str(), &st), 0);
  // The mask drops the file type bits that stat reports along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the login key is the owner's only";
#endif
  const SRun second = RunTool({"--service-dir", strDir, "--list"});
  EXPECT_EQ(second.nStatus, TarvexTool::kExitComplete) << second.strErr;
  EXPECT_EQ(ReadFile(strAccount), strFirstAccount) << "the same account in every run";
  // Finding the first run's file shows that the second run read the same account's list, not a
  // fresh one.
  EXPECT_NE(second.strOut.find("kept.bin: uploaded"), std::string::npos) << second.strOut;
}

// One list taken through its life: a file uploaded, a file refused, both listed as text and as
// JSON, the failed one retried and then removed. Each step builds on the list the previous run
// saved.
TEST_F(ToolQueueTest, ListRetryAndRemoveWorkOnTheAccountsList) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strConfig = service.ConfigPath();
  const std::string strGood = MakeFile("good.bin", kBlock + 1, 21);
  const std::string strBad = MakeFile("bad.bin", 3000, 22);
  ASSERT_EQ(RunTool({"--config", strConfig, strGood}).nStatus, TarvexTool::kExitComplete);
  TarvexService::SFaults faults;
  // The refusal lasts until the faults are cleared, however often the tool tries. Its number 2005
  // comes back as the second part of the code 2.2005.
  faults.refuse.nTimes = TarvexService::SFaults::kAlways;
  faults.refuse.nEm = 2005;
  service.Service().SetFaults(faults);
  EXPECT_EQ(RunTool({"--config", strConfig, strBad}).nStatus, TarvexTool::kExitFailed);

  const SRun list = RunTool({"--config", strConfig, "--list"});
  EXPECT_EQ(list.nStatus, TarvexTool::kExitComplete) << list.strErr;
  // The size is rounded to one decimal, so the extra byte over kBlock does not show. The id after
  // the v differs from upload to upload and is left open.
  EXPECT_NE(list.strOut.find(strGood + ": uploaded, not edited, 512.0 KiB, video id v"),
            std::string::npos)
      << list.strOut;
  // 3000 bytes are 2.93 KiB, shown as 2.9.
  EXPECT_NE(list.strOut.find(strBad + ": failed, 2.9 KiB: the service refused the upload: its "
                                      "reason follows the code (2.2005"),
            std::string::npos)
      << list.strOut;
  // The same list as one JSON object, a failed item with its code, text and words.
  const SRun json = RunTool({"--config", strConfig, "--list", "--json"});
  EXPECT_EQ(json.nStatus, TarvexTool::kExitComplete) << json.strErr;
  const Json::Value listed = ParseJson(json.strOut);
  EXPECT_EQ(listed["command"], "list");
  EXPECT_EQ(listed["schema"], 1);
  ASSERT_EQ(listed["items"].size(), 2U) << json.strOut;
  for (const Json::Value& item : listed["items"]) {
    EXPECT_TRUE(item["size"].isIntegral()) << item;
    if (item["file"] != strBad) continue;
    EXPECT_EQ(item["status"], "failed");
    EXPECT_EQ(item["code"], "2.2005");
    // Either is accepted, so the test does not depend on whether the upload got an id before it
    // was refused.
    EXPECT_TRUE(item["vid"].isNull() || item["vid"].isString());
    EXPECT_EQ(item["explanation"], "the service refused the upload: its reason follows the code");
  }

  // Nothing failed is left once the retry got through; the uploaded file was not sent again.
  service.Service().SetFaults({});
  // Taken just before the retry. bad.bin has 3000 bytes and fits in one block, so exactly one more
  // is expected; sending good.bin again, a block and one byte, would add two.
  const std::size_t nBlocksBefore = service.Service().RecentBlockHeaders().size();
  const SRun retry = RunTool({"--config", strConfig, "--retry-failed"});
  EXPECT_EQ(retry.nStatus, TarvexTool::kExitComplete) << retry.strOut << retry.strErr;
  EXPECT_NE(retry.strOut.find("bad.bin: complete"), std::string::npos) << retry.strOut;
  EXPECT_EQ(retry.strOut.find("good.bin"), std::string::npos) << retry.strOut;
  EXPECT_EQ(service.Service().RecentBlockHeaders().size(), nBlocksBefore + 1);
  // Having nothing to do is a success, not a failure.
  const SRun nothing = RunTool({"--config", strConfig, "--retry-failed"});
  EXPECT_EQ(nothing.nStatus, TarvexTool::kExitComplete);
  EXPECT_NE(nothing.strOut.find("Nothing to retry"), std::string::npos) << nothing.strOut;

  // Named by the full path, as the list shows it. The listing after it checks that the other item
  // stayed.
  const SRun remove = RunTool({"--config", strConfig, "--remove", strBad});
  EXPECT_EQ(remove.nStatus, TarvexTool::kExitComplete) << remove.strErr;
  const SRun after = RunTool({"--config", strConfig, "--list"});
  EXPECT_EQ(after.strOut.find("bad.bin"), std::string::npos) << after.strOut;
  EXPECT_NE(after.strOut.find("good.bin: uploaded"), std::string::npos) << after.strOut;
  // The same removal again: a path the list does not hold is an error with a message, not a silent
  // success.
  const SRun missing = RunTool({"--config", strConfig, "--remove", strBad});
  EXPECT_EQ(missing.nStatus, TarvexTool::kExitFailed);
  EXPECT_NE(missing.strErr.find("bad.bin: not in the upload list"), std::string::npos);
}

// Without a reason to stop, a tool that waits for its files would hang here. The test expects each
// file to be reported as failed and nothing to reach the service.
TEST_F(ToolQueueTest, AQueueThatCannotStartFailsItsFilesInsteadOfWaitingForever) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  // Offline, the manager starts nothing.
  const std::string strText = ReadFile(service.ConfigPath());
  const std::string strOffline = PathIn(m_folder, "offline.json");
  // Puts the setting in as the first member by replacing the opening brace: {"a":1} becomes
  // {"online": false,"a":1}. The comma relies on the config having at least one member.
  ASSERT_TRUE(WriteFile(strOffline, "{\"online\": false," + strText.substr(strText.find('{') + 1)));
  const SRun run = RunTool({"--config", strOffline, MakeFile("a.bin", 1000, 41)});
  EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed);
  EXPECT_NE(run.strErr.find("a.bin: failed: the upload list did not start it"), std::string::npos)
      << run.strErr;
  EXPECT_TRUE(service.Service().RecentBlockHeaders().empty());
}

// The Status attribute of the first item of a persisted list; -1 without one.
int FirstListedStatus(const std::string& strListText) {
  // The leading space keeps an attribute whose name merely ends in Status from matching.
  const std::string strMark = " Status=\"";
  const std::size_t nAt = strListText.find(strMark);
  if (nAt == std::string::npos) return -1;
  // atoi stops at the closing quote, so the text Status="101" gives 101.
  return std::atoi(strListText.c_str() + nAt + strMark.size());
}

// The first run is interrupted in the middle of a transfer, and a second run picks it up from the
// saved list. The service's block records show where the resumed upload began and how much was
// sent again.
TEST_F(ToolQueueTest, QueueSavedMidTransferIsResumedAtTheServicesOffsetWithoutDigestingAgain) {
  CTestService service([](auto& options) {
    options.faults.delay.nTimes = TarvexService::SFaults::kAlways;  // every block held back
    // The delay keeps the transfer going long enough for the other thread to see two blocks and
    // interrupt before the last one is through.
    options.faults.delay.nMs = 200;
  });
  ASSERT_TRUE(service.IsStarted());
  // Twelve full blocks and one of 99 bytes, 13 in all.
  const std::string strContent = MakeContent(12 * kBlock + 99, 31);
  const std::string strFile = PathIn(m_folder, "long.bin");
  ASSERT_TRUE(WriteFile(strFile, strContent));
  // Stays false both when the interrupt could not be sent and when two blocks did not arrive in
  // time.
  std::atomic<bool> bRaised{false};
  std::atomic<bool> bDone{false};
  // Interrupts once two blocks have arrived.
  std::thread interrupter([&] {
    // Twenty seconds in microseconds, a bound of its own for a run that neither sends blocks nor
    // ends.
    const std::int64_t llEnd = Platform::MonotonicMicros() + 20'000'000;
    while (!bDone.load() && Platform::MonotonicMicros() < llEnd) {
      if (service.Service().RecentBlockHeaders().size() >= 2) {
        bRaised.store(Platform::RaiseInterrupt());
        return;
      }
      Platform::SleepMs(10);
    }
  });
  const SRun first = RunTool({"--config", service.ConfigPath(), strFile});
  // Set before the join: if the run ended before two blocks arrived, the thread would otherwise
  // poll on until its deadline.
  bDone.store(true);
  interrupter.join();
  // Comes after the join because the skip returns from the test, and destroying a thread that is
  // still joinable ends the process.
  if (!bRaised.load()) GTEST_SKIP() << "this process has no console to send Ctrl-C to";
  ASSERT_EQ(first.nStatus, TarvexTool::kExitInterrupted) << first.strOut << first.strErr;
  const std::string strList = ReadFile(service.ListFilePath());
  const int nSaved = FirstListedStatus(strList);
  EXPECT_TRUE(nSaved > 100 && nSaved < 200) << "saved as unfinished, not failed: " << strList;
  EXPECT_NE(strList.find("Md5=\""), std::string::npos);
  // A status saved in the running range is shown as waiting, since no run is working on the file
  // now.
  const SRun listed = RunTool({"--config", service.ConfigPath(), "--list"});
  EXPECT_NE(listed.strOut.find("long.bin: waiting"), std::string::npos) << listed.strOut;

  // Taken before the second run, so that its size is the index of the first block the resumed run
  // sends.
  const std::vector<TarvexService::SBlockRecord> before = service.Service().RecentBlockHeaders();
  ASSERT_FALSE(before.empty());
  const std::string strVid = before.back().strVid;
  service.Service().SetFaults({});
  const SRun resumed = RunTool({"--config", service.ConfigPath(), "--resume", "--json"});
  ASSERT_EQ(resumed.nStatus, TarvexTool::kExitComplete) << resumed.strOut << resumed.strErr;
  // The digests were saved with the list, so a resumed run that announces digesting has lost or
  // ignored them.
  for (const Json::Value& line : ParseJsonLines(resumed.strOut)) {
    if (line["kind"] != "event") continue;
    EXPECT_NE(line["event"].asInt(), EVENT_UPLOAD_MD5_BEGIN) << "digested again";
    EXPECT_NE(line["event"].asInt(), EVENT_UPLOAD_SHA_BEGIN) << "digested again";
  }
  // The resumed transfer went on where the service stood, into the same upload.
  const std::vector<TarvexService::SBlockRecord> after = service.Service().RecentBlockHeaders();
  // Guards the index used below, which exists only if the resumed run sent at least one block.
  ASSERT_GT(after.size(), before.size());
  // Its first block learns where the service stands; the file's 13 blocks are not all sent again.
  EXPECT_GE(after[before.size()].ullNextOffset, 2 * kBlock);
  // With two blocks stored, 11 are left; with the first one that asks for the position that makes
  // 12, still under the 13 of a full upload.
  EXPECT_LT(after.size() - before.size(), 13u);
  EXPECT_EQ(after.back().strVid, strVid);
  const TarvexService::SVerdict verdict = service.Service().UploadVerdict(strVid);
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
  // Compares the stored bytes themselves, which would show a block written at a wrong offset or
  // left out.
  EXPECT_EQ(ReadFile(service.DataPath(strVid)), strContent);
  EXPECT_GE(FirstListedStatus(ReadFile(service.ListFilePath())), 200);
  // The finished item has left the unfinished range, so another resume finds no work and still
  // succeeds.
  const SRun again = RunTool({"--config", service.ConfigPath(), "--resume"});
  EXPECT_EQ(again.nStatus, TarvexTool::kExitComplete);
  EXPECT_NE(again.strOut.find("Nothing to resume"), std::string::npos) << again.strOut;
}

TEST_F(ToolQueueTest, AListThatCannotBeReadIsSaidAndNeverShownAsEmpty) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strConfig = service.ConfigPath();
  ASSERT_EQ(RunTool({"--config", strConfig, MakeFile("first.bin", 3000, 51)}).nStatus,
            TarvexTool::kExitComplete);
  const std::string strWhole = ReadFile(service.ListFilePath());
  // Half of the file leaves a list that exists but breaks off midway, which the tool has to tell
  // apart from having no list.
  const std::string strHalf = strWhole.substr(0, strWhole.size() / 2);
  ASSERT_TRUE(WriteFile(service.ListFilePath(), strHalf));

  // What only reads the list, or would write it without the damaged content, stops and says so.
  const struct {
    const char* pszName;
    std::vector<std::string> args;
  } kReaders[] = {
      {"list", {"--list"}},
      {"resume", {"--resume"}},
      {"retry", {"--retry-failed"}},
      {"remove", {"--remove", PathIn(m_folder, "first.bin")}},
  };
  for (const auto& c : kReaders) {
    SCOPED_TRACE(c.pszName);
    std::vector<std::string> args = {"--config", strConfig};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const SRun run = RunTool(args);
    EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed) << run.strOut << run.strErr;
    EXPECT_NE(run.strErr.find("KWUploadFile10001.xml cannot be read"), std::string::npos)
        << run.strErr;
    EXPECT_EQ(run.strOut.find("The upload list is empty"), std::string::npos) << run.strOut;
    EXPECT_EQ(run.strOut.find("Nothing to"), std::string::npos) << run.strOut;
    // The damaged text must be unchanged after each command. The next case depends on that too, as
    // all of them run on the same file.
    EXPECT_EQ(ReadFile(service.ListFilePath()), strHalf);
  }

  // The next upload keeps the damaged file aside, says where, and starts a new list.
  const SRun next = RunTool({"--config", strConfig, MakeFile("next.bin", 3000, 52)});
  EXPECT_EQ(next.nStatus, TarvexTool::kExitComplete) << next.strErr;
  const std::string strMark = "it was kept as ";
  const std::size_t nAt = next.strErr.find(strMark);
  ASSERT_NE(nAt, std::string::npos) << next.strErr;
  const std::size_t nFrom = nAt + strMark.size();
  // The path runs from the mark to the next space, so it must not contain one itself. If no space
  // follows, the length is huge and substr takes the rest of the text.
  const std::string strAside = next.strErr.substr(nFrom, next.strErr.find(' ', nFrom) - nFrom);
  EXPECT_NE(strAside.find("KWUploadFile10001.xml.bad."), std::string::npos) << strAside;
  EXPECT_EQ(ReadFile(strAside), strHalf);
  const SRun list = RunTool({"--config", strConfig, "--list"});
  EXPECT_EQ(list.nStatus, TarvexTool::kExitComplete) << list.strErr;
  EXPECT_NE(list.strOut.find("next.bin: uploaded"), std::string::npos) << list.strOut;
}

// The service finds the assembled file's digests wrong when the content was replaced with the
// same size and time after the list stored its digests: the retry after that digests afresh.
TEST_F(ToolQueueTest, ADigestMismatchIsRetriedWithFreshDigests) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strConfig = service.ConfigPath();
  const std::string strFile = MakeFile("replaced.bin", 2 * kBlock + 7, 61);
  TarvexService::SFaults faults;
  // One refusal, used up by the first run: the item is saved as failed with its digests, and later
  // runs meet a service without faults.
  faults.refuse.nTimes = 1;
  service.Service().SetFaults(faults);
  ASSERT_EQ(RunTool({"--config", strConfig, strFile}).nStatus, TarvexTool::kExitFailed);
  ASSERT_NE(ReadFile(service.ListFilePath()).find("Md5=\""), std::string::npos);
  // An empty attribute would mean there are no old digests to go stale, and the rest of the test
  // would prove nothing.
  ASSERT_EQ(ReadFile(service.ListFilePath()).find("Md5=\"\""), std::string::npos)
      << "the failed item keeps its digests";

  const std::filesystem::path path(strFile);
  const auto time = std::filesystem::last_write_time(path);
  const std::int64_t llStamp = Platform::FileModifiedTime(W(strFile));
  // Same length, other seed: 62 instead of 61. Writing moves the file's time, so the old time is
  // put back afterwards.
  ASSERT_TRUE(WriteFile(strFile, MakeContent(2 * kBlock + 7, 62)));
  std::filesystem::last_write_time(path, time);
  // Where the time does not come back exactly, the replaced file no longer looks unchanged and the
  // case cannot be built.
  if (Platform::FileModifiedTime(W(strFile)) != llStamp) {
    GTEST_SKIP() << "the file's time cannot be put back exactly here";
  }

  // This retry sends the new content under the old digests and ends with the mismatch. The next
  // one, with nothing changed in between, has to succeed.
  const SRun mismatch = RunTool({"--config", strConfig, "--retry-failed"});
  EXPECT_EQ(mismatch.nStatus, TarvexTool::kExitFailed);
  EXPECT_NE(mismatch.strErr.find("3.30011"), std::string::npos) << mismatch.strErr;
  const SRun retry = RunTool({"--config", strConfig, "--retry-failed"});
  EXPECT_EQ(retry.nStatus, TarvexTool::kExitComplete) << retry.strOut << retry.strErr;
  EXPECT_NE(retry.strOut.find("replaced.bin: complete"), std::string::npos) << retry.strOut;
}

// A file away between runs (a drive not mounted yet) is listed as missing and keeps what the
// list learned: once it is back, the retry goes on without digesting it again.
TEST_F(ToolQueueTest, AFileAwayBetweenRunsKeepsItsDigestsUntilItIsBack) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strConfig = service.ConfigPath();
  const std::string strFile = MakeFile("drive.bin", 2 * kBlock + 3, 81);
  TarvexService::SFaults faults;
  faults.refuse.nTimes = 1;
  service.Service().SetFaults(faults);
  ASSERT_EQ(RunTool({"--config", strConfig, strFile}).nStatus, TarvexTool::kExitFailed);
  const std::string strKept = ReadFile(service.ListFilePath());
  const std::size_t nMd5 = strKept.find("Md5=\"");
  ASSERT_NE(nMd5, std::string::npos);
  // Cuts out the whole attribute with both quotes. For Md5="ab" the closing quote is 7 characters
  // after the start, which gives a length of 8.
  const std::string strMd5 = strKept.substr(nMd5, strKept.find('"', nMd5 + 5) - nMd5 + 1);
  // An empty value would make the later search pass even after the digests were lost.
  ASSERT_NE(strMd5, "Md5=\"\"") << strKept;

  // Renaming takes the file away without touching its content or its modified time, so the saved
  // digests still fit when it comes back.
  ASSERT_TRUE(Platform::RenameFile(W(strFile), W(strFile + ".away")));
  const SRun listed = RunTool({"--config", strConfig, "--list"});
  EXPECT_NE(listed.strOut.find("drive.bin: failed, file missing"), std::string::npos)
      << listed.strOut;
  // A retry while the file is gone fails and writes its result; the search after it checks that
  // this did not wipe the digest.
  EXPECT_EQ(RunTool({"--config", strConfig, "--retry-failed"}).nStatus, TarvexTool::kExitFailed);
  EXPECT_NE(ReadFile(service.ListFilePath()).find(strMd5), std::string::npos)
      << ReadFile(service.ListFilePath());

  ASSERT_TRUE(Platform::RenameFile(W(strFile + ".away"), W(strFile)));
  const SRun retry = RunTool({"--config", strConfig, "--retry-failed", "--json"});
  ASSERT_EQ(retry.nStatus, TarvexTool::kExitComplete) << retry.strOut << retry.strErr;
  for (const Json::Value& line : ParseJsonLines(retry.strOut)) {
    if (line["kind"] != "event") continue;
    EXPECT_NE(line["event"].asInt(), EVENT_UPLOAD_MD5_BEGIN) << "digested again";
    EXPECT_NE(line["event"].asInt(), EVENT_UPLOAD_SHA_BEGIN) << "digested again";
  }
}

#if !defined(_WIN32)  // Windows names are UTF-16 throughout
TEST_F(ToolQueueTest, ANameThatIsNotUtf8IsFoundAgainByTheNextRun) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strConfig = service.ConfigPath();
  // The bytes E9 and FF do not form valid UTF-8 here. Each escape ends at the character after it,
  // since neither the hyphen nor the dot is a hex digit.
  const std::string strPath = U(m_folder.Path()) + "/caf\xE9-\xFF.bin";
  // The unnamed stream is closed at the end of the statement, so the content is on disk before the
  // tool runs.
  std::ofstream(strPath, std::ios::binary) << MakeContent(3000, 71);
  TarvexService::SFaults faults;
  faults.refuse.nTimes = 1;
  service.Service().SetFaults(faults);
  ASSERT_EQ(RunTool({"--config", strConfig, strPath}).nStatus, TarvexTool::kExitFailed);

  const SRun list = RunTool({"--config", strConfig, "--list"});
  // For display each invalid byte becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_NE(list.strOut.find("caf\xEF\xBF\xBD-\xEF\xBF\xBD.bin: failed, 2.9 KiB"),
            std::string::npos)
      << list.strOut;
  EXPECT_EQ(list.strOut.find("file missing"), std::string::npos) << list.strOut;
  // The retry can open the file only if the list gives back the original bytes; no file exists
  // under the name as displayed.
  const SRun retry = RunTool({"--config", strConfig, "--retry-failed"});
  EXPECT_EQ(retry.nStatus, TarvexTool::kExitComplete) << retry.strOut << retry.strErr;
}
#endif

}  // namespace
