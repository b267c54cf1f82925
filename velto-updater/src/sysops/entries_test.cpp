/*
 * Exercises the single-entry queries and the regular-file opener on real files, directories, links
 * and FIFOs in a temporary directory. Most tests share a fixture that builds those entries afresh,
 * then run a table of paths, each row pairing a path with the expected answer or error text, and
 * name the row in a trace so that a failure points to it. The containment test builds its own tree
 * again for each row, because its rows plant different links under the same names. Reading a file
 * without permission is tried as an unprivileged user, and is skipped where there is none.
 */
#include "sysops/entries.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace velto {
namespace {

using test::HasError;
using test::HasOutcome;
using test::IsOk;
using test::make_dirs;
using test::make_symlink;
using test::os_error;
using test::TempDir;
using test::write_file;

// The length is passed explicitly, since a string built from the literal alone would end at the
// NUL and hold just "a".
const std::string kNul = std::string("a\0b", 3);
const std::string kNulByte = "file name contained an unexpected NUL byte";

// Entries of every kind the helper meets, made afresh per test.
class EntriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(dir_ / "directory");
    write_file(dir_ / "file", "abc");
    make_symlink("directory", dir_ / "link-to-directory");
    make_symlink("file", dir_ / "link-to-file");
    make_symlink("nowhere", dir_ / "dangling");
    // A link that names itself: lstat on it succeeds, while resolving through it fails with ELOOP,
    // so it tells the calls that follow links from those that don't.
    make_symlink("loop", dir_ / "loop");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  static unsigned mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  }
  TempDir dir_;
};

TEST_F(EntriesTest, EntryExistsByLstat) {
  struct Case {
    std::string path;
    bool exists;
    std::string error;  // set: the answer is unknown
  };
  // Only ENOENT means absence, and a missing parent gives it too, so "missing/below" is a plain
  // false. Below a file lstat gives ENOTDIR and below the loop ELOOP, which leave the answer
  // unknown. The loop and the dangling link themselves exist, as lstat doesn't follow the last
  // component.
  const Case cases[] = {
      {dir_ / "directory", true, ""},
      {dir_ / "file", true, ""},
      {dir_ / "dangling", true, ""},
      {dir_ / "loop", true, ""},
      {dir_ / "fifo", true, ""},
      {dir_ / "missing", false, ""},
      {dir_ / "missing/below", false, ""},
      {dir_ / "file/below", false, os_error(ENOTDIR)},
      {dir_ / "loop/below", false, os_error(ELOOP)},
      {kNul, false, kNulByte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto exists = entry_exists(c.path);
    EXPECT_THAT(exists, HasOutcome(c.error));
    if (exists.ok()) {
      EXPECT_EQ(exists.value(), c.exists);
    }
  }
}

// An entry keeps its identity when it is renamed, and a link has its own.
TEST_F(EntriesTest, IdentityFollowsTheEntryNotItsName) {
  // Reads device and inode by a separate lstat, to compare with. The check inside is an EXPECT
  // because gtest's ASSERT macros need a function returning void.
  const auto of = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return EntryIdentity{.device = static_cast<unsigned long long>(st.st_dev),
                         .inode = static_cast<unsigned long long>(st.st_ino)};
  };
  for (const char* name : {"directory", "file", "dangling", "link-to-file", "fifo"}) {
    SCOPED_TRACE(name);
    const auto identity = entry_identity(dir_ / name);
    ASSERT_THAT(identity, IsOk());
    EXPECT_EQ(identity.value(), of(dir_ / name));
  }
  // Taken before the rename, so that the same value can be looked for under the new name.
  const EntryIdentity file = entry_identity(dir_ / "file").value();
  EXPECT_NE(entry_identity(dir_ / "link-to-file").value(), file);
  ASSERT_EQ(std::rename((dir_ / "file").c_str(), (dir_ / "moved").c_str()), 0);
  EXPECT_EQ(entry_identity(dir_ / "moved").value(), file);

  // With the leading slash this is PATH_MAX + 1 bytes, past the limit whatever the platform's
  // value is.
  const std::string too_long = "/" + std::string(PATH_MAX, 'a');
  // Relies on the rename above: "file" is now missing, and "moved" is the regular file that
  // nothing can stand below.
  const std::pair<std::string, std::string> failures[] = {
      {dir_ / "file", os_error(ENOENT)},
      {dir_ / "moved/below", os_error(ENOTDIR)},
      {too_long, os_error(ENAMETOOLONG)},
      {kNul, kNulByte},
  };
  for (const auto& [path, error] : failures) {
    // Cut to 80 characters so that the overlong path doesn't flood a failure message.
    SCOPED_TRACE(path.substr(0, 80));
    EXPECT_THAT(entry_identity(path), HasError(error));
  }
}

TEST_F(EntriesTest, OnlyADirectoryItselfIsADirectory) {
  struct Case {
    std::string path;
    bool directory;
  };
  const Case cases[] = {
      {dir_ / "directory", true}, {dir_.path(), true},          {dir_ / "link-to-directory", false},
      {dir_ / "file", false},     {dir_ / "dangling", false},   {dir_ / "fifo", false},
      {dir_ / "missing", false},  {dir_ / "file/below", false}, {kNul, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_directory_itself(c.path), c.directory);
  }
}

// Links chained n deep at the top of the tree: chain-1 -> chain-2 -> ... ->
// chain-n -> a/b/file.
std::vector<std::pair<std::string, std::string>> link_chain(int n) {
  std::vector<std::pair<std::string, std::string>> links;
  // Runs n - 1 times, so that with the final link exactly n are followed: n = 3 gives chain-1 ->
  // chain-2, chain-2 -> chain-3, chain-3 -> a/b/file, and n = 1 gives the final link alone.
  for (int i = 1; i < n; ++i) {
    links.emplace_back("chain-" + std::to_string(i), "chain-" + std::to_string(i + 1));
  }
  links.emplace_back("chain-" + std::to_string(n), "a/b/file");
  return links;
}

TEST_F(EntriesTest, RegularFileInsideFollowsLinksOnlyWhileTheyStayInside) {
  // root/a/b/file, root/a/b/fifo, root/a/dir, root/top-file, root/Current ->
  // a; and beside the root, outside/velto.
  const std::string root = dir_ / "root";
  make_dirs(dir_ / "outside");
  write_file(dir_ / "outside/velto", "outside");
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> links;  // below root: at, target
    std::string relative;
    bool inside;
  };
  // Two rows traced: a/b/x -> ../../top-file pops b and a, then finds top-file in the root; with a
  // third ".." nothing is left to pop, so the walk fails even if the rest leads back by the root's
  // name. A chain of 32 links passes, and the 33rd exceeds kMaxLinksFollowed. The target "file/"
  // leaves a "." pending after the file, which must then be a directory and isn't.
  const std::vector<Case> cases = {
      {"regular file", {}, "a/b/file", true},
      {"link to a sibling", {{"a/b/x", "file"}}, "a/b/x", true},
      {"link up to another folder", {{"a/b/x", "../../top-file"}}, "a/b/x", true},
      {"through a folder link inside", {{"a/b/x", "../../Current/b/file"}}, "a/b/x", true},
      {"query through a folder link", {}, "Current/b/file", true},
      {"links in a chain", {{"a/b/x", "y"}, {"a/b/y", "../b/file"}}, "a/b/x", true},
      {"empty and dot components", {{"a/b/x", ".//..//b/./file"}}, "a/b/x", true},
      {"the longest chain followed", link_chain(kMaxLinksFollowed), "chain-1", true},
      {"one link more", link_chain(kMaxLinksFollowed + 1), "chain-1", false},
      {"link out of the root", {{"a/b/x", "../../../outside/velto"}}, "a/b/x", false},
      {"out and back in by the root's name", {{"a/b/x", "../../../root/top-file"}}, "a/b/x", false},
      {"absolute link into the root", {{"a/b/x", root + "/top-file"}}, "a/b/x", false},
      {"absolute link outside", {{"a/b/x", dir_ / "outside/velto"}}, "a/b/x", false},
      {"folder link out of the root", {{"Out", "../outside"}}, "Out/velto", false},
      {"dangling link", {{"a/b/x", "missing"}}, "a/b/x", false},
      {"link to itself", {{"a/b/x", "x"}}, "a/b/x", false},
      {"two links in a loop", {{"a/b/x", "y"}, {"a/b/y", "x"}}, "a/b/x", false},
      {"link to a folder", {{"a/b/x", "../dir"}}, "a/b/x", false},
      {"link to a file with a trailing slash", {{"a/b/x", "file/"}}, "a/b/x", false},
      {"link to a FIFO", {{"a/b/x", "fifo"}}, "a/b/x", false},
      {"below a file", {}, "top-file/x", false},
      {"a folder", {}, "a/dir", false},
      {"the root itself", {}, "a/..", false},
      {"above the root", {}, "../outside/velto", false},
      {"absolute path", {}, dir_ / "outside/velto", false},
      {"empty path", {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the links of the row before, many of which reuse a/b/x. Links are removed without
    // being followed, so the outside folder, made once before the loop, survives.
    std::filesystem::remove_all(root);
    make_dirs(root + "/a/b");
    write_file(root + "/a/b/file", "inside");
    ASSERT_EQ(::mkfifo((root + "/a/b/fifo").c_str(), 0600), 0);
    make_dirs(root + "/a/dir");
    write_file(root + "/top-file", "inside");
    make_symlink("a", root + "/Current");
    // Targets are stored as plain text and needn't exist yet, so a row may list x -> y before y.
    for (const auto& [at, target] : c.links) make_symlink(target, root + "/" + at);
    EXPECT_EQ(is_regular_file_inside(root, c.relative), c.inside);
  }
  EXPECT_FALSE(is_regular_file_inside(kNul, "a/b/file"));
  EXPECT_FALSE(is_regular_file_inside(root, "a/b/file" + kNul));
}

TEST_F(EntriesTest, OpensOnlyRegularFilesAndNeverBlocks) {
  struct Case {
    std::string path;
    bool regular;
    std::string error;  // set: the opening fails
  };
  // Three outcomes: a descriptor, success without one, or an error. A directory or device can be
  // opened for reading and is turned away by the fstat check, whereas a dangling link fails in the
  // open itself, which follows links.
  const Case cases[] = {
      {dir_ / "file", true, ""},
      {dir_ / "link-to-file", true, ""},
      // No writer: a blocking open of the FIFO would wait for one forever.
      {dir_ / "fifo", false, ""},
      {dir_ / "directory", false, ""},
      {dir_ / "link-to-directory", false, ""},
      {"/dev/null", false, ""},
      {dir_ / "missing", false, os_error(ENOENT)},
      {dir_ / "dangling", false, os_error(ENOENT)},
      {dir_ / "loop", false, os_error(ELOOP)},
      {kNul, false, kNulByte},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = open_regular_file(c.path);
    if (!c.error.empty()) {
      EXPECT_THAT(opened, HasError(c.error));
      continue;
    }
    ASSERT_THAT(opened, IsOk());
    // Fatal, because the lines below dereference the optional.
    ASSERT_EQ(opened.value().has_value(), c.regular);
    if (!c.regular) continue;
    // Borrowed: `opened` still owns the descriptor and closes it at the end of the iteration.
    const int fd = opened.value()->get();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking";
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "inherited by tools";
    char bytes[8];
    // The buffer has room for more than the three bytes of "abc", so the count shows that the
    // whole file is read from its start.
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 3);
  }
}

TEST_F(EntriesTest, FileWithoutReadPermissionIsAnError) {
  write_file(dir_ / "secret", "abc", 0200);
  // Run without privileges because root may read a file whatever its mode bits say. The outcome
  // comes back as text, so success and error are both turned into strings.
  const auto outcome = test::run_unprivileged(dir_, [&] {
    const auto r = open_regular_file(dir_ / "secret");
    return r.ok() ? std::string("opened") : r.error().display();
  });
  if (!outcome) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(*outcome, os_error(EACCES));
}

TEST(IsRegularFileTest, Cases) {
  TempDir dir;
  write_file(dir / "file", "x");
  make_dirs(dir / "dir");
  // Absolute targets are fine here, unlike in the walk below a root: stat follows links wherever
  // they lead.
  make_symlink(dir / "file", dir / "file-link");
  make_symlink("file-link", dir / "link-to-link");
  make_symlink(dir / "dir", dir / "dir-link");
  make_symlink(dir / "nowhere", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    std::string path;
    bool expected;
  };
  // The empty path is false because stat fails on it with ENOENT. The FIFO can't block, since stat
  // never opens it.
  const Case cases[] = {
      {dir / "file", true},         {dir / "file-link", true},
      {dir / "link-to-link", true}, {dir / "dir", false},
      {dir / "dir-link", false},    {dir / "dangling", false},
      {dir / "missing", false},     {dir / "file/below", false},
      {dir / "fifo", false},        {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_regular_file(c.path), c.expected);
  }
}

}  // namespace
}  // namespace velto
