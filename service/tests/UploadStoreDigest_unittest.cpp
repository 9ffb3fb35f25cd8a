// The digests of a part file taken while it grows, against one-shot digests of its content.
#include "service/UploadStoreDigest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "service/tests/ServiceTestClient.h"

namespace TarvexService {
namespace {

using namespace Testing;

class PrefixDigestTest : public ::testing::Test {
 protected:
  // Writes |content|[from, to) at its place in the part file.
  void WriteRange(const std::string& content, std::size_t from, std::size_t to) {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(m_path, Platform::FileMode::CreateOrOpen));
    ASSERT_EQ(file.Seek(static_cast<std::int64_t>(from), Platform::SeekOrigin::Begin),
              static_cast<std::int64_t>(from));
    ASSERT_EQ(file.Write(content.data() + from, to - from), static_cast<std::int64_t>(to - from));
  }

  static FileDigests Expected(const std::string& content) {
    return {TarvexUpload::CMd5::HexOf(content.data(), content.size()),
            TarvexUpload::CSha1::HexOf(content.data(), content.size())};
  }

  CTempFolder m_dir{OLESTR("tarvex-digest-test-")};
  Platform::WString m_path = m_dir.PathOf(OLESTR("v.part"));
  CDigestPool m_pool{2};
};

TEST_F(PrefixDigestTest, DigestsTheFileAsItGrowsInPiecesOfAnySize) {
  // Pieces across the read size and odd ends, as blocks of a sender and a resumed upload give.
  constexpr std::size_t kKiB = 1024;
  const std::vector<std::size_t> ends = {1, 64, 1000, 256 * kKiB + 3, 700 * kKiB, 1200 * kKiB + 7};
  const std::string content = TestContent(ends.back(), 3);
  CPrefixDigest digest(m_pool, m_path, content.size());
  std::size_t from = 0;
  for (std::size_t end : ends) {
    WriteRange(content, from, end);
    digest.Advance(end);
    EXPECT_EQ(digest.Covered(), end);
    from = end;
  }
  const auto digests = digest.Finish();
  ASSERT_TRUE(digests);
  EXPECT_EQ(digests->md5, Expected(content).md5);
  EXPECT_EQ(digests->sha1, Expected(content).sha1);
}

TEST_F(PrefixDigestTest, FinishWithoutAdvanceReadsTheWholeFile) {
  // A record loaded by a new service instance: nothing was handed out before the last block.
  const std::string content = TestContent(300 * 1024 + 11, 4);
  WriteRange(content, 0, content.size());
  CPrefixDigest digest(m_pool, m_path, content.size());
  const auto digests = digest.Finish();
  ASSERT_TRUE(digests);
  EXPECT_EQ(digests->md5, Expected(content).md5);
  EXPECT_EQ(digests->sha1, Expected(content).sha1);
}

TEST_F(PrefixDigestTest, AFileShorterThanDeclaredOrMissingHasNoDigests) {
  const std::string content = TestContent(4096, 5);
  {
    WriteRange(content, 0, 1000);
    CPrefixDigest digest(m_pool, m_path, content.size());
    digest.Advance(1000);
    EXPECT_FALSE(digest.Finish());
  }
  CPrefixDigest missing(m_pool, m_dir.PathOf(OLESTR("missing.part")), content.size());
  missing.Advance(content.size());
  EXPECT_FALSE(missing.Finish());
}

TEST_F(PrefixDigestTest, EndsBelowTheCoveredOneAreIgnoredAndDestructionStopsTheThreads) {
  const std::string content = TestContent(std::size_t{2} * 1024 * 1024, 6);
  WriteRange(content, 0, content.size());
  CPrefixDigest digest(m_pool, m_path, content.size());
  digest.Advance(content.size() / 2);
  digest.Advance(10);
  EXPECT_EQ(digest.Covered(), content.size() / 2);
  // Leaves with its threads at work or waiting for more; the destructor must not hang.
}

TEST_F(PrefixDigestTest, ManyDigestsShareAPoolOfAnySizeAndAllFinish) {
  // With no thread at all each digest is done by its owner at the end.
  constexpr int kDigests = 8;
  constexpr std::size_t kSize = 600 * 1024 + 5;
  for (int nThreads : {0, 1, 3}) {
    SCOPED_TRACE(nThreads);
    CDigestPool pool(nThreads);
    std::vector<std::string> contents;
    std::vector<std::unique_ptr<CPrefixDigest>> digests;
    for (int i = 0; i < kDigests; ++i) {
      contents.push_back(TestContent(kSize, 40 + static_cast<std::uint32_t>(i)));
      const Platform::WString path = m_dir.PathOf(Platform::Utf8ToUtf16(
          "p" + std::to_string(nThreads) + "-" + std::to_string(i) + ".part"));
      Platform::CFile file;
      ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
      ASSERT_EQ(file.Write(contents.back().data(), kSize), static_cast<std::int64_t>(kSize));
      digests.push_back(std::make_unique<CPrefixDigest>(pool, path, kSize));
      digests.back()->Advance(kSize / 2);
    }
    EXPECT_LE(pool.ThreadCount(), nThreads);
    for (int i = 0; i < kDigests; ++i) {
      const auto result = digests[i]->Finish();
      ASSERT_TRUE(result) << i;
      EXPECT_EQ(result->md5, Expected(contents[i]).md5) << i;
      EXPECT_EQ(result->sha1, Expected(contents[i]).sha1) << i;
    }
    // Some are dropped with their work still queued.
    for (int i = 0; i < kDigests; ++i) {
      digests[i] = std::make_unique<CPrefixDigest>(pool, m_path, kSize);
      digests[i]->Advance(kSize);
    }
  }
}

}  // namespace
}  // namespace TarvexService
