// Appends from many threads at once: each line whole, once, and durable when Append returns.
#include "service/AppendLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/tests/TestSupport.h"

namespace TarvexService {
namespace {

std::string ReadAll(const Platform::WString& path) {
  Platform::CFile file;
  std::string text;
  if (!file.Open(path, Platform::FileMode::Read)) return text;
  text.resize(static_cast<std::size_t>(std::max<std::int64_t>(file.Size(), 0)));
  if (file.Read(text.data(), text.size()) != static_cast<std::int64_t>(text.size())) text.clear();
  return text;
}

TEST(AppendLogTest, AppendsOfManyThreadsEachLandWholeAndOnce) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  Platform::Testing::CTempFolder dir;
  const Platform::WString path = dir.PathOf(OLESTR("log"));
  CAppendLog log(path);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        // Lines of different lengths, so that a torn or merged write shows.
        const std::string line =
            "t" + std::to_string(t) + "-" + std::to_string(i) + std::string(i % 37, 'x') + "\n";
        if (!log.Append(line)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::count(failures.begin(), failures.end(), 0), kThreads);

  std::vector<std::string> lines;
  const std::string text = ReadAll(path);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "the file does not end with a whole line";
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      expected.push_back("t" + std::to_string(t) + "-" + std::to_string(i) +
                         std::string(i % 37, 'x'));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST(AppendLogTest, MovedOrRemovedTheLogStartsANewFileAndAFailedWriteSaysSo) {
  Platform::Testing::CTempFolder dir;
  const Platform::WString path = dir.PathOf(OLESTR("log"));
  const Platform::WString moved = dir.PathOf(OLESTR("log.old"));
  CAppendLog log(path);
  EXPECT_FALSE(log.MoveTo(moved));  // nothing appended yet: no file
  ASSERT_TRUE(log.Append("one\n"));
  ASSERT_TRUE(log.MoveTo(moved));
  EXPECT_FALSE(log.MoveTo(moved));  // the target is taken
  ASSERT_TRUE(log.Append("two\n"));
  EXPECT_EQ(ReadAll(moved), "one\n");
  EXPECT_EQ(ReadAll(path), "two\n");
  ASSERT_TRUE(log.Remove());
  EXPECT_FALSE(Platform::FileExists(path));
  ASSERT_TRUE(log.Append("three\n"));
  EXPECT_EQ(ReadAll(path), "three\n");

  // In a folder that is not there every append fails, each one at once.
  CAppendLog nowhere(dir.PathOf(OLESTR("missing/log")));
  EXPECT_FALSE(nowhere.Append("lost\n"));
  EXPECT_FALSE(nowhere.Append("lost too\n"));
}

}  // namespace
}  // namespace TarvexService
