#include <gtest/gtest.h>

#include <algorithm>

#include "platform/File.h"
#include "platform/FileSystem.h"
#include "platform/tests/TestSupport.h"

namespace {

using Platform::WString;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }
  void TearDown() override { EXPECT_TRUE(m_folder.Remove()); }
  WString PathOf(const WString& name) const { return m_folder.PathOf(name); }
  void MakeFile(const WString& path, std::size_t nBytes) {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    const std::string content(nBytes, 'x');
    ASSERT_EQ(file.Write(content.data(), content.size()), static_cast<std::int64_t>(nBytes));
  }

  Platform::Testing::CTempFolder m_folder{OLESTR("tvx-fs-")};
};

TEST(PathTest, JoinAddsOneSeparator) {
  const WString sep(1, Platform::kPathSeparator);
  EXPECT_EQ(Platform::JoinPath(OLESTR("a"), OLESTR("b")), OLESTR("a") + sep + OLESTR("b"));
  EXPECT_EQ(Platform::JoinPath(OLESTR("a") + sep, OLESTR("b")), OLESTR("a") + sep + OLESTR("b"));
  EXPECT_EQ(Platform::JoinPath(OLESTR(""), OLESTR("b")), OLESTR("b"));
}

TEST_F(FileSystemTest, CreateDirectoriesMakesEveryParent) {
  const WString deep = PathOf(OLESTR("a/b/c"));
  EXPECT_FALSE(Platform::DirectoryExists(PathOf(OLESTR("a"))));
  ASSERT_TRUE(Platform::CreateDirectories(deep));
  EXPECT_TRUE(Platform::DirectoryExists(PathOf(OLESTR("a"))));
  EXPECT_TRUE(Platform::DirectoryExists(PathOf(OLESTR("a/b"))));
  EXPECT_TRUE(Platform::DirectoryExists(deep));
  EXPECT_TRUE(Platform::CreateDirectories(deep)) << "existing is success";
  EXPECT_TRUE(Platform::CreateDirectories(deep + OLESTR("/"))) << "trailing separator";
}

TEST_F(FileSystemTest, CreateDirectoriesFailsThroughAFile) {
  MakeFile(PathOf(OLESTR("f")), 1);
  EXPECT_FALSE(Platform::CreateDirectories(PathOf(OLESTR("f"))));
  EXPECT_FALSE(Platform::CreateDirectories(PathOf(OLESTR("f/sub"))));
  EXPECT_FALSE(Platform::CreateDirectories(OLESTR("")));
}

TEST_F(FileSystemTest, ExistsAndSizeTellFilesFromFolders) {
  const WString file = PathOf(OLESTR("seven.bin"));
  MakeFile(file, 7);
  EXPECT_TRUE(Platform::FileExists(file));
  EXPECT_FALSE(Platform::DirectoryExists(file));
  EXPECT_EQ(Platform::FileSize(file), 7);

  EXPECT_FALSE(Platform::FileExists(m_folder.Path()));
  EXPECT_TRUE(Platform::DirectoryExists(m_folder.Path()));
  EXPECT_EQ(Platform::FileSize(m_folder.Path()), -1);

  const WString missing = PathOf(OLESTR("missing"));
  EXPECT_FALSE(Platform::FileExists(missing));
  EXPECT_EQ(Platform::FileSize(missing), -1);

  MakeFile(PathOf(OLESTR("empty")), 0);
  EXPECT_EQ(Platform::FileSize(PathOf(OLESTR("empty"))), 0) << "empty differs from missing";
}

TEST_F(FileSystemTest, RenameReplacesTheTarget) {
  const WString from = PathOf(OLESTR("new.xml"));
  const WString to = PathOf(OLESTR("list.xml"));
  MakeFile(from, 3);
  MakeFile(to, 10);
  ASSERT_TRUE(Platform::RenameFile(from, to));
  EXPECT_FALSE(Platform::FileExists(from));
  EXPECT_EQ(Platform::FileSize(to), 3);
  EXPECT_FALSE(Platform::RenameFile(from, to)) << "source gone";
}

TEST_F(FileSystemTest, RemoveFileReportsWhetherItRemoved) {
  const WString file = PathOf(OLESTR("x"));
  MakeFile(file, 1);
  EXPECT_TRUE(Platform::RemoveFile(file));
  EXPECT_FALSE(Platform::FileExists(file));
  EXPECT_FALSE(Platform::RemoveFile(file));
}

TEST_F(FileSystemTest, ListAndRemoveTree) {
  ASSERT_TRUE(Platform::CreateDirectories(PathOf(OLESTR("sub/deeper"))));
  MakeFile(PathOf(OLESTR("one")), 1);
  MakeFile(PathOf(OLESTR("sub/deeper/two")), 2);
  std::vector<WString> names = Platform::ListDirectory(m_folder.Path());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0] == OLESTR("one"));
  EXPECT_TRUE(names[1] == OLESTR("sub"));
  EXPECT_TRUE(Platform::ListDirectory(PathOf(OLESTR("missing"))).empty());

  ASSERT_TRUE(Platform::RemoveDirectoryTree(PathOf(OLESTR("sub"))));
  EXPECT_FALSE(Platform::DirectoryExists(PathOf(OLESTR("sub"))));
  EXPECT_TRUE(Platform::FileExists(PathOf(OLESTR("one"))));
  EXPECT_TRUE(Platform::RemoveDirectoryTree(PathOf(OLESTR("sub")))) << "missing is success";
}

TEST(EnvironmentTest, WellKnownFoldersExist) {
  EXPECT_TRUE(Platform::DirectoryExists(Platform::TempDirectory()));
  const WString home = Platform::HomeDirectory();
  EXPECT_FALSE(home.empty());
  EXPECT_FALSE(Platform::GetEnv("TVX_SURELY_UNSET_VARIABLE_42").has_value());
  EXPECT_FALSE(Platform::GetEnv(nullptr).has_value());
}

TEST(EnvironmentTest, TempDirectoriesAreFreshAndDistinct) {
  auto a = Platform::MakeTempDirectory(OLESTR("tvx-t-"));
  auto b = Platform::MakeTempDirectory(OLESTR("tvx-t-"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(Platform::DirectoryExists(*a));
  EXPECT_TRUE(Platform::ListDirectory(*a).empty());
  EXPECT_TRUE(Platform::RemoveDirectoryTree(*a));
  EXPECT_TRUE(Platform::RemoveDirectoryTree(*b));
}

}  // namespace
