/*
 * Checks how private files are written through temporaries that sit beside the target. One test
 * compares the temporary's name as computed on two threads, the next lets several threads rewrite
 * one file at once, and the last seeds a folder with look-alike names and checks which ones the
 * cleanup removes. The two tests that touch the disk work in a temporary folder of their own and
 * judge the outcome by listing it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/PrivateFile.h"
#include "platform/Thread.h"
#include "platform/tests/TestSupport.h"

namespace {

using Platform::WString;

// A failed open and a short read both give an empty string, so a caller must compare against
// content that is not empty to notice a failure.
std::string ReadAll(const WString& path) {
  Platform::CFile file;
  if (!file.Open(path, Platform::FileMode::Read)) return {};
  std::string text(static_cast<std::size_t>(file.Size()), '\0');
  if (file.Read(text.data(), text.size()) != static_cast<std::int64_t>(text.size())) return {};
  return text;
}

TEST(PrivateFileTest, TemporaryFileIsTheWritersOwn) {
  const WString path = OLESTR("list.xml");
  const WString mine = Platform::PrivateFileTempPath(path);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(mine.rfind(path + OLESTR(".tmp."), 0), 0u);
  WString other;
  Platform::CNativeThread thread;
  ASSERT_TRUE(thread.Start([&] { other = Platform::PrivateFileTempPath(path); }));
  ASSERT_TRUE(thread.Join(Platform::kInfinite));
  // Reading the other thread's result is free of a race only because the join comes first.
  EXPECT_NE(other, mine);
}

// Writers of one file at the same time each go through a temporary of their own: none fails,
// the file ends as one writer's whole content, and no temporary is left.
TEST(PrivateFileTest, ConcurrentWritersOfOneFileNeverShareATemporary) {
  Platform::Testing::CTempFolder folder(OLESTR("tvx-private-"));
  ASSERT_FALSE(folder.Path().empty());
  const WString path = folder.PathOf(OLESTR("list.xml"));
  constexpr int kWriters = 6;
  constexpr int kWrites = 40;
  std::vector<std::string> contents;
  contents.reserve(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    contents.push_back(
        Platform::Testing::MakeContent(std::uint64_t{48} * 1024, static_cast<std::uint32_t>(i)));
  }
  std::atomic<int> nFailed{0};
  std::atomic<bool> bGo{false};
  std::vector<std::unique_ptr<Platform::CNativeThread>> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.push_back(std::make_unique<Platform::CNativeThread>());
    // The index is captured by value because the loop changes it while earlier threads are already
    // running.
    ASSERT_TRUE(threads.back()->Start([&, i] {
      while (!bGo.load()) Platform::SleepMs(0);
      for (int n = 0; n < kWrites; ++n) {
        if (!Platform::WritePrivateFile(path, contents[static_cast<std::size_t>(i)])) ++nFailed;
      }
    }));
  }
  // Writers spin until this point, so their writes overlap instead of running one after another as
  // each thread starts.
  bGo = true;
  for (auto& pThread : threads) ASSERT_TRUE(pThread->Join(Platform::kInfinite));
  EXPECT_EQ(nFailed.load(), 0);
  const std::string final = ReadAll(path);
  // A mix of two writers' data, or a truncated file, would equal none of the contents.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final), contents.end());
  EXPECT_EQ(Platform::ListDirectory(folder.Path()), std::vector<WString>{OLESTR("list.xml")});
}

TEST(PrivateFileTest, LeftTemporariesOfOneFileAreRemovedAndNothingElse) {
  Platform::Testing::CTempFolder folder(OLESTR("tvx-private-"));
  ASSERT_FALSE(folder.Path().empty());
  const WString path = folder.PathOf(OLESTR("list.xml"));
  ASSERT_TRUE(Platform::WritePrivateFile(path, "kept"));
  for (const OLECHAR* pszName :
       {OLESTR("list.xml.tmp.17.18"), OLESTR("list.xml.tmp.9.1"), OLESTR("list.xml.tmp"),
        OLESTR("list.xml.tmpx"), OLESTR("other.xml.tmp.17.18")}) {
    ASSERT_TRUE(Platform::WritePrivateFile(folder.PathOf(pszName), "x"));
  }
  // A folder of that name is not a temporary a writer left.
  ASSERT_TRUE(Platform::CreateDirectories(folder.PathOf(OLESTR("list.xml.tmp.1.2/in"))));
  // Of the five names seeded, only list.xml.tmp.17.18 and list.xml.tmp.9.1 count: the others lack
  // the numbered suffix or belong to other.xml.
  EXPECT_EQ(Platform::RemovePrivateFileTemporaries(path), 2);
  std::vector<WString> names = Platform::ListDirectory(folder.Path());
  // Sorted so that the comparison does not depend on the order of the listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<WString>{OLESTR("list.xml"), OLESTR("list.xml.tmp"),
                                         OLESTR("list.xml.tmp.1.2"), OLESTR("list.xml.tmpx"),
                                         OLESTR("other.xml.tmp.17.18")}));
}

}  // namespace
