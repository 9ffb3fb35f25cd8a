/*
 * Checks that a lock file admits one holder at a time, names the holder's process to those
 * refused, and is free again after Release, destruction or the death of the process. Each test
 * locks a file in a temporary folder of its own. Most contend inside one process with two
 * CFileLock objects; the last forks a child, learns through a pipe that it holds the lock, and
 * kills it.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/File.h"
#include "platform/FileLock.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "platform/tests/TestSupport.h"

namespace {

using Platform::CFileLock;
using Platform::FileLockResult;
using Platform::WString;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(m_folder.Path().empty()); }
  WString LockPath() const { return m_folder.PathOf(OLESTR("list.lock")); }

  Platform::Testing::CTempFolder m_folder{OLESTR("tvx-lock-")};
};

TEST_F(FileLockTest, SecondHolderIsRefusedAndToldTheFirstOnesProcessUntilItReleases) {
  CFileLock first;
  ASSERT_EQ(first.TryAcquire(LockPath()), FileLockResult::Acquired);
  EXPECT_TRUE(first.IsHeld());
  EXPECT_EQ(first.Path(), LockPath());

  CFileLock second;
  std::uint32_t uHolder = 0;
  EXPECT_EQ(second.TryAcquire(LockPath(), &uHolder), FileLockResult::HeldByOther);
  EXPECT_FALSE(second.IsHeld());
  // Both objects are in this process, so the lock must belong to the object; a lock owned by the
  // process would let the second one in.
  EXPECT_EQ(uHolder, Platform::CurrentProcessId());

  first.Release();
  EXPECT_FALSE(first.IsHeld());
  EXPECT_TRUE(first.Path().empty());
  EXPECT_EQ(second.TryAcquire(LockPath(), &uHolder), FileLockResult::Acquired);
  // Success overwrites the holder's id left by the refused attempt.
  EXPECT_EQ(uHolder, 0u);
}

TEST_F(FileLockTest, DestructionReleases) {
  {
    CFileLock scoped;
    ASSERT_EQ(scoped.TryAcquire(LockPath()), FileLockResult::Acquired);
  }
  CFileLock next;
  EXPECT_EQ(next.TryAcquire(LockPath()), FileLockResult::Acquired);
}

TEST_F(FileLockTest, HolderQueryNamesTheHolderAndLeavesTheLockWhereItIs) {
  EXPECT_EQ(Platform::FileLockHolder(LockPath()), 0u);  // no lock file yet
  CFileLock holder;
  ASSERT_EQ(holder.TryAcquire(LockPath()), FileLockResult::Acquired);
  EXPECT_EQ(Platform::FileLockHolder(LockPath()), Platform::CurrentProcessId());
  CFileLock other;
  EXPECT_EQ(other.TryAcquire(LockPath()), FileLockResult::HeldByOther);
  holder.Release();
  // The file stays, with no id in it and no lock on it.
  EXPECT_TRUE(Platform::FileExists(LockPath()));
  // Release has to empty the file, or a reader would find the id of a process that no longer holds
  // it.
  EXPECT_EQ(Platform::FileSize(LockPath()), 0);
  EXPECT_EQ(Platform::FileLockHolder(LockPath()), 0u);
  EXPECT_EQ(other.TryAcquire(LockPath()), FileLockResult::Acquired);
}

TEST_F(FileLockTest, LockFileInAMissingFolderFails) {
  CFileLock lock;
  EXPECT_EQ(lock.TryAcquire(m_folder.PathOf(OLESTR("missing/list.lock"))), FileLockResult::Failed);
  EXPECT_FALSE(lock.IsHeld());
}

#if !defined(_WIN32)
// The holder is another process, killed while it holds the lock: the system drops the lock and
// the next holder takes it, its stale id in the file notwithstanding.
TEST_F(FileLockTest, KilledHolderLeavesNoLockBehind) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not return into the test runner: it leaves by _exit or by the parent's kill.
  if (child == 0) {
    ::close(fds[0]);
    CFileLock lock;
    const char c = lock.TryAcquire(LockPath()) == FileLockResult::Acquired ? '1' : '0';
    if (::write(fds[1], &c, 1) != 1) ::_exit(2);
    // Keeps the lock object alive, so that only the kill can end the lock.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  pollfd pfd{fds[0], POLLIN, 0};
  char c = 0;
  // Waits at most 10 seconds, so a child that never reports fails the test instead of hanging it.
  const bool bReady = ::poll(&pfd, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1;
  ::close(fds[0]);
  CFileLock lock;
  std::uint32_t uHolder = 0;
  const FileLockResult whileAlive = lock.TryAcquire(LockPath(), &uHolder);
  ::kill(child, SIGKILL);
  int nStatus = 0;
  ::waitpid(child, &nStatus, 0);
  // The fatal checks wait until the child is killed and reaped; an earlier return would leave it
  // running with the lock.
  ASSERT_TRUE(bReady);
  ASSERT_EQ(c, '1');
  EXPECT_EQ(whileAlive, FileLockResult::HeldByOther);
  EXPECT_EQ(uHolder, static_cast<std::uint32_t>(child));
  // The file holds the id in decimal plus one more byte: child 4321 makes 5.
  EXPECT_EQ(Platform::FileSize(LockPath()),
            static_cast<std::int64_t>(std::to_string(child).size() + 1));
  // The id alone proves nothing; the query has to see that nobody holds the lock.
  EXPECT_EQ(Platform::FileLockHolder(LockPath()), 0u);
  EXPECT_EQ(lock.TryAcquire(LockPath(), &uHolder), FileLockResult::Acquired);
  EXPECT_EQ(Platform::FileLockHolder(LockPath()), Platform::CurrentProcessId());
}
#endif

}  // namespace
