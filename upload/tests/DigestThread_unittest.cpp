/*
 * Tests the worker threads that compute a file's MD5 or SHA-1, or look up its size, and report to
 * a callback. The fixture swaps the pause between chunks for HookSleep, which records each pause
 * in an SSleepHook and can hold a worker there. A digest test writes a patterned file, runs
 * workers on a CDigestSink, and compares their reports with a digest taken in one go over m_bytes.
 * To act at a known chunk boundary, a test sets nGateAtCall before the start, waits for atGate,
 * acts on the worker, and then sets gate.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "digest/Md5.h"
#include "digest/Sha1.h"
#include "host/HostConfig.h"
#include "platform/Event.h"
#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "platform/tests/TestSupport.h"
#include "upload/DigestThread.h"
#include "upload/FileSizeThread.h"
#include "upload/MD5Thread.h"
#include "upload/SHA1Thread.h"

namespace {

using Platform::WString;
using TarvexUpload::CFileSizeThread;
using TarvexUpload::CMD5Thread;
using TarvexUpload::CSHA1Thread;
using TarvexUpload::kDigestChunkSize;

// Upper limit in milliseconds for the waits in these tests. It turns a hang into a failed check.
constexpr int kBoundMs = 10000;

template <class Pred>
bool WaitUntil(Pred pred) {
  // The predicate is asked once more for the result, so it must still hold on a second call. A
  // time-out gives false.
  for (int i = 0; i < kBoundMs && !pred(); ++i) Platform::SleepMs(1);
  return pred();
}

// Widens char by char without decoding, which fits ASCII text such as the hex digits of a digest.
WString Wide(const std::string& text) { return WString(text.begin(), text.end()); }

// What a worker told its callback, in order.
struct SRecord {
  // Guards the lists and ullBeginSize while workers write them. The tests read those without the
  // lock, but only after the worker has ended.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<WString> results;
  std::vector<int> oks;
  std::uint64_t ullBeginSize = 0;
  // Atomic because the held worker test reads it while the worker is still alive.
  std::atomic<int> nCompletes{0};
};

// Serves an MD5 and a SHA-1 worker at the same time and keeps their calls apart in two records.
// The tests declare it before the workers, so it is destroyed after them.
class CDigestSink : public TarvexUpload::IMD5ThreadCallback,
                    public TarvexUpload::ISHA1ThreadCallback {
 public:
  // With 0 the worker goes by the file itself: the chunk size test leaves it at 0 and still
  // expects the real size in the begin call.
  std::int64_t m_llKnownSize = 0;
  SRecord m_md5;
  SRecord m_sha1;

  std::int64_t GetTaskFileSize() override { return m_llKnownSize; }
  void OnProcessMD5Begin(std::uint64_t ullSize) override { _Begin(m_md5, ullSize); }
  // Records that progress was reported, not how far. The expected call lists hold no such entry,
  // even for a file of four chunks.
  void OnProcessMD5Progress(std::int64_t) override { _Add(m_md5, "progress"); }
  void OnProcessMD5Complete(const WString& strMd5, int bOk) override {
    _Complete(m_md5, strMd5, bOk);
  }
  void OnProcessSHA1Begin(std::uint64_t ullSize) override { _Begin(m_sha1, ullSize); }
  void OnProcessSHA1Progress(std::int64_t) override { _Add(m_sha1, "progress"); }
  void OnProcessSHA1Complete(const WString& strSha1, int bOk) override {
    _Complete(m_sha1, strSha1, bOk);
  }

 private:
  static void _Add(SRecord& r, const char* pszCall) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.calls.push_back(pszCall);
  }
  static void _Begin(SRecord& r, std::uint64_t ullSize) {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.calls.push_back("begin");
    r.ullBeginSize = ullSize;
  }
  static void _Complete(SRecord& r, const WString& strResult, int bOk) {
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.calls.push_back("complete");
      r.results.push_back(strResult);
      r.oks.push_back(bOk);
    }
    // Raised only after the entries are stored, so a reader that sees the new count knows the
    // result is already recorded.
    ++r.nCompletes;
  }
};

// The workers' pause, replaced for the tests: records each pause and can stop the worker at a
// chunk boundary until the test opens the gate.
struct SSleepHook {
  // Guards pauses and actives. Both get their entry in the same locked step, so equal indexes
  // belong to the same pause.
  std::mutex mutex;
  std::vector<int> pauses;
  std::vector<std::int32_t> actives;
  // The default -1 matches no call, because nCalls counts up from 0, so no worker is held unless a
  // test asks for it.
  std::atomic<int> nGateAtCall{-1};  // the call (0-based) that waits for the gate
  std::atomic<int> nCalls{0};
  Platform::CEvent atGate{true};
  Platform::CEvent gate{true};
};
// The pause function gets only the milliseconds, so HookSleep finds the running test's hook
// through this pointer. It is used unchecked and must be set whenever HookSleep is installed.
SSleepHook* g_pHook = nullptr;

void HookSleep(int nMs) {
  SSleepHook& h = *g_pHook;
  const int nCall = h.nCalls++;
  {
    // The lock ends before the wait at the gate. Held any longer, it would keep a second worker
    // from recording its pause while the first one stands there.
    std::lock_guard<std::mutex> lock(h.mutex);
    h.pauses.push_back(nMs);
    h.actives.push_back(TarvexUpload::ActiveCountedThreads());
  }
  if (nCall == h.nGateAtCall) {
    // Announced before waiting, so the test knows the worker has stopped at the boundary. The wait
    // is bounded, so a test that fails before opening the gate does not hold the worker for good.
    h.atGate.Set();
    h.gate.Wait(kBoundMs);
  }
}

class DigestThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_folder.Path().empty());
    // Set before HookSleep is installed and, in TearDown, cleared after it is removed, since
    // HookSleep dereferences it.
    g_pHook = &m_hook;
    m_pfnPrevious = TarvexUpload::SetDigestSleep(&HookSleep);
  }
  void TearDown() override {
    TarvexUpload::SetDigestSleep(m_pfnPrevious);
    g_pHook = nullptr;
  }

  // A file of |nSize| patterned bytes; returns its path and keeps the bytes in m_bytes.
  WString MakeFile(std::size_t nSize, const OLECHAR* pszName = OLESTR("f.bin")) {
    m_bytes.resize(nSize);
    // The second term shifts the pattern every 512 bytes, so it does not simply repeat every 256:
    // byte 0 is 0, while byte 512 is 512 * 31 + 1, which is 1 in the low eight bits.
    for (std::size_t i = 0; i < nSize; ++i) m_bytes[i] = static_cast<char>(i * 31 + (i >> 9));
    WString path = m_folder.PathOf(pszName);
    Platform::CFile file;
    EXPECT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    if (nSize > 0) {
      EXPECT_EQ(file.Write(m_bytes.data(), nSize), static_cast<std::int64_t>(nSize));
    }
    return path;
  }

  Platform::Testing::CTempFolder m_folder{OLESTR("tvx-digest-")};
  std::string m_bytes;
  // Part of the fixture, which gtest builds anew for each test, so counters start at 0 and the
  // gate starts unopened.
  SSleepHook m_hook;
  TarvexUpload::DigestSleepFn m_pfnPrevious = nullptr;
};

// The rows from 0 to 15 fit n * n / 4 in whole numbers: 3 gives 2, 7 gives 12, 15 gives 56. From
// 16 on the pause stays at 70 (the formula would give 64), and a negative count gives 0.
TEST(DigestThrottleTest, PauseGrowsWithTheActiveDigestWorkers) {
  struct Case {
    std::int32_t nActive;
    int nMs;
  };
  const Case cases[] = {{-3, 0}, {0, 0},   {1, 0},   {2, 1},   {3, 2},    {4, 4},
                        {7, 12}, {15, 56}, {16, 70}, {17, 70}, {1000, 70}};
  for (const Case& c : cases) {
    EXPECT_EQ(TarvexUpload::DigestThrottleMs(c.nActive), c.nMs) << c.nActive;
  }
}

TEST_F(DigestThreadTest, BothWorkersDigestFilesAroundTheChunkSize) {
  const std::size_t sizes[] = {
      0, 1, kDigestChunkSize - 1, kDigestChunkSize, kDigestChunkSize + 1, 3 * kDigestChunkSize + 5};
  for (std::size_t nSize : sizes) {
    SCOPED_TRACE(nSize);
    const WString path = MakeFile(nSize);
    CDigestSink sink;
    // The counter runs on through the loop, so each size is judged by the difference.
    const int nCallsBefore = m_hook.nCalls;
    {
      CMD5Thread md5(&sink, path);
      CSHA1Thread sha1(&sink, path);
      ASSERT_TRUE(md5.Start(false));
      ASSERT_TRUE(sha1.Start(false));
      ASSERT_EQ(md5.Wait(kBoundMs), TarvexUpload::kWaitEnded);
      ASSERT_EQ(sha1.Wait(kBoundMs), TarvexUpload::kWaitEnded);
      EXPECT_EQ(md5.GetProcessedBytes(), nSize);
      EXPECT_EQ(sha1.GetProcessedBytes(), nSize);
      EXPECT_EQ(md5.GetResult(), Wide(TarvexUpload::CMd5::HexOf(m_bytes.data(), nSize)));
      EXPECT_EQ(sha1.GetResult(), Wide(TarvexUpload::CSha1::HexOf(m_bytes.data(), nSize)));
    }
    // Rounds up: 0 bytes make no chunk and no pause, kDigestChunkSize makes one, kDigestChunkSize
    // + 1 makes two.
    const int nChunks = static_cast<int>((nSize + kDigestChunkSize - 1) / kDigestChunkSize);
    EXPECT_EQ(m_hook.nCalls - nCallsBefore, 2 * nChunks) << "one pause per chunk and worker";
    for (SRecord* r : {&sink.m_md5, &sink.m_sha1}) {
      EXPECT_EQ(r->calls, (std::vector<std::string>{"begin", "complete"}));
      EXPECT_EQ(r->ullBeginSize, nSize);
      ASSERT_EQ(r->oks.size(), 1u);
      EXPECT_EQ(r->oks[0], nSize > 0 ? 1 : 0) << "an empty file completes with ok 0";
    }
    // Holds for the empty file too: it reports the digest of no bytes although its ok is 0.
    EXPECT_EQ(sink.m_md5.results[0], Wide(TarvexUpload::CMd5::HexOf(m_bytes.data(), nSize)));
    EXPECT_EQ(sink.m_sha1.results[0], Wide(TarvexUpload::CSha1::HexOf(m_bytes.data(), nSize)));
  }
}

TEST_F(DigestThreadTest, HostSettingTurnsThePauseOffAndItIsOnByDefault) {
  const struct {
    const char* pszName;
    std::optional<DWORD> dwSetting;  // Setup/DigestPause; nothing: not configured
    bool bPause;
  } kCases[] = {{"not configured", std::nullopt, true}, {"on", 1, true}, {"off", 0, false}};
  const WString path = MakeFile(3 * kDigestChunkSize + 5);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pszName);
    Host::CHostConfig& config = Host::CHostConfig::Instance();
    // Drops the setting of the case before, so that "not configured" really runs without one.
    config.Reset();
    if (c.dwSetting) config.SetConfigValue("Setup", "DigestPause", *c.dwSetting);
    CDigestSink sink;
    const int nCallsBefore = m_hook.nCalls;
    {
      CMD5Thread md5(&sink, path);
      CSHA1Thread sha1(&sink, path);
      ASSERT_TRUE(md5.Start(false));
      ASSERT_TRUE(sha1.Start(false));
      ASSERT_EQ(md5.Wait(kBoundMs), TarvexUpload::kWaitEnded);
      ASSERT_EQ(sha1.Wait(kBoundMs), TarvexUpload::kWaitEnded);
      EXPECT_EQ(md5.GetResult(), Wide(TarvexUpload::CMd5::HexOf(m_bytes.data(), m_bytes.size())));
      EXPECT_EQ(sha1.GetResult(), Wide(TarvexUpload::CSha1::HexOf(m_bytes.data(), m_bytes.size())));
    }
    // The file makes four chunks, the last of 5 bytes, so two workers pause 8 times. With the
    // setting at 0 the pause function is not called at all.
    EXPECT_EQ(m_hook.nCalls - nCallsBefore, c.bPause ? 2 * 4 : 0);
    EXPECT_EQ(sink.m_md5.oks, std::vector<int>{1});
    EXPECT_EQ(sink.m_sha1.oks, std::vector<int>{1});
  }
  Host::CHostConfig::Instance().Reset();
}

// The begin call still comes, with size 0. Unlike an empty file, which also ends with ok 0, a
// missing one delivers an empty text instead of a digest.
TEST_F(DigestThreadTest, MissingFileCompletesEmptyWithOkZero) {
  CDigestSink sink;
  const WString path = m_folder.PathOf(OLESTR("missing.bin"));
  {
    CMD5Thread md5(&sink, path);
    CSHA1Thread sha1(&sink, path);
    ASSERT_TRUE(md5.Start(false));
    ASSERT_TRUE(sha1.Start(false));
    ASSERT_EQ(md5.Wait(kBoundMs), TarvexUpload::kWaitEnded);
    ASSERT_EQ(sha1.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  }
  for (SRecord* r : {&sink.m_md5, &sink.m_sha1}) {
    EXPECT_EQ(r->calls, (std::vector<std::string>{"begin", "complete"}));
    EXPECT_EQ(r->ullBeginSize, 0u);
    EXPECT_EQ(r->results, std::vector<WString>{WString()});
    EXPECT_EQ(r->oks, std::vector<int>{0});
  }
}

// The size from the task goes into the begin call as it is, 2000 for a file of 1000 bytes. The
// difference shows only at the end, as ok 0.
TEST_F(DigestThreadTest, SizeTheTaskKnowsIsUsedAndAMismatchIsNotReportedAsWhole) {
  const WString path = MakeFile(1000);
  CDigestSink sink;
  sink.m_llKnownSize = 2000;  // the file shrank since the task learned its size
  {
    CMD5Thread md5(&sink, path);
    CSHA1Thread sha1(&sink, path);
    ASSERT_TRUE(md5.Start(false));
    ASSERT_TRUE(sha1.Start(false));
    ASSERT_EQ(md5.Wait(kBoundMs), TarvexUpload::kWaitEnded);
    ASSERT_EQ(sha1.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  }
  EXPECT_EQ(sink.m_md5.ullBeginSize, 2000u);
  // Both answer, not ok: a worker that stayed silent would leave its task waiting.
  for (SRecord* r : {&sink.m_md5, &sink.m_sha1}) {
    EXPECT_EQ(r->calls, (std::vector<std::string>{"begin", "complete"}));
    EXPECT_EQ(r->oks, std::vector<int>{0});
  }
}

TEST_F(DigestThreadTest, HeldWorkerStopsAtAChunkBoundaryAndGoesOnWhereItStood) {
  const std::size_t nSize = 4 * kDigestChunkSize;
  const WString path = MakeFile(nSize);
  CDigestSink sink;
  CMD5Thread md5(&sink, path);
  const std::int32_t nBase = TarvexUpload::ActiveCountedThreads();
  m_hook.nGateAtCall = 0;  // the pause after the first chunk
  ASSERT_TRUE(md5.Start(true));
  // Gives the thread time to run, so a worker that ignored the held start would show up in the
  // next check.
  Platform::SleepMs(20);
  EXPECT_EQ(md5.GetProcessedBytes(), 0u) << "started held: nothing read";
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase);
  ASSERT_TRUE(md5.Resume());
  ASSERT_TRUE(m_hook.atGate.Wait(kBoundMs));
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase + 1);
  // The worker is still inside HookSleep here. Suspend takes it out of the active count at once,
  // before it reaches its hold.
  ASSERT_TRUE(md5.Suspend());
  EXPECT_TRUE(md5.IsSuspended());
  EXPECT_EQ(TarvexUpload::ActiveCountedThreads(), nBase);
  m_hook.gate.Set();
  Platform::SleepMs(30);  // an unheld worker would finish the file in this time
  // The chunk read before the pause stays counted. The digest checked at the end shows that the
  // worker neither skipped nor repeated data after Resume.
  EXPECT_EQ(md5.GetProcessedBytes(), kDigestChunkSize);
  EXPECT_EQ(sink.m_md5.nCompletes, 0);
  ASSERT_TRUE(md5.Resume());
  ASSERT_EQ(md5.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  EXPECT_EQ(md5.GetProcessedBytes(), nSize);
  EXPECT_EQ(md5.GetResult(), Wide(TarvexUpload::CMd5::HexOf(m_bytes.data(), nSize)));
  EXPECT_EQ(sink.m_md5.oks, std::vector<int>{1});
  std::lock_guard<std::mutex> lock(m_hook.mutex);
  EXPECT_EQ(m_hook.actives[0], 1 + nBase) << "the pause saw this worker as active";
}

TEST_F(DigestThreadTest, DeletingAWorkerMidFileEndsItAfterTheChunkWithoutCompletion) {
  const WString path = MakeFile(4 * kDigestChunkSize);
  CDigestSink sink;
  auto pSha1 = std::make_unique<CSHA1Thread>(&sink, path);
  m_hook.nGateAtCall = 0;
  ASSERT_TRUE(pSha1->Start(false));
  ASSERT_TRUE(m_hook.atGate.Wait(kBoundMs));
  // Needed because reset() empties the unique_ptr before the destructor runs. The object lasts as
  // long as its destructor waits for the worker at the gate.
  CSHA1Thread* pRaw = pSha1.get();
  Platform::CNativeThread deleter;
  // Deleting waits for the worker, and the worker waits for the gate that this thread opens, so
  // the deletion has to run on another thread.
  ASSERT_TRUE(deleter.Start([&] { pSha1.reset(); }));
  ASSERT_TRUE(WaitUntil([&] { return pRaw->IsStopRequested(); }));  // cancelled, now waiting
  m_hook.gate.Set();
  ASSERT_TRUE(deleter.Join(kBoundMs));
  EXPECT_EQ(m_hook.nCalls, 1) << "ended after the current chunk";
  EXPECT_EQ(sink.m_sha1.calls, std::vector<std::string>{"begin"});
}

// Unlike deletion, which ends without a completion, Close reports one with an empty text and ok 0.
// The part of the digest computed so far is not handed out.
TEST_F(DigestThreadTest, ClosingAWorkerWithItsCallbackSetCompletesItEmpty) {
  const WString path = MakeFile(4 * kDigestChunkSize);
  CDigestSink sink;
  CMD5Thread md5(&sink, path);
  m_hook.nGateAtCall = 0;
  ASSERT_TRUE(md5.Start(false));
  ASSERT_TRUE(m_hook.atGate.Wait(kBoundMs));
  ASSERT_TRUE(md5.Suspend());
  m_hook.gate.Set();
  EXPECT_TRUE(md5.Close()) << "a held worker is released and stopped";
  EXPECT_EQ(sink.m_md5.results, std::vector<WString>{WString()});
  EXPECT_EQ(sink.m_md5.oks, std::vector<int>{0});
  EXPECT_EQ(md5.GetResult(), WString());
}

TEST_F(DigestThreadTest, EachPauseFollowsTheNumberOfActiveWorkers) {
  // Two workers, each with one chunk; both are inside their run when either pauses, because
  // the gate holds the first pause until the other has read its chunk too.
  const WString pathA = MakeFile(100, OLESTR("a.bin"));
  const WString pathB = MakeFile(100, OLESTR("b.bin"));
  CDigestSink sinkA;
  CDigestSink sinkB;
  const std::int32_t nBase = TarvexUpload::ActiveCountedThreads();
  m_hook.nGateAtCall = 0;
  CMD5Thread a(&sinkA, pathA);
  CSHA1Thread b(&sinkB, pathB);
  // The second worker starts only once the first is at the gate, so index 0 belongs to a and index
  // 1 to b.
  ASSERT_TRUE(a.Start(false));
  ASSERT_TRUE(m_hook.atGate.Wait(kBoundMs));
  ASSERT_TRUE(b.Start(false));
  ASSERT_TRUE(WaitUntil([&] { return m_hook.nCalls == 2; }));
  m_hook.gate.Set();
  ASSERT_EQ(a.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  ASSERT_EQ(b.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  std::lock_guard<std::mutex> lock(m_hook.mutex);
  ASSERT_EQ(m_hook.pauses.size(), 2u);
  // With no other active worker these are DigestThrottleMs(1) = 0 and DigestThrottleMs(2) = 1.
  EXPECT_EQ(m_hook.pauses[0], TarvexUpload::DigestThrottleMs(nBase + 1));
  EXPECT_EQ(m_hook.pauses[1], TarvexUpload::DigestThrottleMs(nBase + 2));
  EXPECT_EQ(m_hook.actives[1], nBase + 2);
}

// The list has no lock: the workers run one after another, and the test reads it after the last is
// gone.
class CSizeSink : public TarvexUpload::IFileSizeThreadCallback {
 public:
  void OnFileSizeComplete(std::uint64_t ullSize) override { m_sizes.push_back(ullSize); }
  std::vector<std::uint64_t> m_sizes;
};

TEST_F(DigestThreadTest, FileSizeWorkerReportsTheSizeOrZero) {
  const WString path = MakeFile(12345);
  CSizeSink sink;
  {
    CFileSizeThread present(&sink, path);
    ASSERT_TRUE(present.Start(false));
    ASSERT_EQ(present.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  }
  {
    CFileSizeThread missing(&sink, m_folder.PathOf(OLESTR("none")));
    ASSERT_TRUE(missing.Start(false));
    ASSERT_EQ(missing.Wait(kBoundMs), TarvexUpload::kWaitEnded);
  }
  {
    CFileSizeThread deleted(&sink, path);
    ASSERT_TRUE(deleted.Start(true));
  }  // deleted while held: the callback was cleared first
  // Three workers, two entries: the missing file reports 0, and the worker deleted while held
  // reports nothing.
  EXPECT_EQ(sink.m_sizes, (std::vector<std::uint64_t>{12345, 0}));
}

}  // namespace
