/*
 * Checks open_directory and try_lock_exclusive against real directories, FIFOs and links in a
 * temporary directory. The opening tests compare device and inode, so that what was opened is
 * judged by the entry itself and not by its path. The locking tests try the lock through two
 * separate openings of one directory, first within this process and then against a forked child
 * that is killed while it holds the lock.
 */
#include "sysops/advisory_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/files.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"

namespace velto {
namespace {

using test::TempDir;

// Device and inode of what `fd` is open on.
std::pair<dev_t, ino_t> identity(int fd) {
  // Zeroed because a failed EXPECT does not stop the function: the pair returned is then {0, 0}
  // and not indeterminate values.
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return {st.st_dev, st.st_ino};
}

// Follows symbolic links, as open_directory does, so a link and the directory behind it give the
// same pair.
std::pair<dev_t, ino_t> identity(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return {st.st_dev, st.st_ino};
}

TEST(OpenDirectoryTest, OpensDirectoriesReadOnlyAndCloseOnExec) {
  TempDir dir;
  test::make_dirs(dir / "Applications");
  test::make_symlink(dir / "Applications", dir / "link");
  // The empty path and "." must both open this directory. Declared after `dir`, so it is destroyed
  // first.
  const test::ScopedChdir in(dir / "Applications");
  struct Case {
    std::string path;
    std::string opened;  // the directory it must be open on
  };
  const Case cases[] = {
      {dir / "Applications", dir / "Applications"},
      {dir / "Applications/", dir / "Applications"},
      {dir / "link", dir / "Applications"},
      {"", dir / "Applications"},  // the working directory
      {".", dir / "Applications"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    Result<UniqueFd, SystemError> fd = open_directory(c.path);
    ASSERT_TRUE(fd.ok()) << fd.error().display();
    EXPECT_EQ(identity(fd.value().get()), identity(c.opened));
    const int flags = ::fcntl(fd.value().get(), F_GETFL);
    // O_RDONLY is 0 on Linux and macOS and cannot be tested as a bit, hence the mask over the
    // whole access mode.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(::fcntl(fd.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
}

TEST(OpenDirectoryTest, RefusesWhatIsNoDirectoryWithoutBlocking) {
  TempDir dir;
  test::write_file(dir / "file", "x");
  // Nothing ever opens the write end, so an opening that waited for a writer would hang the test
  // here.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  test::make_symlink(dir / "missing", dir / "dangling");
  struct Case {
    std::string path;
    // 0 marks the path with a NUL byte: no system call fails for it, so the error is compared by
    // its text and not by an errno.
    int error;
  };
  const Case cases[] = {
      {dir / "missing", ENOENT}, {dir / "dangling", ENOENT},
      {dir / "file", ENOTDIR},   {dir / "fifo", ENOTDIR},
      {dir / "file/x", ENOTDIR}, {std::string("a\0b", 3), 0},  // refused before the system is asked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<UniqueFd, SystemError> fd = open_directory(c.path);
    ASSERT_FALSE(fd.ok());
    if (c.error == 0) {
      EXPECT_EQ(fd.error().display(), SystemError::nul_in_path().display());
    } else {
      EXPECT_EQ(fd.error().code(), c.error);
    }
  }
}

TEST(TryLockExclusiveTest, OneOpeningHoldsTheLockUntilItIsClosed) {
  TempDir dir;
  Result<UniqueFd, SystemError> first = open_directory(dir.path());
  Result<UniqueFd, SystemError> second = open_directory(dir.path());
  ASSERT_TRUE(first.ok() && second.ok());
  Result<LockAttempt, SystemError> tried = try_lock_exclusive(first.value().get());
  ASSERT_TRUE(tried.ok()) << tried.error().display();
  EXPECT_EQ(tried.value(), LockAttempt::Acquired);
  // Taking it again through the same opening is no conflict.
  tried = try_lock_exclusive(first.value().get());
  ASSERT_TRUE(tried.ok());
  EXPECT_EQ(tried.value(), LockAttempt::Acquired);
  // Another opening of the same directory, even in this process, must wait.
  tried = try_lock_exclusive(second.value().get());
  ASSERT_TRUE(tried.ok()) << tried.error().display();
  EXPECT_EQ(tried.value(), LockAttempt::HeldElsewhere);
  // Closes the only descriptor of the first open file description. No LOCK_UN is needed for the
  // second opening to get the lock.
  first.value().reset();
  tried = try_lock_exclusive(second.value().get());
  ASSERT_TRUE(tried.ok());
  EXPECT_EQ(tried.value(), LockAttempt::Acquired);
}

// A process that holds the lock and is killed gives it up with its end.
TEST(TryLockExclusiveTest, LockOfAKilledProcessIsReleased) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Opened after the fork, so the open file description is the child's alone. One opened before
    // it would be shared with the parent, and its lock would outlive the child.
    const int fd = ::open(dir.path().c_str(), O_RDONLY);
    const char locked = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    (void)::write(ready[1], &locked, 1);
    // The lock must stay held until SIGKILL arrives, and the child must never run on into the rest
    // of the test.
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char locked = 0;
  // Blocks until the child has tried the lock, so the attempt below cannot come too early. With
  // the parent's write end closed, a child that died before writing gives 0 bytes here instead of
  // an endless wait.
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(locked, 'y');

  Result<UniqueFd, SystemError> fd = open_directory(dir.path());
  ASSERT_TRUE(fd.ok());
  Result<LockAttempt, SystemError> tried = try_lock_exclusive(fd.value().get());
  ASSERT_TRUE(tried.ok());
  EXPECT_EQ(tried.value(), LockAttempt::HeldElsewhere);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // kill only sends the signal. Once waitpid has returned the child, its descriptors are closed,
  // so the next attempt cannot race with its exit.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  tried = try_lock_exclusive(fd.value().get());
  ASSERT_TRUE(tried.ok());
  EXPECT_EQ(tried.value(), LockAttempt::Acquired);
}

TEST(TryLockExclusiveTest, DescriptorNotOpenIsAnError) {
  // -1 is never an open descriptor. The failure must come back as an error and not pass for
  // HeldElsewhere.
  const Result<LockAttempt, SystemError> tried = try_lock_exclusive(-1);
  ASSERT_FALSE(tried.ok());
  EXPECT_EQ(tried.error().code(), EBADF);
}

}  // namespace
}  // namespace velto
