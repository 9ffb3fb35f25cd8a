// The block upload server, spoken to over loopback with block requests built by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Socket.h"
#include "platform/Thread.h"
#include "service/LocalService.h"
#include "service/tests/ServiceTestClient.h"

namespace TarvexService {
namespace {

using namespace Testing;

// Uploads files block by block to a service started on loopback and checks each answer, the stored
// state and the request log. The fixture starts the service over a temporary folder and asks the
// HTTP port for a ticket, whose vid, check key and digest every good block must carry. A test then
// connects to the block port, sends blocks and follows the next offset in each answer until the
// server says done. UploadVerdict tells what was stored and whether the digests match. Fault tests
// arm the service through SetFaults before sending and read the fault counters afterwards.
constexpr std::size_t kBlock = std::size_t{64} * 1024;
// Three full blocks and a short tail, 3 * 65536 + 1000 = 197608 bytes, so that the last block
// differs in size from the others and an upload takes four requests.
constexpr std::size_t kFileSize = 3 * kBlock + 1000;

// Each test gets its own folder, service and ticket. The helpers use m_ticket and m_content, so a
// test that is given a new ticket must store it in m_ticket before it uses SendBlock, UploadFrom
// or ExpectWholeFile again.
class LocalServiceBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartService();
    m_content = TestContent(kFileSize, 1);
    // The upload has to be declared over HTTP first: blocks are accepted only under the vid and
    // check key this reply hands out.
    auto ticket = AskUploadInfo(m_service->HttpPort(), m_content);
    ASSERT_TRUE(ticket);
    m_ticket = *ticket;
  }

  // Also called in the middle of a test to restart the service over the same folder. The ports
  // must be read again afterwards, which the helpers do by asking m_service each time.
  void StartService() {
    // The old service goes before the new one is built. Plain assignment further down would
    // construct the second while the first still held the same data folder.
    m_service.reset();
    CLocalService::SOptions options;
    options.strDataDir = m_dir.Path();
    options.uUin = kTestUin;
    options.strLoginKey = kTestKey;
    m_service = std::make_unique<CLocalService>(options);
    ASSERT_TRUE(m_service->Start());
  }

  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
  // fails at its first exchange.
  void Connect(CTestConnection& connection) {
    ASSERT_TRUE(connection.Connect(m_service->BlockPort()));
  }

  // Sends one block of the fixture's file and reads the answer; status 0 when none came.
  BlockAnswer Send(CTestConnection& connection, const BlockSpec& spec) {
    const auto reply = connection.Exchange(BlockRequestBytes(spec));
    return reply ? ReadBlockAnswer(*reply) : BlockAnswer{};
  }
  BlockAnswer SendBlock(CTestConnection& connection, std::uint64_t offset,
                        std::size_t length = kBlock) {
    // A length that runs past the end of the content is cut by BlockOf: at offset 3 * kBlock the
    // default 65536 becomes the remaining 1000 bytes.
    return Send(connection, BlockOf(m_ticket, m_content, offset, length));
  }

  // Sends from |offset| on, always where the server asks next, until it is done.
  void UploadFrom(CTestConnection& connection, std::uint64_t offset) {
    // The bound turns a server that never moves forward into a failure instead of a hang; the
    // fixture's file needs at most four rounds.
    for (int i = 0; i < 100; ++i) {
      const BlockAnswer answer = SendBlock(connection, offset);
      // ASSERT rather than EXPECT, because without a good answer there is no next offset to
      // follow.
      ASSERT_EQ(answer.status, 200);
      ASSERT_TRUE(answer.hasFields);
      if (answer.done) {
        EXPECT_EQ(answer.next, kFileSize);
        return;
      }
      // The server's offset is taken as it is, not offset + kBlock, so blocks the server already
      // holds are skipped.
      offset = answer.next;
    }
    FAIL() << "the server never said done";
  }

  // Looks at the service's own record rather than the last answer: complete, both digests equal to
  // the declared ones, and every byte counted once even where blocks were sent twice.
  void ExpectWholeFile() {
    const SVerdict verdict = m_service->UploadVerdict(m_ticket.vid);
    EXPECT_TRUE(verdict.bKnown);
    EXPECT_TRUE(verdict.bComplete);
    EXPECT_TRUE(verdict.bMd5Match);
    EXPECT_TRUE(verdict.bSha1Match);
    EXPECT_EQ(verdict.ullSize, kFileSize);
    EXPECT_EQ(verdict.ullReceived, kFileSize);
  }

  // Declared before m_service, so it is destroyed after it and the folder outlives the service
  // that writes into it.
  CTempFolder m_dir{OLESTR("tarvex-service-test-")};
  std::unique_ptr<CLocalService> m_service;
  std::string m_content;
  Ticket m_ticket;
};

TEST_F(LocalServiceBlocksTest, WholeFileInBlocksEndsWithDoneAndMatchingDigests) {
  CTestConnection connection;
  Connect(connection);
  for (std::uint64_t offset = 0; offset < kFileSize; offset += kBlock) {
    const BlockAnswer answer = SendBlock(connection, offset);
    // The expected ends are 65536, 131072, 196608 and, cut to the file size, 197608; only the last
    // of them may come with done.
    const std::uint64_t end = std::min<std::uint64_t>(offset + kBlock, kFileSize);
    ASSERT_EQ(answer.status, 200) << offset;
    EXPECT_EQ(answer.result, 0u);
    ASSERT_TRUE(answer.hasFields);
    EXPECT_EQ(answer.next, end);
    EXPECT_EQ(answer.done, end == kFileSize);
  }
  ExpectWholeFile();

  const auto log = m_service->RecentBlockHeaders();
  // One record for each of the four requests, in the order they came, so back() is the tail block.
  ASSERT_EQ(log.size(), 4u);
  const SBlockRecord& last = log.back();
  EXPECT_EQ(last.uMagic, 0xABCD9876u);
  EXPECT_EQ(last.uCommand, 1007u);
  EXPECT_EQ(last.uSenderTag, 4242u);
  // The header length counts the data too: 348 bytes of fields plus the 1000 bytes of the tail.
  // The key and the digest checked below take 304 + 20 of the 348.
  EXPECT_EQ(last.uHeaderLength, 348u + 1000u);
  EXPECT_EQ(last.wCheckKeyLength, 304u);
  EXPECT_EQ(last.wSha1Length, 20u);
  EXPECT_EQ(last.ullFileSize, kFileSize);
  // The tail starts at 196608, the end of the third full block.
  EXPECT_EQ(last.ullOffset, 3 * kBlock);
  EXPECT_EQ(last.uDataLength, 1000u);
  EXPECT_EQ(last.nHttpStatus, 200);
  EXPECT_TRUE(last.bDone);
  EXPECT_EQ(last.strVid, m_ticket.vid);

  // More blocks of a finished file change nothing and still say done.
  const BlockAnswer again = SendBlock(connection, 0);
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.done);
  EXPECT_EQ(again.next, kFileSize);
  ExpectWholeFile();
}

TEST_F(LocalServiceBlocksTest, RefusesBrokenBlockRequestsWithAResultCode) {
  // Each row breaks one thing in an otherwise good block. For "data past end" the block starts at
  // 132073 and ends at 197609, one byte too far. For "offset wraps" the offset is 2^64 - 11, and
  // adding 65536 gives 65525 in 64 bits, which looks like a valid end; a check on the sum alone
  // would let it through.
  const struct {
    const char* name;
    std::function<void(BlockSpec&)> spoil;
    int status;
    std::uint32_t result;
  } kCases[] = {
      {"magic", [](BlockSpec& s) { s.magic = 0xABCD9877; }, 400, kBlockErrMagic},
      {"command", [](BlockSpec& s) { s.command = 1008; }, 400, kBlockErrCommand},
      {"header length", [](BlockSpec& s) { s.headerLengthDelta = 1; }, 400, kBlockErrLength},
      {"data length", [](BlockSpec& s) { s.dataLengthDelta = -1; }, 400, kBlockErrLength},
      {"key length", [](BlockSpec& s) { s.checkKeyLength = 303; }, 400, kBlockErrLength},
      {"sha length", [](BlockSpec& s) { s.sha1Length = 21; }, 400, kBlockErrLength},
      {"short body",
       [](BlockSpec& s) {
         // Header length and content length are lowered by the same ten bytes, so they still agree
         // with each other. The refusal must come from a body too short for its fixed fields, and
         // the code is the length one, not the one for missing data.
         s.data.clear();
         s.headerLengthDelta = -10;
         s.contentLengthDelta = -10;
       },
       400, kBlockErrLength},
      {"unknown check key", [](BlockSpec& s) { s.checkKeyHex = std::string(64, 'a'); }, 403,
       kBlockErrCheckKey},
      {"key with extra bytes", [](BlockSpec& s) { s.checkKeyHex += "01"; }, 403, kBlockErrCheckKey},
      {"other sha", [](BlockSpec& s) { s.sha1Raw[0] ^= 1; }, 403, kBlockErrSha1},
      {"other file size", [](BlockSpec& s) { s.fileSize += 1; }, 400, kBlockErrFileSize},
      {"offset past end", [](BlockSpec& s) { s.offset = kFileSize + 1; }, 400, kBlockErrOffset},
      {"data past end", [](BlockSpec& s) { s.offset = kFileSize - kBlock + 1; }, 400,
       kBlockErrOffset},
      {"offset wraps", [](BlockSpec& s) { s.offset = ~std::uint64_t{0} - 10; }, 400,
       kBlockErrOffset},
      {"no data", [](BlockSpec& s) { s.data.clear(); }, 400, kBlockErrDataLength},
      {"other path", [](BlockSpec& s) { s.path = "/other"; }, 404, kBlockErrFraming},
  };
  for (const auto& c : kCases) {
    // Built anew for each row, so changes do not add up, and valid before the row spoils it, so
    // the refusal can only come from that one change.
    BlockSpec spec = BlockOf(m_ticket, m_content, kBlock, kBlock);
    c.spoil(spec);
    // A fresh connection for each row keeps one refusal from influencing the next; reuse after a
    // refusal is tested separately below.
    CTestConnection connection;
    Connect(connection);
    const BlockAnswer answer = Send(connection, spec);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.result, c.result) << c.name;
    // A refusal must not carry a next offset, which a client could otherwise follow.
    EXPECT_FALSE(answer.hasFields) << c.name;
  }
  // The check runs after all rows, so a block stored by any of them would show up here.
  EXPECT_EQ(m_service->UploadVerdict(m_ticket.vid).ullReceived, 0u);
  // The last row is the wrong path; its presence in the log shows that refused requests are
  // recorded with their result as well.
  EXPECT_EQ(m_service->RecentBlockHeaders().back().uResult, kBlockErrFraming);

  // A refusal keeps the connection: the next good block goes through on it.
  CTestConnection connection;
  Connect(connection);
  BlockSpec bad = BlockOf(m_ticket, m_content, 0, kBlock);
  bad.magic = 1;
  EXPECT_EQ(Send(connection, bad).result, kBlockErrMagic);
  EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
}

// Where the end of a request cannot be relied on, the next request cannot be found on the same
// connection. Such requests get an answer and are then closed, unlike the refusals above, which
// keep the connection.
TEST_F(LocalServiceBlocksTest, RequestsThatCannotBeFramedAreAnsweredAndClosed) {
  // The "too long" row sends only its head. The server must refuse on the declared length, 524653
  // or 365 more than the 524288 bytes of a 0x80000 block, without waiting for a body that never
  // comes.
  const struct {
    const char* name;
    std::string request;
    int status;
    std::uint32_t result;
  } kCases[] = {
      {"too long", "POST /bzt_handler HTTP/1.1\r\nContent-Length: 524653\r\n\r\n", 413,
       kBlockErrDataLength},
      {"garbage", "\x01\x02 nonsense\r\n\r\n", 400, kBlockErrFraming},
  };
  for (const auto& c : kCases) {
    CTestConnection connection;
    Connect(connection);
    const auto reply = connection.Exchange(c.request);
    ASSERT_TRUE(reply) << c.name;
    const BlockAnswer answer = ReadBlockAnswer(*reply);
    EXPECT_EQ(answer.status, c.status) << c.name;
    EXPECT_EQ(answer.result, c.result) << c.name;
    EXPECT_TRUE(connection.PeerClosed()) << c.name;
  }
  // The largest block the engine sends still fits.
  const std::string big = TestContent(0x80000 + 10, 2);
  const auto ticket = AskUploadInfo(m_service->HttpPort(), big);
  ASSERT_TRUE(ticket);
  CTestConnection connection;
  Connect(connection);
  EXPECT_EQ(Send(connection, BlockOf(*ticket, big, 0, 0x80000)).next, 0x80000u);
  EXPECT_EQ(Send(connection, BlockOf(*ticket, big, 0x80000, 10)).done, true);
}

// The position belongs to the upload, not to the connection: two blocks go over one connection,
// and another one learns from its first answer that 131072 bytes are already there.
TEST_F(LocalServiceBlocksTest, ResumeAfterReconnectContinuesAtTheStoredEnd) {
  {
    CTestConnection connection;
    Connect(connection);
    EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
    EXPECT_EQ(SendBlock(connection, kBlock).next, 2 * kBlock);
  }
  // A new transfer starts again at 0; the server's answer skips what it holds.
  CTestConnection connection;
  Connect(connection);
  // Resends a block the server holds. The answer names the end of the stored run, 2 * kBlock, and
  // not the end of the block just sent.
  const BlockAnswer answer = SendBlock(connection, 0);
  EXPECT_EQ(answer.next, 2 * kBlock);
  EXPECT_FALSE(answer.done);
  UploadFrom(connection, answer.next);
  ExpectWholeFile();
}

TEST_F(LocalServiceBlocksTest, ANewServiceOverTheSameDataFolderResumes) {
  {
    CTestConnection connection;
    Connect(connection);
    EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
    // The third block is stored, but the next offset stays at the first gap, which starts at
    // kBlock.
    EXPECT_EQ(SendBlock(connection, 2 * kBlock).next, kBlock);  // a hole stays a hole
  }
  // The connection above is closed by the end of its scope before the service is replaced.
  StartService();
  const auto ticket = AskUploadInfo(m_service->HttpPort(), m_content);
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->vid, m_ticket.vid);
  EXPECT_EQ(ticket->checkKey, m_ticket.checkKey);  // an engine holding the old reply goes on
  // Received counts stored bytes wherever they lie, so both blocks count, 131072 bytes, although
  // only the first 65536 are contiguous from 0.
  EXPECT_EQ(m_service->UploadVerdict(m_ticket.vid).ullReceived, 2 * kBlock);
  CTestConnection connection;
  Connect(connection);
  EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
  // Filling the gap joins it to the block stored before the restart, so the next offset jumps two
  // blocks, from 65536 to 196608. Only the 1000-byte tail is then left.
  EXPECT_EQ(SendBlock(connection, kBlock).next, 3 * kBlock);
  UploadFrom(connection, 3 * kBlock);
  ExpectWholeFile();
}

TEST_F(LocalServiceBlocksTest, AnAssembledFileWithOtherDigestsIsRefusedAndStartsAfresh) {
  // Same size as the declared file but other bytes, so sizes and offsets pass and only the digests
  // can tell the difference.
  const std::string other = TestContent(kFileSize, 7);
  Ticket spoilt = m_ticket;
  CTestConnection connection;
  Connect(connection);
  // The blocks are accepted one by one, since a wrong byte shows only when the whole file is
  // compared with the declared digests.
  for (std::uint64_t offset = 0; offset < 3 * kBlock; offset += kBlock) {
    EXPECT_EQ(Send(connection, BlockOf(spoilt, other, offset, kBlock)).status, 200);
  }
  // The tail completes the file and brings the comparison: 409 instead of done.
  BlockAnswer answer = Send(connection, BlockOf(spoilt, other, 3 * kBlock, kBlock));
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.result, kBlockErrDigest);
  EXPECT_FALSE(answer.hasFields);
  SVerdict verdict = m_service->UploadVerdict(m_ticket.vid);
  // Complete and matching are separate facts: every byte is there, yet neither digest agrees.
  EXPECT_TRUE(verdict.bComplete);
  EXPECT_FALSE(verdict.bMd5Match);
  EXPECT_FALSE(verdict.bSha1Match);
  // The refusal sticks to the upload. Even a right block now gets the digest error until the
  // client asks for a new ticket.
  EXPECT_EQ(SendBlock(connection, 0).result, kBlockErrDigest);

  // Asking again starts the upload afresh under a new check key.
  const auto fresh = AskUploadInfo(m_service->HttpPort(), m_content);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->vid, m_ticket.vid);
  EXPECT_NE(fresh->checkKey, m_ticket.checkKey);
  // The vid stays but the old key is dead, so an engine still holding the old ticket cannot write
  // into the new upload.
  EXPECT_EQ(SendBlock(connection, 0).result, kBlockErrCheckKey);
  // From here on the helpers must send the new key.
  m_ticket = *fresh;
  EXPECT_EQ(m_service->UploadVerdict(m_ticket.vid).ullReceived, 0u);
  UploadFrom(connection, 0);
  ExpectWholeFile();
}

// Another address is listened on and named to the client; one that is no dotted IPv4 address
// starts nothing.
TEST_F(LocalServiceBlocksTest, ServiceListensOnTheAddressItIsGiven) {
  m_service.reset();
  for (const char* pszBad : {"", "localhost", "127.0.0.256", "127.0.0.1 "}) {
    CLocalService::SOptions options;
    options.strDataDir = m_dir.Path();
    options.strAddress = pszBad;
    CLocalService service(options);
    EXPECT_FALSE(service.Start()) << pszBad;
    EXPECT_EQ(service.BlockPort(), 0) << pszBad;
  }
  CLocalService::SOptions options;
  options.strDataDir = m_dir.Path();
  options.strAddress = "127.0.0.2";
  CLocalService service(options);
  ASSERT_TRUE(service.Start());
  EXPECT_EQ(service.ClientUrls().at("CGI_UPLOADINFO_REQUEST").rfind("http://127.0.0.2:", 0), 0u);
  Platform::CSocket socket;
  EXPECT_TRUE(socket.Connect("127.0.0.2", service.BlockPort(), kWaitMs));
}

TEST_F(LocalServiceBlocksTest, BenchModeStoresEveryBlockAndNeverChecksTheAssembledFile) {
  // Bytes that do not match the declared digests show that nothing was digested: a checking
  // service refuses the last block (see the test above).
  m_service.reset();
  std::mutex logMutex;
  std::vector<std::string> lines;
  CLocalService::SOptions options;
  options.strDataDir = m_dir.Path();
  options.uUin = kTestUin;
  options.strLoginKey = kTestKey;
  options.bBenchNoDigest = true;
  // The callback may run on the service's threads while the test runs, so the lines are kept under
  // a mutex. It refers to locals of this test.
  options.fnLog = [&](const std::string& line) {
    std::lock_guard<std::mutex> guard(logMutex);
    lines.push_back(line);
  };
  m_service = std::make_unique<CLocalService>(options);
  ASSERT_TRUE(m_service->Start());
  const std::string content = TestContent(kFileSize, 31);
  // Sent in place of the declared content. With checking on, these bytes would end in 409; here
  // the last block must say done.
  const std::string other = TestContent(kFileSize, 32);
  const auto ticket = AskUploadInfo(m_service->HttpPort(), content);
  ASSERT_TRUE(ticket);
  CTestConnection connection;
  Connect(connection);
  for (std::uint64_t offset = 0; offset < kFileSize; offset += kBlock) {
    const BlockAnswer answer = Send(connection, BlockOf(*ticket, other, offset, kBlock));
    ASSERT_EQ(answer.status, 200) << offset;
    // offset + kBlock first reaches the file size at the fourth block: 196608 + 65536 is past
    // 197608.
    EXPECT_EQ(answer.done, offset + kBlock >= kFileSize);
  }
  const SVerdict verdict = m_service->UploadVerdict(ticket->vid);
  EXPECT_TRUE(verdict.bComplete);
  EXPECT_EQ(verdict.ullReceived, kFileSize);
  EXPECT_FALSE(verdict.bMd5Match) << "an unchecked file never counts as matching";
  EXPECT_FALSE(verdict.bSha1Match);
  // Stopped before the lines are read, and before the locals that the log callback refers to go
  // out of scope; m_service belongs to the fixture and lives longer than they do.
  m_service->Stop();
  std::lock_guard<std::mutex> guard(logMutex);
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& line) {
                           return line.find("assembled: complete, not checked") !=
                                  std::string::npos;
                         }),
            lines.end());
}

TEST_F(LocalServiceBlocksTest, ABlockSentAgainCountsWithItsLastBytes) {
  // The service digests blocks as they come; bytes written again after that must still be
  // judged as the file holds them at the end.
  const struct {
    const char* name;
    bool firstRight, againRight;
    int status;
  } kCases[] = {
      {"a wrong block mended before the end", false, true, 200},
      {"a right block spoilt before the end", true, false, 409},
  };
  // Each row gets its own content, seeds 21 and 22 with 121 and 122 for the wrong bytes, so the
  // second row is a new upload and not the finished first one.
  std::uint32_t seed = 20;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string content = TestContent(kFileSize, ++seed);
    const std::string other = TestContent(kFileSize, seed + 100);
    const auto ticket = AskUploadInfo(m_service->HttpPort(), content);
    ASSERT_TRUE(ticket);
    CTestConnection connection;
    Connect(connection);
    EXPECT_EQ(Send(connection, BlockOf(*ticket, c.firstRight ? content : other, 0, kBlock)).next,
              kBlock);
    for (std::uint64_t offset = kBlock; offset < 3 * kBlock; offset += kBlock) {
      EXPECT_EQ(Send(connection, BlockOf(*ticket, content, offset, kBlock)).status, 200);
    }
    // Block 0 is written again while the tail is still missing. The answer names 3 * kBlock
    // because the rewrite leaves the stored run as long as it was.
    EXPECT_EQ(Send(connection, BlockOf(*ticket, c.againRight ? content : other, 0, kBlock)).next,
              3 * kBlock);
    // The tail completes the file, so the verdict is given on this answer.
    const BlockAnswer last = Send(connection, BlockOf(*ticket, content, 3 * kBlock, kBlock));
    EXPECT_EQ(last.status, c.status);
    EXPECT_EQ(last.done, c.status == 200);
    const SVerdict verdict = m_service->UploadVerdict(ticket->vid);
    EXPECT_TRUE(verdict.bComplete);
    EXPECT_EQ(verdict.bMd5Match, c.status == 200);
    EXPECT_EQ(verdict.bSha1Match, c.status == 200);
  }
}

// The two forms differ in what the server keeps: closed without a reply the block is not stored,
// closed after the reply it is.
TEST_F(LocalServiceBlocksTest, ClosingFaultDropsTheRequestOrClosesAfterTheReply) {
  SFaults faults;
  faults.close.nTimes = 1;
  // The first block passes and the second one triggers the fault.
  faults.close.nAfterBlocks = 2;
  m_service->SetFaults(faults);
  {
    CTestConnection connection;
    Connect(connection);
    EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
    EXPECT_EQ(SendBlock(connection, kBlock).status, 0);  // no reply, closed
    EXPECT_TRUE(connection.PeerClosed());
  }
  EXPECT_EQ(m_service->GetFaultCounts().nClosedConnections, 1);
  // Only the first block counts, so the client has to send the dropped one again.
  EXPECT_EQ(m_service->UploadVerdict(m_ticket.vid).ullReceived, kBlock);
  // The dropped request is still logged, with status 0 because no reply went out.
  EXPECT_EQ(m_service->RecentBlockHeaders().back().nHttpStatus, 0);

  faults.close.bWithoutReply = false;
  faults.close.nAfterBlocks = 1;
  // Setting the faults again arms the one use anew, but the counters run on, hence 2 below.
  m_service->SetFaults(faults);
  CTestConnection connection;
  Connect(connection);
  EXPECT_EQ(SendBlock(connection, kBlock).next, 2 * kBlock);
  EXPECT_TRUE(connection.PeerClosed());
  EXPECT_EQ(m_service->GetFaultCounts().nClosedConnections, 2);

  // The server closed the previous connection, so the remaining 66536 bytes need a new one.
  CTestConnection next;
  Connect(next);
  UploadFrom(next, 2 * kBlock);
  ExpectWholeFile();
}

TEST_F(LocalServiceBlocksTest, ShapingFaultsStillDeliverAWholeReply) {
  SFaults faults;
  // One reply goes out in four pieces with pauses and one is held back 30 ms. The client must
  // still read whole replies, and the offsets must be the true ones.
  faults.split.nTimes = 1;
  faults.split.nPieces = 4;
  faults.split.nPauseMs = 10;
  faults.delay.nTimes = 1;
  faults.delay.nMs = 30;
  m_service->SetFaults(faults);
  CTestConnection connection;
  Connect(connection);
  EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
  EXPECT_EQ(SendBlock(connection, kBlock).next, 2 * kBlock);
  const SFaultCounts counts = m_service->GetFaultCounts();
  EXPECT_EQ(counts.nSplitReplies, 1);
  EXPECT_EQ(counts.nDelayedReplies, 1);
}

TEST_F(LocalServiceBlocksTest, OffsetFaultNamesAnOffsetBackOrAhead) {
  SFaults faults;
  faults.offset.nTimes = 1;
  // The value is added to the true next offset: 65536 - 65536 gives 0, so the client is sent back
  // to a block it has already delivered.
  faults.offset.llBytes = -static_cast<std::int64_t>(kBlock);
  m_service->SetFaults(faults);
  CTestConnection connection;
  Connect(connection);
  EXPECT_EQ(SendBlock(connection, 0).next, 0u);  // back from kBlock
  // The one use is spent, so the same block now gets the true answer.
  EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
  EXPECT_EQ(m_service->GetFaultCounts().nShiftedOffsets, 1);

  faults.offset.llBytes = static_cast<std::int64_t>(kBlock);
  m_service->SetFaults(faults);
  const BlockAnswer ahead = SendBlock(connection, kBlock);
  // The true next offset is 131072, and the shift names 196608, which makes the client skip the
  // third block.
  EXPECT_EQ(ahead.next, 3 * kBlock);
  EXPECT_FALSE(ahead.done);
  EXPECT_EQ(m_service->GetFaultCounts().nShiftedOffsets, 2);
  // The skipped block is missing: the server holds less than the file and says so.
  const BlockAnswer last = SendBlock(connection, 3 * kBlock);
  EXPECT_FALSE(last.done);
  // With the tail stored and the shift spent, the server names the start of the gap it still has.
  EXPECT_EQ(last.next, 2 * kBlock);
  const SVerdict verdict = m_service->UploadVerdict(m_ticket.vid);
  EXPECT_FALSE(verdict.bComplete);
  // 197608 - 65536 = 132072 bytes: two full blocks and the tail.
  EXPECT_EQ(verdict.ullReceived, kFileSize - kBlock);
}

TEST_F(LocalServiceBlocksTest, StatusAndMalformedFaultsAnswerWhatTheClientCannotUse) {
  SFaults faults;
  faults.status.nTimes = 1;
  faults.status.nStatus = 502;
  // A result code of the test's own choosing, to show that it reaches the client unchanged beside
  // the HTTP status.
  faults.status.uResultCode = 4711;
  m_service->SetFaults(faults);
  CTestConnection connection;
  Connect(connection);
  const BlockAnswer status = SendBlock(connection, 0);
  EXPECT_EQ(status.status, 502);
  EXPECT_EQ(status.result, 4711u);
  EXPECT_FALSE(status.hasFields);
  EXPECT_EQ(m_service->UploadVerdict(m_ticket.vid).ullReceived, 0u);  // not stored

  // The block is stored, but its reply is cut inside the reply header.
  faults = SFaults{};
  faults.malformed.nTimes = 1;
  m_service->SetFaults(faults);
  const auto reply =
      connection.Exchange(BlockRequestBytes(BlockOf(m_ticket, m_content, 0, kBlock)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // The reply header is 16 bytes, so anything shorter cannot hold even the result completely.
  EXPECT_LT(reply->body.size(), 16u);
  EXPECT_FALSE(ReadBlockAnswer(*reply).hasFields);
  const SFaultCounts counts = m_service->GetFaultCounts();
  EXPECT_EQ(counts.nErrorStatuses, 1);
  EXPECT_EQ(counts.nMalformedReplies, 1);
  // The next offset is two blocks on, which proves that block 0 was stored in spite of its cut
  // reply.
  EXPECT_EQ(SendBlock(connection, kBlock).next, 2 * kBlock);
}

TEST_F(LocalServiceBlocksTest, NamedOffsetsTakeTurnsAndTheBlocksAreStored) {
  SFaults faults;
  // Three uses over two offsets: the list starts over, so the third answer names kBlock again.
  faults.named.nTimes = 3;
  faults.named.vecOffsets = {kBlock, kFileSize + 1};
  m_service->SetFaults(faults);
  CTestConnection connection;
  Connect(connection);
  EXPECT_EQ(SendBlock(connection, 0).next, kBlock);
  const BlockAnswer beyond = SendBlock(connection, kBlock);
  // One past the end of the file, an offset no honest answer could name.
  EXPECT_EQ(beyond.next, kFileSize + 1);
  EXPECT_FALSE(beyond.done);
  const BlockAnswer again = SendBlock(connection, 2 * kBlock);
  // The true next offset would be 3 * kBlock here, since the third block was stored all the same.
  EXPECT_EQ(again.next, kBlock);
  EXPECT_FALSE(again.done);
  const BlockAnswer last = SendBlock(connection, 3 * kBlock, 1000);  // the fault is spent
  EXPECT_TRUE(last.done);
  EXPECT_EQ(last.next, kFileSize);
  EXPECT_EQ(m_service->GetFaultCounts().nNamedOffsets, 3);
  ExpectWholeFile();
}

TEST_F(LocalServiceBlocksTest, FieldlessAndUnframedRepliesAreWhatTheyClaim) {
  SFaults faults;
  faults.noFields.nTimes = 1;
  m_service->SetFaults(faults);
  CTestConnection connection;
  Connect(connection);
  const auto bare = connection.Exchange(BlockRequestBytes(BlockOf(m_ticket, m_content, 0, kBlock)));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 200);
  // Just the reply header: status 200, but neither a next offset nor done for the client to go on
  // with.
  EXPECT_EQ(bare->body.size(), 16u);
  EXPECT_FALSE(ReadBlockAnswer(*bare).hasFields);
  EXPECT_EQ(m_service->UploadVerdict(m_ticket.vid).ullReceived, 0u);  // not stored

  // Read by hand: the reply has no length to frame it, and the connection stays open.
  faults = SFaults{};
  faults.noLength.nTimes = 1;
  m_service->SetFaults(faults);
  // A plain socket, because the test client's reading depends on a reply length that this reply
  // does not give.
  Platform::CSocket socket;
  ASSERT_TRUE(socket.Connect(Platform::kLoopbackAddress, m_service->BlockPort(), kWaitMs));
  socket.SetRecvTimeout(kWaitMs);
  const std::string request = BlockRequestBytes(BlockOf(m_ticket, m_content, 0, kBlock));
  ASSERT_TRUE(socket.SendAll(request.data(), request.size()));
  std::string reply;
  std::size_t nHeadEnd = std::string::npos;
  // Reads until the head, its four-byte blank line and the 25 bytes of the body are in; TCP may
  // deliver them in any number of pieces.
  while (nHeadEnd == std::string::npos || reply.size() < nHeadEnd + 4 + 25) {
    char chunk[4096];
    const int n = socket.Recv(chunk, sizeof chunk);
    ASSERT_GT(n, 0) << "the reply ended early";
    reply.append(chunk, static_cast<std::size_t>(n));
    // Searched from the start each time, because the blank line may be split between two chunks.
    nHeadEnd = reply.find("\r\n\r\n");
  }
  EXPECT_EQ(reply.find("Content-Length"), std::string::npos);
  // The next offset starts at byte 17 of the body, after the 16-byte header and one more byte.
  EXPECT_EQ(Get32(reply, nHeadEnd + 4 + 17), kBlock);  // the block was stored and answered
  socket.SetRecvTimeout(200);
  char c = 0;
  // An open but silent connection times out with -1, whereas an orderly close would give 0 at
  // once. The short timeout keeps this wait brief.
  EXPECT_EQ(socket.Recv(&c, 1), -1);
  EXPECT_EQ(socket.LastError(), Platform::SocketError::TimedOut) << "the connection was closed";
  const SFaultCounts counts = m_service->GetFaultCounts();
  EXPECT_EQ(counts.nFieldlessReplies, 1);
  EXPECT_EQ(counts.nUnframedReplies, 1);
}

TEST_F(LocalServiceBlocksTest, DoneEarlyFaultSaysDoneShortOfTheEndAndStoresTheBlock) {
  SFaults faults;
  faults.doneEarly.nTimes = SFaults::kAlways;
  m_service->SetFaults(faults);
  for (std::uint64_t offset = 0; offset < kFileSize; offset += kBlock) {
    // A server that says done takes nothing more on that connection.
    CTestConnection connection;
    Connect(connection);
    const BlockAnswer answer = SendBlock(connection, offset);
    const std::uint64_t end = std::min<std::uint64_t>(offset + kBlock, kFileSize);
    ASSERT_EQ(answer.status, 200) << offset;
    if (end < kFileSize) {
      EXPECT_TRUE(connection.PeerClosed()) << offset;
    }
    ASSERT_TRUE(answer.hasFields);
    EXPECT_TRUE(answer.done) << offset;
    EXPECT_EQ(answer.next, end);
    EXPECT_EQ(m_service->UploadVerdict(m_ticket.vid).ullReceived, end);
    EXPECT_TRUE(m_service->RecentBlockHeaders().back().bDone);
  }
  // The last block completes the upload: its done is the true one and not counted.
  EXPECT_EQ(m_service->GetFaultCounts().nEarlyDoneReplies, 3);
  ExpectWholeFile();
}

TEST_F(LocalServiceBlocksTest, SeveralConnectionsUploadAtOnce) {
  constexpr int kUploads = 4;
  std::vector<std::string> contents;
  std::vector<Ticket> tickets;
  for (int i = 0; i < kUploads; ++i) {
    // Sizes from 131172 to 131472 and different seeds, so each upload has its own content and
    // takes three blocks.
    contents.push_back(TestContent(2 * kBlock + 100 * static_cast<std::size_t>(i + 1), 10 + i));
    const auto ticket = AskUploadInfo(m_service->HttpPort(), contents.back());
    ASSERT_TRUE(ticket);
    tickets.push_back(*ticket);
  }
  std::atomic<int> nFinished{0};
  std::atomic<int> nDone{0};
  std::vector<std::unique_ptr<Platform::CNativeThread>> threads;
  const std::uint16_t port = m_service->BlockPort();
  for (int i = 0; i < kUploads; ++i) {
    threads.push_back(std::make_unique<Platform::CNativeThread>());
    // The counter i changes in the loop, so it is copied; contents and tickets are complete by now
    // and only read by the threads.
    ASSERT_TRUE(threads.back()->Start([&, i, port] {
      CTestConnection connection;
      if (connection.Connect(port)) {
        std::uint64_t offset = 0;
        // At most ten rounds for three blocks, so a server that does not advance ends the thread
        // without done.
        for (int n = 0; n < 10; ++n) {
          const auto reply = connection.Exchange(
              BlockRequestBytes(BlockOf(tickets[i], contents[i], offset, kBlock)));
          if (!reply) break;
          const BlockAnswer answer = ReadBlockAnswer(*reply);
          if (answer.status != 200) break;
          if (answer.done) {
            ++nDone;
            break;
          }
          offset = answer.next;
        }
      }
      // Reached on each way out of the loop, so a thread that failed shows as finished but not
      // done.
      ++nFinished;
    }));
  }
  // The verdicts and the vectors the threads read are touched only after all of them have ended.
  for (auto& thread : threads) ASSERT_TRUE(thread->Join(60000));
  EXPECT_EQ(nFinished.load(), kUploads);
  EXPECT_EQ(nDone.load(), kUploads);
  for (int i = 0; i < kUploads; ++i) {
    const SVerdict verdict = m_service->UploadVerdict(tickets[i].vid);
    EXPECT_TRUE(verdict.bComplete && verdict.bMd5Match && verdict.bSha1Match) << i;
  }
}

TEST_F(LocalServiceBlocksTest, StopCutsADelayedReplyShortAndClosesConnections) {
  SFaults faults;
  faults.delay.nTimes = SFaults::kAlways;
  // Longer than the test would ever wait: if Stop sat out the delay, it would show at once.
  faults.delay.nMs = 60000;
  m_service->SetFaults(faults);
  CTestConnection waiting;
  Connect(waiting);
  // Sent without reading the reply, because the reply is being held back and the test still has to
  // call Stop.
  ASSERT_TRUE(waiting.Send(BlockRequestBytes(BlockOf(m_ticket, m_content, 0, kBlock))));
  CTestConnection idle;
  Connect(idle);
  // Stop only once the request is being held back.
  for (int i = 0; i < 1000 && m_service->GetFaultCounts().nDelayedReplies == 0; ++i) {
    Platform::SleepMs(5);
  }
  ASSERT_EQ(m_service->GetFaultCounts().nDelayedReplies, 1);
  m_service->Stop();
  // Neither kind of connection survives: the held reply never arrives, and the one that sent
  // nothing is closed too.
  EXPECT_FALSE(waiting.ReadReply());
  EXPECT_TRUE(idle.PeerClosed());
  m_service->Stop();  // again: nothing left to do
}

}  // namespace
}  // namespace TarvexService
