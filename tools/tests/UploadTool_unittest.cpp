// The tool as its users meet it: arguments, exit status, progress and summary, run in-process
// through RunTarvexUpload against the embedded service or a local service named by --config.
#include "tools/tarvex-upload/UploadTool.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "host/HostConfig.h"
#include "manager/IUploadListManger.h"
#include "platform/Clock.h"
#include "platform/ComPtr.h"
#include "platform/DynamicLibrary.h"
#include "platform/Environment.h"
#include "platform/Signal.h"
#include "platform/Thread.h"
#include "tools/tests/ToolTestSupport.h"
#include "upload/DigestThread.h"
#include "upload/IUploadModel.h"
#include "upload/UploadBandwidth.h"

namespace {

using namespace ToolTest;

// Runs the command line tool inside the test process and judges it by its exit status, its two
// output streams and, where a local service is up, by what that service recorded. A typical test
// makes files in the fixture's folder, passes their paths to RunTool and then searches the text or
// the parsed JSON lines. Faults set in the options lambda of CTestService make the service refuse,
// delay or answer with awkward text. Since the runs share one process, the environment, the host
// configuration, the bandwidth bucket and the digest sleep function are shared state, and a test
// that changes one of them has to put it back for the tests after it.
class UploadToolTest : public CToolFolderTest {
 protected:
  UploadToolTest() : CToolFolderTest(OLESTR("tarvex-tool-")) {}
};

// ---------------------------------------------------------------------------------------------
// Usage errors: nothing is uploaded, status 2, a message naming the problem.

struct SUsageCase {
  // Also becomes the suffix of the gtest name, so it may hold only letters, digits and
  // underscores, and no two rows of one table may share it.
  const char* pszName;
  std::vector<std::string> args;  // "@" stands for the test's folder
  // Looked for as a substring of the error stream, so a row can pin a whole sentence or just the
  // offending argument, as "--fast" does.
  const char* pszMessage;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const SUsageCase& c, std::ostream* os) { *os << c.pszName; }

// UploadToolTest already brings a gtest fixture base, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second testing::Test base.
class UploadToolUsageTest : public UploadToolTest,
                            public ::testing::WithParamInterface<SUsageCase> {};

// Makes the same set of files for each case, expands the arguments and runs the tool once. The
// refusal has to come before any upload begins: missing_file names good.bin first, yet nothing may
// have been started for it by the time nothing.bin is found to be absent.
TEST_P(UploadToolUsageTest, RefusesWithStatusTwoAndSaysWhy) {
  const SUsageCase& c = GetParam();
  WriteFile(PathIn(m_folder, "empty.bin"), "");
  MakeFile("good.bin", 1000, 1);
#if !defined(_WIN32)
  // Paths that name no regular file; opening the FIFO would wait for a writer.
  ASSERT_EQ(::mkfifo(PathIn(m_folder, "fifo").c_str(), 0600), 0);
  // create_symlink takes the target first: loop-a points to loop-b and loop-b back to loop-a, so
  // following either never reaches a file. A target need not exist when the link is made, which is
  // also what lets dangling point to a name that is never created.
  std::filesystem::create_symlink(PathIn(m_folder, "loop-b"), PathIn(m_folder, "loop-a"));
  std::filesystem::create_symlink(PathIn(m_folder, "loop-a"), PathIn(m_folder, "loop-b"));
  std::filesystem::create_symlink(PathIn(m_folder, "nothing"), PathIn(m_folder, "dangling"));
#endif
  std::vector<std::string> args;
  for (const std::string& strArg : c.args) {
    // Only a leading @ is expanded and the rest is kept as written: "@/good.bin" becomes the
    // folder's path followed by "/good.bin", and "@" alone becomes the folder itself, which the
    // folder case needs.
    args.push_back(strArg.starts_with("@") ? U(m_folder.Path()) + strArg.substr(1) : strArg);
  }
  const SRun run = RunTool(args);
  EXPECT_EQ(run.nStatus, TarvexTool::kExitUsage);
  EXPECT_NE(run.strErr.find(c.pszMessage), std::string::npos) << run.strErr;
  EXPECT_EQ(run.strOut.find("Uploading"), std::string::npos) << run.strOut;
}

// All rows share one exit status, so the message is what proves that the intended check fired.
// 18446744073709551616 is 2^64, one more than a 64-bit unsigned value can hold, so a parser that
// wrapped around would read it as 0. The rows bwlimit_with_module and config_and_service_dir name
// a library and a configuration that were never created, so their messages also show that the
// conflict is reported ahead of the missing path.
INSTANTIATE_TEST_SUITE_P(
    Usage, UploadToolUsageTest,
    ::testing::Values(
        SUsageCase{"no_file", {}, "files is required"},
        SUsageCase{"missing_file", {"@/good.bin", "@/nothing.bin"}, "no such file"},
        SUsageCase{"folder", {"@"}, "is a folder, not a regular file"},
        SUsageCase{"empty_file", {"@/empty.bin"}, "is empty"},
        SUsageCase{"unknown_option", {"--fast", "@/good.bin"}, "--fast"},
        SUsageCase{"unreadable_config",
                   {"--config", "@/nothing.json", "@/good.bin"},
                   "cannot use the host configuration"},
        SUsageCase{"bwlimit_not_a_rate", {"--bwlimit", "fast", "@/good.bin"}, "not a rate: 'fast'"},
        SUsageCase{"bwlimit_negative", {"--bwlimit", "-5", "@/good.bin"}, "-5"},
        SUsageCase{"bwlimit_too_large",
                   {"--bwlimit", "18446744073709551616", "@/good.bin"},
                   "not a rate: '18446744073709551616'"},
        SUsageCase{"bwlimit_with_module",
                   {"--bwlimit", "1M", "--module", "@/nothing.so", "@/good.bin"},
                   "--bwlimit caps the engine built into the tool"},
        SUsageCase{"resume_without_service_dir", {"--resume"}, "pass --service-dir"},
        SUsageCase{"resume_with_files", {"--resume", "@/good.bin"}, "take no files"},
        SUsageCase{"remove_without_files", {"--remove"}, "files is required"},
        SUsageCase{"two_list_options", {"--list", "--resume"}, "exclude each other"},
        SUsageCase{"parallel_zero", {"--parallel", "0", "@/good.bin"}, "--parallel"},
        SUsageCase{"misspelt_subcommand",
                   {"vidoes"},
                   "vidoes: no such file or subcommand; did you mean videos?"},
        SUsageCase{"swapped_letters", {"albmus"}, "did you mean albums?"},
        SUsageCase{"config_and_service_dir",
                   {"--config", "@/nothing.json", "--service-dir", "@/service", "@/good.bin"},
                   "--service-dir is the folder of the local service, --config names another "
                   "service: give one of them"}),
    [](const auto& param) { return std::string(param.param.pszName); });

#if !defined(_WIN32)
// A second instantiation of the same test, kept apart because the FIFO and the links are made only
// off Windows. The messages have to tell the kinds of path apart, not merely say that the file
// cannot be used.
INSTANTIATE_TEST_SUITE_P(
    LinuxPaths, UploadToolUsageTest,
    ::testing::Values(
        SUsageCase{"fifo", {"@/fifo"}, "fifo: is a named pipe (FIFO), not a regular file"},
        SUsageCase{"device", {"/dev/zero"}, "/dev/zero: is a device, not a regular file"},
        SUsageCase{"link_loop", {"@/loop-a"}, "loop-a: too many levels of links"},
        SUsageCase{"dangling_link", {"@/dangling"}, "dangling: is a link to nothing"}),
    [](const auto& param) { return std::string(param.param.pszName); });
#endif

// Looks for substrings only, so the help may be reworded or reordered as long as these parts stay
// in it. An option added to the tool is covered only once it is added to this list.
TEST_F(UploadToolTest, HelpListsTheOptionsWithStatusZero) {
  const SRun run = RunTool({"--help"});
  EXPECT_EQ(run.nStatus, TarvexTool::kExitComplete);
  for (const char* pszOption :
       {"--config", "--service-dir", "--code", "--json", "--no-digest-pause", "--bwlimit",
        "--parallel", "--resume", "--list", "--retry-failed", "--remove", "--stats", "--version"}) {
    EXPECT_NE(run.strOut.find(pszOption), std::string::npos) << pszOption;
  }
  // What a person reaches for next: the environment, the exit statuses and examples.
  for (const char* pszPart : {"TARVEX_CONFIG", "TARVEX_SKEY", "Exit status: 0", "130 interrupted",
                              "Examples:\n  tarvex-upload --service-dir"}) {
    EXPECT_NE(run.strOut.find(pszPart), std::string::npos) << pszPart;
  }
  EXPECT_NE(run.strOut.find("drive the upload list manager"), std::string::npos)
      << "--module drives the manager, as the README says";
}

TEST_F(UploadToolTest, VersionNamesTheToolAndTheProjectsVersion) {
  const SRun run = RunTool({"--version"});
  EXPECT_EQ(run.nStatus, TarvexTool::kExitComplete);
  // rfind with position 0 can match only at index 0, which makes this a prefix test.
  ASSERT_EQ(run.strOut.rfind("tarvex-upload ", 0), 0U) << run.strOut;
  EXPECT_EQ(run.strOut, std::string("tarvex-upload ") + TVX_VERSION + "\n");
  EXPECT_TRUE(run.strErr.empty()) << run.strErr;
}

// On a terminal the frames hide the cursor and show it again at the end; a terminal that says it
// is dumb gets no escape sequence at all, as a pipe does.
TEST_F(UploadToolTest, ATerminalGetsItsCursorBackAndADumbOneNoEscapes) {
  const std::string strFile = MakeFile("term.bin", 3 * kBlock, 61);
  // An empty optional means that TERM was not set at all; the restoring below then unsets it,
  // since a variable set to an empty text is not the same as none.
  const std::optional<std::string> strSaved = Platform::GetEnv("TERM");
  std::map<std::string, std::string> outputs;
  for (const char* pszTerm : {"xterm-256color", "dumb"}) {
    ASSERT_TRUE(Platform::SetEnv("TERM", pszTerm));
    std::ostringstream out, err;
    // RunTarvexUpload is called directly because the test has to claim a terminal: bOutIsTerminal
    // is true although the output goes to a string stream, and the width is fixed at 40 columns.
    // That leaves TERM as the only difference between the two passes.
    TarvexTool::SToolStreams streams;
    streams.pOut = &out;
    streams.pErr = &err;
    streams.bOutIsTerminal = true;
    streams.columns = [] { return 40; };
    EXPECT_EQ(TarvexTool::RunTarvexUpload({strFile}, streams), TarvexTool::kExitComplete)
        << err.str();
    outputs[pszTerm] = out.str();
    // The host configuration is one instance for the whole process, so the second pass must not
    // begin with anything the first left in it.
    Host::CHostConfig::Instance().Reset();
  }
  // Done ahead of the ASSERT on the output, since a failing ASSERT leaves the function at once and
  // would skip the restoring.
  if (strSaved) {
    Platform::SetEnv("TERM", *strSaved);
  } else {
    Platform::UnsetEnv("TERM");
  }
  const std::string& strTerminal = outputs["xterm-256color"];
  const std::size_t nHidden = strTerminal.find("\x1b[?25l");
  ASSERT_NE(nHidden, std::string::npos) << strTerminal;
  EXPECT_GT(strTerminal.rfind("\x1b[?25h"), nHidden) << "shown again after the last frame";
  EXPECT_NE(strTerminal.find("term.bin: complete"), std::string::npos) << strTerminal;
  const std::string& strDumb = outputs["dumb"];
  // Searches for the bare escape byte, which is wider than a search for "\x1b[" and catches
  // sequences of other kinds too.
  EXPECT_EQ(strDumb.find('\x1b'), std::string::npos) << strDumb;
  EXPECT_NE(strDumb.find("term.bin: transferring"), std::string::npos)
      << "plain lines: " << strDumb;
}

// ---------------------------------------------------------------------------------------------
// The embedded service.

TEST_F(UploadToolTest, EmbeddedServiceTakesEveryFileAndTheSummaryShowsItsVerdict) {
  // Four files, one waiting for a free slot; sizes around the block size.
  const std::vector<std::string> vecFiles = {
      MakeFile("one.bin", kBlock, 11), MakeFile("two.bin", kBlock + 1, 12),
      MakeFile("three.bin", 3 * kBlock + 17, 13), MakeFile("four.bin", 1, 14)};
  std::vector<std::string> args = vecFiles;
  args.push_back(vecFiles[0]);  // listed twice: uploaded once
  const SRun run = RunTool(args);
  ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strOut << run.strErr;
  for (const char* pszName : {"one.bin", "two.bin", "three.bin", "four.bin"}) {
    // The line of each file is cut out up to its newline before the verdict is looked for, so the
    // verdict of another file cannot satisfy the check.
    const std::string strSummary = std::string(pszName) + ": complete, video id v";
    const std::size_t nAt = run.strOut.find(strSummary);
    // Has to be an ASSERT: with nothing found, nAt is npos, and substr would throw
    // std::out_of_range.
    ASSERT_NE(nAt, std::string::npos) << run.strOut;
    const std::string strLine = run.strOut.substr(nAt, run.strOut.find('\n', nAt) - nAt);
    EXPECT_NE(strLine.find("service verdict: digests match"), std::string::npos) << strLine;
  }
  // Without a terminal: one plain line per phase change.
  EXPECT_NE(run.strOut.find("three.bin: digesting\n"), std::string::npos);
  EXPECT_NE(run.strOut.find("three.bin: asking for upload info\n"), std::string::npos);
  EXPECT_NE(run.strOut.find("three.bin: transferring (video id v"), std::string::npos);
  EXPECT_NE(run.strOut.find("three.bin: done\n"), std::string::npos);
  EXPECT_EQ(run.strOut.find("\x1b["), std::string::npos);
  EXPECT_TRUE(run.strErr.empty()) << run.strErr;
}

// The process's bucket on a clock that moves only when the bucket waits, so what is throttled
// does not depend on the machine's speed.
std::atomic<std::int64_t> g_llBucketNowUs{0};
// A plain function over a global, since SetClock is handed function addresses, which carry no
// state of their own.
std::int64_t BucketNow() { return g_llBucketNowUs.load(); }
// Moves the fake clock by the wait that was asked for, so 250 ms adds 250000 microseconds. The
// real sleep is a token millisecond that gives other threads a turn. The atomic addition keeps
// waits of several threads from overwriting each other.
void BucketSleep(int nMs) {
  g_llBucketNowUs.fetch_add(std::int64_t{nMs} * 1000);
  Platform::SleepMs(1);
}

// The first file makes three full blocks, the second two full ones and a rest of 5 bytes. At most
// two blocks' worth can go at once, and as the bucket's time stands still until somebody waits,
// the remainder can be paid for only by waiting. That makes at least one throttled take certain on
// a machine of any speed.
TEST_F(UploadToolTest, BwLimitThrottlesTheTransfersAndTheRunPutsTheCapBack) {
  CUploadBandwidth& bucket = CUploadBandwidth::Instance();
  bucket.SetClock(&BucketNow, &BucketSleep);
  // The bucket belongs to the process, so takes counted by earlier tests have to be cleared before
  // the bytes can be compared with an exact sum.
  bucket.ResetCounters();
  // Six blocks at 1 MiB/s: the bucket holds two.
  const std::vector<std::string> vecFiles = {MakeFile("capped-a.bin", 3 * kBlock, 51),
                                             MakeFile("capped-b.bin", 2 * kBlock + 5, 52)};
  const SRun run = RunTool({"--bwlimit", "1M", vecFiles[0], vecFiles[1]});
  // Comes before the first ASSERT, which on failure would return and leave later tests on a clock
  // that moves only by BucketSleep.
  bucket.SetClock(nullptr, nullptr);
  ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strOut << run.strErr;
  for (const char* pszName : {"capped-a.bin", "capped-b.bin"}) {
    const std::size_t nAt = run.strOut.find(std::string(pszName) + ": complete, video id v");
    ASSERT_NE(nAt, std::string::npos) << run.strOut;
    const std::string strLine = run.strOut.substr(nAt, run.strOut.find('\n', nAt) - nAt);
    EXPECT_NE(strLine.find("service verdict: digests match"), std::string::npos) << strLine;
  }
  EXPECT_GE(bucket.GetThrottledTakes(), 1u);
  // An exact sum, so a block that was charged twice, or protocol headers charged along with the
  // data, would show.
  EXPECT_EQ(bucket.GetBytesTaken(), 5 * kBlock + 5);
  EXPECT_EQ(bucket.GetLimit(), 0u);
}

#if defined(TVX_MODULE_PATH)
// The component loaded from its library, as a client of the binary would: the same uploads, run
// by the library's own manager, engine and host. A manager keeps its library loaded for the
// process's life, so the library's host keeps the first run's configuration: one run.
TEST_F(UploadToolTest, ModuleFromTheLibraryUploadsToTheEmbeddedService) {
  // Kept as an optional so that the comparison at the end also works when the variable was not
  // set: two empty optionals are equal.
  const std::optional<std::string> strConfigBefore = Platform::GetEnv("TARVEX_CONFIG");
  for (int nRun = 0; nRun < 1; ++nRun) {
    SCOPED_TRACE(nRun);
    const std::vector<std::string> vecFiles = {MakeFile("a.bin", kBlock + 3, 31 + nRun),
                                               MakeFile("b.bin", 2 * kBlock, 41 + nRun)};
    std::vector<std::string> args = {"--module", TVX_MODULE_PATH};
    args.insert(args.end(), vecFiles.begin(), vecFiles.end());
    const SRun run = RunTool(args);
    ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strOut << run.strErr;
    for (const char* pszName : {"a.bin", "b.bin"}) {
      const std::size_t nAt = run.strOut.find(std::string(pszName) + ": complete, video id v");
      ASSERT_NE(nAt, std::string::npos) << run.strOut;
      const std::string strLine = run.strOut.substr(nAt, run.strOut.find('\n', nAt) - nAt);
      EXPECT_NE(strLine.find("service verdict: digests match"), std::string::npos) << strLine;
    }
  }
  EXPECT_EQ(Platform::GetEnv("TARVEX_CONFIG"), strConfigBefore) << "the environment is restored";
}

// The library's manager runs the upload list; a library that serves none cannot.
TEST_F(UploadToolTest, ModuleListsTheUploadListOnlyWhenItServesTheManager) {
  bool bServesManager = false;
  {
    // The test asks the library itself first, so that it knows which of the two outcomes to
    // expect. spFactory is declared after library and therefore destroyed before it, so the
    // interface is released while the library object still exists.
    Platform::CComServerLibrary library;
    ASSERT_TRUE(library.Load(W(TVX_MODULE_PATH), nullptr));
    CComPtr<IUnknown> spFactory;
    bServesManager = SUCCEEDED(library.GetClassObject(
        CLSID_UploadListManger, IidOf<IUnknown>(), reinterpret_cast<void**>(spFactory.Receive())));
  }
  const SRun run =
      RunTool({"--module", TVX_MODULE_PATH, "--service-dir", PathIn(m_folder, "s"), "--list"});
  // Both outcomes are valid. With a manager the list has to be empty, because the folder "s" is
  // new; without one the tool has to refuse the command with the usage status.
  if (bServesManager) {
    EXPECT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strErr;
    EXPECT_NE(run.strOut.find("The upload list is empty."), std::string::npos) << run.strOut;
  } else {
    EXPECT_EQ(run.nStatus, TarvexTool::kExitUsage);
    EXPECT_NE(run.strErr.find("serves no upload list manager"), std::string::npos) << run.strErr;
  }
}

// Covers two ways to fail: a path at which there is no library, and a file that exists but holds
// only ten bytes of test data. In the first, only the name and the colon are matched, which leaves
// the wording of the reason free.
TEST_F(UploadToolTest, ModuleThatCannotBeLoadedIsAUsageError) {
  const std::string strFile = MakeFile("a.bin", 10, 1);
  const SRun missing = RunTool({"--module", PathIn(m_folder, "no-such-library.so"), strFile});
  EXPECT_EQ(missing.nStatus, TarvexTool::kExitUsage);
  EXPECT_NE(missing.strErr.find("no-such-library.so: "), std::string::npos) << missing.strErr;
  // A library without the entry points: the test program's own data file will do.
  const SRun notComponent = RunTool({"--module", strFile, strFile});
  EXPECT_EQ(notComponent.nStatus, TarvexTool::kExitUsage);
}
#endif

// Walks the lines once, gathering the event numbers in the order written, the times of events 4
// and 6 and the summary, and judges what was gathered after the loop. The size of 2 * kBlock + 5
// makes the last of three blocks a short one.
TEST_F(UploadToolTest, JsonLinesCarryEveryEventWithTimesAndTheSummary) {
  const std::string strPath = MakeFile("clip.mp4", 2 * kBlock + 5, 21);
  const SRun run = RunTool({"--json", strPath});
  ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strErr;
  const std::vector<Json::Value> lines = ParseJsonLines(run.strOut);
  ASSERT_FALSE(lines.empty());
  std::vector<int> vecEvents;
  // -1 marks a time that was never seen. A missing begin fails the check that it lies above 0, and
  // a missing end fails the check that it is not before the begin.
  double dBegin = -1, dEnd = -1, dLast = 0;
  // Points into lines, which is const and outlives the pointer. It stays null when no summary was
  // written, hence the ASSERT before it is used.
  const Json::Value* pSummary = nullptr;
  for (const Json::Value& line : lines) {
    ASSERT_TRUE(line["t"].isNumeric());
    EXPECT_GE(line["t"].asDouble(), dLast);  // written in order
    dLast = line["t"].asDouble();
    if (line["kind"] == "event") {
      EXPECT_EQ(line["file"].asString(), strPath);
      vecEvents.push_back(line["event"].asInt());
      if (line["event"] == 4) dBegin = line["t"].asDouble();
      if (line["event"] == 6) {
        dEnd = line["t"].asDouble();
        EXPECT_EQ(line["name"].asString(), "EVENT_UPLOAD_TRANSFER_END");
        EXPECT_EQ(line["param1"].asInt(), 1);
      }
    }
    if (line["kind"] == "summary") pSummary = &line;
  }
  // The digest workers run side by side: their four events come in any order after the start,
  // and the last digest's end event may follow the verification's begin (its hand-off goes
  // first). Everything after the verification's begin keeps its order.
  ASSERT_EQ(vecEvents.size(), 10u);
  EXPECT_EQ(vecEvents[0], EVENT_UPLOAD_START);
  std::vector<int> vecDigest;
  std::vector<int> vecRest;
  // Starts at 1 because the start event is pinned to index 0 above. Numbers from 101 to 299 count
  // as digest events and are sorted before the comparison; the others are compared in the order in
  // which they came. Four digest events, five others and the start make up the ten.
  for (size_t i = 1; i < vecEvents.size(); ++i) {
    const bool bDigest = vecEvents[i] > 100 && vecEvents[i] < 300;
    (bDigest ? vecDigest : vecRest).push_back(vecEvents[i]);
  }
  std::sort(vecDigest.begin(), vecDigest.end());
  EXPECT_EQ(vecDigest, (std::vector<int>{101, 103, 201, 203}));
  EXPECT_EQ(vecRest, (std::vector<int>{301, 2, 3, 4, 6}));
  const auto itVerify = std::find(vecEvents.begin(), vecEvents.end(), 301);
  // 301 itself lies outside the counted range. The order 1, 101, 201, 103, 301, 203, 2, 3, 4, 6
  // passes with a count of 1; with both 103 and 203 after 301 the count would be 2.
  EXPECT_LE(std::count_if(itVerify, vecEvents.end(), [](int n) { return n > 100 && n < 300; }), 1)
      << "only the last digest's end event may follow the verification's begin";
  EXPECT_LT(0, dBegin);
  EXPECT_LE(dBegin, dEnd);
  ASSERT_NE(pSummary, nullptr);
  EXPECT_EQ((*pSummary)["phase"].asString(), "done");
  EXPECT_EQ((*pSummary)["size"].asInt64(), static_cast<Json::Int64>(2 * kBlock + 5));
  EXPECT_TRUE((*pSummary)["verdict"]["digests_match"].asBool());
  EXPECT_EQ(lines.back()["kind"].asString(), "exit");
  EXPECT_EQ(lines.back()["exit_status"].asInt(), 0);
}

// More files than slots, each of its own size: every event and summary must land on the file
// whose task it is, and the run must end only when the last file has.
TEST_F(UploadToolTest, ManyFilesInOneBatchEachEventLandsOnItsOwnFile) {
  // Lines of files that upload side by side are mixed in the output, so the test first collects
  // everything by file path and compares only when all lines have been read.
  constexpr int kFiles = 48;
  std::map<std::string, std::uint64_t> sizeOf;
  std::vector<std::string> args = {"--json", "--parallel", "8", "--no-digest-pause"};
  for (int i = 0; i < kFiles; ++i) {
    // Sizes run from 4096 to 50015 bytes (4096 + 977 * 47) and no two are alike, so a summary that
    // landed on the wrong file shows up as a wrong size.
    const std::uint64_t ullSize = 4096 + 977 * static_cast<std::uint64_t>(i);
    const std::string strPath =
        MakeFile("f" + std::to_string(i) + ".bin", ullSize, 100 + static_cast<std::uint32_t>(i));
    sizeOf[strPath] = ullSize;
    args.push_back(strPath);
  }
  const SRun run = RunTool(args);
  ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete)
      << run.strErr << UnfinishedSummaries(run.strOut);
  std::map<std::string, int> starts;
  std::map<std::string, int> ends;
  // The manager's item names its task on each phase line; the engine's events name theirs.
  std::map<std::string, std::set<int>> phaseTasks;
  std::vector<std::pair<std::string, int>> eventTasks;
  std::map<std::string, Json::Int64> summarySize;
  for (const Json::Value& line : ParseJsonLines(run.strOut)) {
    const std::string strFile = line["file"].asString();
    if (line["kind"] == "summary") summarySize[strFile] = line["size"].asInt64();
    // Only task numbers above zero count; a line without one reads as a null value, for which
    // asInt() gives 0.
    if (line["kind"] == "phase" && line["task"].asInt() > 0) {
      phaseTasks[strFile].insert(line["task"].asInt());
    }
    if (line["kind"] != "event") continue;
    // Without this check an unknown path would merely create new map entries through operator[]
    // and go unnoticed by the last loop, which walks sizeOf.
    ASSERT_EQ(sizeOf.count(strFile), 1u) << line.toStyledString();
    eventTasks.emplace_back(strFile, line["task"].asInt());
    if (line["event"] == EVENT_UPLOAD_START) ++starts[strFile];
    if (line["event"] == EVENT_UPLOAD_TRANSFER_END && line["param1"] == 1) ++ends[strFile];
  }
  // Checked after the loop because an event may be written before the phase line that names its
  // task. A file without any such phase line gets an empty set from operator[] and fails with a
  // count of 0.
  for (const auto& [strFile, nTask] : eventTasks) {
    EXPECT_EQ(phaseTasks[strFile].count(nTask), 1u) << "task " << nTask << " on " << strFile;
  }
  // Walks the files that were asked for, not the ones found in the output, so a file that produced
  // no lines fails as well: operator[] gives 0 for its counts. Exactly one start and one
  // successful end are allowed per file.
  for (const auto& [strFile, ullSize] : sizeOf) {
    EXPECT_EQ(starts[strFile], 1) << strFile;
    EXPECT_EQ(ends[strFile], 1) << strFile;
    EXPECT_EQ(summarySize[strFile], static_cast<Json::Int64>(ullSize)) << strFile;
  }
}

// Takes the video id out of the summary, as the text between the mark and the next comma, and
// looks for a stored file of that name with ".part" added. The file is read after the run has
// returned, so it must have outlived the embedded service.
TEST_F(UploadToolTest, ServiceDirKeepsTheUploadsForALaterRun) {
  const std::string strPath = MakeFile("kept.bin", kBlock + 9, 31);
  const std::string strDir = PathIn(m_folder, "service");
  const SRun run = RunTool({"--service-dir", strDir, strPath});
  ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strErr;
  const std::string strMark = "complete, video id ";
  const std::size_t nAt = run.strOut.find(strMark);
  ASSERT_NE(nAt, std::string::npos);
  const std::size_t nVid = nAt + strMark.size();
  const std::string strVid = run.strOut.substr(nVid, run.strOut.find(',', nVid) - nVid);
  const std::string strKept = ReadFile(U(Platform::JoinPath(W(strDir), W(strVid + ".part"))));
  EXPECT_EQ(strKept.size(), kBlock + 9) << strVid;
  // Compares inside EXPECT_TRUE because EXPECT_EQ would print both binary contents on failure,
  // each more than half a megabyte.
  EXPECT_TRUE(strKept == ReadFile(strPath));
}

// The digest workers' pauses, counted through their sleep seam.
std::atomic<int> g_nDigestPauses{0};
// Takes the place of the real sleep and returns at once, so the counted runs do not pay for their
// pauses. The length asked for is ignored. The counter is atomic because two digest workers call
// this.
void CountDigestPause(int) { ++g_nDigestPauses; }

// Puts five command lines through the same run and counts the pauses. Either switch is enough to
// turn them off, and the configuration's own value is tested without the option, so neither can
// hide a failure of the other.
TEST_F(UploadToolTest, DigestPauseIsOnUnlessTheOptionOrTheHostConfigurationTurnsItOff) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  // The service's client configuration with the host setting added.
  Json::Value root;
  {
    const std::string strText = ReadFile(service.ConfigPath());
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> pReader(builder.newCharReader());
    std::string strErrors;
    ASSERT_TRUE(pReader->parse(strText.data(), strText.data() + strText.size(), &root, &strErrors));
  }
  // operator[] creates members that are missing on the way, so this works whether or not the
  // configuration already has a Setup object.
  root["config"]["Setup"]["DigestPause"] = 0;
  const std::string strOffConfig = PathIn(m_folder, "pause-off.json");
  ASSERT_TRUE(WriteFile(strOffConfig, Json::writeString(Json::StreamWriterBuilder(), root)));

  const struct {
    const char* pszName;
    std::vector<std::string> args;
    bool bPause;
  } kCases[] = {
      {"embedded service", {}, true},
      {"embedded service, --no-digest-pause", {"--no-digest-pause"}, false},
      {"--config", {"--config", service.ConfigPath()}, true},
      {"--config, --no-digest-pause",
       {"--config", service.ConfigPath(), "--no-digest-pause"},
       false},
      {"--config setting it off", {"--config", strOffConfig}, false},
  };
  // SetDigestSleep hands back the function it replaces, which is kept for the end of the test. The
  // loop below holds no ASSERT, so a failed case moves on to the next and the previous function is
  // still put back.
  const TarvexUpload::DigestSleepFn pfnPrevious = TarvexUpload::SetDigestSleep(&CountDigestPause);
  std::uint32_t seed = 60;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    std::vector<std::string> args = c.args;
    // Raised before it is used, so the five files run from pause61.bin to pause65.bin, each with a
    // seed of its own.
    ++seed;
    args.push_back(MakeFile("pause" + std::to_string(seed) + ".bin", 2 * kBlock, seed));
    // Cleared for each case: 16 pauses left over from one case would spoil the zero expected in
    // the next.
    g_nDigestPauses = 0;
    const SRun run = RunTool(args);
    EXPECT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strErr;
    // Two workers, 1 MiB in 128 KiB chunks: one pause per chunk and worker.
    EXPECT_EQ(g_nDigestPauses, c.bPause ? 2 * 8 : 0);
    Host::CHostConfig::Instance().Reset();
  }
  TarvexUpload::SetDigestSleep(pfnPrevious);
}

// ---------------------------------------------------------------------------------------------
// A service named by --config.

TEST_F(UploadToolTest, RefusedUploadFailsWithStatusOneAndTheErrorCodeText) {
  CTestService service([](auto& options) {
    // kAlways keeps the refusal in force for repeated requests, so asking again cannot turn the
    // failure into a success. The number 2005 set below it comes back to the user after the dot in
    // 2.2005.
    options.faults.refuse.nTimes = TarvexService::SFaults::kAlways;
    options.faults.refuse.nEm = 2005;
    options.faults.refuse.strMsg = "no room";
  });
  ASSERT_TRUE(service.IsStarted());
  const std::string strGood = MakeFile("good.bin", 1000, 41);
  const SRun run = RunTool({"--config", service.ConfigPath(), strGood});
  EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed);
  // Once, on the error stream: what happened and what to do, then the code and the service's text.
  EXPECT_NE(run.strErr.find("good.bin: failed: the service refused the upload: its reason follows "
                            "the code (2.2005 "),
            std::string::npos)
      << run.strErr;
  EXPECT_NE(run.strErr.find("no room"), std::string::npos) << run.strErr;
  EXPECT_NE(run.strOut.find("good.bin: failed (2.2005)"), std::string::npos) << run.strOut;
  EXPECT_EQ(run.strOut.find("no room"), std::string::npos) << "said once: " << run.strOut;
  // The first and the last position are equal, so the text occurs exactly once. The check for its
  // presence is needed too, because both searches would also agree, on npos, if it were absent.
  EXPECT_EQ(run.strErr.find("no room"), run.strErr.rfind("no room")) << run.strErr;
  // At least one and not exactly one, which leaves the client free to ask again after a refusal.
  EXPECT_GE(service.Service().GetFaultCounts().nRefusedUploadInfos, 1);
  // The configuration's service, not an embedded one, was asked.
  EXPECT_EQ(run.strOut.find("local upload service"), std::string::npos);
}

// Nothing on the command line names the service, so the blocks it recorded prove that the variable
// was read. That no local upload service is announced shows that the tool did not start its
// embedded one as well.
TEST_F(UploadToolTest, ConfigurationNamedByTheEnvironmentIsUsedWithoutOption) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  ASSERT_TRUE(Platform::SetEnv("TARVEX_CONFIG", service.ConfigPath()));
  const SRun run = RunTool({MakeFile("env.bin", 3000, 45)});
  // Unset straight after the run, because the variable holds for the whole process and would lead
  // later runs without --config to a service that has gone.
  Platform::UnsetEnv("TARVEX_CONFIG");
  EXPECT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strErr;
  EXPECT_EQ(run.strOut.find("local upload service"), std::string::npos) << run.strOut;
  EXPECT_FALSE(service.Service().RecentBlockHeaders().empty());
}

// Only the blocks are refused here, not the request for upload info, so the error code begins with
// 3 where the refusal test gets 2. The 1000 bytes fit into one block, and however often it is
// sent, a single error line has to come out.
TEST_F(UploadToolTest, EveryBlockRefusedFailsWithOneJsonErrorAndStatusOne) {
  CTestService service([](auto& options) {
    options.faults.status.nTimes = TarvexService::SFaults::kAlways;  // every block refused
  });
  ASSERT_TRUE(service.IsStarted());
  const SRun run =
      RunTool({"--config", service.ConfigPath(), "--json", MakeFile("a.bin", 1000, 51)});
  EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed);
  const std::vector<Json::Value> lines = ParseJsonLines(run.strOut);
  int nErrors = 0;
  for (const Json::Value& line : lines) {
    if (line["kind"] == "error") {
      ++nErrors;
      EXPECT_EQ(line["code"].asString(), "3.30099");
    }
  }
  EXPECT_EQ(nErrors, 1);
  EXPECT_EQ(lines.back()["exit_status"].asInt(), 1);
}

// One way of supplying the code, with the result expected of it. The entries of answers are used
// from the front, one for each call of the prompt, and a call past the end means that nobody
// answers.
struct SCodeCase {
  const char* pszName;
  const char* pszCodeOption;         // null: no --code
  std::vector<std::string> answers;  // what the prompt answers, in order
  int nStatus;
  // Counts calls of the prompt, the unanswered one included: nobody_answers has no entries in
  // answers and still expects 1.
  int nPrompts;
};

void PrintTo(const SCodeCase& c, std::ostream* os) { *os << c.pszName; }

class UploadToolCodeTest : public UploadToolTest,
                           public ::testing::WithParamInterface<SCodeCase> {};

TEST_P(UploadToolCodeTest, DemandedCodeComesFromTheOptionOrThePrompt) {
  const SCodeCase& c = GetParam();
  CTestService service([](auto& options) {
    options.bDemandVerifyCode = true;
    options.strVerifyCode = "4711";
  });
  ASSERT_TRUE(service.IsStarted());
  std::vector<std::string> args = {"--config", service.ConfigPath()};
  if (c.pszCodeOption != nullptr) args.insert(args.end(), {"--code", c.pszCodeOption});
  args.push_back(MakeFile("coded.bin", 2000, 61));
  int nPrompts = 0;
  const SRun run = RunTool(args, [&](const std::string& strPrompt) -> std::optional<std::string> {
    EXPECT_NE(strPrompt.find("coded.bin"), std::string::npos);
    // Counted before the answer is picked, so the first call takes answers[0]. In always_wrong the
    // third call returns "3"; if the tool asked a fourth time, nPrompts would reach 4 and the
    // comparison with 3 would fail.
    if (++nPrompts > static_cast<int>(c.answers.size())) return std::nullopt;
    return c.answers[nPrompts - 1];
  });
  EXPECT_EQ(run.nStatus, c.nStatus) << run.strOut << run.strErr;
  EXPECT_EQ(nPrompts, c.nPrompts);
  if (c.nStatus == TarvexTool::kExitFailed) {
    EXPECT_NE(run.strErr.find("verification code"), std::string::npos) << run.strErr;
  }
}

// The service takes only 4711. The row wrong_option_then_prompt shows that a wrong --code leads to
// a question and not straight to failure; always_wrong shows that the tool gives up after three
// wrong answers.
INSTANTIATE_TEST_SUITE_P(
    Codes, UploadToolCodeTest,
    ::testing::Values(
        SCodeCase{"option", "4711", {}, TarvexTool::kExitComplete, 0},
        SCodeCase{"prompt", nullptr, {"4711"}, TarvexTool::kExitComplete, 1},
        SCodeCase{"wrong_option_then_prompt", "1111", {"4711"}, TarvexTool::kExitComplete, 1},
        SCodeCase{"nobody_answers", nullptr, {}, TarvexTool::kExitFailed, 1},
        SCodeCase{"always_wrong", nullptr, {"1", "2", "3"}, TarvexTool::kExitFailed, 3}),
    [](const auto& param) { return std::string(param.param.pszName); });

// ---------------------------------------------------------------------------------------------
// Names and texts a terminal must not obey, and names that are not UTF-8.

constexpr const char* kHostileVid =
    "v\x1b]0;owned\x07\x1b[2J\rforged\xC2\x9B"
    "1m\x7F";
constexpr const char* kHostileVidShown = "v\\x1b]0;owned\\x07\\x1b[2J\\x0dforged\\u009b1m\\x7f";
// Sent raw, the sequence would clear the screen, and the carriage return and line feed would start
// a new line reading "upload complete", a false success in the middle of a refusal.
constexpr const char* kHostileMessage = "no room\x1b[2J\x07\r\nupload complete";
constexpr const char* kHostileMessageShown = "no room\\x1b[2J\\x07\\x0d\\x0aupload complete";
#if defined(_WIN32)
// Windows names cannot hold C0 controls; C1 controls and DEL they can.
constexpr const char* kHostileName =
    "evil\xC2\x9B"
    "31m\x7F.bin";
constexpr const char* kHostileNameShown = "evil\\u009b31m\\x7f.bin";
#else
// File names outside Windows may hold any byte but the slash and NUL, so a colour sequence and a
// bell fit into one.
constexpr const char* kHostileName = "evil\x1b[31m\x07.bin";
constexpr const char* kHostileNameShown = "evil\\x1b[31m\\x07.bin";
#endif

// The id comes from the service's reply and the name from the file system. The final search needs
// both in their escaped forms on one line, because simply dropping the control bytes would also
// leave nothing for ControlsIn to find.
TEST_F(UploadToolTest, VidFromTheServiceAndFileNamesArriveEscapedInPlainOutput) {
  CTestService service([](auto& options) {
    options.faults.vid.nTimes = TarvexService::SFaults::kAlways;
    options.faults.vid.strText = kHostileVid;
  });
  ASSERT_TRUE(service.IsStarted());
  const SRun run = RunTool({"--config", service.ConfigPath(), MakeFile(kHostileName, 3000, 81)});
  EXPECT_GE(service.Service().GetFaultCounts().nReplacedVids, 1);
  EXPECT_EQ(ControlsIn(run.strOut), "") << run.strOut;
  EXPECT_EQ(ControlsIn(run.strErr), "") << run.strErr;
  EXPECT_NE(run.strOut.find(std::string(kHostileNameShown) + ": transferring (video id " +
                            kHostileVidShown + ")"),
            std::string::npos)
      << run.strOut;
}

// A wrong login key, as a user meets it: one line saying what to do, with the code and the
// component's text after it, and nothing said twice.
TEST_F(UploadToolTest, AWrongLoginKeyIsExplainedOnceWithWhatToDo) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  const std::string strGood = MakeFile("good.bin", 1000, 43);
  const std::optional<std::string> strSaved = Platform::GetEnv("TARVEX_SKEY");
  ASSERT_TRUE(Platform::SetEnv("TARVEX_SKEY", "not-the-key"));
  const SRun run = RunTool({"--config", service.ConfigPath(), strGood});
  const SRun json = RunTool({"--config", service.ConfigPath(), "--json", strGood});
  // Put back ahead of the checks, so that a failing ASSERT cannot leave the wrong key in the
  // environment for later tests.
  if (strSaved) {
    Platform::SetEnv("TARVEX_SKEY", *strSaved);
  } else {
    Platform::UnsetEnv("TARVEX_SKEY");
  }
  EXPECT_EQ(run.nStatus, TarvexTool::kExitFailed);
  // Ends after the code and a blank inside the bracket, which leaves the component's own text
  // open. The search for a second mention starts behind this whole string, so the first mention is
  // not found again.
  const std::string strWords = "the service refused the login key: check TARVEX_SKEY (4.2001 ";
  const std::size_t nAt = run.strErr.find("good.bin: failed: " + strWords);
  ASSERT_NE(nAt, std::string::npos) << run.strErr;
  EXPECT_EQ(run.strErr.find("refused the login key", nAt + strWords.size()), std::string::npos)
      << run.strErr;
  EXPECT_EQ(run.strOut.find("refused the login key"), std::string::npos) << run.strOut;
  EXPECT_NE(run.strOut.find("good.bin: failed (4.2001)"), std::string::npos) << run.strOut;
  // JSON keeps the code and the text exact and adds the words.
  int nErrors = 0;
  for (const Json::Value& line : ParseJsonLines(json.strOut)) {
    if (line["kind"] != "error") continue;
    ++nErrors;
    EXPECT_EQ(line["code"], "4.2001");
    EXPECT_EQ(line["explanation"], "the service refused the login key: check TARVEX_SKEY");
    EXPECT_FALSE(line["message"].asString().empty());
  }
  EXPECT_EQ(nErrors, 1) << json.strOut;
}

// Sends the same refusal through both kinds of output. Plain text has to show the escaped forms,
// while JSON has to give back the very bytes of the message and the path once it has been parsed.
TEST_F(UploadToolTest, RefusalMessageArrivesEscapedInPlainOutputAndExactInJson) {
  CTestService service([](auto& options) {
    options.faults.refuse.nTimes = TarvexService::SFaults::kAlways;
    options.faults.refuse.strMsg = kHostileMessage;
  });
  ASSERT_TRUE(service.IsStarted());
  const std::string strPath = MakeFile(kHostileName, 2000, 82);
  const SRun plain = RunTool({"--config", service.ConfigPath(), strPath});
  EXPECT_EQ(plain.nStatus, TarvexTool::kExitFailed);
  EXPECT_EQ(ControlsIn(plain.strOut), "") << plain.strOut;
  EXPECT_EQ(ControlsIn(plain.strErr), "") << plain.strErr;
  const std::size_t nAt = plain.strErr.find(std::string(kHostileNameShown) +
                                            ": failed: the service refused the upload: ");
  ASSERT_NE(nAt, std::string::npos) << plain.strErr;
  // Searched from the failure line onwards, so the message has to follow the file it belongs to.
  EXPECT_NE(plain.strErr.find(kHostileMessageShown, nAt), std::string::npos) << plain.strErr;

  // JSON carries the true texts, escaped the JSON way, so a reader gets them back exactly.
  const SRun json = RunTool({"--config", service.ConfigPath(), "--json", strPath});
  EXPECT_EQ(json.nStatus, TarvexTool::kExitFailed);
  EXPECT_EQ(ControlsIn(json.strOut), "") << json.strOut;
  int nErrors = 0;
  for (const Json::Value& line : ParseJsonLines(json.strOut)) {
    if (line["kind"] != "error") continue;
    ++nErrors;
    const std::string strMessage = line["message"].asString();
    // Compares the end only, since the component may put text of its own in front. The service's
    // part has to be whole, with its escape, bell, CR and LF.
    EXPECT_TRUE(strMessage.ends_with(kHostileMessage)) << strMessage;
    EXPECT_EQ(line["file"].asString(), strPath);
  }
  EXPECT_EQ(nErrors, 1);
}

// Checks both sides of the encoding: the raw output must hold no control characters, and the id
// read back from the summary must equal the unescaped original.
TEST_F(UploadToolTest, VidInJsonKeepsItsTextAndStaysValidJson) {
  CTestService service([](auto& options) {
    options.faults.vid.nTimes = TarvexService::SFaults::kAlways;
    options.faults.vid.strText = kHostileVid;
  });
  ASSERT_TRUE(service.IsStarted());
  const SRun run =
      RunTool({"--config", service.ConfigPath(), "--json", MakeFile("v.bin", 3000, 83)});
  EXPECT_EQ(ControlsIn(run.strOut), "") << run.strOut;
  const std::vector<Json::Value> lines = ParseJsonLines(run.strOut);
  const auto itSummary = std::find_if(lines.begin(), lines.end(), [](const Json::Value& line) {
    return line["kind"] == "summary";
  });
  ASSERT_NE(itSummary, lines.end());
  EXPECT_EQ((*itSummary)["vid"].asString(), kHostileVid);
}

#if !defined(_WIN32)  // Windows names are UTF-16 throughout
TEST_F(UploadToolTest, FileWhoseNameIsNotUtf8IsUploadedAndShownWithReplacementCharacters) {
  CTestService service;
  ASSERT_TRUE(service.IsStarted());
  // Latin-1, a stray byte and a truncated sequence: the name is no UTF-8 at all.
  const std::string strName = "caf\xE9-\xFF-\xE2\x82.bin";
  // Each byte that cannot be decoded becomes one U+FFFD, written EF BF BD: one for E9, one for FF
  // and two for the cut-off E2 82.
  const std::string strShown = "caf\xEF\xBF\xBD-\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD.bin";
  const std::string strPath = U(m_folder.Path()) + "/" + strName;
  const std::string strContent = MakeContent(kBlock + 77, 84);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(strPath, std::ios::binary) << strContent;

  const SRun run = RunTool({"--config", service.ConfigPath(), strPath});
  ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strOut << run.strErr;
  EXPECT_NE(run.strOut.find(strShown + ": complete, video id v"), std::string::npos) << run.strOut;
  EXPECT_EQ(ControlsIn(run.strOut), "") << run.strOut;
  // The upload's name, as the service got it.
  const auto requests = service.Service().RecentUploadInfoRequests();
  ASSERT_FALSE(requests.empty());
  std::string strSentName;
  for (const auto& [key, value] : requests.back().vecForm) {
    if (key == "orifname") strSentName = value;
  }
  EXPECT_EQ(strSentName, strShown);
  // The bytes of the file itself arrived.
  const std::vector<TarvexService::SBlockRecord> blocks = service.Service().RecentBlockHeaders();
  ASSERT_FALSE(blocks.empty());
  // This service has seen a single upload so far, so the id of any block leads to it. The kBlock +
  // 77 bytes make two blocks, and comparing the whole content shows that both arrived in place.
  EXPECT_EQ(ReadFile(service.DataPath(blocks.back().strVid)), strContent);

  // Runs after the checks on the service's records, because sending the file again may add newer
  // ones, and those checks read the last entry.
  const SRun json = RunTool({"--config", service.ConfigPath(), "--json", strPath});
  EXPECT_EQ(json.nStatus, TarvexTool::kExitComplete) << json.strErr;
  const std::vector<Json::Value> lines = ParseJsonLines(json.strOut);
  const auto itEvent = std::find_if(
      lines.begin(), lines.end(), [](const Json::Value& line) { return line["kind"] == "event"; });
  ASSERT_NE(itEvent, lines.end());
  // JSON text is UTF-8, so even here the name carries replacement characters, and its original
  // bytes cannot be recovered from the output.
  EXPECT_EQ((*itEvent)["file"].asString(), U(m_folder.Path()) + "/" + strShown);
}
#endif

// ---------------------------------------------------------------------------------------------
// Interrupt.

TEST_F(UploadToolTest, InterruptStopsTheTasksAndGivesStatus130) {
  CTestService service([](auto& options) {
    // The delay keeps both transfers under way long enough for the interrupt to land in the
    // middle; over loopback they might otherwise be finished first.
    options.faults.delay.nTimes = TarvexService::SFaults::kAlways;  // every block held back
    options.faults.delay.nMs = 300;
  });
  ASSERT_TRUE(service.IsStarted());
  const std::string strSlow = MakeFile("slow.bin", 12 * kBlock, 71);
  const std::string strSlow2 = MakeFile("slow2.bin", 12 * kBlock, 72);
  std::atomic<bool> bRaised{false};
  std::atomic<bool> bDone{false};
  // Interrupts once the first block has arrived, as a user would in the middle of a transfer.
  std::thread interrupter([&] {
    // Gives up after 20 seconds, counted in microseconds, so the thread ends even if no block ever
    // arrives.
    const std::int64_t llEnd = Platform::MonotonicMicros() + 20'000'000;
    while (!bDone.load() && Platform::MonotonicMicros() < llEnd) {
      if (!service.Service().RecentBlockHeaders().empty()) {
        bRaised.store(Platform::RaiseInterrupt());
        return;
      }
      Platform::SleepMs(10);
    }
  });
  const SRun run = RunTool({"--config", service.ConfigPath(), strSlow, strSlow2});
  // Set before the join, or a thread that never saw a block would go on polling until its
  // deadline. The join in turn comes before bRaised is read, so its value is final.
  bDone.store(true);
  interrupter.join();
  // False when the interrupt could not be raised, and also when no block was seen in time. The run
  // must then have completed normally before the test is skipped.
  if (!bRaised.load()) {
    // Windows delivers Ctrl-C only to a console; a headless test run may have none.
    ASSERT_EQ(run.nStatus, TarvexTool::kExitComplete) << run.strOut << run.strErr;
    GTEST_SKIP() << "this process has no console to send Ctrl-C to";
  }
  EXPECT_EQ(run.nStatus, TarvexTool::kExitInterrupted) << run.strOut << run.strErr;
  EXPECT_NE(run.strOut.find("slow.bin: stopped"), std::string::npos) << run.strOut;
  EXPECT_NE(run.strErr.find("interrupted"), std::string::npos);
  // The command that goes on, as a shell reads it.
  EXPECT_NE(
      run.strErr.find("go on with: tarvex-upload --config " + service.ConfigPath() + " --resume\n"),
      std::string::npos)
      << run.strErr;
  EXPECT_NE(run.strOut.find("slow2.bin: stopped"), std::string::npos) << run.strOut;
  // Stopped, not finished: the service holds only part of each file.
  for (const TarvexService::SBlockRecord& record : service.Service().RecentBlockHeaders()) {
    const TarvexService::SVerdict verdict = service.Service().UploadVerdict(record.strVid);
    EXPECT_TRUE(verdict.bKnown);
    EXPECT_FALSE(verdict.bComplete);
  }
}

}  // namespace
