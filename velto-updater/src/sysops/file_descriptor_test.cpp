#include "sysops/file_descriptor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/temp_dir.hpp"
#include "sysops/c_path_buffer.hpp"

namespace velto {
namespace {

using test::HasError;
using test::IsOk;
using test::TempDir;
using test::write_file;

using test::HasOutcome;
using test::os_error;

// Nothing at the path makes the open wait, and what is opened is left
// blocking, as a descriptor from open_path is.
TEST(OpenPathWithoutWaitingTest, OpensWithoutWaitingAndLeavesTheDescriptorBlocking) {
  TempDir dir;
  write_file(dir / "file", "old contents");
  ASSERT_EQ(::mkfifo((dir / "unread").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "read").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "unwritten").c_str(), 0600), 0);
  const int reader = ::open((dir / "read").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  struct Case {
    std::string path;
    int flags;
    std::string error;  // empty: opened
  };
  const Case cases[] = {
      {dir / "file", O_WRONLY | O_TRUNC, ""},
      {dir / "new", O_WRONLY | O_CREAT | O_TRUNC, ""},
      {"/dev/null", O_WRONLY | O_CREAT | O_TRUNC, ""},
      {dir / "read", O_WRONLY | O_CREAT | O_TRUNC, ""},
      {dir / "unwritten", O_RDONLY, ""},
      {dir / "unread", O_WRONLY | O_CREAT | O_TRUNC, os_error(ENXIO)},
      {dir / "missing/file", O_WRONLY | O_CREAT, os_error(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open_path_without_waiting(c.path, c.flags, 0600);
    if (!c.error.empty()) {
      EXPECT_THAT(opened, HasError(c.error));
      continue;
    }
    ASSERT_THAT(opened, IsOk());
    const int fd = opened.value().get();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "inherited by tools";
  }
  EXPECT_EQ(test::read_file(dir / "file"), "");
  ::close(reader);
}

// The heap form refuses a NUL byte anywhere and nothing for its length; the
// form that extends a checked start looks only past it, or at the whole path
// when the path does not begin with it.
TEST(CPathTest, RefusesNulBytesAndLooksOnlyPastACheckedStart) {
  const std::string kNulByte = "file name contained an unexpected NUL byte";
  const std::string long_path(2 * PATH_MAX, 'a');
  struct Case {
    std::string path;
    std::string error;  // of to_c_path; empty: the path, unchanged
  };
  const Case cases[] = {
      {"/Applications/Velto.app", ""},
      {"", ""},
      {long_path, ""},
      {std::string("a\0b", 3), kNulByte},
      {std::string("\0", 1), kNulByte},
      {std::string("dir/name\0", 9), kNulByte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    for (const bool taken : {false, true}) {
      std::string own = c.path;
      const Result<CPath, SystemError> checked =
          taken ? to_c_path(std::move(own)) : to_c_path(std::string_view(c.path));
      EXPECT_THAT(checked, HasOutcome(c.error));
      if (checked.ok()) {
        EXPECT_EQ(checked.value().view(), c.path);
        EXPECT_EQ(std::string(checked.value().c_str()), c.path);
      }
    }
  }
  const Result<CPath, SystemError> start = to_c_path(std::string_view("dir"));
  ASSERT_THAT(start, IsOk());
  for (const auto& c : std::initializer_list<Case>{
           {"dir/result.json", ""},
           {"dir", ""},
           {std::string("dir/res\0ult.json", 16), kNulByte},
           {std::string("di\0/result.json", 15), kNulByte},  // not beginning with "dir"
           {std::string("other\0", 6), kNulByte},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    const Result<CPath, SystemError> extended = to_c_path_from(start.value(), c.path);
    EXPECT_THAT(extended, HasOutcome(c.error));
    if (extended.ok()) {
      EXPECT_EQ(extended.value().view(), c.path);
    }
  }
}

// The stack form takes up to PATH_MAX - 1 bytes and refuses a NUL byte in
// either path before it looks at either length.
TEST(StackCPathTest, CopiesWhatFitsAndRefusesNulBytesFirst) {
  const std::string longest(PATH_MAX - 1, 'a');
  const std::string too_long(PATH_MAX, 'a');
  const std::string nul("a\0b", 3);
  const std::string kNulByte = "file name contained an unexpected NUL byte";
  struct Case {
    std::string first;
    std::string second;
    std::string error = {};  // empty: success
  };
  const Case cases[] = {
      {.first = "from", .second = "to"},
      {.first = longest, .second = ""},
      {.first = too_long, .second = "to", .error = os_error(ENAMETOOLONG)},
      {.first = "from", .second = too_long, .error = os_error(ENAMETOOLONG)},
      {.first = too_long, .second = nul, .error = kNulByte},
      {.first = nul, .second = too_long, .error = kNulByte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.size());
    CPathBuffer first;
    CPathBuffer second;
    EXPECT_THAT(to_c_paths(c.first, first, c.second, second), HasOutcome(c.error));
    if (c.error.empty()) {
      EXPECT_EQ(std::string(first), c.first);
      EXPECT_EQ(std::string(second), c.second);
    }
    CPathBuffer one;
    const std::string& first_error = c.first.size() >= PATH_MAX ? os_error(ENAMETOOLONG)
                                     : c.first == nul           ? kNulByte
                                                                : std::string();
    EXPECT_THAT(to_c_path(c.first, one), HasOutcome(first_error));
  }
}

// In a child, so that the test process keeps its own streams. Each closed
// one of 0, 1 and 2 is /dev/null afterwards, inheritable; an open one is
// left as it was.
TEST(ReopenClosedStandardDescriptorsTest, PutsDevNullInEachClosedPlace) {
  struct stat null_device;
  ASSERT_EQ(::stat("/dev/null", &null_device), 0);
  TempDir dir;
  write_file(dir / "file", "x");
  for (const int kept : {-1, 0, 1, 2}) {
    SCOPED_TRACE(kept);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The one kept open is a file, to tell it from /dev/null.
      for (int fd = 0; fd <= 2; ++fd) ::close(fd);
      if (kept >= 0) {
        const int file = ::open((dir / "file").c_str(), O_RDONLY);
        if (file != 0 || (kept != 0 && ::dup2(file, kept) != kept)) ::_exit(10);
        if (kept != 0) ::close(file);
      }
      reopen_closed_standard_descriptors();
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) != 0 || ::fstat(fd, &st) != 0) ::_exit(20 + fd);
        const bool is_null = S_ISCHR(st.st_mode) && st.st_rdev == null_device.st_rdev;
        if (is_null == (fd == kept)) ::_exit(30 + fd);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace velto
