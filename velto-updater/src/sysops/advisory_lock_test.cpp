#include "sysops/advisory_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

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

// The descriptor of open_lock_file(path), which must have opened a regular
// file.
UniqueFd opened_lock(const std::string& path) {
  Result<std::optional<UniqueFd>, SystemError> opened = open_lock_file(path);
  EXPECT_TRUE(opened.ok()) << path << ": " << opened.error().display();
  if (!opened.ok() || !opened.value()) return UniqueFd();
  return std::move(*opened.value());
}

unsigned permissions(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<unsigned>(st.st_mode & 07777);
}

TEST(OpenLockFileTest, CreatesTheFileWithItsModeWhateverTheUmask) {
  TempDir dir;
  const test::ScopedChdir in(dir.path());
  const mode_t masks[] = {0, 022, 077, 0777};
  for (const mode_t mask : masks) {
    SCOPED_TRACE(mask);
    const test::ScopedUmask umask(mask);
    const std::string paths[] = {dir / "lock", "relative.lock"};
    for (const auto& path : paths) {
      ::unlink(path.c_str());
      const UniqueFd fd = opened_lock(path);
      ASSERT_TRUE(fd);
      EXPECT_EQ(permissions(path), kLockFileMode);
      EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
      EXPECT_EQ(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      EXPECT_EQ(test::read_file(path), "");
    }
  }
}

// A file that is there is opened as it is: its mode, owner and content are
// left alone, and so is a file that cannot be written.
TEST(OpenLockFileTest, OpensAFileThatIsThereAsItIs) {
  TempDir dir;
  test::write_file(dir / "lock", "kept");
  ASSERT_EQ(::chmod((dir / "lock").c_str(), 0444), 0);
  const std::pair<dev_t, ino_t> before = identity(dir / "lock");
  const UniqueFd fd = opened_lock(dir / "lock");
  ASSERT_TRUE(fd);
  EXPECT_EQ(identity(fd.get()), before);
  EXPECT_EQ(permissions(dir / "lock"), 0444u);
  EXPECT_EQ(test::read_file(dir / "lock"), "kept");
}

// Whatever else stands at the name is not locked, and nothing there is
// followed, waited for, replaced or removed.
TEST(OpenLockFileTest, RefusesWhatIsNoRegularFileWithoutFollowingOrBlocking) {
  TempDir dir;
  test::write_file(dir / "file", "x");
  test::make_dirs(dir / "directory");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  test::make_symlink(dir / "file", dir / "link");
  test::make_symlink(dir / "missing", dir / "dangling");
  struct Case {
    std::string path;
    int error;  // 0: opened, found no regular file; -1: the NUL-byte error
  };
  const Case cases[] = {
      {dir / "directory", 0},
      {dir / "fifo", 0},
      {dir / "link", ELOOP},
      {dir / "dangling", ELOOP},
      {dir / "missing-folder/lock", ENOENT},
      {dir / "file/lock", ENOTDIR},
      {std::string("a\0b", 3), -1},
  };
  const auto before = test::tree_listing(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<std::optional<UniqueFd>, SystemError> opened = open_lock_file(c.path);
    if (c.error == 0) {
      ASSERT_TRUE(opened.ok()) << opened.error().display();
      EXPECT_FALSE(opened.value().has_value());
    } else if (c.error < 0) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().display(), SystemError::nul_in_path().display());
    } else {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().code(), c.error);
    }
  }
  EXPECT_EQ(test::tree_listing(dir.path()), before);
  EXPECT_FALSE(test::path_exists(dir / "missing"));
}

TEST(TryLockExclusiveTest, OneOpeningHoldsTheLockUntilItIsClosed) {
  TempDir dir;
  UniqueFd first = opened_lock(dir / "lock");
  UniqueFd second = opened_lock(dir / "lock");
  ASSERT_TRUE(first && second);
  Result<LockAttempt, SystemError> tried = try_lock_exclusive(first.get());
  ASSERT_TRUE(tried.ok()) << tried.error().display();
  EXPECT_EQ(tried.value(), LockAttempt::Acquired);
  // Taking it again through the same opening is no conflict.
  tried = try_lock_exclusive(first.get());
  ASSERT_TRUE(tried.ok());
  EXPECT_EQ(tried.value(), LockAttempt::Acquired);
  // Another opening of the same file, even in this process, must wait.
  tried = try_lock_exclusive(second.get());
  ASSERT_TRUE(tried.ok()) << tried.error().display();
  EXPECT_EQ(tried.value(), LockAttempt::HeldElsewhere);
  first.reset();
  tried = try_lock_exclusive(second.get());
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
    const int fd = ::open((dir / "lock").c_str(), O_RDONLY | O_CREAT, 0600);
    const char locked = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
    (void)::write(ready[1], &locked, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char locked = 0;
  ASSERT_EQ(::read(ready[0], &locked, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(locked, 'y');

  const UniqueFd fd = opened_lock(dir / "lock");
  ASSERT_TRUE(fd);
  Result<LockAttempt, SystemError> tried = try_lock_exclusive(fd.get());
  ASSERT_TRUE(tried.ok());
  EXPECT_EQ(tried.value(), LockAttempt::HeldElsewhere);

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  tried = try_lock_exclusive(fd.get());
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
