// The upload engine end to end: the model's COM interface on the test thread, which runs its
// message loop, against the local upload service on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/ReportLog.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "upload/DigestThread.h"
#include "upload/TaskThread.h"
#include "upload/UploadErrors.h"
#include "upload/tests/UploadModelE2ETestSupport.h"

namespace UploadE2E {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 524288 bytes, the largest data length a block has in the expectations below. File sizes and
// offsets are built from it, so 3 * kBlock + 12345 stands for four blocks, the last one of 12345
// bytes.
constexpr std::uint64_t kBlock = 0x80000;

// The event ids of a task with the digest phase (whose two workers interleave freely) checked
// and folded away: what is left must be the request and transfer steps in order.
std::vector<int> RequestAndTransferSteps(const std::vector<int>& ids) {
  // Drops the four digest ids and keeps the rest in order of arrival. An id that nobody expected,
  // such as a demand for a code, stays in the result and so makes the caller's ElementsAre fail.
  std::vector<int> steps;
  for (int id : ids) {
    if (id != EVENT_UPLOAD_MD5_BEGIN && id != EVENT_UPLOAD_MD5_END &&
        id != EVENT_UPLOAD_SHA_BEGIN && id != EVENT_UPLOAD_SHA_END) {
      steps.push_back(id);
    }
  }
  return steps;
}

void ExpectDigestPhaseInOrder(const std::vector<int>& ids) {
  // Gives the first position of |id|, or ids.size() when it is absent. A missing begin thus fails
  // its comparison, but a missing end would pass as later than its begin; the two counts at the
  // bottom catch that, and an end told twice.
  auto pos = [&](int id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  const auto verify = pos(EVENT_UPLOAD_VERIFY_BEGIN);
  EXPECT_EQ(pos(EVENT_UPLOAD_START), 0);
  EXPECT_LT(pos(EVENT_UPLOAD_MD5_BEGIN), pos(EVENT_UPLOAD_MD5_END));
  EXPECT_LT(pos(EVENT_UPLOAD_SHA_BEGIN), pos(EVENT_UPLOAD_SHA_END));
  // The digest that finishes last posts its hand-off before its end event, and the owner may
  // already have begun the verification when that end event is queued: only the begins are
  // ordered before it.
  EXPECT_LT(pos(EVENT_UPLOAD_MD5_BEGIN), verify);
  EXPECT_LT(pos(EVENT_UPLOAD_SHA_BEGIN), verify);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), EVENT_UPLOAD_MD5_END), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), EVENT_UPLOAD_SHA_END), 1);
}

// Joins the logged texts of one kind. A line break follows every text, the last one included, and
// ReportLine relies on it to find where a text stops.
std::string ReportTexts(int nKind) {
  std::string all;
  for (const Host::SReportText& t : Host::CReportLog::Instance().Texts()) {
    if (t.nKind == nKind) all += U(t.strText) + "\n";
  }
  return all;
}

// The line of |all| that holds |part|; empty when none does.
std::string ReportLine(const std::string& all, const std::string& part) {
  // Widens the first match to its whole line. For |all| = "a=1\nb=2\n" and |part| = "b=", nAt is
  // 4, the break before it is at 3, nBegin becomes 4 and the next break is at 7, so three
  // characters, "b=2", are returned. On the first line there is no earlier break and nBegin is 0.
  const size_t nAt = all.find(part);
  if (nAt == std::string::npos) return std::string();
  const size_t nStart = all.rfind('\n', nAt);
  const size_t nBegin = nStart == std::string::npos ? 0 : nStart + 1;
  return all.substr(nBegin, all.find('\n', nAt) - nBegin);
}

TEST_F(UploadModelE2ETest, WholeUploadRunsEveryStepInOrderAndTheServiceVerifiesTheFile) {
  CreateModel();
  const std::uint64_t ullSize = 3 * kBlock + 12345;
  const Platform::WString path = MakeFile("whole.bin", ullSize);
  const LONG nId = AddTask(path);
  ASSERT_EQ(nId, 1);
  // Taken before the start on purpose: the model gives no node for the id once the task has
  // succeeded, while this reference keeps the node readable for the attribute checks below.
  CComPtr<IUploadList> spInfo = TaskInfo(nId);
  ASSERT_TRUE(spInfo);
  LONGLONG llTotalAtRequestEnd = -1;
  // The total is read inside the sink, at the moment the request ends, because a successful task
  // leaves the model and could not be asked afterwards. The initial -1 shows when the event did
  // not come.
  m_pSink->m_onNotice = [&](const SNotice& n) {
    if (n.nEventId == EVENT_UPLOAD_REQUESTEND) m_spModel->GetTotalBytes(nId, &llTotalAtRequestEnd);
  };

  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  // Succeeded can be false without any error, when the transfer ended with llParam1 at 0, so the
  // message must test for an empty list before it takes the first entry.
  ASSERT_TRUE(Succeeded(nId)) << (m_pSink->Errors(nId).empty() ? ""
                                                               : m_pSink->Errors(nId)[0].strCode);

  const std::vector<int> ids = m_pSink->EventIds(nId);
  ExpectDigestPhaseInOrder(ids);
  EXPECT_THAT(
      RequestAndTransferSteps(ids),
      ElementsAre(EVENT_UPLOAD_START, EVENT_UPLOAD_VERIFY_BEGIN, EVENT_UPLOAD_REQUESTBEGIN,
                  EVENT_UPLOAD_REQUESTEND, EVENT_UPLOAD_TRANSFER_BEGIN, EVENT_UPLOAD_TRANSFER_END));
  EXPECT_EQ(llTotalAtRequestEnd, static_cast<LONGLONG>(ullSize));
  EXPECT_EQ(VerifyRequests(), 1u);

  // The node the task wrote as it learned the values.
  const std::string strVid = LastVid();
  ASSERT_FALSE(strVid.empty());
  EXPECT_EQ(Attr(spInfo, "Vid"), strVid);
  // Both digests are kept as hexadecimal text: 16 bytes of MD5 make 32 characters and 20 bytes of
  // SHA-1 make 40.
  EXPECT_EQ(Attr(spInfo, "Md5").size(), 32u);
  EXPECT_EQ(Attr(spInfo, "Sha1").size(), 40u);
  EXPECT_EQ(Attr(spInfo, "ServerName"), "127.0.0.1");
  EXPECT_FALSE(Attr(spInfo, "CheckKey").empty());
  EXPECT_FALSE(Attr(spInfo, "Fid").empty());
  INT nPort = 0;
  spInfo->GetAttributeInt(CComBSTR(W("ServerPort")), &nPort, 0);
  EXPECT_EQ(nPort, m_pService->BlockPort());

  // The events above are the client's word. The verdict is the service's own account of what it
  // received, so a block lost or written to the wrong place shows up here even when every event
  // looks right.
  const TarvexService::SVerdict verdict = m_pService->UploadVerdict(strVid);
  EXPECT_TRUE(verdict.bComplete);
  EXPECT_TRUE(verdict.bMd5Match);
  EXPECT_TRUE(verdict.bSha1Match);
  EXPECT_EQ(verdict.ullReceived, ullSize);
  const auto blocks = BlocksOf(strVid);
  ASSERT_EQ(blocks.size(), 4u);
  // The end of a good upload has two marks on its last block: the next offset has reached the file
  // size and the service says done. The fault cases further down part the two, with done at a
  // smaller offset.
  EXPECT_EQ(blocks.back().ullNextOffset, ullSize);
  EXPECT_TRUE(blocks.back().bDone);

  // A successful task leaves the model: the id is unknown from then on.
  CComPtr<IDispatch> spGone;
  EXPECT_EQ(m_spModel->GetUploadTaskInfo(nId, spGone.Receive()), S_OK);
  EXPECT_FALSE(spGone);
  // A start of an unknown id still returns S_OK, which the helper checks; the refusal is in the
  // result value, 0 instead of 1.
  EXPECT_EQ(Start(nId), 0);
  EXPECT_EQ(m_pModel->GetTaskCount(), 0u);

  // Start, transfer begin and end were reported, the end with every byte sent.
  const std::string reports = ReportTexts(8);
  EXPECT_THAT(reports, HasSubstr("&stepid=1&"));
  EXPECT_THAT(reports, HasSubstr("&stepid=2&"));
  EXPECT_THAT(reports, HasSubstr("&fsize=" + std::to_string(ullSize)));
  // The end report is cut out as one line so that the vid and the sent size are looked for in that
  // report and cannot be met by one of the others.
  const std::string strEnd = ReportLine(reports, "&stepid=4&");
  EXPECT_THAT(strEnd, HasSubstr("&vid=" + strVid + "&"));
  EXPECT_THAT(strEnd, HasSubstr("&upsize=" + std::to_string(ullSize)));
  // 10001 is kUin, the login that StartService gives to the host.
  EXPECT_THAT(reports, HasSubstr("&hc_zm=10001&"));
  EXPECT_EQ(reports.find("&stepid=6&"), std::string::npos);  // removed by success, not by call
}

struct SSizeCase {
  // Serves as the file name and as the name of the test case, so it is limited to letters, digits
  // and underscores, which is what gtest accepts there.
  const char* pszName;
  std::uint64_t ullSize;
  std::vector<std::uint32_t> blockLengths;
};

class UploadModelE2ESizeTest : public UploadModelE2ETest,
                               public ::testing::WithParamInterface<SSizeCase> {};

TEST_P(UploadModelE2ESizeTest, FileGoesUpInBlocksOfAtMost512KiB) {
  CreateModel();
  const SSizeCase& c = GetParam();
  const LONG nId = AddTask(MakeFile(c.pszName, c.ullSize, 7));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  ASSERT_TRUE(Succeeded(nId));
  const std::string strVid = LastVid();
  // The list is compared as a whole, so a block too many, a wrong order or a trailing block of no
  // bytes fails just as a wrong length does.
  std::vector<std::uint32_t> lengths;
  for (const auto& b : BlocksOf(strVid)) lengths.push_back(b.uDataLength);
  EXPECT_EQ(lengths, c.blockLengths);
  const TarvexService::SVerdict verdict = m_pService->UploadVerdict(strVid);
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
}

// The sizes sit on the edges of the division: a single byte, exactly one block with no empty block
// after it, one byte more, which needs a second block of length 1, and 5 * 524288 + 3 = 2621443
// bytes, which need five full blocks and one of 3.
INSTANTIATE_TEST_SUITE_P(
    Sizes, UploadModelE2ESizeTest,
    ::testing::Values(
        SSizeCase{"one", 1, {1}}, SSizeCase{"block", kBlock, {0x80000}},
        SSizeCase{"block_plus_one", kBlock + 1, {0x80000, 1}},
        SSizeCase{"several", 5 * kBlock + 3, {0x80000, 0x80000, 0x80000, 0x80000, 0x80000, 3}}),
    [](const auto& param) { return std::string(param.param.pszName); });

// A digest without a result (an empty, missing or unreadable file) fails the task instead of
// leaving it waiting in the digesting phase for ever.
TEST_F(UploadModelE2ETest, EmptyFileFailsAsAFileErrorWithoutAskingTheService) {
  CreateModel();
  const LONG nId = AddTask(MakeFile("empty.bin", 0));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForError(nId));
  // There is no event to wait for when something must not happen. The extra 300 ms of pumping give
  // the second digest's failure time to arrive and be recorded, so that the count of one below
  // means something.
  PumpFor(300);
  const auto errors = m_pSink->Errors(nId);
  ASSERT_EQ(errors.size(), 1u) << "raised once, although both digests failed";
  EXPECT_EQ(errors[0].strCode, "1.100003");
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_MD5_END), 0);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_SHA_END), 0);
  EXPECT_TRUE(m_pService->RecentUploadInfoRequests().empty());
}

TEST_F(UploadModelE2ETest, MissingFileFailsAndAStartAfterItReturnsDigestsAgain) {
  CreateModel();
  const Platform::WString path = MakeFile("comes-back.bin", kBlock + 5, 9);
  // Moving the file aside gives a path that is missing now and can be made good later with the
  // same content, without a change to the task.
  const Platform::WString aside = path + OLESTR(".aside");
  ASSERT_TRUE(Platform::RenameFile(path, aside));
  const LONG nId = AddTask(path);
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForError(nId));
  EXPECT_EQ(m_pSink->Errors(nId)[0].strCode, "1.100003");

  ASSERT_TRUE(Platform::RenameFile(aside, path));
  EXPECT_EQ(Start(nId), 1);
  // WaitForEnd would return at once here, since the error of the first start is still in the
  // sink's list. For the same reason the result is read from the last event and not through
  // Succeeded, which demands an empty error list.
  ASSERT_TRUE(WaitForEvent(nId, EVENT_UPLOAD_TRANSFER_END));
  EXPECT_EQ(m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END)->llParam1, 1);
  EXPECT_EQ(m_pSink->Errors(nId).size(), 1u);
  EXPECT_EQ(VerifyRequests(), 1u);  // the first start failed before asking
  const auto verdict = m_pService->UploadVerdict(LastVid());
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
}

// Holds the first two digest workers at their first pause until released one at a time (each
// hold ends after kWaitMs at the latest); every later pause passes.
struct SWorkerGate {
  // Guards the fields below, which the digest workers and the test's threads share. The one
  // condition variable serves both directions: a worker tells that it is held, and Release tells
  // that a permit is there.
  std::mutex mutex;
  std::condition_variable cond;
  // Threads that have had their hold. Its size limits the holds to two, and a thread already in it
  // is let through at its later pauses.
  std::set<std::thread::id> met;
  // Counts arrivals and is not lowered when a worker goes on, so a wait for two stays satisfied
  // after the first release.
  int nHeld = 0;
  int nPermits = 0;

  // Blocks the calling thread without pumping its messages, so notices posted meanwhile wait in
  // the queue. Returns false when fewer than |nCount| workers arrived in time.
  bool WaitHeld(int nCount) {
    std::unique_lock<std::mutex> lock(mutex);
    return cond.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return nHeld >= nCount; });
  }
  // Leaves a permit behind even if no worker waits at the moment, so a release that comes early is
  // not lost. All waiters wake, but the first to take the mutex uses the permit up and the other
  // goes back to waiting; which of them goes on is left open.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    ++nPermits;
    cond.notify_all();
  }
};
// The sleep function receives nothing but the length of the pause, so it has to find the gate
// through a global. The test sets it before it installs GateSleep.
SWorkerGate* g_pWorkerGate = nullptr;

// Stands in for the pause a digest worker makes after a chunk. It does not sleep for the requested
// time: a worker is either held at the gate or passes straight on.
void GateSleep(int /*nMs*/) {
  SWorkerGate& gate = *g_pWorkerGate;
  std::unique_lock<std::mutex> lock(gate.mutex);
  // The size is tested first, so that once two threads are in the set no other is added. Thread A
  // enters at its first pause and is held; at its second, insert reports it as known and it
  // passes. With B the set is full, and the workers of the second start run through unhindered.
  if (gate.met.size() >= 2 || !gate.met.insert(std::this_thread::get_id()).second) return;
  ++gate.nHeld;
  gate.cond.notify_all();
  // The wait gives the mutex up, which lets the other worker arrive and Release add its permit.
  // After a timeout there is no permit to take, hence the test before the count is lowered.
  gate.cond.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return gate.nPermits > 0; });
  if (gate.nPermits > 0) --gate.nPermits;
}

// When one digest fails, the other worker of that start may still be reading the file as it was
// then; a new start must not wait for its late result, nor raise its failure.
TEST_F(UploadModelE2ETest, StartAfterADigestFailureDropsTheOtherWorkersLateResult) {
  constexpr std::uint64_t kChunk = TarvexUpload::kDigestChunkSize;
  SWorkerGate gate;
  g_pWorkerGate = &gate;
  // SetDigestSleep hands back the function it replaces, and the destructor reinstates it on every
  // way out of the test body, an early return by a failed ASSERT included. Otherwise later tests
  // would run with the gate's function.
  struct SRestore {
    TarvexUpload::DigestSleepFn pfn;
    ~SRestore() {
      // The order matters: GateSleep follows the pointer without a check, so the previous function
      // goes back in before the pointer is cleared.
      TarvexUpload::SetDigestSleep(pfn);
      g_pWorkerGate = nullptr;
    }
  } restore{TarvexUpload::SetDigestSleep(&GateSleep)};

  CreateModel();
  // Three chunks leave each worker something to read after its first pause. Once the file has
  // shrunk to one chunk, the next read finds less than the worker counted on, and its digest
  // fails.
  const Platform::WString path = MakeFile("replaced.bin", 3 * kChunk, 4);
  const LONG nId = AddTask(path);
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(gate.WaitHeld(2)) << "both workers read their first chunk";
  // The file shrinks under both workers; the one let go first fails, and with it the task.
  MakeFile("replaced.bin", kChunk, 4);
  gate.Release();
  ASSERT_TRUE(WaitForError(nId));
  EXPECT_EQ(m_pSink->Errors(nId)[0].strCode, "1.100003");

  // The whole file comes back under the same name; the held worker still reads the short one.
  ASSERT_TRUE(Platform::RenameFile(path, path + OLESTR(".old")));
  // Because of the rename this creates a new file. Without it the truncating open would rewrite
  // the very file the held worker has open, and that worker might then read three whole chunks and
  // not fail.
  MakeFile("replaced.bin", 3 * kChunk, 4);
  // The held worker goes on shortly after the start begins (a start may wait for it).
  std::thread release([&gate] {
    // Start occupies the test thread and may wait for the held worker, so the release has to come
    // from another thread. The pause of 200 ms makes it likely that the start is under way by
    // then.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate.Release();
  });
  EXPECT_EQ(Start(nId), 1);
  release.join();
  // The first start's error is already on the list, so WaitForEnd would return at once. This loop
  // ends at a transfer end or at a second error, the one that must not come.
  ASSERT_TRUE(PumpUntil([&] {
    return m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_END) > 0 ||
           m_pSink->Errors(nId).size() > 1;
  }));
  EXPECT_EQ(m_pSink->Errors(nId).size(), 1u) << "the old worker's failure is not raised";
  const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->llParam1, 1);
  const auto verdict = m_pService->UploadVerdict(LastVid());
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
}

TEST_F(UploadModelE2ETest, NameWithNonAsciiAndAmpersandReachesTheServiceAsOneValue) {
  CreateModel();
  // The ampersand and the equals sign are the separators of a form body. Sent unescaped, the name
  // would be cut at the ampersand and its rest read as another field.
  const std::string strName = "видео & 片 =1.bin";
  const LONG nId = AddTask(MakeFile(strName, 1000));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_TRUE(Succeeded(nId));
  const auto requests = m_pService->RecentUploadInfoRequests();
  ASSERT_FALSE(requests.empty());
  std::vector<std::string> names;
  // Collects every field of that name instead of the first, so the comparison also fails when the
  // name arrives more than once.
  for (const auto& field : requests.back().vecForm) {
    if (field.first == "orifname") names.push_back(field.second);
  }
  EXPECT_THAT(names, ElementsAre(strName));
}

TEST_F(UploadModelE2ETest, DemandedVerificationCodeIsAskedForAgainUntilItMatches) {
  // Must be set before the start, because whether a code is needed is decided by the verification
  // that the start sends.
  m_pService->SetDemandVerifyCode(true, "4711");
  CreateModel();
  const LONG nId = AddTask(MakeFile("verify.bin", kBlock + 10));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEvent(nId, EVENT_UPLOAD_NEED_VERIFY_CODE));
  EXPECT_TRUE(m_pService->RecentUploadInfoRequests().empty());  // nothing asked before the code

  // A wrong code: the service refuses with 2906, which asks for the code again, not an error.
  LONG nResult = 0;
  EXPECT_EQ(m_spModel->StartUploadWithVerification(nId, CComBSTR(W("key-1")), CComBSTR(W("0000")),
                                                   &nResult),
            S_OK);
  EXPECT_EQ(nResult, 1);
  // The first demand is still recorded, so the wait is for a count of two; waiting for one would
  // return before the refusal was in.
  ASSERT_TRUE(WaitForEvent(nId, EVENT_UPLOAD_NEED_VERIFY_CODE, 2));
  EXPECT_TRUE(m_pSink->Errors(nId).empty());

  EXPECT_EQ(m_spModel->StartUploadWithVerification(nId, CComBSTR(W("key-2")), CComBSTR(W("4711")),
                                                   &nResult),
            S_OK);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_TRUE(Succeeded(nId));
  const auto requests = m_pService->RecentUploadInfoRequests();
  // One request carried the wrong code and one the right one. The second must hold the second pair
  // of key and code, not the pair kept from the first try.
  ASSERT_EQ(requests.size(), 2u);
  // An absent field yields a marker text, so that it cannot be confused with a field that was sent
  // empty.
  auto field = [](const TarvexService::SInfoRequestRecord& r, const std::string& name) {
    for (const auto& f : r.vecForm) {
      if (f.first == name) return f.second;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(field(requests[1], "verification_key"), "key-2");
  EXPECT_EQ(field(requests[1], "verification_code"), "4711");
  const TarvexService::SFaultCounts counts = m_pService->GetFaultCounts();
  EXPECT_GE(counts.nVerifyDemanded, 1);
  EXPECT_EQ(counts.nVerifyRejected, 1);
  EXPECT_EQ(VerifyRequests(), 1u);  // a code answers the one verification of the start
}

// ---------------------------------------------------------------------------------------------
// Faults of the service.

struct SFaultCase {
  // Used for the file name and the test case name alike, so letters, digits and underscores only.
  const char* pszName;
  std::function<void(TarvexService::SFaults&)> set;
  std::uint64_t ullSize;
  const char* pszError;  // null: the upload completes
  // Compared only in rows that name an error; the others leave it empty.
  const char* pszMessage;
  // Picks the service's counter for this row's fault. The test demands at least nMinMet of them,
  // because an upload that completes proves nothing if the fault did not occur.
  std::function<int(const TarvexService::SFaultCounts&)> met;
  int nMinMet;
  // Without an error: the transfer ends at the server's word with the file short on the
  // server, which is no success.
  bool bEndsShort = false;
};

// Each fault at one block in flight and at eight.
class UploadModelE2EFaultTest : public UploadModelE2ETest,
                                public ::testing::WithParamInterface<std::tuple<SFaultCase, int>> {
};

TEST_P(UploadModelE2EFaultTest, FaultIsMetAndEndsAsItShould) {
  const SFaultCase& c = std::get<0>(GetParam());
  TarvexService::SFaults faults;
  c.set(faults);
  m_pService->SetFaults(faults);
  m_pService->SetWindow(std::get<1>(GetParam()));
  CreateModel();
  const LONG nId = AddTask(MakeFile(c.pszName, c.ullSize, 3));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  if (c.bEndsShort) {
    EXPECT_TRUE(m_pSink->Errors(nId).empty());
    EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_END), 1);
    const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->llParam1, 0);
    const TarvexService::SVerdict verdict = m_pService->UploadVerdict(LastVid());
    EXPECT_FALSE(verdict.bComplete);
    const auto blocks = BlocksOf(LastVid());
    ASSERT_FALSE(blocks.empty());
    EXPECT_TRUE(blocks.back().bDone);
    EXPECT_LT(blocks.back().ullNextOffset, c.ullSize);
    EXPECT_EQ(Uploaded(nId), static_cast<LONGLONG>(blocks.back().ullNextOffset));
    EXPECT_EQ(m_pModel->GetTaskCount(), 1u);  // not taken for a success
  } else if (c.pszError == nullptr) {
    EXPECT_TRUE(Succeeded(nId)) << (m_pSink->Errors(nId).empty() ? ""
                                                                 : m_pSink->Errors(nId)[0].strCode);
    const TarvexService::SVerdict verdict = m_pService->UploadVerdict(LastVid());
    EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
  } else {
    const auto errors = m_pSink->Errors(nId);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].strCode, c.pszError);
    EXPECT_EQ(errors[0].strMessage, c.pszMessage);
    EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_END), 0);
    EXPECT_EQ(m_pModel->GetTaskCount(), 1u);  // an error leaves the task registered
  }
  EXPECT_GE(c.met(m_pService->GetFaultCounts()), c.nMinMet);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_VERIFY_BEGIN), 1);
  EXPECT_EQ(VerifyRequests(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadModelE2EFaultTest,
    ::testing::Combine(
        ::testing::Values(
            SFaultCase{"closed_connection_is_reconnected",
                       [](auto& f) {
                         f.close.nTimes = 1;
                         f.close.nAfterBlocks = 2;
                       },
                       4 * kBlock, nullptr, "", [](const auto& n) { return n.nClosedConnections; },
                       1},
            SFaultCase{"closed_after_reply_is_reconnected",
                       [](auto& f) {
                         f.close.nTimes = 2;
                         f.close.bWithoutReply = false;
                       },
                       3 * kBlock, nullptr, "", [](const auto& n) { return n.nClosedConnections; },
                       2},
            SFaultCase{"split_reply_parses", [](auto& f) { f.split.nTimes = 3; }, 3 * kBlock,
                       nullptr, "", [](const auto& n) { return n.nSplitReplies; }, 3},
            SFaultCase{"offset_back_is_followed",
                       [](auto& f) {
                         f.offset.nTimes = 1;
                         f.offset.llBytes = -static_cast<std::int64_t>(kBlock);
                       },
                       3 * kBlock + 5, nullptr, "", [](const auto& n) { return n.nShiftedOffsets; },
                       1},
            SFaultCase{"offset_skip_is_followed",
                       [](auto& f) {
                         f.offset.nTimes = 1;
                         f.offset.llBytes = static_cast<std::int64_t>(kBlock);
                       },
                       4 * kBlock, nullptr, "", [](const auto& n) { return n.nShiftedOffsets; }, 1},
            SFaultCase{"delayed_reply_is_waited_for",
                       [](auto& f) {
                         f.delay.nTimes = 1;
                         f.delay.nMs = 300;
                       },
                       2 * kBlock, nullptr, "", [](const auto& n) { return n.nDelayedReplies; }, 1},
            SFaultCase{"error_status_is_retried", [](auto& f) { f.status.nTimes = 3; }, 2 * kBlock,
                       nullptr, "", [](const auto& n) { return n.nErrorStatuses; }, 3},
            SFaultCase{"error_status_fails_after_ten_attempts",
                       [](auto& f) { f.status.nTimes = TarvexService::SFaults::kAlways; },
                       2 * kBlock, "3.30099", "上传服务器上传失败：30099",
                       [](const auto& n) { return n.nErrorStatuses; }, 10},
            SFaultCase{"connection_closed_always_fails_receiving",
                       [](auto& f) { f.close.nTimes = TarvexService::SFaults::kAlways; }, 1000,
                       "1.100007", "上传服务器接收失败",
                       [](const auto& n) { return n.nClosedConnections; }, 10},
            // A success that names nothing is tried again as an attempt, and in the end is no
            // success.
            SFaultCase{"success_without_offset_counts_as_attempt",
                       [](auto& f) { f.malformed.nTimes = TarvexService::SFaults::kAlways; },
                       kBlock, "1.100011", "上传服务器未返回续传位置",
                       [](const auto& n) { return n.nMalformedReplies; }, 10},
            SFaultCase{"success_without_fields_counts_as_attempt",
                       [](auto& f) { f.noFields.nTimes = TarvexService::SFaults::kAlways; }, kBlock,
                       "1.100011", "上传服务器未返回续传位置",
                       [](const auto& n) { return n.nFieldlessReplies; }, 10},
            SFaultCase{"reply_without_length_on_a_kept_connection",
                       [](auto& f) { f.noLength.nTimes = TarvexService::SFaults::kAlways; },
                       3 * kBlock + 7, nullptr, "",
                       [](const auto& n) { return n.nUnframedReplies; }, 4},
            // The client's own 100003 is a file it cannot read; the server's is the server's.
            SFaultCase{"server_result_100003_is_the_servers",
                       [](auto& f) {
                         f.status.nTimes = TarvexService::SFaults::kAlways;
                         f.status.nStatus = 500;
                         f.status.uResultCode = 100003;
                       },
                       kBlock, "3.100003", "上传服务器上传失败：100003",
                       [](const auto& n) { return n.nErrorStatuses; }, 10},
            SFaultCase{"offset_beyond_the_file",
                       [](auto& f) {
                         f.named.nTimes = TarvexService::SFaults::kAlways;
                         f.named.vecOffsets = {2 * kBlock + 1};
                       },
                       2 * kBlock, "3.100012", "上传服务器续传位置超出文件大小",
                       [](const auto& n) { return n.nNamedOffsets; }, 1},
            SFaultCase{"offset_that_never_advances",
                       [](auto& f) {
                         f.named.nTimes = TarvexService::SFaults::kAlways;
                         f.named.vecOffsets = {kBlock};
                       },
                       4 * kBlock, "1.100010", "上传服务器续传位置不前进",
                       [](const auto& n) { return n.nNamedOffsets; }, 11},
            SFaultCase{"two_offsets_in_turn",
                       [](auto& f) {
                         f.named.nTimes = TarvexService::SFaults::kAlways;
                         f.named.vecOffsets = {kBlock, 2 * kBlock};
                       },
                       4 * kBlock, "1.100010", "上传服务器续传位置不前进",
                       [](const auto& n) { return n.nNamedOffsets; }, 11},
            // Each reply passes the furthest offset by a byte, so only the bytes sent can tell.
            SFaultCase{"offset_that_creeps",
                       [](auto& f) {
                         f.named.nTimes = TarvexService::SFaults::kAlways;
                         for (std::uint64_t i = 1; i <= 100; ++i) f.named.vecOffsets.push_back(i);
                       },
                       2 * kBlock, "1.100010", "上传服务器续传位置不前进",
                       [](const auto& n) { return n.nNamedOffsets; }, 24},
            // The server says done while its next offset is short of the size: the transfer ends
            // there, told as an end without success.
            SFaultCase{"done_short_of_the_end", [](auto& f) { f.doneEarly.nTimes = 1; }, 3 * kBlock,
                       nullptr, "", [](const auto& n) { return n.nEarlyDoneReplies; }, 1, true},
            SFaultCase{"done_one_byte_short",
                       [](auto& f) {
                         f.offset.nTimes = 1;
                         f.offset.llBytes = static_cast<std::int64_t>(kBlock) - 1;
                         f.doneEarly.nTimes = 1;
                       },
                       2 * kBlock, nullptr, "", [](const auto& n) { return n.nEarlyDoneReplies; },
                       1, true},
            SFaultCase{"refused_upload_info",
                       [](auto& f) {
                         f.refuse.nTimes = 1;
                         f.refuse.nEm = 2005;
                         f.refuse.strMsg = "no room";
                       },
                       1000, "2.2005", "请求上传信息返回失败：2005 no room",
                       [](const auto& n) { return n.nRefusedUploadInfos; }, 1},
            SFaultCase{"malformed_upload_info",
                       [](auto& f) {
                         f.malformed.nTimes = 1;
                         f.malformed.uTargets = TarvexService::kTargetUploadInfo;
                       },
                       1000, "1.100001", "请求上传信息解析失败",
                       [](const auto& n) { return n.nMalformedReplies; }, 1},
            SFaultCase{"malformed_verification",
                       [](auto& f) {
                         f.malformed.nTimes = 1;
                         f.malformed.uTargets = TarvexService::kTargetVerify;
                       },
                       1000, "1.100009", "请求是否显示验证码失败",
                       [](const auto& n) { return n.nMalformedReplies; }, 1}),
        ::testing::Values(1, 8)),
    [](const auto& param) {
      return std::string(std::get<0>(param.param).pszName) + "_window_" +
             std::to_string(std::get<1>(param.param));
    });

// ---------------------------------------------------------------------------------------------
// Blocks in flight.

struct SWindowCase {
  const char* pszName;
  int nDeclared;     // the service's window; 0 declares none
  bool bSendsAhead;  // whether blocks go out before the reply to the one before
};

class UploadModelE2EWindowTest : public UploadModelE2ETest,
                                 public ::testing::WithParamInterface<SWindowCase> {};

// Each reply is held back a little, so that a client that may send ahead has done so by the time
// the service answers; one that may not sends nothing before the reply.
TEST_P(UploadModelE2EWindowTest, BlocksGoAheadOnlyWhereTheServiceDeclaresAWindow) {
  const SWindowCase& c = GetParam();
  m_pService->SetWindow(c.nDeclared);
  TarvexService::SFaults slow;
  slow.delay.nTimes = TarvexService::SFaults::kAlways;
  slow.delay.nMs = 40;
  m_pService->SetFaults(slow);
  CreateModel();
  const std::uint64_t ullSize = 6 * kBlock + 321;
  const LONG nId = AddTask(MakeFile(c.pszName, ullSize, 13));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  ASSERT_TRUE(Succeeded(nId));
  const TarvexService::SVerdict verdict = m_pService->UploadVerdict(LastVid());
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
  // Each block once, in the file's order, each answered with the offset of the next.
  const auto blocks = BlocksOf(LastVid());
  ASSERT_EQ(blocks.size(), 7u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].ullOffset, i * kBlock) << i;
    EXPECT_EQ(blocks[i].ullNextOffset, std::min<std::uint64_t>((i + 1) * kBlock, ullSize)) << i;
  }
  if (c.bSendsAhead) {
    // The first block goes alone; after its reply up to the window's blocks are in flight.
    EXPECT_GE(m_pService->BlockRequestsAhead(), 4);
  } else {
    EXPECT_EQ(m_pService->BlockRequestsAhead(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, UploadModelE2EWindowTest,
                         ::testing::Values(SWindowCase{"none_declared", 0, false},
                                           SWindowCase{"one", 1, false},
                                           SWindowCase{"eight", 8, true},
                                           SWindowCase{"two", 2, true}),
                         [](const auto& param) { return std::string(param.param.pszName); });

// ---------------------------------------------------------------------------------------------
// One start, one verification request.

// Holds the start until both digest workers have stored their digests (and so posted their
// hand-off): the window between starting the workers and deciding how the start goes on.
void HoldUntilBothDigestsAreKnown(CTaskThread& task) {
  // Sleeps between its looks at the task and does not pump messages, so the hand-offs posted
  // meanwhile stay in the queue until the start is over. The deadline of 20 seconds keeps a digest
  // that yields nothing from hanging the run.
  const std::int64_t llEnd = Platform::MonotonicMicros() + std::int64_t{kWaitMs} * 1000;
  while ((task.GetMd5().empty() || task.GetSha1().empty()) && Platform::MonotonicMicros() < llEnd) {
    Platform::SleepMs(1);
  }
}

struct SHandOffCase {
  const char* pszName;
  int nStarts;  // the later starts come before the owner handled the hand-off
  bool bMalformedVerification;
  const char* pszError;  // null: the upload completes
  friend void PrintTo(const SHandOffCase& c, std::ostream* os) { *os << c.pszName; }
};

class UploadModelE2EHandOffTest : public UploadModelE2ETest,
                                  public ::testing::WithParamInterface<SHandOffCase> {};

TEST_P(UploadModelE2EHandOffTest, DigestsEndingInsideAStartSendOneVerificationRequest) {
  const SHandOffCase& c = GetParam();
  if (c.bMalformedVerification) {
    TarvexService::SFaults faults;
    faults.malformed.nTimes = 1;
    faults.malformed.uTargets = TarvexService::kTargetVerify;
    m_pService->SetFaults(faults);
  }
  // Only the first start is held. The second finds the digests known while their hand-off is still
  // queued, and that is the moment at which both could ask for a verification.
  int nHeld = 0;
  SetTaskHooks({[&](CTaskThread& task) {
                  if (nHeld++ == 0) HoldUntilBothDigestsAreKnown(task);
                },
                nullptr});
  CreateModel();
  const LONG nId = AddTask(MakeFile(c.pszName, 1000, 4));
  // No message is pumped between the starts, which is what keeps the hand-off unhandled when the
  // next one comes.
  for (int i = 0; i < c.nStarts; ++i) EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  PumpFor(100);  // a second request would go out right after the first
  if (c.pszError == nullptr) {
    EXPECT_TRUE(Succeeded(nId));
  } else {
    const auto errors = m_pSink->Errors(nId);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].strCode, c.pszError);
    EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_REQUESTBEGIN), 0);
  }
  // Each start is announced, yet they share a single verification.
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_START), c.nStarts);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_VERIFY_BEGIN), 1);
  EXPECT_EQ(VerifyRequests(), 1u);
  EXPECT_EQ(m_pService->RecentUploadInfoRequests().size(), c.pszError == nullptr ? 1u : 0u);
}

// The middle row guards the other side of the rule: dropping a surplus request must not also drop
// the failure of the one that was sent, or the task would wait for ever.
INSTANTIATE_TEST_SUITE_P(
    HandOff, UploadModelE2EHandOffTest,
    ::testing::Values(SHandOffCase{"one_start", 1, false, nullptr},
                      SHandOffCase{"failed_verification_is_not_lost", 1, true, "1.100009"},
                      SHandOffCase{"second_start_before_the_hand_off", 2, false, nullptr}),
    [](const auto& param) { return std::string(param.param.pszName); });

// ---------------------------------------------------------------------------------------------
// Stop, suspend, resume, resume by a new model.

// Holds each transfer thread after a block exchange until the test lets it go.
class CExchangeHold {
 public:
  // The events are static and keep their state from an earlier instance. Both are reset before the
  // hook goes in, as a release left over would let the next transfer thread pass without a hold.
  CExchangeHold() {
    s_reached.Reset();
    s_release.Reset();
    CTaskThread::SetExchangeHook(&_Hold);
  }
  // The hook is removed first, then whoever still waits is let go. This also serves a test that
  // leaves early by a failed ASSERT, where the transfer thread would otherwise stay held until the
  // timeout.
  ~CExchangeHold() {
    CTaskThread::SetExchangeHook(nullptr);
    Release();
  }
  // The state is shared by all instances, so a copy would reset or release the hold of the
  // original; there is to be one at a time.
  CExchangeHold(const CExchangeHold&) = delete;
  CExchangeHold& operator=(const CExchangeHold&) = delete;

  static bool Reached() { return s_reached.IsSet(); }
  static void Release() { s_release.Set(); }

 private:
  // Runs on the transfer thread once a block has been exchanged. It reports first and waits
  // afterwards, so the test can act while the thread stands still; the wait has a limit so that a
  // failing test cannot block the thread for good.
  static void _Hold(int /*nTaskId*/) {
    s_reached.Set();
    s_release.Wait(kWaitMs);
  }
  static inline Platform::CEvent s_reached{true};
  static inline Platform::CEvent s_release{true};
};

struct SStopAfterReplyCase {
  const char* pszName;
  std::uint64_t ullSize;
  bool bWholeFile;  // the first block is the file's last
};

class UploadModelE2EStopAfterReplyTest : public UploadModelE2ETest,
                                         public ::testing::WithParamInterface<SStopAfterReplyCase> {
};

// A stop that lands once a block's whole reply is in finds the block accepted; when it was the
// last one, the transfer ends with the whole file on the server.
TEST_P(UploadModelE2EStopAfterReplyTest, BlockIsAcceptedBeforeTheStopIsLookedAt) {
  const SStopAfterReplyCase& c = GetParam();
  CreateModel();
  const LONG nId = AddTask(MakeFile(c.pszName, c.ullSize, 14));
  {
    // The inner scope ends the hold before the results are checked, so nothing is left held while
    // they are read.
    CExchangeHold hold;
    EXPECT_EQ(Start(nId), 1);
    ASSERT_TRUE(PumpUntil([] { return CExchangeHold::Reached(); }));
    // The release comes later on this same thread, so Stop has to return without waiting for the
    // transfer thread. If it waited, only the timeout of the hold would free it.
    EXPECT_EQ(Stop(nId), 1);
    if (!c.bWholeFile) {
      EXPECT_EQ(Uploaded(nId), 0) << "not accepted while held";
    }
    CExchangeHold::Release();
    ASSERT_TRUE(WaitForEnd(nId));
  }
  const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END);
  ASSERT_TRUE(end);
  EXPECT_TRUE(m_pSink->Errors(nId).empty());
  EXPECT_EQ(m_pService->RecentBlockHeaders().size(), 1u) << "nothing is sent after the stop";
  if (c.bWholeFile) {
    EXPECT_EQ(end->llParam1, 1);
    EXPECT_EQ(m_pModel->GetTaskCount(), 0u);  // a success leaves the model
  } else {
    EXPECT_EQ(end->llParam1, 0);
    // One of the two blocks counts as uploaded although the stop came before it was accepted. The
    // bytes are on the server, and the count has to agree with that.
    EXPECT_EQ(Uploaded(nId), static_cast<LONGLONG>(kBlock));
  }
}

// With a size of exactly one block the held reply is the final one and the stop comes too late to
// matter. With two blocks the same moment lies in the middle of the file.
INSTANTIATE_TEST_SUITE_P(StopAfterReply, UploadModelE2EStopAfterReplyTest,
                         ::testing::Values(SStopAfterReplyCase{"last_block", kBlock, true},
                                           SStopAfterReplyCase{"first_of_two", 2 * kBlock, false}),
                         [](const auto& param) { return std::string(param.param.pszName); });

TEST_F(UploadModelE2ETest, NewModelResumesAtTheServicesOffsetAndTheFileVerifies) {
  // One block at a time: the blocks the service records are the ones its replies asked for.
  m_pService->SetWindow(0);
  TarvexService::SFaults slow;
  slow.delay.nTimes = TarvexService::SFaults::kAlways;
  slow.delay.nMs = 60;
  m_pService->SetFaults(slow);
  CreateModel();
  const std::uint64_t ullSize = 8 * kBlock + 99;
  const Platform::WString path = MakeFile("resume.bin", ullSize, 11);
  LONG nId = AddTask(path);
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(PumpUntil([&] { return Uploaded(nId) >= static_cast<LONGLONG>(3 * kBlock); }));
  EXPECT_EQ(Stop(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->llParam1, 0);
  EXPECT_EQ(m_pModel->GetTaskCount(), 1u);  // a stopped task stays
  const std::string strVid = LastVid();
  const std::uint64_t ullHeld = m_pService->UploadVerdict(strVid).ullReceived;
  ASSERT_GE(ullHeld, 3 * kBlock);
  ASSERT_LT(ullHeld, ullSize);
  DestroyModel();
  m_pService->SetFaults({});
  CreateModel();
  nId = AddTask(path);
  EXPECT_EQ(nId, 1);  // a new model numbers from 1 again
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_TRUE(Succeeded(nId));
  // The new transfer starts at 0, the service names what it holds (the block in flight at the
  // stop may have landed after the count above), and the rest follows from there.
  const auto blocks = BlocksOf(strVid);
  size_t nRestart = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].ullOffset == 0) nRestart = i;
  }
  ASSERT_GT(nRestart, 0u);
  ASSERT_LT(nRestart + 1, blocks.size());
  EXPECT_GE(blocks[nRestart].ullNextOffset, ullHeld);
  EXPECT_LT(blocks[nRestart].ullNextOffset, ullSize);
  EXPECT_EQ(blocks[nRestart + 1].ullOffset, blocks[nRestart].ullNextOffset);
  const TarvexService::SVerdict verdict = m_pService->UploadVerdict(strVid);
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
}

TEST_F(UploadModelE2ETest, OffsetsAboveFourGiBTravelWhole) {
  // One block at a time: the second block the service records is the one the skip named.
  m_pService->SetWindow(0);
  CreateModel();
  // A sparse file: only its last byte is written.
  const std::uint64_t ullSize = (std::uint64_t{1} << 32) + 3 * kBlock + 17;
  const Platform::WString path = Platform::JoinPath(m_files.Path(), W("large.bin"));
  {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    ASSERT_EQ(file.Seek(static_cast<std::int64_t>(ullSize - 1), Platform::SeekOrigin::Begin),
              static_cast<std::int64_t>(ullSize - 1));
    ASSERT_EQ(file.Write("x", 1), 1);
  }
  TarvexService::SFaults skip;
  skip.offset.nTimes = 1;
  skip.offset.llBytes = static_cast<std::int64_t>(std::uint64_t{1} << 32);
  m_pService->SetFaults(skip);
  const LONG nId = AddTask(path);
  // Digests as an earlier run would have kept them: nothing digests 4 GiB here.
  EXPECT_EQ(m_spModel->SetUploadTaskInfo(nId, CComBSTR(W(std::string(40, 'a'))),
                                         CComBSTR(W(std::string(32, 'b'))), nullptr, nullptr, 0,
                                         nullptr, nullptr),
            S_OK);
  EXPECT_EQ(Start(nId), 1);
  const std::uint64_t ullHigh = kBlock + (std::uint64_t{1} << 32);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& b : m_pService->RecentBlockHeaders()) {
      if (b.ullOffset == ullHigh) return true;
    }
    return false;
  }));
  EXPECT_EQ(Stop(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_MD5_BEGIN), 0);  // preset digests are kept
  const auto blocks = m_pService->RecentBlockHeaders();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].ullFileSize, ullSize);
  EXPECT_EQ(blocks[0].ullNextOffset, ullHigh);
  EXPECT_EQ(blocks[1].ullOffset, ullHigh);
  EXPECT_EQ(blocks[1].uDataLength, kBlock);
  EXPECT_EQ(blocks[1].ullFileSize, ullSize);
  LONGLONG llTotal = 0;
  EXPECT_EQ(m_spModel->GetTotalBytes(nId, &llTotal), S_OK);
  EXPECT_EQ(static_cast<std::uint64_t>(llTotal), ullSize);
}

TEST_F(UploadModelE2ETest, SuspendHoldsTheDigestsAndResumeFinishesTheUpload) {
  CreateModel();
  const std::uint64_t ullSize = std::uint64_t{64} * 0x20000;  // 64 chunks of 128 KiB
  const LONG nId = AddTask(MakeFile("held.bin", ullSize, 5));
  EXPECT_EQ(Start(nId), 1);
  EXPECT_EQ(Suspend(nId), 1);
  // A worker may be in the middle of a chunk when the suspend comes. The first 100 ms let it
  // finish and reach its hold, and the progress is compared over the 200 ms after that.
  PumpFor(100);
  const LONGLONG llHeld = Md5Bytes(nId);
  PumpFor(200);
  // The throttle pauses after every chunk, so the digests cannot end before the hold.
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_MD5_END), 0);
  EXPECT_EQ(Md5Bytes(nId), llHeld);  // a held worker makes no progress
  EXPECT_LT(llHeld, static_cast<LONGLONG>(ullSize));
  EXPECT_EQ(Resume(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_TRUE(Succeeded(nId));
}

TEST_F(UploadModelE2ETest, StopDuringDigestingDiscardsTheDigestsAndAStartBeginsAgain) {
  CreateModel();
  const std::uint64_t ullSize = std::uint64_t{64} * 0x20000;
  const LONG nId = AddTask(MakeFile("stopped.bin", ullSize, 6));
  EXPECT_EQ(Start(nId), 1);
  EXPECT_EQ(Suspend(nId), 1);  // keeps the digests from finishing before the stop
  EXPECT_EQ(Stop(nId), 1);
  EXPECT_EQ(Md5Bytes(nId), 0);  // the workers are gone
  // Gives anything the stopped workers had posted the chance to be delivered; a late hand-off
  // would show as a verification begin.
  PumpFor(100);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_MD5_END), 0);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_VERIFY_BEGIN), 0);

  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_TRUE(Succeeded(nId));
  // The sink keeps the events of both starts. Two starts against one digest end and one
  // verification show that the first run left no trace behind.
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_START), 2);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_MD5_END), 1);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_VERIFY_BEGIN), 1);
  EXPECT_EQ(VerifyRequests(), 1u);
}

TEST_F(UploadModelE2ETest, SuspendHoldsTheTransferBetweenBlocksAndResumeContinues) {
  // One block at a time: a hold leaves no block in flight for the service to go on with.
  m_pService->SetWindow(0);
  TarvexService::SFaults slow;
  slow.delay.nTimes = TarvexService::SFaults::kAlways;
  slow.delay.nMs = 50;
  m_pService->SetFaults(slow);
  CreateModel();
  const std::uint64_t ullSize = 8 * kBlock;
  const LONG nId = AddTask(MakeFile("pause.bin", ullSize, 8));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(PumpUntil([&] { return Uploaded(nId) >= static_cast<LONGLONG>(kBlock); }));
  EXPECT_EQ(Suspend(nId), 1);
  PumpFor(300);  // the attempt in progress ends, then the thread holds
  const LONGLONG llHeld = Uploaded(nId);
  const size_t nBlocks = m_pService->RecentBlockHeaders().size();
  PumpFor(300);
  EXPECT_EQ(Uploaded(nId), llHeld);
  EXPECT_EQ(m_pService->RecentBlockHeaders().size(), nBlocks);
  EXPECT_LT(llHeld, static_cast<LONGLONG>(ullSize));

  EXPECT_EQ(Resume(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_TRUE(Succeeded(nId));
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_BEGIN), 2);  // resuming tells again
}

TEST_F(UploadModelE2ETest, StopWhileTheServiceHoldsItsReplyEndsTheTaskPromptly) {
  LONG nId = 0;
  // An ASSERT in the helper leaves only the helper. The macro turns such a failure into one of
  // this test, which must not go on without a held reply.
  ASSERT_NO_FATAL_FAILURE(StartStalledTask("stall.bin", 2 * kBlock, 9, 1, &nId));
  bool bEnded = false;
  // The service holds its reply for 15 seconds, so an end within 3 shows that the stop breaks off
  // the wait for it.
  EXPECT_LT(ElapsedMs([&] {
              EXPECT_EQ(Stop(nId), 1);
              // Kept in a variable and asserted outside, since an ASSERT inside the lambda would
              // leave just the lambda.
              bEnded = WaitForEnd(nId, 10000);
            }),
            3000);
  ASSERT_TRUE(bEnded);
  const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->llParam1, 0);
  EXPECT_TRUE(m_pSink->Errors(nId).empty());  // a stop is no failure
}

TEST_F(UploadModelE2ETest, StartRightAfterStopCarriesTheTransferOn) {
  TarvexService::SFaults slow;
  slow.delay.nTimes = TarvexService::SFaults::kAlways;
  slow.delay.nMs = 40;
  m_pService->SetFaults(slow);
  // The stopped transfer is still winding down when the new start comes.
  SetTaskHooks({nullptr, [](CTaskThread&) { Platform::SleepMs(200); }});
  CreateModel();
  const std::uint64_t ullSize = 6 * kBlock + 7;
  const LONG nId = AddTask(MakeFile("restart.bin", ullSize, 13));
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(PumpUntil([&] { return Uploaded(nId) >= static_cast<LONGLONG>(kBlock); }));
  EXPECT_EQ(Stop(nId), 1);
  // No message is pumped between the stop and this start, so nothing the stop may have posted has
  // been handled yet.
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEnd(nId));
  EXPECT_TRUE(Succeeded(nId));
  // The stop's own end is not told: the task went on.
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_END), 1);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_START), 2);
  EXPECT_EQ(VerifyRequests(), 1u);  // the second start had the upload info already
  const TarvexService::SVerdict verdict = m_pService->UploadVerdict(LastVid());
  EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match);
}

// A reply that fails after the task was stopped tells nothing: a stopped task is neither failed
// nor asked for a code.
struct SStoppedReplyCase {
  const char* pszName;
  std::function<void(TarvexService::SFaults&)> set;
  bool bDemandCode;  // the stop comes while a wrong code is being checked
  // The event that tells that the request in question has begun. Its reply is delayed, so a stop
  // right after the event falls between the request and its reply.
  int nStopAfterEvent;
  std::function<int(const TarvexService::SFaultCounts&)> met;
  friend void PrintTo(const SStoppedReplyCase& c, std::ostream* os) { *os << c.pszName; }
};

class UploadModelE2EStoppedReplyTest : public UploadModelE2ETest,
                                       public ::testing::WithParamInterface<SStoppedReplyCase> {};

TEST_P(UploadModelE2EStoppedReplyTest, FailureAfterStopRaisesNothing) {
  const SStoppedReplyCase& c = GetParam();
  constexpr int kDelayMs = 200;
  TarvexService::SFaults faults;
  c.set(faults);
  // One reply is held back for 200 ms; which one is up to the row, through delay.uTargets. It has
  // to be the same reply that fails.
  faults.delay.nTimes = 1;
  faults.delay.nMs = kDelayMs;
  m_pService->SetFaults(faults);
  if (c.bDemandCode) m_pService->SetDemandVerifyCode(true, "4711");
  CreateModel();
  const LONG nId = AddTask(MakeFile(c.pszName, 1000, 14));
  EXPECT_EQ(Start(nId), 1);
  if (c.bDemandCode) {
    ASSERT_TRUE(WaitForEvent(nId, EVENT_UPLOAD_NEED_VERIFY_CODE));
    LONG nResult = 0;
    EXPECT_EQ(m_spModel->StartUploadWithVerification(nId, CComBSTR(W("key")), CComBSTR(W("0000")),
                                                     &nResult),
              S_OK);
  }
  ASSERT_TRUE(WaitForEvent(nId, c.nStopAfterEvent));
  EXPECT_EQ(Stop(nId), 1);
  // Waits until the service has really produced the failing reply. Without this the silence
  // checked below could simply mean that nothing had gone wrong.
  ASSERT_TRUE(PumpUntil([&] { return c.met(m_pService->GetFaultCounts()) >= 1; }));
  PumpFor(kDelayMs + 300);  // the held reply arrives and is handled
  // The streamed part is evaluated only when the check fails, that is, when the list has a first
  // entry.
  EXPECT_TRUE(m_pSink->Errors(nId).empty()) << m_pSink->Errors(nId)[0].strCode;
  // The one demand is the original one, raised before the wrong code was given. A second would
  // mean that the refusal was passed on to a stopped task.
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_NEED_VERIFY_CODE), c.bDemandCode ? 1 : 0);
  EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_BEGIN), 0);
  EXPECT_EQ(m_pModel->GetTaskCount(), 1u);
}

// The first three rows set a fault and delay the same kind of reply. The last needs no fault, as
// the wrong code is refused by itself; its upload-info reply is just delayed.
INSTANTIATE_TEST_SUITE_P(
    StoppedReplies, UploadModelE2EStoppedReplyTest,
    ::testing::Values(SStoppedReplyCase{"malformed_verification",
                                        [](auto& f) {
                                          f.malformed.nTimes = 1;
                                          f.malformed.uTargets = TarvexService::kTargetVerify;
                                          f.delay.uTargets = TarvexService::kTargetVerify;
                                        },
                                        false, EVENT_UPLOAD_VERIFY_BEGIN,
                                        [](const auto& n) { return n.nMalformedReplies; }},
                      SStoppedReplyCase{"refused_upload_info",
                                        [](auto& f) {
                                          f.refuse.nTimes = 1;
                                          f.delay.uTargets = TarvexService::kTargetUploadInfo;
                                        },
                                        false, EVENT_UPLOAD_REQUESTBEGIN,
                                        [](const auto& n) { return n.nRefusedUploadInfos; }},
                      SStoppedReplyCase{"malformed_upload_info",
                                        [](auto& f) {
                                          f.malformed.nTimes = 1;
                                          f.malformed.uTargets = TarvexService::kTargetUploadInfo;
                                          f.delay.uTargets = TarvexService::kTargetUploadInfo;
                                        },
                                        false, EVENT_UPLOAD_REQUESTBEGIN,
                                        [](const auto& n) { return n.nMalformedReplies; }},
                      SStoppedReplyCase{
                          "wrong_code",
                          [](auto& f) { f.delay.uTargets = TarvexService::kTargetUploadInfo; },
                          true, EVENT_UPLOAD_REQUESTBEGIN,
                          [](const auto& n) { return n.nVerifyRejected; }}),
    [](const auto& param) { return std::string(param.param.pszName); });

TEST_F(UploadModelE2ETest, DestroyingTheModelMidTransferEndsEveryThreadPromptly) {
  // Every reply is held for 15 seconds here, so the limit of 3 can be kept only if destroying the
  // model breaks the transfer's wait off.
  LONG nId = 0;
  ASSERT_NO_FATAL_FAILURE(
      StartStalledTask("gone.bin", 2 * kBlock, 10, TarvexService::SFaults::kAlways, &nId));
  // Returns only once the transfer thread has ended.
  EXPECT_LT(ElapsedMs([&] { DestroyModel(); }), 3000);
}

TEST_F(UploadModelE2ETest, RemoveTaskStopsItAndReportsTheRemoval) {
  LONG nId = 0;
  ASSERT_NO_FATAL_FAILURE(
      StartStalledTask("removed.bin", 2 * kBlock, 12, TarvexService::SFaults::kAlways, &nId));
  LONG nResult = 0;
  EXPECT_LT(ElapsedMs([&] { EXPECT_EQ(m_spModel->RemoveTask(nId, &nResult), S_OK); }), 3000);
  EXPECT_EQ(nResult, 1);
  EXPECT_EQ(m_pModel->GetTaskCount(), 0u);
  EXPECT_THAT(ReportTexts(8), HasSubstr("&stepid=6&"));
  // Removing an unknown id is not a COM failure: the call returns S_OK, and the result turns from
  // 1 to 0.
  EXPECT_EQ(m_spModel->RemoveTask(nId, &nResult), S_OK);
  EXPECT_EQ(nResult, 0);
  // A notice posted before the removal still fires; it tells of a stop, not a success.
  PumpFor(50);
  // Whether the end notice still arrives depends on timing, so both outcomes are accepted and only
  // its content is checked.
  if (const auto end = m_pSink->LastEvent(nId, EVENT_UPLOAD_TRANSFER_END)) {
    EXPECT_EQ(end->llParam1, 0);
  }
  EXPECT_TRUE(m_pSink->Errors(nId).empty());
}

// ---------------------------------------------------------------------------------------------
// Many tasks, wide ids, reports.

TEST_F(UploadModelE2ETest, EightTasksUploadAtOnce) {
  CreateModel();
  std::vector<LONG> ids;
  std::vector<std::uint64_t> sizes;
  for (int i = 0; i < 8; ++i) {
    // Sizes from 524289 to 531289 bytes, all different and two blocks each, with a seed of its own
    // for every file. Data or digests that got mixed up between tasks would not match at the
    // service.
    sizes.push_back(kBlock + 1000 * static_cast<std::uint64_t>(i) + 1);
    ids.push_back(AddTask(MakeFile("many" + std::to_string(i) + ".bin", sizes.back(), 100 + i)));
  }
  for (LONG nId : ids) EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(PumpUntil([&] {
    return std::all_of(ids.begin(), ids.end(), [&](LONG nId) {
      return m_pSink->CountEvents(nId, EVENT_UPLOAD_TRANSFER_END) > 0 ||
             !m_pSink->Errors(nId).empty();
    });
  }));
  for (LONG nId : ids) {
    EXPECT_TRUE(Succeeded(nId)) << nId;
    EXPECT_EQ(m_pSink->CountEvents(nId, EVENT_UPLOAD_VERIFY_BEGIN), 1) << nId;
  }
  EXPECT_EQ(VerifyRequests(), ids.size());
  EXPECT_EQ(m_pModel->GetTaskCount(), 0u);
  // LastVid knows only the latest block's vid, and the blocks of eight tasks come interleaved. The
  // distinct vids are therefore gathered from all block headers, and each must have a verdict of
  // its own.
  std::vector<std::string> vids;
  for (const auto& b : m_pService->RecentBlockHeaders()) {
    if (std::find(vids.begin(), vids.end(), b.strVid) == vids.end()) vids.push_back(b.strVid);
  }
  ASSERT_EQ(vids.size(), 8u);
  for (const std::string& vid : vids) {
    const TarvexService::SVerdict verdict = m_pService->UploadVerdict(vid);
    EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match) << vid;
  }
}

TEST_F(UploadModelE2ETest, TaskIdAboveSixteenBitsReachesItsOwnTask) {
  CreateModel();
  const LONG nFirst = AddTask(MakeFile("first.bin", 10, 1));
  ASSERT_EQ(nFirst, 1);
  {
    Host::CScopedNoReportChannel quiet;  // the removals below would each send a report
    const Platform::WString spare = MakeFile("spare.bin", 1, 2);
    LONG nResult = 0;
    // Ids are not given out again after a removal, so adding and removing a task drives the
    // counter up without piling up tasks. After 65536 the next id is 65537, or 0x10001.
    for (LONG i = 2; i <= 0x10000; ++i) {
      ASSERT_EQ(AddTask(spare), i);
      ASSERT_EQ(m_spModel->RemoveTask(i, &nResult), S_OK);
    }
  }
  const LONG nWide = AddTask(MakeFile("wide.bin", kBlock + 3, 3));
  ASSERT_EQ(nWide, 0x10001);  // its low 16 bits name task 1
  EXPECT_EQ(Start(nWide), 1);
  ASSERT_TRUE(WaitForEnd(nWide));
  EXPECT_TRUE(Succeeded(nWide));
  // The first task was not started, so any event under its id would belong to the wide one and
  // have lost its upper bits.
  EXPECT_TRUE(m_pSink->EventIds(nFirst).empty());
  EXPECT_EQ(m_pModel->GetTaskCount(), 1u);  // only the untouched first task is left
}

TEST_F(UploadModelE2ETest, ErrorIsReportedAsRecordTextAndTaskSteps) {
  CreateModel();
  const Platform::WString path = Platform::JoinPath(m_files.Path(), W("missing.bin"));
  const LONG nId = AddTask(path);
  // Known digests skip digesting; the missing file is found when its size is asked for.
  EXPECT_EQ(m_spModel->SetUploadTaskInfo(nId, CComBSTR(W(std::string(40, 'c'))),
                                         CComBSTR(W(std::string(32, 'd'))), nullptr, nullptr, 0,
                                         nullptr, nullptr),
            S_OK);
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForError(nId));
  const auto errors = m_pSink->Errors(nId);
  EXPECT_EQ(errors[0].strCode, "1.100003");
  EXPECT_EQ(errors[0].strMessage, "文件打开失败");

  // The same failure is logged in three shapes: one record, a text of kind 3, and the step texts
  // of kind 8, where "1.100003" is split into errtype 1 and errno 100003.
  const auto records = Host::CReportLog::Instance().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].uCommand, 264u);
  EXPECT_EQ(U(records[0].mapStringFields.at(17)), "1.100003");
  EXPECT_THAT(ReportTexts(3), HasSubstr("cmd=264&errorcode=1.100003"));
  const std::string steps = ReportTexts(8);
  EXPECT_THAT(steps, HasSubstr("&errno=100003&errtype=1&"));
  EXPECT_THAT(steps, HasSubstr("&stepid=21&"));

  // The task stays; its removal reports the same error values.
  LONG nResult = 0;
  EXPECT_EQ(m_spModel->RemoveTask(nId, &nResult), S_OK);
  // The failure's own step text holds the same two values, so the removal's line is picked out
  // first to show that it carries them too.
  EXPECT_THAT(ReportLine(ReportTexts(8), "&stepid=6&"), HasSubstr("&errno=100003&errtype=1&"));
}

TEST_F(UploadModelE2ETest, LateBoundSetUploadTaskInfoMayOmitTheFid) {
  CreateModel();
  const LONG nId = AddTask(MakeFile("late.bin", 10));
  CComPtr<IDispatch> spDisp;
  ASSERT_EQ(
      m_spModel->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(spDisp.Receive())),
      S_OK);
  // Arguments travel last first: testID, sha1, md5, vid, serverName, serverPort, checkKey.
  CComBSTR bstrEmpty(W(""));
  CComBSTR bstrVid(W("v123"));
  // One argument fewer than the method takes: the direct calls above pass eight, and the one left
  // out here is the last. With the order reversed, slot 6 is the task id and slot 0 the check key.
  VARIANT args[7];
  for (VARIANT& v : args) VariantInit(&v);
  args[6].vt = VT_I4;
  args[6].lVal = nId;
  // Slots 5, 4, 2 and 0 are sha1, md5, server name and check key. They share one string, which the
  // CComBSTR goes on owning; the variants are therefore not cleared, as that would free it more
  // than once.
  for (int i : {5, 4, 2, 0}) {
    args[i].vt = VT_BSTR;
    args[i].bstrVal = bstrEmpty;
  }
  args[3].vt = VT_BSTR;
  args[3].bstrVal = bstrVid;
  args[1].vt = VT_I4;
  args[1].lVal = 8080;
  // Seven positional arguments and no named ones.
  DISPPARAMS params{args, nullptr, 7, 0};
  EXPECT_EQ(spDisp->Invoke(12, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            S_OK);
  // The preset vid reaches the upload-info request once the task runs.
  EXPECT_EQ(Start(nId), 1);
  ASSERT_TRUE(WaitForEvent(nId, EVENT_UPLOAD_REQUESTBEGIN));
  // The begin event tells that the client has set about the request, not that the service has it,
  // so its arrival is waited for separately before the list's last entry is read.
  ASSERT_TRUE(PumpUntil([&] { return !m_pService->RecentUploadInfoRequests().empty(); }));
  const auto request = m_pService->RecentUploadInfoRequests().back();
  bool bVidSent = false;
  for (const auto& f : request.vecForm)
    bVidSent = bVidSent || (f.first == "vid" && f.second == "v123");
  EXPECT_TRUE(bVidSent);
}

}  // namespace
}  // namespace UploadE2E
