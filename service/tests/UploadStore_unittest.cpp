// The upload records of the data folder, driven directly: what a hostile or careless local
// client can make of them, and what is left on disk.
#include "service/UploadStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "service/UploadStoreDigest.h"
#include "service/tests/ServiceTestClient.h"

namespace TarvexService {
namespace {

using namespace Testing;

constexpr std::size_t kPiece = 4096;

class UploadStoreTest : public ::testing::Test {
 protected:
  // A folder below one that does not exist yet, so that the store makes both.
  Platform::WString DataDir() const { return m_dir.PathOf(OLESTR("data/uploads")); }
  Platform::WString InData(const std::string& name) const {
    return Platform::JoinPath(DataDir(), Platform::Utf8ToUtf16(name));
  }

  static FileDeclaration Declare(const std::string& content, const std::string& uin = "10001") {
    FileDeclaration file;
    file.uin = uin;
    file.md5 = TarvexUpload::CMd5::HexOf(content.data(), content.size());
    file.sha1 = TarvexUpload::CSha1::HexOf(content.data(), content.size());
    file.size = content.size();
    file.name = "clip.mp4";
    return file;
  }

  static std::optional<UploadTicket> OpenUpload(CUploadStore& store, const FileDeclaration& file) {
    UploadTicket ticket;
    if (store.Open(file, ticket) != EOpen::Ok) return std::nullopt;
    return ticket;
  }

  // Stores |content|[offset, offset + length) under |ticket|.
  static BlockOutcome StoreBlock(CUploadStore& store, const UploadTicket& ticket,
                                 const std::string& content, std::uint64_t offset,
                                 std::size_t length = kPiece) {
    BlockRequest request;
    request.checkKey = HexDecode(ticket.checkKey);
    request.checkKey.resize(kCheckKeySize, '\0');
    request.sha1 = HexDecode(TarvexUpload::CSha1::HexOf(content.data(), content.size()));
    request.fileSize = content.size();
    request.offset = offset;
    request.data = std::string_view(content).substr(static_cast<std::size_t>(offset), length);
    request.dataLength = static_cast<std::uint32_t>(request.data.size());
    return store.Store(request);
  }

  static void WriteText(const Platform::WString& path, const std::string& text) {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    ASSERT_EQ(file.Write(text.data(), text.size()), static_cast<std::int64_t>(text.size()));
  }

  std::vector<std::string> DataFiles() const {
    std::vector<std::string> names;
    for (const auto& name : Platform::ListDirectory(DataDir())) {
      names.push_back(Platform::Utf16ToUtf8(name));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string ReadText(const Platform::WString& path) {
    Platform::CFile file;
    std::string text;
    if (!file.Open(path, Platform::FileMode::Read)) return text;
    text.resize(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)));
    if (file.Read(text.data(), text.size()) != static_cast<std::int64_t>(text.size())) text.clear();
    return text;
  }

  // What a crash of the service leaves: the data folder's files as they are now, copied to
  // |to| while the store still runs (it is given no chance to write anything more).
  void CopyDataFolderTo(const Platform::WString& to) const {
    ASSERT_TRUE(Platform::CreatePrivateDirectories(to));
    for (const auto& name : Platform::ListDirectory(DataDir())) {
      WriteText(Platform::JoinPath(to, name), ReadText(Platform::JoinPath(DataDir(), name)));
    }
  }

  CTempFolder m_dir{OLESTR("tarvex-store-test-")};
  std::vector<std::string> m_log;
};

#if !defined(_WIN32)
TEST_F(UploadStoreTest, FoldersRecordsAndPartFilesAreTheOwnersAlone) {
  // A record holds the check key, which is what lets a sender write into the upload.
  namespace fs = std::filesystem;
  const std::string content = TestContent(3 * kPiece, 1);
  {
    CUploadStore store(DataDir(), nullptr);
    ASSERT_TRUE(store.Load());
    const auto ticket = OpenUpload(store, Declare(content));
    ASSERT_TRUE(ticket);
    EXPECT_EQ(StoreBlock(store, *ticket, content, 0).httpStatus, 200);
    ASSERT_TRUE(store.FlushDirty());
    const fs::perms kOwnerRw = fs::perms::owner_read | fs::perms::owner_write;
    const struct {
      Platform::WString path;
      fs::perms perms;
    } kCases[] = {
        {m_dir.PathOf(OLESTR("data")), fs::perms::owner_all},
        {DataDir(), fs::perms::owner_all},
        {InData("uploads.records"), kOwnerRw},
        {InData(ticket->vid + ".part"), kOwnerRw},
    };
    for (const auto& c : kCases) {
      const std::string path = Platform::Utf16ToUtf8(c.path);
      EXPECT_EQ(fs::status(path).permissions(), c.perms) << path;
    }
  }

  // Files of an older run, made before the modes were narrowed, are narrowed as they are used.
  fs::permissions(Platform::Utf16ToUtf8(DataDir()),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
  CUploadStore store(DataDir(), nullptr);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(fs::status(Platform::Utf16ToUtf8(DataDir())).permissions(), fs::perms::owner_all);
}
#endif

TEST_F(UploadStoreTest, ADamagedOrDeeplyNestedRecordIsSetAsideAndTheRestLoads) {
  const std::string content = TestContent(2 * kPiece, 2);
  std::string vid;
  {
    CUploadStore store(DataDir(), nullptr);
    ASSERT_TRUE(store.Load());
    const auto ticket = OpenUpload(store, Declare(content));
    ASSERT_TRUE(ticket);
    vid = ticket->vid;
    EXPECT_EQ(StoreBlock(store, *ticket, content, 0).nextOffset, kPiece);
  }
  // The parser gives up on these by throwing, past its depth limit or on a wrong type.
  const struct {
    const char* name;
    std::string text;
  } kCases[] = {
      {"v000000000000001.json", std::string(5000, '[') + std::string(5000, ']')},
      {"v000000000000002.json",
       [] {
         std::string text;
         for (int i = 0; i < 5000; ++i) text += "{\"a\":";
         return text + "1" + std::string(5000, '}');
       }()},
      {"v000000000000003.json",
       "{\"vid\":\"v000000000000003\",\"uin\":\"1\",\"md5\":\"" + std::string(32, 'a') +
           "\",\"sha1\":\"" + std::string(40, 'b') +
           "\",\"size\":10,\"checkkey\":\"abcd\",\"md5_match\":\"yes\",\"ranges\":7}"},
      {"v000000000000004.json", "{\"vid\": tru"},
  };
  for (const auto& c : kCases) WriteText(InData(c.name), c.text);

  CUploadStore store(DataDir(), [this](const std::string& line) { m_log.push_back(line); });
  ASSERT_TRUE(store.Load());
  // The sound record still resumes where it was.
  EXPECT_EQ(store.VerdictOf(vid).ullReceived, kPiece);
  const std::vector<std::string> files = DataFiles();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(store.VerdictOf(std::string(c.name).substr(0, 16)).bKnown);
    // Kept for a look, under a name the next load passes over.
    EXPECT_FALSE(Platform::FileExists(InData(c.name)));
    EXPECT_TRUE(Platform::FileExists(InData(std::string(c.name) + ".damaged")));
  }
  EXPECT_EQ(m_log.size(), std::size(kCases));

  // A second load finds nothing left to set aside.
  m_log.clear();
  CUploadStore again(DataDir(), [this](const std::string& line) { m_log.push_back(line); });
  ASSERT_TRUE(again.Load());
  EXPECT_TRUE(m_log.empty());
  EXPECT_EQ(again.VerdictOf(vid).ullReceived, kPiece);
}

TEST_F(UploadStoreTest, AnAccountHoldsNoMoreUploadsAndReservedBytesThanItsLimits) {
  SAccountLimits limits;
  limits.nMaxUploads = 3;
  limits.ullMaxReservedBytes = 5 * kPiece;
  std::uint32_t seed = 10;
  auto file = [&seed](std::size_t pieces) { return TestContent(pieces * kPiece, ++seed); };
  std::vector<std::string> small = {file(1), file(1), file(1), file(1)};
  const std::string big = file(3), bigger = file(3), fits = file(2), later = file(3);
  {
    CUploadStore store(DataDir(), nullptr, limits);
    ASSERT_TRUE(store.Load());
    UploadTicket ticket;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.Open(Declare(small[i], "1"), ticket), EOpen::Ok);
    EXPECT_EQ(store.Open(Declare(small[3], "1"), ticket), EOpen::TooManyUploads);
    // One the account holds already is handed out again.
    EXPECT_EQ(store.Open(Declare(small[0], "1"), ticket), EOpen::Ok);

    // Another account has limits of its own.
    const auto bigTicket = OpenUpload(store, Declare(big, "2"));
    ASSERT_TRUE(bigTicket);
    EXPECT_EQ(store.Open(Declare(bigger, "2"), ticket), EOpen::NoRoom);
    EXPECT_EQ(store.Open(Declare(fits, "2"), ticket), EOpen::Ok);
    EXPECT_EQ(store.Open(Declare(std::string(6 * kPiece, 'x'), "3"), ticket), EOpen::NoRoom);

    // A finished upload gives its reserved bytes back.
    for (std::uint64_t offset = 0; offset < big.size(); offset += kPiece) {
      StoreBlock(store, *bigTicket, big, offset);
    }
    EXPECT_TRUE(store.VerdictOf(bigTicket->vid).bMd5Match);
    EXPECT_EQ(store.Open(Declare(later, "2"), ticket), EOpen::Ok);
  }
  // The records of an earlier run count.
  CUploadStore store(DataDir(), nullptr, limits);
  ASSERT_TRUE(store.Load());
  UploadTicket ticket;
  EXPECT_EQ(store.Open(Declare(small[3], "1"), ticket), EOpen::TooManyUploads);
  EXPECT_EQ(store.Open(Declare(bigger, "2"), ticket), EOpen::TooManyUploads);
  EXPECT_EQ(store.Open(Declare(bigger, "4"), ticket), EOpen::Ok);
}

TEST_F(UploadStoreTest, DigestThreadsStayFewHoweverManyUploadsAreUnderWay) {
  // Each upload under way digests what it holds from its start as blocks come.
  constexpr int kUploads = 60;
  CUploadStore store(DataDir(), nullptr);
  ASSERT_TRUE(store.Load());
  std::vector<std::string> contents;
  std::vector<UploadTicket> tickets;
  int nMostThreads = 0;
  for (int i = 0; i < kUploads; ++i) {
    contents.push_back(TestContent(2 * kPiece, 100 + static_cast<std::uint32_t>(i)));
    const auto ticket = OpenUpload(store, Declare(contents.back()));
    ASSERT_TRUE(ticket);
    tickets.push_back(*ticket);
    EXPECT_EQ(StoreBlock(store, *ticket, contents.back(), 0).nextOffset, kPiece);
    nMostThreads = std::max(nMostThreads, DigestThreadsAlive());
  }
  EXPECT_LE(nMostThreads, kDigestThreads);
  for (int i = 0; i < kUploads; ++i) {
    const BlockOutcome outcome = StoreBlock(store, tickets[i], contents[i], kPiece);
    EXPECT_TRUE(outcome.done) << i;
    const SVerdict verdict = store.VerdictOf(tickets[i].vid);
    EXPECT_TRUE(verdict.bMd5Match && verdict.bSha1Match) << i;
  }
  EXPECT_LE(DigestThreadsAlive(), kDigestThreads);
}

TEST_F(UploadStoreTest, WhatWasAnsweredOutlastsACrashAndTheRestResumes) {
  // Each upload as a sender left it when the service was killed.
  const std::string opened = TestContent(2 * kPiece, 31);    // a ticket, no block yet
  const std::string finished = TestContent(2 * kPiece, 32);  // every block answered
  const std::string corrupt = TestContent(kPiece, 33);       // assembled, failed its check
  CUploadStore store(DataDir(), nullptr);
  ASSERT_TRUE(store.Load());
  const auto openedTicket = OpenUpload(store, Declare(opened));
  const auto finishedTicket = OpenUpload(store, Declare(finished));
  FileDeclaration wrong = Declare(corrupt);
  wrong.md5 = std::string(32, '0');
  const auto corruptTicket = OpenUpload(store, wrong);
  ASSERT_TRUE(openedTicket && finishedTicket && corruptTicket);
  EXPECT_EQ(StoreBlock(store, *finishedTicket, finished, 0).nextOffset, kPiece);
  EXPECT_TRUE(StoreBlock(store, *finishedTicket, finished, kPiece).done);
  EXPECT_EQ(StoreBlock(store, *corruptTicket, corrupt, 0).result, kBlockErrDigest);

  const Platform::WString crashed = m_dir.PathOf(OLESTR("crashed"));
  CopyDataFolderTo(crashed);
  CUploadStore after(crashed, nullptr);
  ASSERT_TRUE(after.Load());
  const SVerdict done = after.VerdictOf(finishedTicket->vid);
  EXPECT_TRUE(done.bComplete && done.bMd5Match && done.bSha1Match);
  EXPECT_EQ(done.ullReceived, finished.size());
  EXPECT_TRUE(after.VerdictOf(corruptTicket->vid).bKnown);
  EXPECT_FALSE(after.VerdictOf(corruptTicket->vid).bMd5Match);
  // The ticket handed out before the crash still lets its sender in, and the upload is the
  // same one.
  EXPECT_EQ(StoreBlock(after, *openedTicket, opened, 0).nextOffset, kPiece);
  UploadTicket again;
  ASSERT_EQ(after.Open(Declare(opened), again), EOpen::Ok);
  EXPECT_EQ(again.checkKey, openedTicket->checkKey);
  EXPECT_TRUE(StoreBlock(after, *openedTicket, opened, kPiece).done);
  EXPECT_TRUE(after.VerdictOf(openedTicket->vid).bSha1Match);
}

// Uploads opened while the journal is folded again and again: a crash after any fold keeps
// every upload whose ticket was handed out.
TEST_F(UploadStoreTest, UploadsOpenedDuringAFoldAreKept) {
  constexpr int kOpeners = 4;
  constexpr int kFolds = 40;
  constexpr std::uint32_t kMostOpens = 2000;  // each: all within the account's limit
  CUploadStore store(DataDir(), nullptr);
  ASSERT_TRUE(store.Load());
  std::mutex lock;
  std::vector<std::string> opened;  // tickets handed out, guarded by |lock|
  std::atomic<bool> bStop{false};
  std::atomic<int> nOpenersDone{0};
  std::vector<std::thread> openers;
  openers.reserve(kOpeners);
  for (int t = 0; t < kOpeners; ++t) {
    openers.emplace_back([&, t] {
      for (std::uint32_t i = 0; !bStop.load() && i < kMostOpens; ++i) {
        const std::string content = TestContent(64, 10000 * static_cast<std::uint32_t>(t + 1) + i);
        UploadTicket ticket;
        if (store.Open(Declare(content), ticket) == EOpen::Ok) {
          std::lock_guard<std::mutex> guard(lock);
          opened.push_back(ticket.vid);
        }
      }
      ++nOpenersDone;
    });
  }
  // After each fold, made while uploads are being opened, what a crash would leave holds every
  // ticket handed out before it.
  int nFolds = 0;
  std::size_t nLost = 0, nChecked = 0;
  for (; nFolds < kFolds && nOpenersDone.load() == 0 && nLost == 0; ++nFolds) {
    EXPECT_TRUE(store.FlushDirty());
    std::vector<std::string> acknowledged;
    {
      std::lock_guard<std::mutex> guard(lock);
      acknowledged = opened;
    }
    const Platform::WString crashed =
        m_dir.PathOf(Platform::Utf8ToUtf16("crashed-" + std::to_string(nFolds)));
    CopyDataFolderTo(crashed);
    CUploadStore after(crashed, nullptr);
    ASSERT_TRUE(after.Load());
    for (const std::string& vid : acknowledged) {
      if (!after.VerdictOf(vid).bKnown) ++nLost;
    }
    nChecked = acknowledged.size();
  }
  bStop = true;
  for (std::thread& opener : openers) opener.join();
  EXPECT_GE(nFolds, 5);  // while the openers were at work
  EXPECT_EQ(nLost, 0U) << "of " << nChecked << " uploads, after fold " << nFolds;
}

TEST_F(UploadStoreTest, ALongJournalIsFoldedIntoTheRecordsAndACutLineIsPassedOver) {
  constexpr int kUploads = 300;  // more journal lines than a fold waits for
  std::vector<std::string> vids;
  {
    CUploadStore store(DataDir(), nullptr);
    ASSERT_TRUE(store.Load());
    for (int i = 0; i < kUploads; ++i) {
      const std::string content = TestContent(kPiece, 200 + static_cast<std::uint32_t>(i));
      const auto ticket = OpenUpload(store, Declare(content));
      ASSERT_TRUE(ticket);
      vids.push_back(ticket->vid);
      if (i % 2 == 0) {
        EXPECT_TRUE(StoreBlock(store, *ticket, content, 0).done);
      }
    }
    EXPECT_TRUE(Platform::FileExists(InData("uploads.journal")));
    ASSERT_TRUE(store.Tick());
    // Folded: one line per upload, and the journal gone.
    EXPECT_FALSE(Platform::FileExists(InData("uploads.journal")));
    const std::string records = ReadText(InData("uploads.records"));
    EXPECT_EQ(static_cast<int>(std::count(records.begin(), records.end(), '\n')), kUploads);

    // Later lines go to a new journal; a kill in the middle of one leaves it cut.
    const std::string content = TestContent(kPiece, 999);
    const auto ticket = OpenUpload(store, Declare(content));
    ASSERT_TRUE(ticket);
    vids.push_back(ticket->vid);
    const std::string journal = ReadText(InData("uploads.journal"));
    ASSERT_FALSE(journal.empty());
    CopyDataFolderTo(m_dir.PathOf(OLESTR("crashed")));
    WriteText(m_dir.PathOf(OLESTR("crashed/uploads.journal")),
              journal + journal.substr(0, journal.size() / 2));
  }
  CUploadStore store(m_dir.PathOf(OLESTR("crashed")),
                     [this](const std::string& line) { m_log.push_back(line); });
  ASSERT_TRUE(store.Load());
  for (std::size_t i = 0; i < vids.size(); ++i) {
    const SVerdict verdict = store.VerdictOf(vids[i]);
    EXPECT_TRUE(verdict.bKnown) << i;
    EXPECT_EQ(verdict.bComplete, i < kUploads && i % 2 == 0) << i;
  }
  ASSERT_EQ(m_log.size(), 1U);
  EXPECT_NE(m_log[0].find("skipped 1 unreadable lines of the upload journal"), std::string::npos)
      << m_log[0];
}

// A stop flushes more than once (the service, then the store): a fold with nothing new since the
// last one leaves the records as they are, and anything new is folded again.
TEST_F(UploadStoreTest, AFoldWithNothingNewSinceTheLastOneWritesNothing) {
  const std::string content = TestContent(3 * kPiece, 7);
  CUploadStore store(DataDir(), nullptr);
  ASSERT_TRUE(store.Load());
  const auto ticket = OpenUpload(store, Declare(content));
  ASSERT_TRUE(ticket);
  ASSERT_TRUE(store.FlushDirty());
  const std::string folded = ReadText(InData("uploads.records"));
  ASSERT_FALSE(folded.empty());
  WriteText(InData("uploads.records"), "untouched\n");
  ASSERT_TRUE(store.FlushDirty());
  EXPECT_EQ(ReadText(InData("uploads.records")), "untouched\n");
  EXPECT_EQ(StoreBlock(store, *ticket, content, 0).httpStatus, 200);
  ASSERT_TRUE(store.FlushDirty());
  const std::string again = ReadText(InData("uploads.records"));
  EXPECT_NE(again, "untouched\n");
  EXPECT_NE(again, folded) << "the block's range is in the new fold";
}

TEST_F(UploadStoreTest, RecordsOfTheOlderLayoutLoadAndAreFoldedIn) {
  const std::string content = TestContent(2 * kPiece, 41);
  std::string vid, line;
  {
    CUploadStore store(DataDir(), nullptr);
    ASSERT_TRUE(store.Load());
    const auto ticket = OpenUpload(store, Declare(content));
    ASSERT_TRUE(ticket);
    vid = ticket->vid;
    EXPECT_EQ(StoreBlock(store, *ticket, content, 0).nextOffset, kPiece);
    ASSERT_TRUE(store.FlushDirty());
    line = ReadText(InData("uploads.records"));
  }
  // The same record as a file of its own, the only one in the folder.
  ASSERT_FALSE(line.empty());
  ASSERT_TRUE(Platform::RemoveFile(InData("uploads.records")));
  WriteText(InData(vid + ".json"), line);
  {
    CUploadStore store(DataDir(), nullptr);
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.VerdictOf(vid).ullReceived, kPiece);
    ASSERT_TRUE(store.Tick());
    EXPECT_FALSE(Platform::FileExists(InData(vid + ".json")));
  }
  CUploadStore store(DataDir(), nullptr);
  ASSERT_TRUE(store.Load());
  EXPECT_EQ(store.VerdictOf(vid).ullReceived, kPiece);
}

}  // namespace
}  // namespace TarvexService
