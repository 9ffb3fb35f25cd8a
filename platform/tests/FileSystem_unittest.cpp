/*
 * Checks the path, file, folder and environment functions against a real file system. Tests with
 * the FileSystemTest fixture work in a fresh temporary folder, fill it through MakeFile or
 * directly through the standard library, and then ask the Platform functions what is there.
 * TearDown removes the folder and fails the test if that does not work. The cases for FIFOs,
 * links, devices and names that are not UTF-8 are built only outside Windows, since they need
 * POSIX calls and byte paths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "platform/File.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/tests/TestSupport.h"

namespace {

using Platform::WString;

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }
  void TearDown() override { EXPECT_TRUE(m_folder.Remove()); }
  WString PathOf(const WString& name) const { return m_folder.PathOf(name); }
  // A failed ASSERT here returns from the helper only; the calling test runs on but is marked as
  // failed.
  void MakeFile(const WString& path, std::size_t nBytes) {
    Platform::CFile file;
    ASSERT_TRUE(file.Open(path, Platform::FileMode::CreateTruncate));
    const std::string content(nBytes, 'x');
    ASSERT_EQ(file.Write(content.data(), content.size()), static_cast<std::int64_t>(nBytes));
  }

  Platform::Testing::CTempFolder m_folder{OLESTR("tvx-fs-")};
};

// The separator is added only where it is missing, and an empty first part adds none, which would
// turn a relative name into an absolute one on Linux.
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

// An existing path counts as success only if it is a folder; a file at the end or in the middle of
// the path fails, and so does an empty path.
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
  // -1 stands for "no file of that name", folders included, so that 0 is left for the empty file
  // checked below.
  EXPECT_EQ(Platform::FileSize(m_folder.Path()), -1);

  const WString missing = PathOf(OLESTR("missing"));
  EXPECT_FALSE(Platform::FileExists(missing));
  EXPECT_EQ(Platform::FileSize(missing), -1);

  MakeFile(PathOf(OLESTR("empty")), 0);
  EXPECT_EQ(Platform::FileSize(PathOf(OLESTR("empty"))), 0) << "empty differs from missing";
}

// The sizes tell the contents apart: 3 bytes under the target's name mean the new file replaced
// the one of 10.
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

TEST_F(FileSystemTest, FreeSpaceIsTheVolumesRoomForThisUserAndUnknownForNoFolder) {
  // The library's own reading brackets ours; other writers on the volume move it meanwhile,
  // so the two may part by a margin.
  const std::int64_t llBefore = Platform::FreeSpaceOf(m_folder.Path());
  // With an error code the library reports a failure here instead of throwing through the test.
  std::error_code ec;
  const std::filesystem::space_info space =
      std::filesystem::space(std::filesystem::path(Platform::Utf16ToUtf8(m_folder.Path())), ec);
  const std::int64_t llAfter = Platform::FreeSpaceOf(PathOf(OLESTR("")));
  ASSERT_FALSE(ec);
  ASSERT_GT(llBefore, 0);
  // 64 << 20 is 67108864 bytes, or 64 MiB.
  constexpr std::int64_t kMargin = std::int64_t{64} << 20;
  const auto llLibrary = static_cast<std::int64_t>(space.available);
  // The lower of our two readings less the margin and the higher plus the margin are the bounds,
  // as space may shrink or grow between the calls.
  EXPECT_GE(llLibrary, std::min(llBefore, llAfter) - kMargin);
  EXPECT_LE(llLibrary, std::max(llBefore, llAfter) + kMargin);
  EXPECT_LE(llBefore, static_cast<std::int64_t>(space.capacity));
  // A path that does not exist gives -1, which a full volume's 0 cannot be mistaken for.
  EXPECT_EQ(Platform::FreeSpaceOf(PathOf(OLESTR("missing/folder"))), -1);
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
  // The order of a directory listing is not fixed, so it is sorted before the names are compared
  // by index.
  std::sort(names.begin(), names.end());
  // Two names, not four: the listing does not go down into "sub", and "." and ".." are left out.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0] == OLESTR("one"));
  EXPECT_TRUE(names[1] == OLESTR("sub"));
  EXPECT_TRUE(Platform::ListDirectory(PathOf(OLESTR("missing"))).empty());

  ASSERT_TRUE(Platform::RemoveDirectoryTree(PathOf(OLESTR("sub"))));
  EXPECT_FALSE(Platform::DirectoryExists(PathOf(OLESTR("sub"))));
  EXPECT_TRUE(Platform::FileExists(PathOf(OLESTR("one"))));
  EXPECT_TRUE(Platform::RemoveDirectoryTree(PathOf(OLESTR("sub")))) << "missing is success";
}

// A file held open inside (a lock; on Windows its name stays until its last handle closes)
// leaves at most itself and its folders: the removal ends, and the next one after the holder
// lets go takes what was left.
TEST_F(FileSystemTest, RemovingATreeWithAHeldFileEndsAndTheNextRemovalFinishesIt) {
  const WString strTree = PathOf(OLESTR("tree"));
  ASSERT_TRUE(Platform::CreateDirectories(PathOf(OLESTR("tree/sub"))));
  MakeFile(PathOf(OLESTR("tree/sub/two")), 2);
  {
    Platform::CFileLock held;
    ASSERT_EQ(held.TryAcquire(PathOf(OLESTR("tree/sub/list.lock"))),
              Platform::FileLockResult::Acquired);
    // Whether the tree can go while the lock is held depends on the system, so either result
    // passes as long as it agrees with what is left on disk. The file that is not held must be
    // gone in both cases.
    const bool bRemoved = Platform::RemoveDirectoryTree(strTree);
    EXPECT_FALSE(Platform::FileExists(PathOf(OLESTR("tree/sub/two"))));
    EXPECT_EQ(bRemoved, !Platform::DirectoryExists(strTree));
  }
  // The lock was released at the end of the block above. If the first removal took everything,
  // this one succeeds because a missing tree is success.
  EXPECT_TRUE(Platform::RemoveDirectoryTree(strTree));
  EXPECT_FALSE(Platform::DirectoryExists(strTree));
}

TEST_F(FileSystemTest, PathKindTellsFilesFoldersAndMissingPaths) {
  MakeFile(PathOf(OLESTR("file")), 3);
  EXPECT_EQ(Platform::PathKindOf(PathOf(OLESTR("file"))), Platform::PathKind::RegularFile);
  EXPECT_EQ(Platform::PathKindOf(m_folder.Path()), Platform::PathKind::Directory);
  EXPECT_EQ(Platform::PathKindOf(PathOf(OLESTR("missing"))), Platform::PathKind::Missing);
  // A path that goes on below a regular file can name nothing, so it counts as missing and not as
  // an error of its own.
  EXPECT_EQ(Platform::PathKindOf(PathOf(OLESTR("file/below"))), Platform::PathKind::Missing);
}

#if !defined(_WIN32)
// What a Linux path can name besides files and folders; each case makes its entry from the
// folder's own path (bytes).
struct SKindCase {
  const char* pszName;
  // Gets the folder by argument because the table is built before the folder's byte path is worked
  // out.
  std::function<void(const std::string& strFolder)> make;
  const char* pszPath;  // below the folder; absolute when it starts with '/'
  Platform::PathKind kind;
};

// Links are followed to what they name: one to a file or folder takes the target's kind, while one
// that leads nowhere or in a circle has a kind of its own, distinct from Missing.
TEST_F(FileSystemTest, PathKindTellsWhatALinuxPathNames) {
  namespace fs = std::filesystem;
  const std::vector<SKindCase> cases = {
      {"fifo", [](const std::string& f) { ASSERT_EQ(::mkfifo((f + "/fifo").c_str(), 0600), 0); },
       "fifo", Platform::PathKind::Fifo},
      {"character device", [](const std::string&) {}, "/dev/zero", Platform::PathKind::Device},
      {"link loop",
       [](const std::string& f) {
         // The target does not exist yet, which a symbolic link allows; the second link then
         // closes the circle.
         fs::create_symlink(f + "/loop-b", f + "/loop-a");
         fs::create_symlink(f + "/loop-a", f + "/loop-b");
       },
       "loop-a", Platform::PathKind::LinkLoop},
      {"link to nothing",
       [](const std::string& f) { fs::create_symlink(f + "/nothing", f + "/dangling"); },
       "dangling", Platform::PathKind::BrokenLink},
      {"link to a file",
       [](const std::string& f) {
         // The temporary stream is closed at the end of the statement, so the file is complete
         // before the link is made.
         std::ofstream(f + "/target") << "x";
         fs::create_symlink(f + "/target", f + "/link");
       },
       "link", Platform::PathKind::RegularFile},
      {"link to a folder",
       [](const std::string& f) {
         fs::create_directory(f + "/dir");
         fs::create_symlink(f + "/dir", f + "/dirlink");
       },
       "dirlink", Platform::PathKind::Directory},
  };
  const std::string strFolder = Platform::Utf16ToPathBytes(m_folder.Path());
  for (const SKindCase& c : cases) {
    c.make(strFolder);
    // "/dev/zero" is used as it stands, while "fifo" becomes the folder's path, a slash and
    // "fifo".
    const std::string strPath = c.pszPath[0] == '/' ? c.pszPath : strFolder + "/" + c.pszPath;
    EXPECT_EQ(Platform::PathKindOf(Platform::PathBytesToUtf16(strPath)), c.kind) << c.pszName;
  }
}

// A Linux file name may hold any bytes but '/' and NUL. The name must survive the way to UTF-16
// and back unchanged, or a file that is listed could not be opened or removed.
TEST_F(FileSystemTest, NamesThatAreNotUtf8AreFoundListedAndOpened) {
  const std::string strName = "caf\xE9-\xFF\xC0\xAF-\xED\xB2\x80.bin";
  const std::string strFolder = Platform::Utf16ToPathBytes(m_folder.Path());
  // Created with the raw bytes through the standard library, so the name on disk does not depend
  // on the conversion under test.
  std::ofstream(strFolder + "/" + strName) << "four";
  const WString path = Platform::JoinPath(m_folder.Path(), Platform::PathBytesToUtf16(strName));
  EXPECT_TRUE(Platform::FileExists(path));
  EXPECT_EQ(Platform::FileSize(path), 4);
  EXPECT_EQ(Platform::PathKindOf(path), Platform::PathKind::RegularFile);
  Platform::CFile file;
  ASSERT_TRUE(file.Open(path, Platform::FileMode::Read));
  char buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4);
  file.Close();
  const std::vector<WString> names = Platform::ListDirectory(m_folder.Path());
  ASSERT_EQ(names.size(), 1u);
  // Compared as bytes: this is the trip back, from the system's listing through UTF-16.
  EXPECT_EQ(Platform::Utf16ToPathBytes(names[0]), strName);
  EXPECT_TRUE(Platform::RemoveFile(Platform::JoinPath(m_folder.Path(), names[0])));
}

// Opening a FIFO for reading normally blocks until a writer opens it. The open therefore runs on a
// thread of its own, which this one watches for up to 2 seconds.
TEST_F(FileSystemTest, OpeningAFifoWithoutAWriterDoesNotWait) {
  const std::string strFifo = Platform::Utf16ToPathBytes(PathOf(OLESTR("fifo")));
  ASSERT_EQ(::mkfifo(strFifo.c_str(), 0600), 0);
  std::atomic<bool> bOpened{false};
  std::thread opener([&] {
    Platform::CFile file;
    // The result does not matter here, only that the call returns.
    file.Open(PathOf(OLESTR("fifo")), Platform::FileMode::Read);
    bOpened.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!bOpened.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Read before the rescue below, which lets a blocked open finish and would make a late one look
  // in time.
  const bool bInTime = bOpened.load();
  // A blocked open ends once a writer comes; the test then fails instead of hanging.
  if (!bInTime) std::ofstream(strFifo) << "";
  opener.join();
  EXPECT_TRUE(bInTime) << "the open waited for a writer";
}
#endif

TEST(EnvironmentTest, WellKnownFoldersExist) {
  EXPECT_TRUE(Platform::DirectoryExists(Platform::TempDirectory()));
  const WString home = Platform::HomeDirectory();
  // Only a non-empty answer is asked for, so an account whose home folder does not exist still
  // passes.
  EXPECT_FALSE(home.empty());
  EXPECT_FALSE(Platform::GetEnv("TVX_SURELY_UNSET_VARIABLE_42").has_value());
  // A null name is answered like an unset variable.
  EXPECT_FALSE(Platform::GetEnv(nullptr).has_value());
}

// Two calls with the same prefix must not share a folder, or callers would meet each other's files
// and removals.
TEST(EnvironmentTest, TempDirectoriesAreFreshAndDistinct) {
  auto a = Platform::MakeTempDirectory(OLESTR("tvx-t-"));
  auto b = Platform::MakeTempDirectory(OLESTR("tvx-t-"));
  // Fatal, because both results are dereferenced from here on.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(Platform::DirectoryExists(*a));
  EXPECT_TRUE(Platform::ListDirectory(*a).empty());
  EXPECT_TRUE(Platform::RemoveDirectoryTree(*a));
  EXPECT_TRUE(Platform::RemoveDirectoryTree(*b));
}

}  // namespace
