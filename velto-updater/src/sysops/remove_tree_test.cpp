// remove_path_if_present over real trees in a temporary directory: links,
// races with another process, deep and wide trees, a full descriptor table,
// and directories without permission.
#include "sysops/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/descriptors.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_setup.hpp"
#include "support/unprivileged.hpp"
#include "sysops/entries.hpp"
#include "sysops/filesystem.hpp"
#include "sysops/remove_tree_detail.hpp"

namespace velto {
namespace {

using test::run_unprivileged;

using test::HasError;
using test::HasOutcome;
using test::is_directory;
using test::is_symlink;
using test::IsOk;
using test::limit_leaving_free;
using test::make_dirs;
using test::make_symlink;
using test::open_descriptors;
using test::path_exists;
using test::read_file;
using test::TempDir;
using test::TreeSetup;
using test::write_file;

namespace tree = test::tree;

// Full text of an update error of kind Io, compared as the whole outcome. kPermissionDenied below
// is the system error's text alone, so tests put it after a prefix of their own.
const std::string kNotADirectory = test::io_error(ENOTDIR);
const std::string kPermissionDenied = test::os_error(EACCES);

// `depth` nested directories "d" below `root`, each level also holding a file
// "f" and a directory "s" with a file in it. Built through descriptors, since
// the whole path is longer than the system accepts.
void make_deep_tree(const std::string& root, int depth) {
  // A failed ASSERT returns from this helper alone; the calling test goes on with whatever part of
  // the tree exists.
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Fills the directory at `fd`, then steps down into its new "d". After the last round the
  // deepest "d" stays empty, so with `depth` 8 the walk's levels 1 to 8 are in use, which is just
  // its window; 9 makes it close one.
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << "level " << level;
    ASSERT_EQ(::mkdirat(fd, "s", 0755), 0);
    // "s" has to exist before "s/g" is created in it. It gives each filled level a second
    // subdirectory, so the walk has to enter and leave one beside the chain of "d".
    for (const char* file : {"f", "s/g"}) {
      const int file_fd = ::openat(fd, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file_fd, 0);
      ::close(file_fd);
    }
    // The child is opened relative to `fd`, so `fd` can be closed only afterwards. No more than
    // two descriptors are held at a time, whatever the depth.
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

TEST(RemovePathTest, RemovesWithoutFollowingLinks) {
  struct Case {
    std::string what;
    TreeSetup setup = {};  // none: an empty folder
    std::string target;
    std::string error = {};  // empty: success
    std::vector<std::string> gone = {};
    std::vector<std::string> kept = {};
  };
  // The directory "real", whose file must stay, for the rows that link to it.
  const TreeSetup kept_tree = {tree::dir("real/sub"), tree::file("real/sub/file", "keep")};
  const Case cases[] = {
      {.what = "missing path", .target = "missing", .gone = {"missing"}},
      {.what = "missing below a missing directory", .target = "no/such/thing"},
      {.what = "path below a plain file",
       .setup = {tree::file("file", "keep")},
       .target = "file/below",
       .error = kNotADirectory,
       .kept = {"file"}},
      {.what = "regular file", .setup = {tree::file("file")}, .target = "file", .gone = {"file"}},
      {.what = "fifo", .setup = {tree::fifo("fifo")}, .target = "fifo", .gone = {"fifo"}},
      {.what = "dangling link",
       .setup = {tree::absolute_link("nowhere", "link")},
       .target = "link",
       .gone = {"link"}},
      {.what = "link to a directory",
       .setup = {kept_tree, tree::absolute_link("real", "link")},
       .target = "link",
       .gone = {"link"},
       .kept = {"real/sub/file"}},
      {.what = "link to a file",
       .setup = {tree::file("real", "keep"), tree::link("real", "link")},
       .target = "link",
       .gone = {"link"},
       .kept = {"real"}},
      {.what = "empty directory", .setup = {tree::dir("tree")}, .target = "tree", .gone = {"tree"}},
      {.what = "directory holding links to a directory and a file outside it",
       .setup = {tree::dir("outside/sub"), tree::file("outside/sub/file", "keep"),
                 tree::file("outside-file", "keep"), tree::dir("tree/inner"),
                 tree::absolute_link("outside", "tree/dir-link"),
                 tree::link("../../outside", "tree/inner/relative-link"),
                 tree::absolute_link("outside-file", "tree/file-link"),
                 tree::absolute_link("nowhere", "tree/dangling")},
       .target = "tree",
       .gone = {"tree"},
       .kept = {"outside/sub/file", "outside-file"}},
      {.what = "nested tree of every kind of entry",
       .setup = {tree::dir("tree/a/b/c"), tree::dir("tree/a/empty"),
                 tree::dir("tree/.hidden/..dots"), tree::file("tree/a/b/c/file"),
                 tree::file("tree/a/file"), tree::file("tree/.hidden/..dots/..."),
                 tree::file("tree/read-only-file", "x", 0444), tree::fifo("tree/a/fifo"),
                 tree::dir("tree/a/locked"),
                 tree::mode("tree/a/locked", 0)},  // empty: removable as is
       .target = "tree",
       .gone = {"tree"}},
      {.what = "directory given with a trailing separator",
       .setup = {tree::dir("tree/sub"), tree::file("tree/sub/file")},
       .target = "tree/",
       .gone = {"tree"}},
      {.what = "link to a directory given with a trailing separator",
       .setup = {kept_tree, tree::link("real", "link")},
       .target = "link/",
       .error = kNotADirectory,
       .kept = {"link", "real/sub/file"}},
      {.what = "link to a directory given with a trailing dot component",
       .setup = {kept_tree, tree::link("real", "link")},
       .target = "link/.//",
       .error = test::io_error(EISDIR),
       .kept = {"link", "real/sub/file"}},
      {.what = "only the named subtree",
       .setup = {tree::dir("parent/tree/sub"), tree::file("parent/tree/sub/file"),
                 tree::file("parent/sibling", "keep")},
       .target = "parent/tree",
       .gone = {"parent/tree"},
       .kept = {"parent/sibling"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir);
    EXPECT_THAT(remove_path_if_present(dir / c.target), HasOutcome(c.error));
    for (const auto& path : c.gone) EXPECT_FALSE(path_exists(dir / path)) << path;
    for (const auto& path : c.kept) {
      EXPECT_TRUE(path_exists(dir / path)) << path;
      if (!is_directory(dir / path) && !is_symlink(dir / path)) {
        EXPECT_EQ(read_file(dir / path), "keep") << path;
      }
    }
  }
}

// Another process moves a directory the walk has just emptied out of the
// tree and puts a link or a file at its name, as the walk climbs out of it.
// What stands at the name then goes, as a link, and nothing is followed: the
// directory moved away and what the link points at are left as they are.
TEST(RemovePathTest, DirectoryReplacedAsTheWalkClimbsOutOfItGoesAsWhatReplacedIt) {
  enum class Replacement { LinkToDirectory, DanglingLink, File };
  struct Case {
    std::string name;
    int depth;  // of the replaced directory below the top; 0: the top itself
    Replacement replacement;
  };
  const Case cases[] = {
      {"first level, by a link to a directory", 1, Replacement::LinkToDirectory},
      {"second level, by a dangling link", 2, Replacement::DanglingLink},
      {"second level, by a file", 2, Replacement::File},
      // Where the walk has closed the level above and opens it again by "..".
      {"fifth level, by a link to a directory", 5, Replacement::LinkToDirectory},
      {"twelfth level, by a dangling link", 12, Replacement::DanglingLink},
      {"the top, by a link to a directory", 0, Replacement::LinkToDirectory},
      {"the top, by a file", 0, Replacement::File},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string victim = dir / "victim";
    make_dirs(victim);
    write_file(victim + "/keep", "kept");
    std::string path = dir / "tree";
    for (int level = 1; level <= 12; ++level) {
      path += "/d";
      make_dirs(path);
      write_file(path + "/f", "x");
    }
    const std::string moved = dir / "moved";
    int seen = 0;  // emptied directories named "d", deepest first
    bool replaced = false;
    const auto replace = [&](int parent_fd, const char* name) {
      if (c.depth == 0 ? parent_fd != AT_FDCWD
                       : std::string(name) != "d" || ++seen != 13 - c.depth) {
        return;
      }
      ASSERT_EQ(::renameat(parent_fd, name, AT_FDCWD, moved.c_str()), 0) << std::strerror(errno);
      switch (c.replacement) {
        case Replacement::LinkToDirectory:
          ASSERT_EQ(::symlinkat(victim.c_str(), parent_fd, name), 0);
          break;
        case Replacement::DanglingLink:
          ASSERT_EQ(::symlinkat((dir / "missing").c_str(), parent_fd, name), 0);
          break;
        case Replacement::File: {
          const int fd = ::openat(parent_fd, name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
          ASSERT_GE(fd, 0);
          ::close(fd);
          break;
        }
      }
      replaced = true;
    };
    EXPECT_THAT(remove_tree_detail::remove_path_if_present_with(
                    dir / "tree", {.before_removing_directory = replace}),
                IsOk());
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(path_exists(dir / "tree"));
    EXPECT_EQ(read_file(victim + "/keep"), "kept");
    EXPECT_TRUE(is_directory(moved)) << "what was moved away stays";
  }
}

TEST(RemovePathTest, WideTree) {
  TempDir dir;
  const std::string tree = dir / "tree";
  // 50 directories of 100 files each. Entries are removed while the stream that lists them is
  // still being read, and the top's stream stays open while each subdirectory is entered and
  // removed.
  for (int d = 0; d < 50; ++d) {
    const std::string sub = tree + "/dir" + std::to_string(d);
    make_dirs(sub);
    for (int f = 0; f < 100; ++f) write_file(sub + "/file" + std::to_string(f), "x");
  }
  EXPECT_THAT(remove_path_if_present(tree), IsOk());
  EXPECT_FALSE(path_exists(tree));
}

// Each level holds entries beside the deeper directory, so levels that fell
// out of the window of open directories are listed again after the climb.
TEST(RemovePathTest, DeepTreeIsRemovedWhole) {
  struct Case {
    std::string what;
    int depth;
    // Taken as the limit itself unless `above_open` is set. Under a limit of 64, a walk that kept
    // all 2,000 levels open would fail.
    rlim_t descriptor_limit;  // 0: unchanged
    bool above_open = false;  // the limit counts descriptors free above those open
  };
  const Case cases[] = {
      {"2,000 levels", 2000, 0},
      {"2,000 levels with 64 descriptors allowed", 2000, 64},
      {"2,000 levels with three descriptors free", 2000, 3, true},
      {"nine levels with three descriptors free", 9, 3, true},
      {"one level beyond the window of open directories", 9, 0},
      {"just the window of open directories", 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string tree = dir / "tree";
    make_deep_tree(tree, c.depth);
    // Taken before the limit is lowered, both to compute it and to compare with afterwards.
    const std::set<int> before = open_descriptors();
    {
      // Lives in a block of its own so that it is destroyed before the descriptors are listed
      // again, which takes a free descriptor itself.
      std::optional<test::ScopedSoftLimit> limit;
      if (c.descriptor_limit != 0) {
        // With three free, the top and levels 1 and 2 use them up. Opening level 3 then fails with
        // EMFILE, level 1 is closed, and the second attempt succeeds. The climb needs three as
        // well: the top, the level being left, and its parent opened through "..".
        limit.emplace(RLIMIT_NOFILE, c.above_open ? limit_leaving_free(before, c.descriptor_limit)
                                                  : c.descriptor_limit);
      }
      EXPECT_THAT(remove_path_if_present(tree), IsOk());
    }
    EXPECT_FALSE(path_exists(tree));
    EXPECT_EQ(open_descriptors(), before);
  }
}

// Turns a result into text, because the callables given to run_unprivileged return a string.
template <typename R>
std::string outcome(const R& result) {
  return result.ok() ? std::string("ok") : test::describe_error(result.error());
}

mode_t mode_of(const std::string& path) {
  // Uses lstat, so a link would give its own mode. A path that cannot be examined yields 07777, a
  // mode that no test here expects, so a missing directory fails the comparison.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Directories inside a tree being removed that lack permission for their
// owner are opened up and removed, as the helper's user; what lies outside
// the tree, behind links or above its top, keeps its mode.
TEST(FilesystemPermissionTest, ReadOnlyDirectoriesInsideTheTreeAreRemoved) {
  struct Case {
    std::string what;
    TreeSetup setup;
    std::string target;
    std::string error = {};                                 // empty: success
    std::vector<std::pair<std::string, mode_t>> kept = {};  // with their modes
  };
  // The directory `at` holding a file "keep", its mode then set to `mode`.
  const auto locked = [](const std::string& at, mode_t mode) {
    return TreeSetup{tree::dir(at), tree::file(at + "/file", "keep"), tree::mode(at, mode)};
  };
  const Case cases[] = {
      {.what = "0555 directory holding a file",
       .setup = locked("tree/locked", 0555),
       .target = "tree"},
      {.what = "0000 directory holding a file",
       .setup = locked("tree/closed", 0),
       .target = "tree"},
      {.what = "directory without search permission (0444)",
       .setup = locked("tree/unsearchable", 0444),
       .target = "tree"},
      {.what = "directory without read permission (0333)",
       .setup = locked("tree/unlistable", 0333),
       .target = "tree"},
      {.what = "0000 directory inside a 0555 directory",
       .setup = {locked("tree/outer/inner", 0), tree::mode("tree/outer", 0555)},
       .target = "tree"},
      {.what = "read-only top directory", .setup = locked("tree", 0555), .target = "tree"},
      {.what = "closed top directory", .setup = locked("tree", 0), .target = "tree"},
      {.what = "empty unreadable directory",
       .setup = {tree::dir("tree"), tree::mode("tree", 0)},
       .target = "tree"},
      {.what = "holding an empty unreadable directory",
       .setup = {tree::dir("tree/closed-empty"), tree::mode("tree/closed-empty", 0)},
       .target = "tree"},
      {.what = "links to read-only and closed directories outside the tree",
       .setup = {locked("outside/read-only", 0555), locked("outside/closed", 0),
                 tree::dir("tree/sub"),
                 tree::absolute_link("outside/read-only", "tree/read-only-link"),
                 tree::link("../../outside/closed", "tree/sub/closed-link"),
                 tree::mode("tree/sub", 0555)},
       .target = "tree",
       .kept = {{"outside/read-only", 0555}, {"outside/closed", 0}}},
      // The folder holding the top is not part of the tree.
      {.what = "top directory inside a read-only folder",
       .setup = {locked("holder/tree/locked", 0555), tree::mode("holder", 0555)},
       .target = "holder/tree",
       .error = test::io_error(EACCES),
       .kept = {{"holder", 0555}, {"holder/tree", 0755}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.setup(dir);
    const std::optional<std::string> got =
        run_unprivileged(dir, [&] { return outcome(remove_path_if_present(dir / c.target)); });
    if (!got) GTEST_SKIP() << "cannot run as a user without privileges here";
    EXPECT_EQ(*got, c.error.empty() ? "ok" : c.error);
    if (c.error.empty()) {
      EXPECT_FALSE(path_exists(dir / c.target));
    }
    for (const auto& [path, mode] : c.kept) {
      EXPECT_EQ(mode_of(dir / path), mode) << path;
    }
    for (const char* outside : {"outside/read-only/file", "outside/closed/file"}) {
      if (!path_exists(dir / "outside")) break;
      ::chmod((dir / "outside/closed").c_str(), 0755);
      EXPECT_EQ(read_file(dir / outside), "keep") << outside;
    }
  }
}

// Where the system refuses to change a directory's mode (its owner is another
// user), the removal's own error stands and the mode is unchanged.
TEST(FilesystemPermissionTest, DirectoriesOfAnotherOwnerKeepTheirModeAndTheError) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a directory of another user: run as root";
  TempDir helper_dir;  // given to the unprivileged user; holds nothing
  TempDir foreign;     // stays root's
  ::chmod(foreign.path().c_str(), 0755);
  // Two trees for the two routes: "locked" can be listed but refuses the unlink inside it,
  // "closed" refuses to be opened at all. Their parents are made writable for everyone, so that
  // the refusal comes from these directories and not from above.
  make_dirs(foreign / "tree/locked");
  write_file(foreign / "tree/locked/file", "keep");
  make_dirs(foreign / "tree2/closed");
  write_file(foreign / "tree2/closed/file", "keep");
  ::chmod((foreign / "tree").c_str(), 0777);
  ::chmod((foreign / "tree2").c_str(), 0777);
  ::chmod((foreign / "tree/locked").c_str(), 0555);
  ::chmod((foreign / "tree2/closed").c_str(), 0);
  // Both removals run in one call, and the failure of the first does not keep the second from
  // being tried.
  const std::optional<std::string> got = run_unprivileged(helper_dir, [&] {
    return outcome(remove_path_if_present(foreign / "tree")) + "\n" +
           outcome(remove_path_if_present(foreign / "tree2"));
  });
  if (!got) GTEST_SKIP() << "cannot run as a user without privileges here";
  // The refused chmod would give EPERM; expecting EACCES shows that the error of the unlink or
  // open is reported, not that of the attempted change.
  const std::string denied = "failed to read or write update files: " + kPermissionDenied;
  EXPECT_EQ(*got, denied + "\n" + denied);
  EXPECT_EQ(mode_of(foreign / "tree/locked"), 0555u);
  EXPECT_EQ(mode_of(foreign / "tree2/closed"), 0u);
  // Read as root, which the modes do not hold back, so nothing has to be opened up first.
  EXPECT_EQ(read_file(foreign / "tree/locked/file"), "keep");
  EXPECT_EQ(read_file(foreign / "tree2/closed/file"), "keep");
}

// Creating in and renaming out of a read-only directory are refused; only a
// removal opens directories up.
TEST(FilesystemPermissionTest, CreateAndRenameInReadOnlyDirectoriesAreRefused) {
  TempDir dir;
  make_dirs(dir / "locked");
  write_file(dir / "locked/file", "keep");
  make_dirs(dir / "closed");
  write_file(dir / "closed/file", "x");
  ::chmod((dir / "locked").c_str(), 0555);
  ::chmod((dir / "closed").c_str(), 0);
  const std::optional<std::string> got = run_unprivileged(dir, [&] {
    std::string out;
    // Already "new" cannot be created, since that needs write permission on "locked"; "deeper" is
    // not reached.
    out += "create: " + outcome(create_dir_tree(dir / "locked/new/deeper")) + "\n";
    // A rename takes the name out of the directory it leaves, so write permission on "locked" is
    // needed even though the destination is writable.
    out += "rename: " + outcome(rename_path(dir / "locked/file", dir / "moved")) + "\n";
    // The file exists, but without search permission on "closed" it cannot be examined, and the
    // answer is a plain false.
    out += "regular: " + std::string(is_regular_file(dir / "closed/file") ? "true" : "false");
    return out;
  });
  if (!got) GTEST_SKIP() << "cannot run as a user without privileges here";
  EXPECT_EQ(*got,
            "create: " + kPermissionDenied + "\nrename: " + kPermissionDenied + "\nregular: false");
  EXPECT_EQ(read_file(dir / "locked/file"), "keep");
  EXPECT_FALSE(path_exists(dir / "locked/new"));
  // Unchanged modes show that neither call granted itself access the way a removal does.
  EXPECT_EQ(mode_of(dir / "locked"), 0555u);
  EXPECT_EQ(mode_of(dir / "closed"), 0u);
}

}  // namespace
}  // namespace velto
