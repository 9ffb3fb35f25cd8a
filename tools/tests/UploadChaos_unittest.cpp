// The upload path under attack: many uploads, several at once, against a local service whose
// faults are switched at random (fixed seed), and files that change size under the engine. Every
// upload must end, either complete with the assembled file byte for byte the source, or with an
// error event whose code the faults can explain.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "host/HostConfig.h"
#include "platform/Clock.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "tools/tarvex-upload/ProgressView.h"
#include "tools/tarvex-upload/UploadRunner.h"
#include "tools/tests/ToolTestSupport.h"
#include "upload/UploadModel.h"

namespace {

using namespace ToolTest;
using TarvexService::SFaults;
using TarvexTool::CUploadRunner;
using TarvexTool::EPhase;
using TarvexTool::SFileProgress;

// Seeds the generator behind the fault plans and file sizes, and is also the starting value of the
// file content seeds. Changing it changes which faults are drawn, so the minimum counts asserted
// at the end of the chaos test have to be checked again.
constexpr std::uint32_t kSeed = 20240917;
constexpr int kRounds = 6;
constexpr int kFilesPerRound = 5;
// Far above what a round needs; only a hang reaches it.
constexpr double kRoundDeadlineSeconds = 40;

// Records what the runner shows and lets a test act on an event as the client would.
class CRecordingView final : public TarvexTool::CProgressView {
 public:
  // Called from OnEvent after the event is recorded, so a callback that looks at mapEvents already
  // finds the current event there. Left empty, it is skipped.
  std::function<void(const SFileProgress&, int nEventId)> onEvent;
  std::map<long, std::vector<int>> mapEvents;
  // A count rather than a flag: the tests demand exactly one error for a failed upload, and a
  // second report would show as 2.
  std::map<long, int> mapErrors;

  void OnEvent(const SFileProgress& file, int nEventId, std::int64_t, std::int64_t,
               double) override {
    mapEvents[file.nTaskId].push_back(nEventId);
    if (onEvent) onEvent(file, nEventId);
  }
  void OnError(const SFileProgress& file, double) override { ++mapErrors[file.nTaskId]; }
  void OnPhase(const SFileProgress&, double) override {}
  void OnTick(const std::vector<SFileProgress>&, double) override {}
  void OnPrompt() override {}
  void OnFinish(const std::vector<SFileProgress>&, int, double) override {}
};

class UploadChaosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running. The configuration that LoadFile reads
    // was written by the constructor of m_service, hence the check that it started comes first.
    ASSERT_TRUE(m_service.IsStarted());
    ASSERT_TRUE(Host::CHostConfig::Instance().LoadFile(m_service.ConfigPath()));
    ASSERT_TRUE(SUCCEEDED(ComCreateInstance<CUploadModel>(
        nullptr, IidOf<IUploadModel>(), reinterpret_cast<void**>(m_spModel.Receive()))));
  }
  void TearDown() override {
    // The model is let go while the service still runs and the host configuration is still loaded;
    // the fixture's members are destroyed after TearDown.
    m_spModel.Release();
    Host::CHostConfig::Instance().Reset();
  }

  // Runs |files| to their end with a bounded wait; false when the deadline struck.
  bool RunFiles(std::vector<SFileProgress>& files, CRecordingView& view,
                double dDeadlineSeconds = kRoundDeadlineSeconds) {
    CUploadRunner::SSettings settings;
    // The clock counts microseconds, so the default of 40 seconds adds 40,000,000 to the present
    // reading.
    const std::int64_t llDeadline =
        Platform::MonotonicMicros() + static_cast<std::int64_t>(dDeadlineSeconds * 1e6);
    // The deadline reaches the runner as if the user had interrupted it. The value is captured by
    // copy because the callback moves into the runner with the settings.
    settings.isInterrupted = [llDeadline] { return Platform::MonotonicMicros() > llDeadline; };
    // Translates the service's verdict into the tool's own type. The service reports MD5 and SHA-1
    // separately, and both must match for bDigestsMatch. An id the service doesn't know still
    // yields a verdict, with bKnown telling so, not an empty optional.
    settings.verdictOf = [this](const std::string& strVid) {
      const TarvexService::SVerdict verdict = m_service.Service().UploadVerdict(strVid);
      TarvexTool::SVerdict result;
      result.bKnown = verdict.bKnown;
      result.bComplete = verdict.bComplete;
      result.bDigestsMatch = verdict.bMd5Match && verdict.bSha1Match;
      return std::optional<TarvexTool::SVerdict>(result);
    };
    CUploadRunner runner(m_spModel, &view, std::move(settings));
    return runner.Run(files);
  }

  // Writes the source file and returns the entry describing it for RunFiles. The size is taken
  // from the data in memory. The task id, phase, video id and error fields are read from the same
  // entry after the run, which is why RunFiles takes the vector by reference.
  SFileProgress AddFile(const std::string& strName, const std::string& strData) {
    SFileProgress file;
    file.strPath = PathIn(m_folder, strName);
    file.strName = strName;
    file.llSize = static_cast<std::int64_t>(strData.size());
    EXPECT_TRUE(WriteFile(file.strPath, strData));
    return file;
  }

  // Holds the source files; m_service keeps its data and configuration in a folder of its own.
  // Members are destroyed in reverse order, so the service stops before this folder goes.
  CTempFolder m_folder{OLESTR("tarvex-tool-")};
  CTestService m_service;
  CComPtr<IUploadModel> m_spModel;
};

// One round's faults and the error codes they can cause.
struct SRoundPlan {
  SFaults faults;
  // The union over the faults drawn. Split, delay and offset add nothing, so in a round made up of
  // those alone the set is empty and a single failed upload fails the test.
  std::set<std::string> setCodes;
  std::string strText;
};

// Draws from the caller's generator, which also supplies the file sizes. Adding, removing or
// reordering a draw here therefore shifts every later plan and size of the run.
SRoundPlan PlanRound(std::mt19937& random) {
  SRoundPlan plan;
  auto pick = [&random](int nLow, int nHigh) {
    // Both bounds are included. The standard fixes the output of mt19937 but not the algorithm of
    // the distribution, so one seed can give different plans with different standard libraries.
    return std::uniform_int_distribution<int>(nLow, nHigh)(random);
  };
  // Mostly a few firings that retries absorb; now and then a fault at every chance.
  auto times = [&] { return pick(0, 5) == 0 ? SFaults::kAlways : pick(1, 6); };
  // Kinds are drawn with replacement. If refuse comes up twice, first with 2005 and then with
  // 2006, the fault keeps 2006 while setCodes accepts both 2.2005 and 2.2006.
  const int nKinds = pick(1, 3);
  for (int i = 0; i < nKinds; ++i) {
    // Values 0 to 5 each select one kind; 6 and 7 both fall to the default, which makes malformed
    // replies twice as likely as any other kind.
    switch (pick(0, 7)) {
      case 0:
        plan.faults.close.nTimes = times();
        plan.faults.close.nAfterBlocks = pick(1, 3);
        plan.faults.close.bWithoutReply = pick(0, 1) == 1;
        // A cut connection can surface as any of these three codes, so all are accepted whichever
        // way the cut was configured.
        plan.setCodes.insert({"1.100005", "1.100006", "1.100007"});
        plan.strText += " close";
        break;
      case 1:
        plan.faults.split.nTimes = times();
        plan.faults.split.nPieces = pick(2, 6);
        plan.faults.split.nPauseMs = pick(0, 20);
        plan.strText += " split";
        break;
      case 2:
        plan.faults.delay.nTimes = times();
        plan.faults.delay.uTargets = static_cast<unsigned>(pick(1, 7));
        plan.faults.delay.nMs = pick(10, 150);
        plan.strText += " delay";
        break;
      case 3:
        // Finite only: a server that always names an offset back would hold any client forever.
        plan.faults.offset.nTimes = pick(1, 6);
        // The shift is up to two blocks either way plus up to 99 bytes: -1 and 50 give -524288 +
        // 50 = -524238. The cast keeps the product signed; multiplied by the unsigned kBlock, a
        // negative factor would wrap to a huge value.
        plan.faults.offset.llBytes =
            pick(-2, 2) * static_cast<std::int64_t>(kBlock) + pick(-99, 99);
        plan.strText += " offset";
        break;
      case 4:
        plan.faults.status.nTimes = times();
        plan.faults.status.nStatus = pick(0, 1) == 0 ? 500 : 503;
        plan.faults.status.uResultCode = pick(0, 1) == 0 ? 30099 : 30010;
        // The expected code is built from the result code alone, such as 3.30099; whether the HTTP
        // status was 500 or 503 makes no difference to it.
        plan.setCodes.insert("3." + std::to_string(plan.faults.status.uResultCode));
        plan.strText += " status";
        break;
      case 5:
        plan.faults.refuse.nTimes = times();
        plan.faults.refuse.nEm = pick(0, 1) == 0 ? 2005 : 2006;
        plan.setCodes.insert("2." + std::to_string(plan.faults.refuse.nEm));
        plan.strText += " refuse";
        break;
      default: {
        plan.faults.malformed.nTimes = times();
        static constexpr unsigned kTargets[] = {TarvexService::kTargetUploadInfo,
                                                TarvexService::kTargetVerify,
                                                TarvexService::kTargetBlock};
        // Parallel to kTargets: the same index picks the reply to spoil and the code it leads to,
        // so an upload info reply goes with 1.100001. Reordering one array requires reordering the
        // other.
        static constexpr const char* kCodes[] = {"1.100001", "1.100009", "1.100011"};
        const int nTarget = pick(0, 2);
        plan.faults.malformed.uTargets = kTargets[nTarget];
        plan.setCodes.insert(kCodes[nTarget]);
        plan.strText += " malformed";
        break;
      }
    }
  }
  return plan;
}

int TotalFirings(const TarvexService::SFaultCounts& n) {
  return n.nClosedConnections + n.nSplitReplies + n.nDelayedReplies + n.nShiftedOffsets +
         n.nErrorStatuses + n.nRefusedUploadInfos + n.nMalformedReplies;
}

// Counts distinct kinds where TotalFirings sums occurrences: seven closed connections and one
// delayed reply are eight firings but two kinds.
int KindsFired(const TarvexService::SFaultCounts& n) {
  int nKinds = 0;
  for (const int nCount :
       {n.nClosedConnections, n.nSplitReplies, n.nDelayedReplies, n.nShiftedOffsets,
        n.nErrorStatuses, n.nRefusedUploadInfos, n.nMalformedReplies}) {
    if (nCount > 0) ++nKinds;
  }
  return nKinds;
}

TEST_F(UploadChaosTest, EveryUploadEndsVerifiedOrWithAnErrorTheFaultsExplain) {
  std::mt19937 random(kSeed);
  int nComplete = 0, nFailed = 0;
  // Kept apart from the generator, so making content uses up no random draws. It is incremented
  // before each use, giving every file of the run its own content seed.
  std::uint32_t nContentSeed = kSeed;
  for (int nRound = 0; nRound < kRounds; ++nRound) {
    const SRoundPlan plan = PlanRound(random);
    SCOPED_TRACE("round " + std::to_string(nRound) + ":" + plan.strText);
    m_service.Service().SetFaults(plan.faults);

    std::vector<SFileProgress> files;
    std::vector<std::string> vecContents;
    for (int i = 0; i < kFilesPerRound; ++i) {
      // From 1 to 1,573,864 bytes, which is one to four blocks and never an empty file.
      const std::uint64_t ullSize =
          std::uniform_int_distribution<std::uint64_t>(1, 3 * kBlock + 1000)(random);
      vecContents.push_back(MakeContent(ullSize, ++nContentSeed));
      files.push_back(AddFile("r" + std::to_string(nRound) + "f" + std::to_string(i) + ".bin",
                              vecContents.back()));
    }
    CRecordingView view;
    // Fatal, because after a deadline the entries may be in the middle of an upload and the checks
    // below would report noise.
    ASSERT_TRUE(RunFiles(files, view)) << "an upload hung";

    for (std::size_t i = 0; i < files.size(); ++i) {
      const SFileProgress& file = files[i];
      SCOPED_TRACE(file.strName);
      // Indexing creates an empty list for a task without events, so an upload that failed early
      // is handled like the others.
      const std::vector<int>& events = view.mapEvents[file.nTaskId];
      const bool bEndedWell =
          std::find(events.begin(), events.end(), EVENT_UPLOAD_TRANSFER_END) != events.end();
      // Success is confirmed from three sides: the events the view saw, the service's own verdict,
      // and the assembled file on disk. Entry i of files must still belong to entry i of
      // vecContents.
      if (file.phase == EPhase::kDone) {
        ++nComplete;
        EXPECT_TRUE(bEndedWell);
        EXPECT_EQ(view.mapErrors[file.nTaskId], 0);
        const TarvexService::SVerdict verdict = m_service.Service().UploadVerdict(file.strVid);
        EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
        EXPECT_TRUE(ReadFile(m_service.DataPath(file.strVid)) == vecContents[i])
            << "assembled file differs from the source";
      } else {
        ++nFailed;
        ASSERT_EQ(file.phase, EPhase::kFailed) << file.strErrorMessage;
        EXPECT_EQ(view.mapErrors[file.nTaskId], 1);
        EXPECT_FALSE(bEndedWell) << "an error after the transfer ended";
        EXPECT_TRUE(plan.setCodes.contains(file.strErrorCode))
            << "error " << file.strErrorCode << " " << file.strErrorMessage;
      }
    }
  }
  const TarvexService::SFaultCounts counts = m_service.Service().GetFaultCounts();
  // These minimums keep the test from passing emptily. Without them, a run in which hardly a fault
  // fired, or in which all uploads ended the same way, would satisfy the checks above.
  EXPECT_GE(TotalFirings(counts), 10);
  EXPECT_GE(KindsFired(counts), 4);
  EXPECT_GT(nComplete, 0);
  EXPECT_GT(nFailed, 0);
}

// ---------------------------------------------------------------------------------------------
// A file that changes size under the engine.

struct SSizeChangeCase {
  const char* pszName;
  int nEventId;           // the change happens when this event reaches the client
  std::uint64_t ullSize;  // size at the start
  std::int64_t llChange;  // bytes appended (positive) or cut off (negative)
  int nBlockDelayMs;      // holds each block reply back, so the transfer takes a while
};

void PrintTo(const SSizeChangeCase& c, std::ostream* os) { *os << c.pszName; }

class UploadSizeChangeTest : public UploadChaosTest,
                             public ::testing::WithParamInterface<SSizeChangeCase> {};

TEST_P(UploadSizeChangeTest, EndsWithAnErrorAndNeverAsSuccess) {
  const SSizeChangeCase& c = GetParam();
  if (c.nBlockDelayMs > 0) {
    SFaults faults;
    faults.delay.nTimes = SFaults::kAlways;
    faults.delay.uTargets = TarvexService::kTargetBlock;
    faults.delay.nMs = c.nBlockDelayMs;
    m_service.Service().SetFaults(faults);
  }
  std::vector<SFileProgress> files = {AddFile("moving.bin", MakeContent(c.ullSize, 77))};
  CRecordingView view;
  // Makes the change happen once even if the event is reported again, and afterwards proves that
  // it happened at all.
  bool bChanged = false;
  view.onEvent = [&](const SFileProgress& file, int nEventId) {
    if (nEventId != c.nEventId || bChanged) return;
    bChanged = true;
    // Held while the file changes, so that the change lands in the middle of the phase.
    LONG nResult = 0;
    // WriteFile truncates before it writes, so the file is briefly empty. Suspending the task
    // first and resuming it after the write is meant to let the engine meet the finished new size,
    // not that gap.
    m_spModel->SuspendTask(file.nTaskId, &nResult);
    std::string strData = ReadFile(file.strPath);
    if (c.llChange > 0) {
      strData += MakeContent(static_cast<std::uint64_t>(c.llChange), 78);
    } else {
      // The cut must not exceed the file's size, or the subtraction would wrap. Six blocks less 2
      // * kBlock + 7 leave 3,145,728 - 1,048,583 = 2,097,145 bytes.
      strData.resize(strData.size() - static_cast<std::size_t>(-c.llChange));
    }
    EXPECT_TRUE(WriteFile(file.strPath, strData));
    m_spModel->ResumeTask(file.nTaskId, &nResult);
  };
  ASSERT_TRUE(RunFiles(files, view, 15)) << "the upload hung";
  // An event that did not arrive would leave the file unchanged and the case would test nothing.
  ASSERT_TRUE(bChanged);
  EXPECT_EQ(files[0].phase, EPhase::kFailed);
  EXPECT_EQ(view.mapErrors[files[0].nTaskId], 1) << files[0].strErrorMessage;
  // The client's own file error, not a server's result of the same number.
  EXPECT_EQ(files[0].strErrorCode, "1.100003") << files[0].strErrorMessage;
}

// The digest cases use 24 blocks, 12 MiB, to give the change time to land; the transfer cases use
// six blocks with replies held back 50 ms. Half a block more and 2 * kBlock + 7 less both leave a
// size off the block boundary. The sizes are cast before negation because kBlock is unsigned.
INSTANTIATE_TEST_SUITE_P(
    SizeChanges, UploadSizeChangeTest,
    ::testing::Values(SSizeChangeCase{"grows_while_digesting", EVENT_UPLOAD_MD5_BEGIN, 24 * kBlock,
                                      static_cast<std::int64_t>(kBlock), 0},
                      SSizeChangeCase{"shrinks_while_digesting", EVENT_UPLOAD_MD5_BEGIN,
                                      24 * kBlock, -static_cast<std::int64_t>(3 * kBlock), 0},
                      SSizeChangeCase{"grows_while_transferring", EVENT_UPLOAD_TRANSFER_BEGIN,
                                      6 * kBlock, static_cast<std::int64_t>(kBlock / 2), 50},
                      SSizeChangeCase{"shrinks_while_transferring", EVENT_UPLOAD_TRANSFER_BEGIN,
                                      6 * kBlock, -static_cast<std::int64_t>(2 * kBlock + 7), 50}),
    [](const auto& param) { return std::string(param.param.pszName); });

}  // namespace
