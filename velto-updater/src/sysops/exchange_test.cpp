// exchange_paths over real entries in a temporary directory. Built twice:
// into the unit tests over the platform's backend, and on other systems than
// macOS once more over the macOS backend and its stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <string>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/working_names.hpp"
#include "sysops/filesystem.hpp"

namespace velto {
namespace {

using test::HasError;
using test::IsOk;
using test::TempDir;

// What stands at `path`, by lstat: a link by its target, a file by its
// content, a directory by the content of its file "inner".
std::string entry_at(const std::string& path) {
  struct stat st;
  // A failed lstat counts as "absent" whatever its errno, so a path below a file ("a/x", ENOTDIR)
  // reads the same as a missing one (ENOENT).
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink adds no NUL, so its count bounds the string; a failed call (-1) gives "link:" with
    // no target.
    return "link:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  // A link to a directory has returned above, so only a real directory is read through "inner"
  // here.
  if (S_ISDIR(st.st_mode)) return "dir:" + test::read_file(path + "/inner");
  return "file:" + test::read_file(path);
}

// The text in "inner" is what entry_at reports, so it tells two directories apart after a swap.
void directory(const TempDir& dir, const std::string& name, const std::string& inner) {
  test::make_dirs(dir / name);
  test::write_file(dir / name + "/inner", inner);
}

TEST(ExchangePathsTest, SwapsTwoEntriesOrMovesNothing) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> setup;
    std::string a, b;
    int error;  // 0: swapped
  };
  const Case cases[] = {
      {"two directories",
       [](const TempDir& t) {
         // After the swap Velto.app must read "dir:new" and the staged name "dir:old".
         directory(t, "Velto.app", "old");
         directory(t, test::staged_name(), "new");
       },
       test::staged_name(), "Velto.app", 0},
      {"a directory and a file",
       [](const TempDir& t) {
         directory(t, "a", "dir");
         test::write_file(t / "b", "file");
       },
       "a", "b", 0},
      // Links are swapped as links: neither target is entered or moved.
      {"a link and a directory",
       [](const TempDir& t) {
         directory(t, "target", "behind the link");
         // The target is relative to the link's own directory, so the link still means the same
         // entry once it stands at "b".
         test::make_symlink("target", t / "a");
         directory(t, "b", "dir");
       },
       "a", "b", 0},
      {"a dangling link and a file",
       [](const TempDir& t) {
         // "gone" is never created, so a call that followed the link would find nothing to swap.
         test::make_symlink("gone", t / "a");
         test::write_file(t / "b", "file");
       },
       "a", "b", 0},
      {"second one missing", [](const TempDir& t) { directory(t, "a", "dir"); }, "a", "b", ENOENT},
      {"first one missing", [](const TempDir& t) { directory(t, "b", "dir"); }, "a", "b", ENOENT},
      {"both missing", [](const TempDir&) {}, "a", "b", ENOENT},
      {"below a file",
       [](const TempDir& t) {
         // With a regular file as "a", looking up "a/x" stops at "a" with ENOTDIR, not ENOENT.
         test::write_file(t / "a", "file");
         directory(t, "b", "dir");
       },
       "a/x", "b", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so no entry is left over from the one before.
    TempDir dir;
    c.setup(dir);
    const std::string a_before = entry_at(dir / c.a), b_before = entry_at(dir / c.b);
    // Only the link case creates "target"; elsewhere this is "absent" before and after. A swap
    // through the link would leave "dir:dir" here.
    const std::string target_before = entry_at(dir / "target");
    const Result<void, SystemError> result = exchange_paths(dir / c.a, dir / c.b);
    if (c.error == 0) {
      EXPECT_THAT(result, IsOk());
      EXPECT_EQ(entry_at(dir / c.a), b_before);
      EXPECT_EQ(entry_at(dir / c.b), a_before);
    } else {
      EXPECT_THAT(result, HasError(SystemError::from_errno(c.error).display()));
      // A missing side must still be "absent" and the other in place, which rules out a plain
      // rename of the one that exists.
      EXPECT_EQ(entry_at(dir / c.a), a_before);
      EXPECT_EQ(entry_at(dir / c.b), b_before);
    }
    EXPECT_EQ(entry_at(dir / "target"), target_before);
  }
}

TEST(ExchangePathsTest, RelativePathsReferToTheWorkingDirectory) {
  TempDir dir;
  directory(dir, "a", "first");
  directory(dir, "b", "second");
  {
    const test::ScopedChdir chdir(dir.path());
    // On Linux the backend passes AT_FDCWD for both paths, which is what resolves these two
    // spellings.
    EXPECT_THAT(exchange_paths("a", "./b"), IsOk());
  }
  EXPECT_EQ(entry_at(dir / "a"), "dir:second");
  EXPECT_EQ(entry_at(dir / "b"), "dir:first");
}

// The system is not called for a path it would misread or refuse.
TEST(ExchangePathsTest, PathsTheSystemCannotTakeAreRefusedBeforeTheCall) {
  TempDir dir;
  directory(dir, "a", "first");
  directory(dir, "b", "second");
  // The length 3 keeps the bytes from the NUL on; without it the string would end as "x".
  const std::string nul = std::string("x\0y", 3);
  // Repeated slashes count as one, so the path spells the existing "b" and only its length stands
  // against it.
  const std::string too_long = dir / "" + std::string(PATH_MAX, '/') + "b";
  const std::string nul_text = "file name contained an unexpected NUL byte";
  const std::string long_text = SystemError::from_errno(ENAMETOOLONG).display();
  struct Case {
    std::string a, b, error;
  };
  // Cut at its NUL, the first path would end in "ax", which does not exist, and give ENOENT
  // instead of the NUL-byte text.
  const Case cases[] = {
      {dir / "a" + nul, dir / "b", nul_text},
      {dir / "a", dir / "b" + nul, nul_text},
      {too_long, dir / "a", long_text},
      {dir / "a", too_long, long_text},
  };
  // The cases share both directories, so each relies on the refusals before it having moved
  // nothing.
  for (const auto& c : cases) {
    EXPECT_THAT(exchange_paths(c.a, c.b), HasError(c.error));
    EXPECT_EQ(entry_at(dir / "a"), "dir:first");
    EXPECT_EQ(entry_at(dir / "b"), "dir:second");
  }
}

}  // namespace
}  // namespace velto
