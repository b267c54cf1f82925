/*
 * Checks the calls that make directories and rename entries against real entries in temporary
 * directories, with remove_path_if_present and is_regular_file joining in where NUL bytes and
 * relative paths are tested. The tables pair a call's outcome with what stands on the disk
 * afterwards, because a failed call is also held to what it left behind. The umask and the working
 * directory belong to the whole process, so a test that changes one confines the change to a scope
 * or puts the old value back itself. Tests that need an unprivileged user or a second file system
 * are skipped where there is none.
 */
#include "sysops/filesystem.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_setup.hpp"
#include "support/unprivileged.hpp"
#include "sysops/entries.hpp"
#include "sysops/remove_tree.hpp"

namespace velto {
namespace {

using test::HasError;
using test::HasOutcome;
using test::is_directory;
using test::is_symlink;
using test::IsOk;
using test::make_dirs;
using test::make_symlink;
using test::os_error;
using test::path_exists;
using test::read_file;
using test::TempDir;
using test::TreeSetup;
using test::write_file;

namespace tree = test::tree;

const std::string kNulByte = "file name contained an unexpected NUL byte";

// Up to its NUL, each path names something the system could act on, and a C call would stop
// reading there. The entries still standing at the end, and the absence of "new" and "moved", show
// that no shortened path was used.
TEST(FilesystemTest, NulBytesAreRefusedBeforeTheSystemIsCalled) {
  TempDir dir;
  make_dirs(dir / "dir");
  write_file(dir / "file", "keep");
  // The length is explicit because the literal starts with the NUL and would otherwise give an
  // empty string.
  const std::string nul("\0suffix", 7);
  EXPECT_THAT(remove_path_if_present(dir / "dir" + nul),
              HasError("failed to read or write update files: " + kNulByte));
  EXPECT_THAT(remove_path_if_present(dir / "file" + nul),
              HasError("failed to read or write update files: " + kNulByte));
  EXPECT_THAT(create_dir_tree(dir / "new" + nul), HasError(kNulByte));
  EXPECT_THAT(rename_path(dir / "file" + nul, dir / "moved"), HasError(kNulByte));
  EXPECT_THAT(rename_path(dir / "file", dir / "moved" + nul), HasError(kNulByte));
  // This call has no error to return: the answer is false although "file" itself is a regular
  // file.
  EXPECT_FALSE(is_regular_file(dir / "file" + nul));
  EXPECT_TRUE(is_directory(dir / "dir"));
  EXPECT_EQ(read_file(dir / "file"), "keep");
  EXPECT_FALSE(path_exists(dir / "new"));
  EXPECT_FALSE(path_exists(dir / "moved"));
}

// Entries of the kinds a private directory must never reuse, made afresh per
// test.
class CreatePrivateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(dir_ / "directory");
    write_file(dir_ / "file", "abc");
    make_symlink("directory", dir_ / "link-to-directory");
    make_symlink("nowhere", dir_ / "dangling");
  }
  // The permission, set-id and sticky bits of the entry itself, a link not being followed. The
  // value for a failed lstat lies outside the 07777 mask, so it can never equal a real mode.
  static unsigned mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  }
  TempDir dir_;
};

TEST_F(CreatePrivateDirTest, IsNewAndExactly0700WhateverTheUmask) {
  // 0700 and 0777 would strip the owner's bits from a plain mkdir, while 0000 would let through
  // any bits beyond 0700 that were asked for.
  for (const mode_t mask : {0000, 0022, 0077, 0700, 0777}) {
    SCOPED_TRACE(mask);
    // The mask appears in decimal (0022 gives "private-18"); each round needs a name of its own,
    // as an existing entry would fail with EEXIST.
    const std::string path = dir_ / ("private-" + std::to_string(mask));
    {
      const test::ScopedUmask umask(mask);
      ASSERT_THAT(create_private_dir(path), IsOk());
    }
    EXPECT_TRUE(test::is_directory(path));
    EXPECT_EQ(mode_of(path), 0700u);
  }
}

// A umask that takes the owner's own bits away must not keep the owner out
// of the directory it makes, for a user that file permissions bind.
TEST_F(CreatePrivateDirTest, IsTheOwnersEvenUnderAUmaskAgainstTheOwner) {
  const auto outcome = test::run_unprivileged(dir_, [&] {
    std::string shown;
    // Each of these masks takes away at least the owner's read permission.
    for (const mode_t mask : {0400, 0700, 0777}) {
      const std::string path = dir_ / ("private-" + std::to_string(mask));
      const mode_t previous = ::umask(mask);
      const auto made = create_private_dir(path);
      ::umask(previous);
      // Results are gathered as text and compared after run_unprivileged has returned, so one
      // comparison covers all three masks.
      shown += (made.ok() ? "made " : made.error().display() + " ") +
               std::to_string(mode_of(path)) + ";";
    }
    return shown;
  });
  if (!outcome) GTEST_SKIP() << "no unprivileged user to run as";
  // 448 is 0700 written in decimal, as std::to_string prints it.
  EXPECT_EQ(*outcome, "made 448;made 448;made 448;");
}

// The directory is given 0755, which differs from the 0700 of a private directory, so reusing it
// and tightening its mode would show as a change.
TEST_F(CreatePrivateDirTest, NeverReusesOrChangesAnEntry) {
  ::chmod((dir_ / "directory").c_str(), 0755);
  struct Case {
    std::string path;
    std::string error;
    std::string unchanged;  // an entry whose mode must stay as it is
  };
  // For the link, the entry watched is the directory behind it, since that is what a call
  // following the link would change.
  const Case cases[] = {
      {dir_ / "directory", os_error(EEXIST), dir_ / "directory"},
      {dir_ / "link-to-directory", os_error(EEXIST), dir_ / "directory"},
      {dir_ / "file", os_error(EEXIST), dir_ / "file"},
      {dir_ / "dangling", os_error(EEXIST), ""},
      {dir_ / "missing/below", os_error(ENOENT), ""},
      {dir_ / "file/below", os_error(ENOTDIR), ""},
      {std::string("a\0b", 3), kNulByte, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const unsigned before = c.unchanged.empty() ? 0 : mode_of(c.unchanged);
    EXPECT_THAT(create_private_dir(c.path), HasError(c.error));
    if (!c.unchanged.empty()) {
      EXPECT_EQ(mode_of(c.unchanged), before);
    }
  }
  EXPECT_FALSE(test::path_exists(dir_ / "missing"));
  // Had the dangling link been followed, the new directory would have appeared under the name it
  // points to.
  EXPECT_FALSE(test::path_exists(dir_ / "nowhere"));
}

TEST(CreateDirTreeTest, Cases) {
  struct Case {
    std::string what;
    TreeSetup setup = {};  // none: an empty folder
    std::string target;
    std::string error = {};  // empty: success
    std::vector<std::string> directories = {};
  };
  const TreeSetup link_to_directory = {tree::dir("real"), tree::absolute_link("real", "link")};
  // Two rows traced: for "x/../y", mkdir reports ENOENT for the path and then for its parent
  // "x/..", so "x" is made first; "x/.." then counts as done because it is a directory, and "y"
  // follows. For "a/b/." with nothing there, parent_path passes over the final dot and yields "a",
  // which is made; the second mkdir of "a/b/." still gives ENOENT, and as the ancestors have been
  // tried already, that error is returned with "a" left in place.
  const Case cases[] = {
      {.what = "missing parent", .target = "a/b", .directories = {"a", "a/b"}},
      {.what = "many missing ancestors",
       .target = "a/b/c/d/e/f",
       .directories = {"a", "a/b/c", "a/b/c/d/e/f"}},
      {.what = "existing directory",
       .setup = {tree::dir("a")},
       .target = "a",
       .directories = {"a"}},
      {.what = "link to a directory",
       .setup = link_to_directory,
       .target = "link",
       .directories = {"real"}},
      {.what = "below a link to a directory",
       .setup = link_to_directory,
       .target = "link/new/deeper",
       .directories = {"real/new/deeper"}},
      {.what = "trailing separators", .target = "a/b//", .directories = {"a/b"}},
      {.what = "dot components", .target = "a/./b", .directories = {"a/b"}},
      // The system cannot create a directory named by a final ".": mkdir
      // reports the directory before it missing even once it exists.
      {.what = "final dot component, directory missing",
       .target = "a/b/.",
       .error = os_error(ENOENT),
       .directories = {"a"}},
      {.what = "final dot component, directory present",
       .setup = {tree::dir("a/b")},
       .target = "a/b/.",
       .directories = {"a/b"}},
      {.what = "parent references", .target = "x/../y", .directories = {"x", "y"}},
      {.what = "existing file",
       .setup = {tree::file("file")},
       .target = "file",
       .error = os_error(EEXIST)},
      {.what = "file among the ancestors",
       .setup = {tree::file("file")},
       .target = "file/a/b",
       .error = os_error(ENOTDIR)},
      {.what = "dangling link",
       .setup = {tree::absolute_link("nowhere", "link")},
       .target = "link",
       .error = os_error(EEXIST)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each row, since the rows reuse names such as "a" and "link".
    TempDir dir;
    c.setup(dir);
    EXPECT_THAT(create_dir_tree(dir / c.target), HasOutcome(c.error));
    // Checked for failing rows as well, because ancestors made before the failure stay.
    for (const auto& path : c.directories) EXPECT_TRUE(is_directory(dir / path)) << path;
  }
  TempDir dir;
  EXPECT_THAT(create_dir_tree(""), IsOk());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CreateDirTreeTest, ModeIsTakenFromTheUmask) {
  TempDir dir;
  // 0777 less 027 is 0750, expected of the ancestor as well as of the target itself.
  const test::ScopedUmask umask(027);
  ASSERT_THAT(create_dir_tree(dir / "a/b"), IsOk());
  for (const char* path : {"a", "a/b"}) {
    struct stat st;
    ASSERT_EQ(::stat((dir / path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << path;
  }
}

TEST(RenamePathTest, Cases) {
  struct Case {
    std::string what;
    TreeSetup setup;
    std::string from;
    std::string to;
    // A number rather than a text, so that the check below can accept a second code for ENOTEMPTY.
    int error;  // 0: success
  };
  // What the successful rows move, "moved" in the file or in "inner".
  const TreeSetup file_src = {tree::file("src", "moved")};
  // The inner file serves as a marker that the directory arrived with its contents.
  const TreeSetup directory_src = {tree::dir("src"), tree::file("src/inner", "moved")};
  const Case cases[] = {
      {"file to a new name", file_src, "src", "dst", 0},
      {"file over a file", {file_src, tree::file("dst", "old")}, "src", "dst", 0},
      {"directory to a new name", directory_src, "src", "dst", 0},
      {"directory over an empty directory", {directory_src, tree::dir("dst")}, "src", "dst", 0},
      {"directory over a non-empty directory",
       {tree::dir("src"), tree::dir("dst"), tree::file("dst/inner", "old")},
       "src",
       "dst",
       ENOTEMPTY},
      {"missing source", {}, "src", "dst", ENOENT},
      {"target below a missing directory", file_src, "src", "no/dst", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir);
    const Result<void, SystemError> result = rename_path(dir / c.from, dir / c.to);
    if (c.error == 0) {
      EXPECT_THAT(result, IsOk());
      EXPECT_FALSE(path_exists(dir / c.from));
      // For a directory the marker must lie directly in the target. Over an empty "dst" this also
      // shows that "src" took its place and was not put inside it, where the file would be
      // "dst/src/inner".
      const std::string moved = is_directory(dir / c.to) ? dir / c.to + "/inner" : dir / c.to;
      EXPECT_EQ(read_file(moved), "moved");
    } else {
      ASSERT_FALSE(result.ok());
      // Linux may report a non-empty target directory as EEXIST as well.
      const bool matches = result.error().code() == c.error ||
                           (c.error == ENOTEMPTY && result.error().code() == EEXIST);
      EXPECT_TRUE(matches) << result.error().display();
    }
  }
}

TEST(RenamePathTest, LinkIsMovedAsALink) {
  TempDir dir;
  make_dirs(dir / "real");
  write_file(dir / "real/file", "keep");
  make_symlink("real", dir / "link");
  ASSERT_THAT(rename_path(dir / "link", dir / "moved"), IsOk());
  EXPECT_TRUE(is_symlink(dir / "moved"));
  // Had the link been followed, "real" would have been moved and this path would be gone.
  EXPECT_EQ(read_file(dir / "real/file"), "keep");
}

// The paths are copied to the stack; one the system would refuse for its
// length is refused with the same error, and one just short of it still works.
TEST(RenamePathTest, PathLengthLimitIsTheSystems) {
  TempDir dir;
  write_file(dir / "src", "x");
  const std::string base = dir / "";
  // Repeated separators count as one, so the padding lengthens the path without changing which
  // entry it names, and no single component becomes too long.
  const std::string too_long = base + std::string(PATH_MAX, '/') + "moved";
  const std::string os_error_text = SystemError::from_errno(ENAMETOOLONG).display();
  EXPECT_THAT(rename_path(too_long, dir / "other"), HasError(os_error_text));
  EXPECT_THAT(rename_path(dir / "src", too_long), HasError(os_error_text));
  // Neither refused call may have touched the source, which the last rename still needs.
  EXPECT_TRUE(path_exists(dir / "src"));
  // The 5 is the length of "moved". The path comes to PATH_MAX - 1 bytes, which together with the
  // terminating NUL fills a buffer of PATH_MAX exactly.
  const std::string fits = base + std::string(PATH_MAX - 1 - base.size() - 5, '/') + "moved";
  ASSERT_EQ(fits.size(), static_cast<std::size_t>(PATH_MAX - 1));
  EXPECT_THAT(rename_path(dir / "src", fits), IsOk());
  // Read back through the short path, which names the same entry as the padded one.
  EXPECT_EQ(read_file(dir / "moved"), "x");
}

TEST(RenamePathTest, AcrossFileSystemsFailsWithoutCopying) {
  TempDir dir;
  const std::string other_base = "/dev/shm";
  struct stat here, there;
  // Differing st_dev values are what makes the rename cross file systems; on a single one it would
  // succeed and prove nothing here.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat(other_base.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || ::access(other_base.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system at " << other_base;
  }
  write_file(dir / "src", "x");
  // The process id keeps test processes running at the same time from sharing a target name.
  const std::string target = other_base + "/velto-rename-" + std::to_string(::getpid());
  const Result<void, SystemError> result = rename_path(dir / "src", target);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), EXDEV);
  EXPECT_TRUE(path_exists(dir / "src"));
  // A fallback that copied the file would have left something at the target.
  EXPECT_FALSE(path_exists(target));
}

TEST(FilesystemTest, RelativePathsReferToTheWorkingDirectory) {
  TempDir dir;
  // Declared after `dir` and therefore destroyed before it, so the working directory is left
  // before the temporary directory goes away.
  const test::ScopedChdir chdir(dir.path());
  ASSERT_THAT(create_dir_tree("rel/a"), IsOk());
  // Made through a relative path but checked through the absolute one, which proves where it was
  // created.
  EXPECT_TRUE(is_directory(dir / "rel/a"));
  write_file(dir / "rel/file", "x");
  EXPECT_TRUE(is_regular_file("rel/file"));
  ASSERT_THAT(rename_path("rel/file", "rel/a/moved"), IsOk());
  EXPECT_TRUE(path_exists(dir / "rel/a/moved"));
  // "rel" still holds "a/moved" at this point, so the removal has to take a whole tree.
  ASSERT_THAT(remove_path_if_present("rel"), IsOk());
  EXPECT_FALSE(path_exists(dir / "rel"));
}

}  // namespace
}  // namespace velto
