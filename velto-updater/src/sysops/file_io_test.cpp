/*
 * Exercises the reading and writing calls in two ways: against real files, FIFOs, pipes and
 * descriptors, and, for write_all_with, against a scripted replacement for write(2). A scripted
 * test fills a FakeWrites, points g_fake at it, passes fake_write as the hook and clears the
 * pointer once the call has returned. The request sizes and stored bytes it recorded are then
 * compared with the expected ones. The pointer has to be set before the call, because fake_write
 * dereferences it without a check.
 */
#include "sysops/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/temp_dir.hpp"
#include "sysops/file_io_detail.hpp"

namespace velto {
namespace {

using ::velto::file_io_detail::write_all_with;
using ::velto::test::HasError;
using ::velto::test::HasOutcome;
using ::velto::test::IsOk;
using ::velto::test::make_dirs;
using ::velto::test::os_error;
using ::velto::test::read_file;
using ::velto::test::TempDir;
using ::velto::test::varied_bytes;
using ::velto::test::write_file;

// The sizes take in the empty file, a single byte, both neighbours of 4096, a size that is no
// multiple of it (3 * 4096 + 5 = 12293) and 1 MiB.
TEST(ReadWholeFileTest, ReadsEveryByteOfFilesAroundTheBufferSizes) {
  TempDir dir;
  for (const std::size_t size : {0, 1, 4095, 4096, 4097, 3 * 4096 + 5, 1 << 20}) {
    SCOPED_TRACE(size);
    const std::string content = varied_bytes(size);
    const std::string path = dir / ("file-" + std::to_string(size));
    write_file(path, content);
    const auto bytes = read_whole_file(path);
    ASSERT_THAT(bytes, IsOk());
    EXPECT_EQ(bytes.value().view(), content);
  }
}

// A FIFO has no size to go by: the buffer starts small and grows, several
// times, until the writer closes its end.
TEST(ReadWholeFileTest, ReadsAFifoWellPastItsSizeHint) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string content = varied_bytes(5 * 4096 + 17);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  // The child leaves only through _exit, so it neither returns into the test framework nor runs
  // the destructor of its copy of `dir`.
  if (writer == 0) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(1);
    // Without short writes, the 20497 bytes go out as twenty pieces of 1000 and one of 497.
    std::size_t done = 0;
    while (done < content.size()) {
      // Pieces of 1000 bytes, so that the reader gets short reads.
      const std::size_t piece = std::min<std::size_t>(1000, content.size() - done);
      const ssize_t n = ::write(fd, content.data() + done, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  // Opening a FIFO blocks until the other side opens it too, so the child must be running by now
  // and must not be waited for first: it would hang in its own open. The read ends when the child
  // exits and its descriptor is closed.
  const auto bytes = read_whole_file(fifo);
  int status = 0;
  while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Asserted only once the child is reaped, since a failing ASSERT returns from the test at once.
  ASSERT_THAT(bytes, IsOk());
  EXPECT_EQ(bytes.value().view(), content);
}

TEST(ReadWholeFileTest, ReportsTheFailingCall) {
  TempDir dir;
  write_file(dir / "file", "x");
  make_dirs(dir / "directory");
  struct Case {
    std::string path;
    std::string error;
  };
  // The path with the NUL is built with an explicit length of 5; from the literal alone the string
  // would end after "fi".
  const Case cases[] = {
      {dir / "absent", os_error(ENOENT)},
      {dir / "file/below", os_error(ENOTDIR)},
      // A directory opens read-only; reading it fails.
      {dir / "directory", os_error(EISDIR)},
      {dir / std::string("fi\0le", 5), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(read_whole_file(c.path), HasError(c.error));
  }
}

TEST(ReadChunkTest, ReadsAtMostTheSizeAskedForThenZeroAtTheEnd) {
  TempDir dir;
  write_file(dir / "file", "0123456789");
  const int fd = ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Smaller than the file, so that the ten bytes take reads of 4, 4 and 2 before the one that
  // returns 0.
  char buffer[4];
  std::string read_back;
  std::vector<std::size_t> counts;
  for (;;) {
    const auto count = read_chunk(fd, buffer, sizeof buffer);
    ASSERT_THAT(count, IsOk());
    counts.push_back(count.value());
    if (count.value() == 0) break;
    read_back.append(buffer, count.value());
  }
  ::close(fd);
  EXPECT_EQ(read_back, "0123456789");
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 4, 2, 0}));
  // Nothing has been opened since the close, so the number refers to no file and the read fails
  // with EBADF.
  EXPECT_THAT(read_chunk(fd, buffer, sizeof buffer), HasError(os_error(EBADF)));
}

// A read blocked on an empty pipe is interrupted by a signal whose handler
// does not ask for restarting: the interruption is the answer.
TEST(ReadChunkTest, AnInterruptedReadIsReturnedNotRepeated) {
  // Both ends stay open until the read has returned: with the write end closed, the read would
  // report the end of the file instead of blocking.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  // With SA_RESTART the kernel would resume the read after the handler, and as nothing is ever
  // written, it would not return.
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  // it_interval stays zero, so a single alarm comes, 50 ms after the timer is set.
  timer.it_value.tv_usec = 50'000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
  char buffer[16];
  const auto count = read_chunk(fds[0], buffer, sizeof buffer);
  // The timer is disarmed before the previous handler returns, so that no alarm can meet SIGALRM's
  // default action, which ends the process.
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_THAT(count, HasError(os_error(EINTR)));
}

// A stand-in for write(2) that follows a script: each step either stores up
// to `stores` bytes of what it is asked for, or fails with `error`.
struct WriteStep {
  ssize_t stores;  // kAll: everything asked for
  int error = 0;
};
// Negative, so that it cannot collide with a number of bytes to store.
constexpr ssize_t kAll = -2;

// The script and the record of one run. `next` is the index of the step the coming call uses up,
// `requests` gets the size of every call, failed ones included, and `stored` collects the accepted
// bytes in order.
struct FakeWrites {
  std::vector<WriteStep> script = {};
  std::size_t next = 0;
  std::vector<std::size_t> requests = {};
  std::string stored = {};
  // False when the data cannot be read: fake_write then never dereferences its pointer.
  bool copy_bytes = true;
};
// fake_write receives only the arguments of write(2), so it finds its script here.
FakeWrites* g_fake = nullptr;

ssize_t fake_write(int, const void* data, std::size_t size) {
  FakeWrites& fake = *g_fake;
  fake.requests.push_back(size);
  // A surplus call fails with EIO, which write_all does not repeat, so the loop under test ends
  // instead of running on.
  if (fake.next == fake.script.size()) {
    ADD_FAILURE() << "write called after the script ended";
    errno = EIO;
    return -1;
  }
  const WriteStep step = fake.script[fake.next++];
  if (step.error != 0) {
    errno = step.error;
    return -1;
  }
  const std::size_t stored =
      step.stores == kAll ? size : std::min(size, static_cast<std::size_t>(step.stores));
  if (fake.copy_bytes) fake.stored.append(static_cast<const char*>(data), stored);
  return static_cast<ssize_t>(stored);
}

TEST(WriteAllTest, FollowsShortWritesRepeatsEintrAndStopsOnFailure) {
  const std::string bytes = "0123456789abcdef";
  struct Case {
    const char* name;
    std::vector<WriteStep> script;
    std::string error;  // empty: success
    std::vector<std::size_t> requests;
    std::string stored;
  };
  // Each request is what remains: storing 3, 1 and 7 of 16 bytes leaves 13, 12 and 5. An
  // interrupted call stores nothing, so its size is asked for again, as in 16, 16, 11, 11.
  const Case cases[] = {
      {"one write", {{kAll}}, "", {16}, bytes},
      {"short writes continue with the rest", {{3}, {1}, {7}, {kAll}}, "", {16, 13, 12, 5}, bytes},
      {"EINTR repeats the call",
       {{0, EINTR}, {5}, {0, EINTR}, {kAll}},
       "",
       {16, 16, 11, 11},
       bytes},
      {"a write storing nothing", {{4}, {0}}, "failed to write whole buffer", {16, 12}, "0123"},
      {"a write storing nothing at once", {{0}}, "failed to write whole buffer", {16}, ""},
      {"ENOSPC", {{6}, {0, ENOSPC}}, os_error(ENOSPC), {16, 10}, "012345"},
      {"EAGAIN is not repeated", {{0, EAGAIN}}, os_error(EAGAIN), {16}, ""},
      {"EBADF", {{0, EBADF}}, os_error(EBADF), {16}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWrites fake{.script = c.script};
    g_fake = &fake;
    // The descriptor is a mere number here; fake_write ignores it.
    const auto result = write_all_with(3, bytes, {.write = fake_write});
    g_fake = nullptr;
    EXPECT_THAT(result, HasOutcome(c.error));
    EXPECT_EQ(fake.requests, c.requests);
    EXPECT_EQ(fake.stored, c.stored);
    EXPECT_EQ(fake.next, fake.script.size()) << "script not used up";
  }
}

TEST(WriteAllTest, EmptyBufferIssuesNoCall) {
  FakeWrites fake;
  g_fake = &fake;
  EXPECT_THAT(write_all_with(3, "", {.write = fake_write}), IsOk());
  g_fake = nullptr;
  EXPECT_TRUE(fake.requests.empty());
}

TEST(WriteAllTest, NoCallIsAskedForMoreThanTheLargestSignedInt) {
  // Address space without memory behind it: the stand-in never touches the
  // bytes, it only sees how many it is asked for.
  const std::size_t size = kMaxWriteSize + kMaxWriteSize / 2;
  // PROT_NONE makes any access to the span fault, so a read of the bytes could not go unnoticed.
  void* span = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(span, MAP_FAILED);
  FakeWrites fake{.script = {{kAll}, {100}, {kAll}}, .copy_bytes = false};
  g_fake = &fake;
  const auto result = write_all_with(3, std::string_view(static_cast<const char*>(span), size),
                                     {.write = fake_write});
  g_fake = nullptr;
  ::munmap(span, size);
  EXPECT_THAT(result, IsOk());
  // The span has 2147483647 + 1073741823 = 3221225470 bytes. The first call takes the maximum, the
  // second is asked for the remaining 1073741823 and stores 100, the third for 1073741723.
  const std::vector<std::size_t> expected = {kMaxWriteSize, size - kMaxWriteSize,
                                             size - kMaxWriteSize - 100};
  EXPECT_EQ(fake.requests, expected);
}

TEST(WriteAllTest, WritesARealFile) {
  TempDir dir;
  const std::string path = dir / "out";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string bytes(3 * 65536 + 5, 'x');
  EXPECT_THAT(write_all(fd, bytes), IsOk());
  ::close(fd);
  EXPECT_EQ(read_file(path), bytes);
}

}  // namespace
}  // namespace velto
