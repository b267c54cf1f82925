#include "installer/macos_bundle.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <vector>

#include "installer/macos_bundle_detail.hpp"
#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "support/working_names.hpp"
#include "sysops/advisory_lock.hpp"
#include "sysops/filesystem.hpp"
#include "sysops/remove_tree.hpp"

namespace velto::macos_bundle_detail {
namespace {

using test::HasError;
using test::HasOutcome;
using test::io_error;
using test::IsOk;
using test::kInstall;
using test::os_error;
using test::TempDir;

TEST(BundleWorkPathsTest, PathsBesideTheInstalledBundle) {
  struct Case {
    std::string install_root;
    std::string folder, name;  // P and the root's last name
  };
  const Case cases[] = {
      {"/Applications/Velto.app", "/Applications", "Velto.app"},
      {"/Applications//Velto.app/", "/Applications", "Velto.app"},
      {"/Applications/Velto.app/.", "/Applications", "Velto.app"},
      // The staged and backup bundles are named after the installed one.
      {"/Applications/Velto Beta.app", "/Applications", "Velto Beta.app"},
      {"My.Velto.app", "", "My.Velto.app"},
      {"Velto.app", "", "Velto.app"},
      {"./Velto.app", ".", "Velto.app"},
      {"/Velto.app", "/", "Velto.app"},
      {"-x/Velto.app", "-x", "Velto.app"},
      {"/Applications/" + std::string(255 - 11 - 4, 'v') + ".app", "/Applications",
       std::string(255 - 11 - 4, 'v') + ".app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_root);
    // Paths as the system reads them: "" is the working directory, "/" ends
    // in a separator already.
    const auto in = [&](const std::string& name) {
      if (c.folder.empty()) return name;
      return c.folder == "/" ? "/" + name : test::beside(c.folder, name);
    };
    const auto paths = bundle_work_paths(c.install_root);
    ASSERT_THAT(paths, IsOk());
    EXPECT_EQ(paths.value().folder, c.folder);
    EXPECT_EQ(paths.value().lock, in(std::string(test::kLockName)));
    EXPECT_EQ(paths.value().unpack, in(std::string(test::kUnpackName)));
    EXPECT_EQ(paths.value().staged, in(test::staged_name(c.name)));
    EXPECT_EQ(paths.value().backup, in(test::backup_name(c.name)));
    EXPECT_EQ(paths.value().extracted, paths.value().unpack + "/Velto.app");
    EXPECT_EQ(paths.value().executable, paths.value().unpack + "/Velto.app/Contents/MacOS/velto");
  }
}

TEST(BundleWorkPathsTest, RootsThatAreNoAppBundleOrTooLongForTheirNames) {
  const std::string roots[] = {
      "Velto.APP",        "Velto",        ".app", "Velto.app.zip", "/",         "",
      "/Applications/..", "Velto.app/..", ".",    "Velto.ap",      "Velto.app "};
  for (const auto& root : roots) {
    SCOPED_TRACE(root);
    EXPECT_THAT(bundle_work_paths(root),
                HasError(kInstall + "macOS install root is not an app bundle: " + root));
  }
  // One byte more than the longest name that leaves room for ".update-tmp".
  const std::string too_long = std::string(255 - 11 - 4 + 1, 'v') + ".app";
  for (const std::string& root : {too_long, "/Applications/" + too_long + "/"}) {
    SCOPED_TRACE(root);
    EXPECT_THAT(bundle_work_paths(root), HasError(io_error(ENAMETOOLONG)));
  }
}

TEST(InstallMacosBundleTest, RootThatIsNoBundleTouchesNothing) {
  TempDir dir;
  const std::string log = dir / "tools.log";
  const test::ScopedEnv path("PATH", test::tool_search_path());
  const test::ScopedEnv tool_log("VELTO_TOOL_LOG", log);
  const std::string roots[] = {dir / "Velto.APP", dir / "Velto", dir / ".app",
                               dir / "Velto.app.zip", dir / "Velto.app/.."};
  test::make_bundle(dir / "Velto.app", "1.4.0");
  const auto before = test::tree_listing(dir.path());
  for (const auto& root : roots) {
    SCOPED_TRACE(root);
    EXPECT_THAT(install_macos_bundle(root, dir / "missing.zip"),
                HasError(kInstall + "macOS install root is not an app bundle: " + root));
  }
  // A name too long for its working names is refused as early.
  const std::string too_long = dir / (std::string(245, 'v') + ".app");
  test::make_bundle(too_long, "1.4.0");
  const auto with_long = test::tree_listing(dir.path());
  EXPECT_THAT(install_macos_bundle(too_long, dir / "missing.zip"),
              HasError(io_error(ENAMETOOLONG)));
  EXPECT_EQ(test::tree_listing(dir.path()), with_long);
  ASSERT_THAT(remove_path_if_present(too_long), IsOk());
  EXPECT_FALSE(test::path_exists(log));
  EXPECT_EQ(test::tree_listing(dir.path()), before) << "no lock file either";
  EXPECT_EQ(test::bundle_state(dir / "Velto.app"), "1.4.0");
}

// The swap with a rename that fails on demand for chosen moves, the others
// done for real on disk.
enum class Where { Root, Staged, Backup };

struct Move {
  Where from, to;
  friend auto operator<=>(const Move&, const Move&) = default;
};

// In place of an errno: the rename runs out of memory (throws std::bad_alloc).
constexpr int kOutOfMemory = -1;

// In place of the folder's descriptor: the swap syncs nothing.
constexpr int kNoFolderSync = -1;

class SwapTest : public ::testing::Test {
 protected:
  std::string path(Where w) const {
    switch (w) {
      case Where::Root:
        return dir_ / "Velto.app";
      case Where::Staged:
        return dir_ / test::staged_name();
      case Where::Backup:
        return dir_ / test::backup_name();
    }
    return {};
  }
  Where where(std::string_view p) const {
    if (p == path(Where::Root)) return Where::Root;
    if (p == path(Where::Staged)) return Where::Staged;
    EXPECT_EQ(p, path(Where::Backup));
    return Where::Backup;
  }

  RenameFn failing_rename(const std::map<Move, int>& failing) {
    return
        [this, failing](std::string_view from, std::string_view to) -> Result<void, SystemError> {
          const Move move{where(from), where(to)};
          moves_.push_back(move);
          if (const auto it = failing.find(move); it != failing.end()) {
            if (it->second == kOutOfMemory) throw std::bad_alloc();
            return Err(SystemError::from_errno(it->second));
          }
          return rename_path(from, to);
        };
  }
  // The exchange: done for real by exchange_paths when `error` is 0, else
  // failing with that errno (or running out of memory) without a move.
  RenameFn exchange(int error) {
    return [this, error](std::string_view a, std::string_view b) -> Result<void, SystemError> {
      exchanges_.push_back(Move{where(a), where(b)});
      if (error == kOutOfMemory) throw std::bad_alloc();
      if (error != 0) return Err(SystemError::from_errno(error));
      return exchange_paths(a, b);
    };
  }
  Result<void> swap(const std::map<Move, int>& failing, int exchange_error) {
    return swap_in_staged_bundle(
        path(Where::Root), path(Where::Staged), path(Where::Backup), kNoFolderSync,
        {.rename = failing_rename(failing), .exchange = exchange(exchange_error)});
  }
  Result<void> settle(const std::map<Move, int>& failing) {
    return settle_backup(path(Where::Root), path(Where::Backup),
                         {.rename = failing_rename(failing)});
  }

  // The three paths cleared and no moves recorded, then the old bundle (1.4.0)
  // at the root and at the backup as asked.
  void lay_out(bool old_at_root, bool old_at_backup) {
    for (Where w : {Where::Root, Where::Staged, Where::Backup}) {
      ASSERT_THAT(remove_path_if_present(path(w)), IsOk());
    }
    moves_.clear();
    exchanges_.clear();
    if (old_at_root) test::make_bundle(path(Where::Root), "1.4.0");
    if (old_at_backup) test::make_bundle(path(Where::Backup), "1.4.0");
  }
  TempDir dir_;
  std::vector<Move> moves_;
  std::vector<Move> exchanges_;
};

constexpr Where kRoot = Where::Root, kStaged = Where::Staged, kBackup = Where::Backup;

TEST_F(SwapTest, EveryOutcomeLeavesTheBundlesWhereTheyBelong) {
  struct Case {
    const char* name;
    bool old_at_root;    // before: the installed bundle at the root
    bool old_at_backup;  // before: (another copy of) the old bundle at B
    std::map<Move, int> failing;
    std::string error;  // displayed; empty for success
    std::vector<Move> moves;
    std::string root, staged, backup;  // bundle_state afterwards
  };
  const std::string move_failed = kInstall + "failed to move update into place: ";
  const Case cases[] = {
      {.name = "swap",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {},
       .error = "",
       .moves = {{kRoot, kBackup}, {kStaged, kRoot}},
       .root = "1.5.0",
       .staged = "absent",
       .backup = "absent"},
      // Settled at the start of the stage, yet back by the time of the swap.
      {.name = "backup that appeared since is removed",
       .old_at_root = true,
       .old_at_backup = true,
       .failing = {},
       .error = "",
       .moves = {{kRoot, kBackup}, {kStaged, kRoot}},
       .root = "1.5.0",
       .staged = "absent",
       .backup = "absent"},
      {.name = "installed bundle cannot become the backup",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {{{kRoot, kBackup}, EACCES}},
       .error = io_error(EACCES),
       .moves = {{kRoot, kBackup}},
       .root = "1.4.0",
       .staged = "1.5.0",
       .backup = "absent"},
      {.name = "rename into place fails, old bundle moved back",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {{{kStaged, kRoot}, EXDEV}},
       .error = move_failed + os_error(EXDEV),
       .moves = {{kRoot, kBackup}, {kStaged, kRoot}, {kBackup, kRoot}},
       .root = "1.4.0",
       .staged = "1.5.0",
       .backup = "absent"},
      {.name = "rename into place and move back fail",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {{{kStaged, kRoot}, EXDEV}, {{kBackup, kRoot}, EIO}},
       .error = move_failed + os_error(EXDEV),
       .moves = {{kRoot, kBackup}, {kStaged, kRoot}, {kBackup, kRoot}},
       .root = "absent",
       .staged = "1.5.0",
       .backup = "1.4.0"},
      // Memory running out there counts as the rename failing: the old
      // bundle still goes back, and the stage reports ENOMEM.
      {.name = "memory runs out at the rename into place",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {{{kStaged, kRoot}, kOutOfMemory}},
       .error = move_failed + os_error(ENOMEM),
       .moves = {{kRoot, kBackup}, {kStaged, kRoot}, {kBackup, kRoot}},
       .root = "1.4.0",
       .staged = "1.5.0",
       .backup = "absent"},
      {.name = "memory runs out at the rename into place and at the move back",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {{{kStaged, kRoot}, kOutOfMemory}, {{kBackup, kRoot}, kOutOfMemory}},
       .error = move_failed + os_error(ENOMEM),
       .moves = {{kRoot, kBackup}, {kStaged, kRoot}, {kBackup, kRoot}},
       .root = "absent",
       .staged = "1.5.0",
       .backup = "1.4.0"},
      {.name = "nothing installed",
       .old_at_root = false,
       .old_at_backup = false,
       .failing = {},
       .error = io_error(ENOENT),
       .moves = {{kRoot, kBackup}},
       .root = "absent",
       .staged = "1.5.0",
       .backup = "absent"},
  };
  // Whatever makes the exchange fail, the two renames run as if it had never
  // been tried: a file system without it (ENOTSUP on macOS, EINVAL on Linux,
  // ENOSYS from an old kernel), nothing installed (ENOENT), or any other
  // error, memory running out among them.
  const int exchange_failures[] = {ENOTSUP, EINVAL, ENOSYS, ENOENT, EACCES, EXDEV, kOutOfMemory};
  for (const int exchange_error : exchange_failures) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", exchange failing with " +
                   (exchange_error == kOutOfMemory ? "bad_alloc" : os_error(exchange_error)));
      lay_out(c.old_at_root, c.old_at_backup);
      test::make_bundle(path(kStaged), "1.5.0");

      const Result<void> result = swap(c.failing, exchange_error);
      EXPECT_THAT(result, HasOutcome(c.error));
      EXPECT_EQ(exchanges_, (std::vector<Move>{{kStaged, kRoot}}));
      EXPECT_EQ(moves_, c.moves);
      EXPECT_EQ(test::bundle_state(path(kRoot)), c.root);
      EXPECT_EQ(test::bundle_state(path(kStaged)), c.staged);
      EXPECT_EQ(test::bundle_state(path(kBackup)), c.backup);
    }
  }
}

// Where the file system offers the exchange (the test directory's does), one
// call puts the new bundle in place; nothing after it can make the swap fail.
TEST_F(SwapTest, ExchangeLeavesTheNewBundleAtTheRootWhateverFollows) {
  struct Case {
    const char* name;
    bool old_at_root;    // before: the installed bundle at the root
    bool old_at_backup;  // before: (another copy of) the old bundle at B
    std::map<Move, int> failing;
    std::string error;  // displayed; empty for success
    std::vector<Move> moves;
    std::string root, staged, backup;  // bundle_state afterwards
  };
  const Case cases[] = {
      {.name = "exchange",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {},
       .error = "",
       .moves = {{kStaged, kBackup}},
       .root = "1.5.0",
       .staged = "absent",
       .backup = "absent"},
      {.name = "backup that appeared since is removed",
       .old_at_root = true,
       .old_at_backup = true,
       .failing = {},
       .error = "",
       .moves = {{kStaged, kBackup}},
       .root = "1.5.0",
       .staged = "absent",
       .backup = "absent"},
      // The old bundle stays at the staged path, which the next run clears.
      {.name = "old bundle cannot be moved to the backup path",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {{{kStaged, kBackup}, EACCES}},
       .error = "",
       .moves = {{kStaged, kBackup}},
       .root = "1.5.0",
       .staged = "1.4.0",
       .backup = "absent"},
      {.name = "memory runs out moving the old bundle to the backup path",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {{{kStaged, kBackup}, kOutOfMemory}},
       .error = "",
       .moves = {{kStaged, kBackup}},
       .root = "1.5.0",
       .staged = "1.4.0",
       .backup = "absent"},
      // The exchange finds nothing to swap with, and the renames report it.
      {.name = "nothing installed",
       .old_at_root = false,
       .old_at_backup = false,
       .failing = {},
       .error = io_error(ENOENT),
       .moves = {{kRoot, kBackup}},
       .root = "absent",
       .staged = "1.5.0",
       .backup = "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(c.old_at_root, c.old_at_backup);
    test::make_bundle(path(kStaged), "1.5.0");

    const Result<void> result = swap(c.failing, 0);
    EXPECT_THAT(result, HasOutcome(c.error));
    EXPECT_EQ(exchanges_, (std::vector<Move>{{kStaged, kRoot}}));
    EXPECT_EQ(moves_, c.moves);
    EXPECT_EQ(test::bundle_state(path(kRoot)), c.root);
    EXPECT_EQ(test::bundle_state(path(kStaged)), c.staged);
    EXPECT_EQ(test::bundle_state(path(kBackup)), c.backup);
  }
}

TEST_F(SwapTest, BackupLeftByAnEarlierRunIsSettledByWhatStandsAtTheRoot) {
  struct Case {
    const char* name;
    bool old_at_root;    // before: the installed bundle at the root
    bool old_at_backup;  // before: (another copy of) the old bundle at B
    std::map<Move, int> failing;
    std::string error;  // displayed; empty for success
    std::vector<Move> moves;
    std::string root, backup;  // bundle_state afterwards
  };
  const Case cases[] = {
      {.name = "stale backup beside the installed bundle is removed",
       .old_at_root = true,
       .old_at_backup = true,
       .failing = {},
       .error = "",
       .moves = {},
       .root = "1.4.0",
       .backup = "absent"},
      {.name = "no backup",
       .old_at_root = true,
       .old_at_backup = false,
       .failing = {},
       .error = "",
       .moves = {},
       .root = "1.4.0",
       .backup = "absent"},
      // A run that ended mid-swap left the only copy at B: it goes back.
      {.name = "backup is the installed bundle",
       .old_at_root = false,
       .old_at_backup = true,
       .failing = {},
       .error = "",
       .moves = {{kBackup, kRoot}},
       .root = "1.4.0",
       .backup = "absent"},
      {.name = "backup is the installed bundle and cannot move back",
       .old_at_root = false,
       .old_at_backup = true,
       .failing = {{{kBackup, kRoot}, EACCES}},
       .error = io_error(EACCES),
       .moves = {{kBackup, kRoot}},
       .root = "absent",
       .backup = "1.4.0"},
      {.name = "nothing installed, no backup",
       .old_at_root = false,
       .old_at_backup = false,
       .failing = {},
       .error = "",
       .moves = {},
       .root = "absent",
       .backup = "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(c.old_at_root, c.old_at_backup);

    const Result<void> result = settle(c.failing);
    EXPECT_THAT(result, HasOutcome(c.error));
    EXPECT_EQ(moves_, c.moves);
    EXPECT_EQ(test::bundle_state(path(kRoot)), c.root);
    EXPECT_EQ(test::bundle_state(path(kBackup)), c.backup);
  }
}

TEST_F(SwapTest, DanglingLinkAtTheRootCountsAsInstalled) {
  // lstat finds the link: the backup is stale and removed, not moved back.
  test::make_symlink(dir_ / "gone", path(kRoot));
  test::make_bundle(path(kBackup), "1.3.0");
  EXPECT_THAT(settle({}), IsOk());
  EXPECT_EQ(moves_, std::vector<Move>{});
  EXPECT_TRUE(test::is_symlink(path(kRoot)));
  EXPECT_FALSE(test::path_exists(path(kBackup)));
}

TEST_F(SwapTest, RootThatCannotBeExaminedLeavesTheBackupAlone) {
  // lstat of "<file>/" fails with ENOTDIR: whether a bundle is installed is
  // unknown, so the backup, possibly the only copy, is neither removed nor
  // moved.
  test::write_file(path(kRoot), "not a bundle");
  test::make_bundle(path(kBackup), "1.4.0");
  EXPECT_THAT(settle_backup(path(kRoot) + "/", path(kBackup),
                            {.rename =
                                 [&](std::string_view, std::string_view) {
                                   ADD_FAILURE() << "no rename expected";
                                   return Result<void, SystemError>();
                                 }}),
              HasError(io_error(ENOTDIR)));
  EXPECT_EQ(test::bundle_state(path(kBackup)), "1.4.0");
  EXPECT_EQ(test::read_file(path(kRoot)), "not a bundle");
}

// A terminating signal that arrives during the swap ends the helper only
// once a bundle stands at the install root. Each case runs in a child
// process, which the signal is meant to end.
TEST_F(SwapTest, TerminatingSignalDuringTheSwapTakesEffectOnceABundleStands) {
  struct Case {
    int signal;
    Move raise_before;            // the rename during which the signal arrives
    std::map<Move, int> failing;  // renames that fail
    std::string root, staged, backup;
    int exchange_error = ENOTSUP;  // 0: the exchange is made
    bool raise_at_exchange = false;
  };
  const Case cases[] = {
      {SIGTERM, {kRoot, kBackup}, {}, "1.5.0", "absent", "1.4.0"},
      {SIGINT, {kRoot, kBackup}, {}, "1.5.0", "absent", "1.4.0"},
      {SIGHUP, {kRoot, kBackup}, {}, "1.5.0", "absent", "1.4.0"},
      {SIGTERM, {kStaged, kRoot}, {}, "1.5.0", "absent", "1.4.0"},
      {SIGHUP, {kStaged, kRoot}, {}, "1.5.0", "absent", "1.4.0"},
      // Not only the three: Ctrl-\, a user's signal, a timer, a limit.
      {SIGQUIT, {kStaged, kRoot}, {}, "1.5.0", "absent", "1.4.0"},
      {SIGUSR1, {kStaged, kRoot}, {}, "1.5.0", "absent", "1.4.0"},
      {SIGALRM, {kStaged, kRoot}, {}, "1.5.0", "absent", "1.4.0"},
      {SIGXCPU, {kRoot, kBackup}, {}, "1.5.0", "absent", "1.4.0"},
      // The rename into place fails: the move back is made before the end.
      {SIGTERM, {kStaged, kRoot}, {{{kStaged, kRoot}, EXDEV}}, "1.4.0", "1.5.0", "absent"},
      {SIGINT, {kRoot, kBackup}, {{{kStaged, kRoot}, EXDEV}}, "1.4.0", "1.5.0", "absent"},
      {SIGQUIT, {kRoot, kBackup}, {{{kStaged, kRoot}, EXDEV}}, "1.4.0", "1.5.0", "absent"},
      // The exchange: the signal waits until the old bundle is at B too.
      {SIGTERM, {kStaged, kBackup}, {}, "1.5.0", "absent", "1.4.0", 0, true},
      {SIGQUIT, {kStaged, kBackup}, {}, "1.5.0", "absent", "1.4.0", 0, true},
      {SIGUSR1, {kStaged, kBackup}, {}, "1.5.0", "absent", "1.4.0", 0},
      {SIGALRM, {kStaged, kBackup}, {}, "1.5.0", "absent", "1.4.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " before the " +
                 (c.raise_at_exchange
                      ? "exchange"
                      : "rename " + path(c.raise_before.from) + " -> " + path(c.raise_before.to)) +
                 (c.exchange_error == 0 ? ", with the exchange" : ", without the exchange"));
    for (Where w : {kRoot, kStaged, kBackup}) ASSERT_THAT(remove_path_if_present(path(w)), IsOk());
    test::make_bundle(path(kRoot), "1.4.0");
    test::make_bundle(path(kStaged), "1.5.0");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(c.signal, SIG_DFL);
      sigset_t unblocked;
      sigemptyset(&unblocked);
      sigaddset(&unblocked, c.signal);
      sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
      const struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT and SIGXCPU dump core by default
      const RenameFn inner = failing_rename(c.failing);
      const RenameFn rename = [&](std::string_view from, std::string_view to) {
        if (!c.raise_at_exchange && Move{where(from), where(to)} == c.raise_before) {
          ::raise(c.signal);
        }
        return inner(from, to);
      };
      const RenameFn inner_exchange = exchange(c.exchange_error);
      const RenameFn exchange_then = [&](std::string_view a, std::string_view b) {
        if (c.raise_at_exchange) ::raise(c.signal);
        return inner_exchange(a, b);
      };
      (void)swap_in_staged_bundle(path(kRoot), path(kStaged), path(kBackup), kNoFolderSync,
                                  {.rename = rename, .exchange = exchange_then});
      ::_exit(0);  // the signal did not end the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    EXPECT_EQ(test::bundle_state(path(kRoot)), c.root);
    EXPECT_EQ(test::bundle_state(path(kStaged)), c.staged);
    EXPECT_EQ(test::bundle_state(path(kBackup)), c.backup);
  }
}

TEST(ExtractedBundleTest, OnlyRealFoldersOnTheWayToARegularExecutable) {
  TempDir dir;
  // A bundle outside the unpack directory, for the links to point into.
  test::make_bundle(dir / "installed/Velto.app", "1.4.0");
  const std::string installed = dir / "installed/Velto.app";
  struct Case {
    const char* name;
    std::string link_at;      // below U: the entry made a link (empty: none)
    std::string link_target;  // what that link points to
    bool complete;
  };
  const Case cases[] = {
      {"real bundle", "", "", true},
      {"executable links to a regular file", "Velto.app/Contents/MacOS/velto", "velto-real", true},
      {"bundle is a link to the installed one", "Velto.app", installed, false},
      {"bundle is a relative link beside the unpack directory", "Velto.app",
       "../installed/Velto.app", false},
      {"bundle is a link to a sibling in the archive", "Velto.app", "real.app", false},
      {"Contents is a link", "Velto.app/Contents", installed + "/Contents", false},
      {"MacOS is a link", "Velto.app/Contents/MacOS", installed + "/Contents/MacOS", false},
      {"executable is a link to a directory", "Velto.app/Contents/MacOS/velto", ".", false},
      {"executable links to another folder of the bundle", "Velto.app/Contents/MacOS/velto",
       "../Info.plist", true},
      {"executable links beside the bundle in the archive", "Velto.app/Contents/MacOS/velto",
       "../../../real.app/Contents/MacOS/velto", false},
      {"executable links into the installed bundle", "Velto.app/Contents/MacOS/velto",
       installed + "/Contents/MacOS/velto", false},
      {"executable is an absolute link into the bundle", "Velto.app/Contents/MacOS/velto",
       test::beside(dir.path(), test::kUnpackName) + "/Velto.app/Contents/MacOS/velto-real", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<BundleWorkPaths> work = bundle_work_paths(dir / "Velto.app");
    ASSERT_THAT(work, IsOk());
    const BundleWorkPaths& paths = work.value();
    ASSERT_THAT(remove_path_if_present(paths.unpack), IsOk());
    test::make_bundle(paths.unpack + "/Velto.app", "1.5.0");
    test::make_bundle(paths.unpack + "/real.app", "1.5.0");
    test::write_file(paths.unpack + "/Velto.app/Contents/MacOS/velto-real", "#!/bin/sh\n", 0755);
    if (!c.link_at.empty()) {
      const std::string at = paths.unpack + "/" + c.link_at;
      std::filesystem::remove_all(at);
      test::make_symlink(c.link_target, at);
    }
    EXPECT_EQ(extracted_bundle_is_complete(paths), c.complete);
  }
}

// The stage up to a ditto that fails, leaving the unpack directory as the
// helper made it.
class UnpackDirTest : public ::testing::Test {
 protected:
  UnpackDirTest()
      : path_("PATH", test::tool_search_path()),
        log_("VELTO_TOOL_LOG", dir_ / "tools.log"),
        ditto_exit_("VELTO_DITTO_EXIT", "3") {}

  Result<void> install(
      const std::string& root, std::function<void()> before_unpack_dir = [] {}) {
    StageHooks hooks;
    hooks.before_unpack_dir = std::move(before_unpack_dir);
    return install_macos_bundle_with(root, dir_ / "missing.zip", hooks);
  }
  static unsigned mode_of(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 01000000;
    return st.st_mode & 07777;
  }

  TempDir dir_;
  test::ScopedEnv path_, log_, ditto_exit_;
};

TEST_F(UnpackDirTest, IsMadePrivateWhateverTheUmaskAndItsParentsWithIt) {
  const std::string ditto_failed = kInstall + "ditto exited with status exit status: 3";
  struct Case {
    mode_t umask;
    bool parent_missing;
  };
  const Case cases[] = {{0, false}, {022, false}, {0777, false}, {0, true}, {027, true}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string apps = dir_ / ("apps-" + std::to_string(n++));
    SCOPED_TRACE(apps + " with umask " + std::to_string(c.umask));
    if (!c.parent_missing) test::make_bundle(apps + "/Velto.app", "1.4.0");
    {
      const test::ScopedUmask umask(c.umask);
      EXPECT_THAT(install(apps + "/Velto.app"), HasError(ditto_failed));
    }
    EXPECT_EQ(mode_of(test::beside(apps, test::kUnpackName)), 0700u);
    if (c.parent_missing) {
      EXPECT_EQ(mode_of(apps), 0777u & ~c.umask);
    }
  }
}

TEST_F(UnpackDirTest, AnEntryThatAppearsBeforeItIsMadeIsNeverUsed) {
  test::make_bundle(dir_ / "Velto.app", "1.4.0");
  test::make_dirs(dir_ / "elsewhere");
  const std::string unpack = test::beside(dir_.path(), test::kUnpackName);
  const unsigned elsewhere_mode = mode_of(dir_ / "elsewhere");
  struct Case {
    const char* name;
    std::function<void()> put;
    unsigned mode;  // of the entry at U afterwards, by lstat
  };
  const Case cases[] = {
      {"open directory", [&] { ::mkdir(unpack.c_str(), 0777); }, 0777},
      {"directory with content",
       [&] {
         ::mkdir(unpack.c_str(), 0755);
         test::write_file(unpack + "/planted", "x");
       },
       0755},
      {"link to a directory", [&] { test::make_symlink(dir_ / "elsewhere", unpack); }, 0777},
      {"file", [&] { test::write_file(unpack, "x", 0644); }, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_THAT(remove_path_if_present(unpack), IsOk());
    const test::ScopedUmask umask(0);
    EXPECT_THAT(install(dir_ / "Velto.app", c.put), HasError(io_error(EEXIST)));
    EXPECT_FALSE(test::path_exists(dir_ / "tools.log"));
    EXPECT_TRUE(test::path_exists(unpack));
    // What was found there is left as it was, and nothing is put through it.
    EXPECT_EQ(mode_of(unpack), c.mode);
    EXPECT_EQ(mode_of(dir_ / "elsewhere"), elsewhere_mode);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "elsewhere"));
    EXPECT_EQ(test::bundle_state(dir_ / "Velto.app"), "1.4.0");
  }
}

// The lock on the folder holding the install root, as a second update in the
// same folder meets it: the stage waits, and gives up before touching
// anything once the (here shortened) wait is over.
class FolderLockTest : public ::testing::Test {
 protected:
  FolderLockTest()
      : path_("PATH", test::tool_search_path()), log_("VELTO_TOOL_LOG", dir_ / "tools.log") {
    test::make_bundle(root(), "1.4.0");
    test::make_package(package(), "1.5.0");
  }

  std::string apps() const { return dir_ / "Applications"; }
  std::string root() const { return apps() + "/Velto.app"; }
  std::string package() const { return dir_ / "Velto-1.5.0.zip"; }

  // Takes the folder's lock as another helper would: its own opening of the
  // lock file, made if missing.
  static UniqueFd hold_lock(const std::string& folder) {
    const std::string lock = test::beside(folder, test::kLockName);
    UniqueFd fd(::open(lock.c_str(), O_RDONLY | O_CREAT, 0640));
    EXPECT_TRUE(fd) << lock;
    EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
    return fd;
  }
  // Whether another opening of the lock file could take the lock now.
  static bool lockable(const std::string& folder) {
    const std::string lock = test::beside(folder, test::kLockName);
    const UniqueFd fd(::open(lock.c_str(), O_RDONLY));
    return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  }

  TempDir dir_;
  test::ScopedEnv path_, log_;
};

TEST_F(FolderLockTest, LockHeldElsewhereEndsTheStageAfterTheWaitWithNothingTouched) {
  // Leftovers of an earlier run stay as they are too: nothing is cleared.
  test::make_dirs(test::beside(apps(), test::kUnpackName) + "/Velto.app");
  test::write_file(test::beside(apps(), test::staged_name()), "stale");
  test::make_bundle(test::beside(apps(), test::backup_name()), "1.3.0");
  struct Case {
    std::string install_root;
    std::string cwd;
  };
  const Case cases[] = {
      {root(), dir_.path()},   {apps() + "//Velto.app/", dir_.path()},  {"Velto.app", apps()},
      {"./Velto.app", apps()}, {"Applications/Velto.app", dir_.path()},
  };
  const UniqueFd other = hold_lock(apps());
  const auto before = test::tree_listing(apps());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_root);
    const test::ScopedChdir in(c.cwd);
    StageHooks hooks;
    hooks.lock_timeout = std::chrono::milliseconds(200);
    EXPECT_THAT(install_macos_bundle_with(c.install_root, package(), hooks),
                HasError(kInstall + "timed out waiting for another update in the folder of " +
                         c.install_root));
    EXPECT_EQ(test::tree_listing(apps()), before);
    EXPECT_FALSE(test::path_exists(dir_ / "tools.log"));
  }
}

TEST_F(FolderLockTest, LockReleasedDuringTheWaitLetsTheStageRunWhole) {
  UniqueFd other = hold_lock(apps());
  int attempts = 0;
  StageHooks hooks;
  hooks.try_lock = [&](int fd) {
    // The other update ends after this stage's first attempt.
    if (++attempts == 2) other.reset();
    return try_lock_exclusive(fd);
  };
  EXPECT_THAT(install_macos_bundle_with(root(), package(), hooks), IsOk());
  EXPECT_GE(attempts, 2);
  EXPECT_EQ(test::bundle_state(root()), "1.5.0");
}

TEST_F(FolderLockTest, LockIsHeldFromTheFirstChangeToTheEndOfTheStage) {
  struct Case {
    std::string name;
    std::optional<std::string> ditto_exit;
    bool succeeds;
  };
  const Case cases[] = {
      {"update installed", std::nullopt, true},
      {"ditto fails", "3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ScopedEnv ditto_exit("VELTO_DITTO_EXIT", c.ditto_exit);
    std::filesystem::remove_all(apps());
    test::make_bundle(root(), "1.4.0");
    // A leftover backup: settling it is the stage's first change to the disk.
    test::make_bundle(test::beside(apps(), test::backup_name()), "1.3.0");
    std::vector<std::string> held_at;
    StageHooks hooks;
    hooks.try_lock = [&](int fd) {
      EXPECT_TRUE(test::path_exists(test::beside(apps(), test::backup_name())))
          << "nothing changed yet";
      return try_lock_exclusive(fd);
    };
    hooks.before_unpack_dir = [&] {
      if (!lockable(apps())) held_at.push_back("before unpack");
    };
    hooks.rename = [&](std::string_view from, std::string_view to) {
      if (!lockable(apps())) held_at.push_back("rename " + std::string(to));
      return rename_path(from, to);
    };
    hooks.exchange = [&](std::string_view a, std::string_view b) {
      if (!lockable(apps())) held_at.push_back("exchange " + std::string(b));
      return exchange_paths(a, b);
    };
    const Result<void> installed = install_macos_bundle_with(root(), package(), hooks);
    EXPECT_EQ(installed.ok(), c.succeeds);
    // The swap: the exchange, then the old bundle (now at the staged path) to
    // the backup path.
    std::vector<std::string> expected = {"before unpack"};
    if (c.succeeds) {
      expected.push_back("exchange " + root());
      expected.push_back("rename " + test::beside(apps(), test::backup_name()));
    }
    EXPECT_EQ(held_at, expected);
    EXPECT_TRUE(lockable(apps())) << "released when the stage returns";
  }
}

// Where the folder cannot be locked, the update goes ahead as it always did,
// and says nothing about it.
TEST_F(FolderLockTest, FolderThatRefusesTheLockIsUpdatedWithoutIt) {
  const int errors[] = {ENOTSUP, EOPNOTSUPP, ENOLCK, EBADF, EINVAL};
  for (const int error : errors) {
    SCOPED_TRACE(os_error(error));
    std::filesystem::remove_all(apps());
    test::make_bundle(root(), "1.4.0");
    int attempts = 0;
    StageHooks hooks;
    hooks.try_lock = [&](int) -> Result<LockAttempt, SystemError> {
      ++attempts;
      return Err(SystemError::from_errno(error));
    };
    EXPECT_THAT(install_macos_bundle_with(root(), package(), hooks), IsOk());
    EXPECT_EQ(attempts, 1) << "no retry, no wait";
    EXPECT_EQ(test::bundle_state(root()), "1.5.0");
    EXPECT_EQ(test::tree_listing(apps()).count(std::string(test::kUnpackName)), 0u);
  }
}

// The lock file's name taken by what is no file: the stage goes on without
// the lock, and leaves what stands there as it was.
TEST_F(FolderLockTest, LockNameTakenByWhatIsNoFileIsUpdatedWithoutTheLock) {
  const std::string lock = test::beside(apps(), test::kLockName);
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"directory", [&] { test::make_dirs(lock); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
      {"link to a file", [&] { test::make_symlink(dir_ / "target", lock); }},
      {"dangling link", [&] { test::make_symlink(dir_ / "missing", lock); }},
  };
  test::write_file(dir_ / "target", "kept");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    test::make_bundle(root(), "1.4.0");
    c.make();
    int attempts = 0;
    StageHooks hooks;
    hooks.try_lock = [&](int fd) {
      ++attempts;
      return try_lock_exclusive(fd);
    };
    EXPECT_THAT(install_macos_bundle_with(root(), package(), hooks), IsOk());
    EXPECT_EQ(attempts, 0) << "nothing there is locked";
    EXPECT_EQ(test::bundle_state(root()), "1.5.0");
    EXPECT_EQ(test::entries(apps()), test::with_lock({"Velto.app"}));
    EXPECT_EQ(test::read_file(dir_ / "target"), "kept");
    EXPECT_FALSE(test::path_exists(dir_ / "missing"));
  }
}

// A file system that loses the reply of an exchange that took effect: what
// stands at the install root decides, not the error.
TEST_F(FolderLockTest, ExchangeThatFailsAfterTheSwapKeepsTheNewBundle) {
  struct Case {
    const char* name;
    bool exchange_happens;     // before the exchange reports EIO
    bool staged_rename_fails;  // the old bundle, after the exchange, to B
    std::vector<std::string> renames;
    std::string staged;  // bundle_state afterwards
  };
  const std::string staged = test::beside(apps(), test::staged_name());
  const std::string backup = test::beside(apps(), test::backup_name());
  const Case cases[] = {
      {.name = "swapped, then EIO",
       .exchange_happens = true,
       .staged_rename_fails = false,
       .renames = {staged + " -> " + backup},
       .staged = "absent"},
      {.name = "swapped, then EIO, and the old bundle stays at the staged path",
       .exchange_happens = true,
       .staged_rename_fails = true,
       .renames = {staged + " -> " + backup},
       .staged = "1.4.0"},
      {.name = "nothing swapped, EIO: the two renames",
       .exchange_happens = false,
       .staged_rename_fails = false,
       .renames = {root() + " -> " + backup, staged + " -> " + root()},
       .staged = "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    test::make_bundle(root(), "1.4.0");
    std::vector<std::string> renames;
    StageHooks hooks;
    hooks.exchange = [&](std::string_view a, std::string_view b) -> Result<void, SystemError> {
      if (c.exchange_happens) {
        EXPECT_THAT(exchange_paths(a, b), IsOk());
      }
      return Err(SystemError::from_errno(EIO));
    };
    hooks.rename = [&](std::string_view from, std::string_view to) -> Result<void, SystemError> {
      renames.push_back(std::string(from) + " -> " + std::string(to));
      if (c.staged_rename_fails && from == staged) return Err(SystemError::from_errno(EIO));
      return rename_path(from, to);
    };
    EXPECT_THAT(install_macos_bundle_with(root(), package(), hooks), IsOk());
    EXPECT_EQ(renames, c.renames);
    EXPECT_EQ(test::bundle_state(root()), "1.5.0");
    EXPECT_EQ(test::bundle_state(staged), c.staged);
    EXPECT_EQ(test::bundle_state(backup), "absent");
  }
}

}  // namespace
}  // namespace velto::macos_bundle_detail
