#include <gtest/gtest.h>

#include <algorithm>

#include "platform/File.h"
#include "platform/FileSystem.h"

namespace {

using Platform::WString;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = Platform::MakeTempDirectory(u"tvx-fs-");
    ASSERT_TRUE(dir.has_value());
    m_strDir = *dir;
  }
  void TearDown() override {
    if (!m_strDir.empty()) {
      EXPECT_TRUE(Platform::RemoveDirectoryTree(m_strDir));
    }
  }
  WString PathOf(const WString& name) const { return Platform::JoinPath(m_strDir, name); }
  void MakeFile(const WString& path, std::size_t nBytes) {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    const std::string content(nBytes, 'x');
    ASSERT_EQ(file.Write(content.data(), content.size()), static_cast<std::int64_t>(nBytes));
  }

  WString m_strDir;
};

TEST(PathTest, JoinAddsOneSeparator) {
  const WString sep(1, Platform::kPathSeparator);
  EXPECT_EQ(Platform::JoinPath(u"a", u"b"), u"a" + sep + u"b");
  EXPECT_EQ(Platform::JoinPath(u"a" + sep, u"b"), u"a" + sep + u"b");
  EXPECT_EQ(Platform::JoinPath(u"", u"b"), u"b");
}

TEST_F(FileSystemTest, CreateDirectoriesMakesEveryParent) {
  const WString deep = PathOf(u"a/b/c");
  EXPECT_FALSE(Platform::DirectoryExists(PathOf(u"a")));
  ASSERT_TRUE(Platform::CreateDirectories(deep));
  EXPECT_TRUE(Platform::DirectoryExists(PathOf(u"a")));
  EXPECT_TRUE(Platform::DirectoryExists(PathOf(u"a/b")));
  EXPECT_TRUE(Platform::DirectoryExists(deep));
  EXPECT_TRUE(Platform::CreateDirectories(deep)) << "existing is success";
  EXPECT_TRUE(Platform::CreateDirectories(deep + u"/")) << "trailing separator";
}

TEST_F(FileSystemTest, CreateDirectoriesFailsThroughAFile) {
  MakeFile(PathOf(u"f"), 1);
  EXPECT_FALSE(Platform::CreateDirectories(PathOf(u"f")));
  EXPECT_FALSE(Platform::CreateDirectories(PathOf(u"f/sub")));
  EXPECT_FALSE(Platform::CreateDirectories(u""));
}

TEST_F(FileSystemTest, ExistsAndSizeTellFilesFromFolders) {
  const WString file = PathOf(u"seven.bin");
  MakeFile(file, 7);
  EXPECT_TRUE(Platform::FileExists(file));
  EXPECT_FALSE(Platform::DirectoryExists(file));
  EXPECT_EQ(Platform::FileSize(file), 7);

  EXPECT_FALSE(Platform::FileExists(m_strDir));
  EXPECT_TRUE(Platform::DirectoryExists(m_strDir));
  EXPECT_EQ(Platform::FileSize(m_strDir), -1);

  const WString missing = PathOf(u"missing");
  EXPECT_FALSE(Platform::FileExists(missing));
  EXPECT_EQ(Platform::FileSize(missing), -1);

  MakeFile(PathOf(u"empty"), 0);
  EXPECT_EQ(Platform::FileSize(PathOf(u"empty")), 0) << "empty differs from missing";
}

TEST_F(FileSystemTest, RenameReplacesTheTarget) {
  const WString from = PathOf(u"new.xml");
  const WString to = PathOf(u"list.xml");
  MakeFile(from, 3);
  MakeFile(to, 10);
  ASSERT_TRUE(Platform::RenameFile(from, to));
  EXPECT_FALSE(Platform::FileExists(from));
  EXPECT_EQ(Platform::FileSize(to), 3);
  EXPECT_FALSE(Platform::RenameFile(from, to)) << "source gone";
}

TEST_F(FileSystemTest, RemoveFileReportsWhetherItRemoved) {
  const WString file = PathOf(u"x");
  MakeFile(file, 1);
  EXPECT_TRUE(Platform::RemoveFile(file));
  EXPECT_FALSE(Platform::FileExists(file));
  EXPECT_FALSE(Platform::RemoveFile(file));
}

TEST_F(FileSystemTest, ListAndRemoveTree) {
  ASSERT_TRUE(Platform::CreateDirectories(PathOf(u"sub/deeper")));
  MakeFile(PathOf(u"one"), 1);
  MakeFile(PathOf(u"sub/deeper/two"), 2);
  std::vector<WString> names = Platform::ListDirectory(m_strDir);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0] == u"one");
  EXPECT_TRUE(names[1] == u"sub");
  EXPECT_TRUE(Platform::ListDirectory(PathOf(u"missing")).empty());

  ASSERT_TRUE(Platform::RemoveDirectoryTree(PathOf(u"sub")));
  EXPECT_FALSE(Platform::DirectoryExists(PathOf(u"sub")));
  EXPECT_TRUE(Platform::FileExists(PathOf(u"one")));
  EXPECT_TRUE(Platform::RemoveDirectoryTree(PathOf(u"sub"))) << "missing is success";
}

TEST(EnvironmentTest, WellKnownFoldersExist) {
  EXPECT_TRUE(Platform::DirectoryExists(Platform::TempDirectory()));
  const WString home = Platform::HomeDirectory();
  EXPECT_FALSE(home.empty());
  EXPECT_FALSE(Platform::GetEnv("TVX_SURELY_UNSET_VARIABLE_42").has_value());
  EXPECT_FALSE(Platform::GetEnv(nullptr).has_value());
}

TEST(EnvironmentTest, TempDirectoriesAreFreshAndDistinct) {
  auto a = Platform::MakeTempDirectory(u"tvx-t-");
  auto b = Platform::MakeTempDirectory(u"tvx-t-");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(Platform::DirectoryExists(*a));
  EXPECT_TRUE(Platform::ListDirectory(*a).empty());
  EXPECT_TRUE(Platform::RemoveDirectoryTree(*a));
  EXPECT_TRUE(Platform::RemoveDirectoryTree(*b));
}

}  // namespace
