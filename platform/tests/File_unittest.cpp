/*
 * Checks how CFile opens, reads, writes, seeks, moves and closes, using real files in a temporary
 * folder that each test has to itself. Most tests put known content on disk with WriteFile, open
 * it in the mode under test and compare byte counts, positions and content. Failure shows as false
 * from Open and as -1 from the calls that return a count, size or position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/tests/TestSupport.h"

namespace {

using Platform::CFile;
using Platform::FileMode;
using Platform::SeekOrigin;
using Platform::WString;

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }
  // On Windows a handle left open keeps its file, and so the folder, from going.
  void TearDown() override { EXPECT_TRUE(m_folder.Remove()); }
  WString PathOf(const WString& name) const { return m_folder.PathOf(name); }
  // The file object ends with this helper, so the caller can open the path again at once.
  void WriteFile(const WString& path, const std::string& content) {
    CFile file;
    ASSERT_TRUE(file.Open(path, FileMode::CreateTruncate));
    ASSERT_EQ(file.Write(content.data(), content.size()),
              static_cast<std::int64_t>(content.size()));
  }
  // ASSERT macros work only in functions returning void, so failures come back as marker texts
  // that then differ from the expected content. An empty file gives an empty string.
  std::string ReadAll(const WString& path) {
    CFile file;
    if (!file.Open(path, FileMode::Read)) return "<missing>";
    std::string content(static_cast<std::size_t>(file.Size()), '\0');
    if (file.Read(content.data(), content.size()) != file.Size()) return "<short>";
    return content;
  }

  Platform::Testing::CTempFolder m_folder{OLESTR("tvx-file-")};
};

TEST_F(FileTest, ReadIsShortOnlyAtTheEnd) {
  const WString path = PathOf(OLESTR("data.bin"));
  WriteFile(path, "0123456789");
  CFile file;
  ASSERT_TRUE(file.Open(path, FileMode::Read));
  EXPECT_EQ(file.Size(), 10);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.Tell(), 4);
  // Four of the ten bytes are read already, so a request for eight gets the remaining six. The
  // next read returns 0, which marks the end and is not an error.
  EXPECT_EQ(file.Read(buffer, 8), 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(file.Read(buffer, 8), 0);
  EXPECT_EQ(file.Read(buffer, 0), 0);
}

TEST_F(FileTest, SeeksAndWritesBeyondFourGiB) {
  // A sparse file: only the few bytes written take space.
  const std::int64_t llFar = (std::int64_t{5} << 30) + 3;
  const WString path = PathOf(OLESTR("sparse.bin"));
  {
    CFile file;
    ASSERT_TRUE(file.Open(path, FileMode::CreateTruncate));
    // Seeking past the end of the empty file only moves the position; the write that follows makes
    // the file grow. Cut to 32 bits, llFar (5368709123) would be 1073741827, so a lost high word
    // shows up in these checks.
    ASSERT_EQ(file.Seek(llFar, SeekOrigin::Begin), llFar);
    ASSERT_EQ(file.Write("tail", 4), 4);
    EXPECT_EQ(file.Size(), llFar + 4);
    EXPECT_EQ(file.Tell(), llFar + 4);
  }
  EXPECT_EQ(Platform::FileSize(path), llFar + 4);
  CFile file;
  ASSERT_TRUE(file.Open(path, FileMode::Read));
  EXPECT_EQ(file.Seek(-4, SeekOrigin::End), llFar);
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  // The read ended at llFar + 4, so six back is llFar - 2: two bytes of the hole, then the "t" of
  // "tail".
  EXPECT_EQ(file.Seek(-6, SeekOrigin::Current), llFar - 2);
  EXPECT_EQ(file.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string("\0\0t", 3)) << "the hole reads as zeros";
  // A position above 2^32 must not be cut to its low word anywhere.
  EXPECT_EQ(file.Seek(std::int64_t{1} << 32, SeekOrigin::Begin), std::int64_t{1} << 32);
  EXPECT_EQ(file.Tell(), std::int64_t{1} << 32);
}

TEST_F(FileTest, FailedSeekKeepsThePosition) {
  const WString path = PathOf(OLESTR("a.bin"));
  WriteFile(path, "abc");
  CFile file;
  ASSERT_TRUE(file.Open(path, FileMode::Read));
  ASSERT_EQ(file.Seek(2, SeekOrigin::Begin), 2);
  // The target would be 2 - 10 = -8, before the start of the file.
  EXPECT_EQ(file.Seek(-10, SeekOrigin::Current), -1);
  EXPECT_NE(file.LastError(), 0);
  EXPECT_EQ(file.Tell(), 2);
}

TEST_F(FileTest, ModesDecideCreationTruncationAndAccess) {
  struct Case {
    FileMode mode;
    bool bOpensMissing;
    // Null marks a mode without write access: the write must return -1 and "abc" must stay. "Xbc"
    // shows that opening kept the content, "X" that it was cut.
    const char* szAfterWritingX;  // content after writing "X" at the start of "abc"
  };
  const Case cases[] = {
      {FileMode::Read, false, nullptr},      {FileMode::Write, false, "Xbc"},
      {FileMode::ReadWrite, false, "Xbc"},   {FileMode::CreateTruncate, true, "X"},
      {FileMode::CreateOrOpen, true, "Xbc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const WString missing = PathOf(OLESTR("missing.bin"));
    {
      CFile file;
      EXPECT_EQ(file.Open(missing, c.mode), c.bOpensMissing);
      EXPECT_EQ(file.IsOpen(), c.bOpensMissing);
      if (!c.bOpensMissing) {
        EXPECT_NE(file.LastError(), 0);
      }
    }
    // The creating modes leave this file behind, and the next case needs it missing. The result is
    // ignored because for the other modes there is nothing to remove.
    Platform::RemoveFile(missing);

    const WString path = PathOf(OLESTR("existing.bin"));
    WriteFile(path, "abc");
    {
      CFile file;
      ASSERT_TRUE(file.Open(path, c.mode));
      const std::int64_t n = file.Write("X", 1);
      EXPECT_EQ(n, c.szAfterWritingX ? 1 : -1);
    }
    EXPECT_EQ(ReadAll(path), c.szAfterWritingX ? c.szAfterWritingX : "abc");
  }
}

TEST_F(FileTest, FolderDoesNotOpenAsFile) {
  CFile file;
  // A plain POSIX open for reading succeeds on a folder, so the system call alone does not bring
  // about this refusal.
  EXPECT_FALSE(file.Open(m_folder.Path(), FileMode::Read));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileTest, MoveTransfersTheOpenFile) {
  const WString path = PathOf(OLESTR("m.bin"));
  WriteFile(path, "xyz");
  CFile a;
  ASSERT_TRUE(a.Open(path, FileMode::Read));
  CFile b(std::move(a));
  // The moved-from state is what is under test.
  // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
  EXPECT_FALSE(a.IsOpen());
  // The buffer is null because a closed file has to fail before it stores anything.
  EXPECT_EQ(a.Read(nullptr, 1), -1);
  CFile c;
  c = std::move(b);
  char ch = 0;
  // Reading the first byte shows that the open handle survived both move construction and move
  // assignment.
  EXPECT_EQ(c.Read(&ch, 1), 1);
  EXPECT_EQ(ch, 'x');
  c.Close();
  EXPECT_FALSE(c.IsOpen());
  EXPECT_EQ(c.Size(), -1);
}

TEST_F(FileTest, NonAsciiPathsRoundTrip) {
  // CJK, an accented letter and a character outside the BMP (surrogate pair).
  const WString name = OLESTR("\u89c6\u9891 \u00f1 \U0001F3AC.mp4");
  const WString path = PathOf(name);
  WriteFile(path, "v");
  EXPECT_TRUE(Platform::FileExists(path));
  const std::vector<WString> names = Platform::ListDirectory(m_folder.Path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0] == name);
  EXPECT_EQ(ReadAll(path), "v");
}

}  // namespace
