// sync_tree and sync_entry over real files, directories, links, FIFOs and
// sockets in a temporary directory, and the walk the backends share. Built
// twice: into the unit tests over the platform's backend, and on other
// systems than macOS once more over the macOS backend and its stand-in of
// F_FULLFSYNC. Whether data reached the disk cannot be seen from here; what
// is checked is which entries are synced, in which order, and which failures
// count.
#include "sysops/durability.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/descriptors.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "sysops/durability_detail.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {
namespace {

using test::HasError;
using test::HasOutcome;
using test::IsOk;
using test::limit_leaving_free;
using test::make_dirs;
using test::make_symlink;
using test::open_descriptors;
using test::os_error;
using test::TempDir;
using test::write_file;

using Identity = std::pair<dev_t, ino_t>;

std::optional<Identity> identity_at(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

std::optional<Identity> identity_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// ---- which failures count ---------------------------------------------------

TEST(SyncOutcomeTest, ASyncNotOfferedIsSkippedAndEveryOtherFailureStands) {
  struct Case {
    int error;
    std::string outcome;  // empty: success
  };
  const Case cases[] = {
      {0, ""},
      // Not offered: the descriptor's file, or its file system, has no sync.
      {EINVAL, ""},
      {ENOTSUP, ""},
      {EOPNOTSUPP, ""},
      // The data may not be on the disk.
      {EIO, os_error(EIO)},
      {ENOSPC, os_error(ENOSPC)},
      {EDQUOT, os_error(EDQUOT)},
      {EROFS, os_error(EROFS)},
      {EBADF, os_error(EBADF)},
      {EINTR, os_error(EINTR)},
      {ENOMEM, os_error(ENOMEM)},
      // Only syncfs's ENOSYS has a meaning of its own (the walk), in the
      // Linux backend; here it is a failure like any other.
      {ENOSYS, os_error(ENOSYS)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_THAT(durability_detail::sync_outcome(c.error), HasOutcome(c.outcome));
    EXPECT_EQ(durability_detail::sync_not_offered(c.error), c.error != 0 && c.outcome.empty());
  }
}

// ---- sync_entry ---------------------------------------------------------------

TEST(SyncEntryTest, FilesAndDirectoriesSyncAndWhatHasNoSyncIsSkipped) {
  TempDir dir;
  write_file(dir / "file", "data\n");
  make_dirs(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  const UniqueFd socket_a(sockets[0]), socket_b(sockets[1]);
  struct Case {
    std::string what;
    std::string path;  // opened with `flags`; empty: `fd` as given
    int flags;
    int fd;
  };
  const Case cases[] = {
      {"a regular file open for writing", dir / "file", O_WRONLY, -1},
      {"a regular file open for reading", dir / "file", O_RDONLY, -1},
      {"a directory", dir / "folder", O_RDONLY | O_DIRECTORY, -1},
      {"a FIFO", dir / "fifo", O_RDWR, -1},
      {"/dev/null", "/dev/null", O_WRONLY, -1},
      {"a socket", "", 0, sockets[0]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UniqueFd opened(c.path.empty() ? -1 : ::open(c.path.c_str(), c.flags));
    const int fd = c.path.empty() ? c.fd : opened.get();
    ASSERT_GE(fd, 0);
    EXPECT_THAT(sync_entry(fd), IsOk());
  }
}

TEST(SyncEntryTest, ADescriptorThatIsNotOpenFailsWithEbadf) {
  TempDir dir;
  const int fd = ::open((dir / "gone").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::close(fd), 0);
  EXPECT_THAT(sync_entry(fd), HasError(os_error(EBADF)));
}

// ---- sync_tree ----------------------------------------------------------------

TEST(SyncTreeTest, WhatStandsAtThePathDecidesTheOutcome) {
  TempDir dir;
  make_dirs(dir / "tree/a/b");
  write_file(dir / "tree/a/b/file", "data\n");
  write_file(dir / "file", "data\n");
  make_symlink(dir / "tree", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string what;
    std::string path;
    std::string outcome;
  };
  const Case cases[] = {
      {"a tree", dir / "tree", ""},
      {"a regular file", dir / "file", ""},
      // Opened without waiting for a writer, and not synced.
      {"a FIFO", dir / "fifo", ""},
      {"a symbolic link, never followed", dir / "link", os_error(ELOOP)},
      {"nothing", dir / "missing", os_error(ENOENT)},
      {"below a file", dir / "file/x", os_error(ENOTDIR)},
      {"a path holding a NUL byte", std::string("tree\0x", 6),
       test::describe_error(SystemError::nul_in_path())},
  };
  const std::set<int> before = open_descriptors();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(sync_tree(c.path), HasOutcome(c.outcome));
  }
  EXPECT_EQ(open_descriptors(), before);
}

// ---- the walk -----------------------------------------------------------------

// What a walk synced, in order, by identity.
struct Recorder {
  std::vector<Identity> synced;
  std::map<Identity, int> fail_with;  // errors to answer for some entries

  durability_detail::WalkHooks hooks() {
    return {.sync_one = [this](int fd) {
      const std::optional<Identity> id = identity_of(fd);
      if (!id) return EBADF;
      synced.push_back(*id);
      const auto failing = fail_with.find(*id);
      return failing == fail_with.end() ? 0 : failing->second;
    }};
  }
};

// Every directory and regular file at and below `path` (never through a
// link), with the identity of the directory holding it.
void regular_entries(const std::string& path, std::optional<Identity> parent,
                     std::map<Identity, std::optional<Identity>>& found) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return;
  const Identity id{st.st_dev, st.st_ino};
  found[id] = parent;
  if (!S_ISDIR(st.st_mode)) return;
  for (const auto& name : test::entries(path)) regular_entries(path + "/" + name, id, found);
}

// Checks that `synced` is each entry of `expected` once, each directory
// after everything in it.
void expect_synced_in_order(const std::vector<Identity>& synced,
                            const std::map<Identity, std::optional<Identity>>& expected) {
  std::map<Identity, std::size_t> position;
  for (std::size_t i = 0; i < synced.size(); ++i) {
    EXPECT_TRUE(position.emplace(synced[i], i).second) << "an entry synced twice";
  }
  EXPECT_EQ(position.size(), expected.size());
  for (const auto& [id, parent] : expected) {
    const auto at = position.find(id);
    ASSERT_NE(at, position.end()) << "an entry was not synced";
    if (parent) {
      ASSERT_TRUE(position.count(*parent));
      EXPECT_LT(at->second, position.at(*parent)) << "a directory synced before its contents";
    }
  }
  for (const auto& id : synced) EXPECT_TRUE(expected.count(id)) << "something outside synced";
}

// `depth` nested directories "d" below `root`, each level also holding a file
// "f", a directory "s" with a file in it and a link out of the tree.
// Built through descriptors, since the whole path is longer than the system
// accepts.
void make_deep_tree(const std::string& root, int depth, const std::string& outside) {
  make_dirs(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    const int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "x", 1), 1);
    ::close(file);
    ASSERT_EQ(::mkdirat(fd, "s", 0755), 0);
    const int inner = ::openat(fd, "s/g", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(inner, 0);
    ::close(inner);
    ASSERT_EQ(::symlinkat(outside.c_str(), fd, "out"), 0);
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

// Every identity in a deep tree, walked by descriptors as it was built
// (closes `fd`). The deepest "d" is empty.
void deep_entries(int fd, std::map<Identity, std::optional<Identity>>& found) {
  std::optional<Identity> parent;
  for (;;) {
    const Identity here = *identity_of(fd);
    found[here] = parent;
    struct stat st;
    if (::fstatat(fd, "f", &st, AT_SYMLINK_NOFOLLOW) == 0) {
      found[Identity{st.st_dev, st.st_ino}] = here;
      ASSERT_EQ(::fstatat(fd, "s", &st, AT_SYMLINK_NOFOLLOW), 0);
      const Identity s{st.st_dev, st.st_ino};
      found[s] = here;
      ASSERT_EQ(::fstatat(fd, "s/g", &st, AT_SYMLINK_NOFOLLOW), 0);
      found[Identity{st.st_dev, st.st_ino}] = s;
    }
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    ::close(fd);
    if (next < 0) return;
    parent = here;
    fd = next;
  }
}

TEST(WalkAndSyncTest, EveryFileAndDirectoryOnceEachDirectoryAfterItsContentsNoLinkFollowed) {
  TempDir dir;
  const std::string tree = dir / "tree";
  make_dirs(dir / "outside/inner");
  write_file(dir / "outside/inner/file", "not in the tree\n");
  make_dirs(tree + "/Contents/MacOS");
  make_dirs(tree + "/Contents/Resources/en.lproj/empty");
  write_file(tree + "/Contents/MacOS/velto", "#!/bin/sh\n", 0755);
  write_file(tree + "/Contents/Resources/en.lproj/Localizable.strings", "x\n");
  write_file(tree + "/Contents/Info.plist", "<plist/>\n");
  write_file(tree + "/Contents/unreadable", "kept\n", 0200);
  make_symlink(dir / "outside", tree + "/Contents/link-to-dir");
  make_symlink(dir / "outside/inner/file", tree + "/Contents/link-to-file");
  make_symlink("missing", tree + "/Contents/dangling");
  ASSERT_EQ(::mkfifo((tree + "/Contents/fifo").c_str(), 0600), 0);
  std::map<Identity, std::optional<Identity>> expected;
  regular_entries(tree, std::nullopt, expected);
  // The file without read permission cannot be opened to be synced, but by
  // the owner (root reads it all the same).
  const bool root = ::geteuid() == 0;
  if (!root) expected.erase(*identity_at(tree + "/Contents/unreadable"));

  const UniqueFd top(::open(tree.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(top.get(), 0);
  Recorder recorder;
  const std::set<int> before = open_descriptors();
  const auto walked = durability_detail::walk_and_sync(top.get(), recorder.hooks());
  EXPECT_EQ(open_descriptors(), before);
  if (!root) {
    EXPECT_THAT(walked, HasError(os_error(EACCES)));
    return;
  }
  ASSERT_THAT(walked, IsOk());
  expect_synced_in_order(recorder.synced, expected);
  EXPECT_EQ(recorder.synced.back(), *identity_of(top.get())) << "the top comes last";
}

TEST(WalkAndSyncTest, AnyDepthWithinTheDescriptorsItMayHold) {
  struct Case {
    std::string what;
    int depth;
    rlim_t free_descriptors;  // 0: the limit unchanged
  };
  const Case cases[] = {
      {"1,000 levels", 1000, 0},
      {"1,000 levels with three descriptors free", 1000, 3},
      {"nine levels, one beyond the window of open directories", 9, 0},
      {"nine levels with three descriptors free", 9, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make_dirs(dir / "outside");
    make_deep_tree(dir / "tree", c.depth, dir / "outside");
    std::map<Identity, std::optional<Identity>> expected;
    {
      const int fd = ::open((dir / "tree").c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(fd, 0);
      deep_entries(fd, expected);
    }
    const UniqueFd top(::open((dir / "tree").c_str(), O_RDONLY | O_DIRECTORY));
    Recorder recorder;
    const std::set<int> before = open_descriptors();
    {
      std::optional<test::ScopedSoftLimit> limit;
      if (c.free_descriptors != 0) {
        limit.emplace(RLIMIT_NOFILE, limit_leaving_free(before, c.free_descriptors));
      }
      ASSERT_THAT(durability_detail::walk_and_sync(top.get(), recorder.hooks()), IsOk());
    }
    EXPECT_EQ(open_descriptors(), before);
    expect_synced_in_order(recorder.synced, expected);
  }
}

TEST(WalkAndSyncTest, ASyncNotOfferedIsSkippedAndAnyOtherFailureEndsTheWalk) {
  TempDir dir;
  const std::string tree = dir / "tree";
  make_dirs(tree + "/a/b");
  write_file(tree + "/a/b/file", "x\n");
  write_file(tree + "/a/other", "y\n");
  const Identity file = *identity_at(tree + "/a/b/file");
  const Identity b = *identity_at(tree + "/a/b");
  struct Case {
    std::string what;
    std::map<Identity, int> fail_with;
    std::string outcome;
  };
  const Case cases[] = {
      {"a file without sync", {{file, EINVAL}}, ""},
      {"a directory on a file system without it", {{b, ENOTSUP}}, ""},
      {"a file that fails", {{file, EIO}}, os_error(EIO)},
      {"a directory that fails", {{b, ENOSPC}}, os_error(ENOSPC)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const UniqueFd top(::open(tree.c_str(), O_RDONLY | O_DIRECTORY));
    Recorder recorder;
    recorder.fail_with = c.fail_with;
    EXPECT_THAT(durability_detail::walk_and_sync(top.get(), recorder.hooks()),
                HasOutcome(c.outcome));
    // A skipped sync does not stop the walk: the top is still synced last.
    if (c.outcome.empty()) {
      EXPECT_EQ(recorder.synced.back(), *identity_of(top.get()));
    }
  }
}

TEST(OpenDirectoryTest, OpensDirectoriesReadOnlyAndCloseOnExec) {
  TempDir dir;
  make_dirs(dir / "Applications");
  make_symlink(dir / "Applications", dir / "link");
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
    EXPECT_EQ(identity_of(fd.value().get()), identity_at(c.opened));
    const int flags = ::fcntl(fd.value().get(), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(::fcntl(fd.value().get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
}

TEST(OpenDirectoryTest, RefusesWhatIsNoDirectoryWithoutBlocking) {
  TempDir dir;
  write_file(dir / "file", "x");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  make_symlink(dir / "missing", dir / "dangling");
  struct Case {
    std::string path;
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

}  // namespace
}  // namespace velto
