#include "installer/macos_bundle.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "installer/macos_bundle_steps.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_env.hpp"
#include "sysops/filesystem.hpp"

namespace velto::macos_bundle_detail {
namespace {

using testing::HasError;
using testing::IsOk;
using testing::TempDir;

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

TEST(BundleWorkPathsTest, PathsBesideTheInstalledBundle) {
  struct Case {
    std::string install_root;
    std::string unpack, staged, backup, executable;
  };
  const Case cases[] = {
      {"/Applications/Velto.app", "/Applications/.velto-update-unpack",
       "/Applications/Velto.app.update-tmp", "/Applications/Velto.app.previous",
       "/Applications/.velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      {"/Applications//Velto.app/", "/Applications/.velto-update-unpack",
       "/Applications/Velto.app.update-tmp", "/Applications/Velto.app.previous",
       "/Applications/.velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      {"/Applications/Velto.app/.", "/Applications/.velto-update-unpack",
       "/Applications/Velto.app.update-tmp", "/Applications/Velto.app.previous",
       "/Applications/.velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      // The names are fixed, whatever the installed bundle is called.
      {"/Applications/Velto Beta.app", "/Applications/.velto-update-unpack",
       "/Applications/Velto.app.update-tmp", "/Applications/Velto.app.previous",
       "/Applications/.velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      {"My.Velto.app", ".velto-update-unpack", "Velto.app.update-tmp", "Velto.app.previous",
       ".velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      {"Velto.app", ".velto-update-unpack", "Velto.app.update-tmp", "Velto.app.previous",
       ".velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      {"./Velto.app", "./.velto-update-unpack", "./Velto.app.update-tmp", "./Velto.app.previous",
       "./.velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      {"/Velto.app", "/.velto-update-unpack", "/Velto.app.update-tmp", "/Velto.app.previous",
       "/.velto-update-unpack/Velto.app/Contents/MacOS/velto"},
      {"-x/Velto.app", "-x/.velto-update-unpack", "-x/Velto.app.update-tmp",
       "-x/Velto.app.previous", "-x/.velto-update-unpack/Velto.app/Contents/MacOS/velto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_root);
    const auto paths = bundle_work_paths(c.install_root);
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(paths->unpack, c.unpack);
    EXPECT_EQ(paths->staged, c.staged);
    EXPECT_EQ(paths->backup, c.backup);
    EXPECT_EQ(paths->extracted, c.unpack + "/Velto.app");
    EXPECT_EQ(paths->executable, c.executable);
  }
}

TEST(BundleWorkPathsTest, RootsThatAreNoAppBundle) {
  const std::string roots[] = {
      "Velto.APP",        "Velto",        ".app", "Velto.app.zip", "/",         "",
      "/Applications/..", "Velto.app/..", ".",    "Velto.ap",      "Velto.app "};
  for (const auto& root : roots) {
    SCOPED_TRACE(root);
    EXPECT_FALSE(bundle_work_paths(root).has_value());
  }
}

TEST(InstallMacosBundleTest, RootThatIsNoBundleTouchesNothing) {
  TempDir dir;
  const std::string log = dir / "tools.log";
  const testing::ScopedEnv path("PATH", testing::tool_search_path());
  const testing::ScopedEnv tool_log("VELTO_TOOL_LOG", log);
  const std::string roots[] = {dir / "Velto.APP", dir / "Velto", dir / ".app",
                               dir / "Velto.app.zip", dir / "Velto.app/.."};
  testing::make_bundle(dir / "Velto.app", "1.4.0");
  for (const auto& root : roots) {
    SCOPED_TRACE(root);
    EXPECT_THAT(
        install_macos_bundle(root, dir / "missing.zip"),
        HasError("update installation failed: macOS install root is not an app bundle: " + root));
  }
  EXPECT_FALSE(testing::path_exists(log));
  EXPECT_FALSE(testing::path_exists(dir / ".velto-update-unpack"));
  EXPECT_EQ(testing::bundle_state(dir / "Velto.app"), "1.4.0");
}

// The swap with a rename that fails on demand for chosen moves, the others
// done for real on disk.
enum class Where { Root, Staged, Backup };

struct Move {
  Where from, to;
  friend auto operator<=>(const Move&, const Move&) = default;
};

class SwapTest : public ::testing::Test {
 protected:
  std::string path(Where w) const {
    switch (w) {
      case Where::Root:
        return dir_ / "Velto.app";
      case Where::Staged:
        return dir_ / "Velto.app.update-tmp";
      case Where::Backup:
        return dir_ / "Velto.app.previous";
    }
    return {};
  }
  Where where(std::string_view p) const {
    if (p == path(Where::Root)) return Where::Root;
    if (p == path(Where::Staged)) return Where::Staged;
    EXPECT_EQ(p, path(Where::Backup));
    return Where::Backup;
  }

  Result<void> swap(const std::map<Move, int>& failing) {
    const RenameFn rename = [&](std::string_view from,
                                std::string_view to) -> Result<void, SystemError> {
      const Move move{where(from), where(to)};
      moves_.push_back(move);
      if (const auto it = failing.find(move); it != failing.end()) {
        return Err(SystemError::from_errno(it->second));
      }
      return rename_path(from, to);
    };
    return swap_in_staged_bundle(path(Where::Root), path(Where::Staged), path(Where::Backup),
                                 rename);
  }

  TempDir dir_;
  std::vector<Move> moves_;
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
  const std::string move_failed = "update installation failed: failed to move update into place: ";
  const std::string io = "failed to read or write update files: ";
  const Case cases[] = {
      {"swap",
       true,
       false,
       {},
       "",
       {{kRoot, kBackup}, {kStaged, kRoot}},
       "1.5.0",
       "absent",
       "absent"},
      {"stale backup removed",
       true,
       true,
       {},
       "",
       {{kRoot, kBackup}, {kStaged, kRoot}},
       "1.5.0",
       "absent",
       "absent"},
      {"installed bundle cannot become the backup",
       true,
       false,
       {{{kRoot, kBackup}, EACCES}},
       io + os_error(EACCES),
       {{kRoot, kBackup}},
       "1.4.0",
       "1.5.0",
       "absent"},
      {"rename into place fails, old bundle moved back",
       true,
       false,
       {{{kStaged, kRoot}, EXDEV}},
       move_failed + os_error(EXDEV),
       {{kRoot, kBackup}, {kStaged, kRoot}, {kBackup, kRoot}},
       "1.4.0",
       "1.5.0",
       "absent"},
      {"rename into place and move back fail",
       true,
       false,
       {{{kStaged, kRoot}, EXDEV}, {{kBackup, kRoot}, EIO}},
       move_failed + os_error(EXDEV),
       {{kRoot, kBackup}, {kStaged, kRoot}, {kBackup, kRoot}},
       "absent",
       "1.5.0",
       "1.4.0"},
      // A run that ended mid-swap left the only copy at B: it goes back first.
      {"backup is the installed bundle",
       false,
       true,
       {},
       "",
       {{kBackup, kRoot}, {kRoot, kBackup}, {kStaged, kRoot}},
       "1.5.0",
       "absent",
       "absent"},
      {"backup is the installed bundle and cannot move back",
       false,
       true,
       {{{kBackup, kRoot}, EACCES}},
       io + os_error(EACCES),
       {{kBackup, kRoot}},
       "absent",
       "1.5.0",
       "1.4.0"},
      {"nothing installed",
       false,
       false,
       {},
       io + os_error(ENOENT),
       {{kRoot, kBackup}},
       "absent",
       "1.5.0",
       "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (Where w : {kRoot, kStaged, kBackup}) ASSERT_THAT(remove_path_if_present(path(w)), IsOk());
    moves_.clear();
    if (c.old_at_root) testing::make_bundle(path(kRoot), "1.4.0");
    if (c.old_at_backup) testing::make_bundle(path(kBackup), "1.4.0");
    testing::make_bundle(path(kStaged), "1.5.0");

    const Result<void> result = swap(c.failing);
    if (c.error.empty()) {
      EXPECT_THAT(result, IsOk());
    } else {
      EXPECT_THAT(result, HasError(c.error));
    }
    EXPECT_EQ(moves_, c.moves);
    EXPECT_EQ(testing::bundle_state(path(kRoot)), c.root);
    EXPECT_EQ(testing::bundle_state(path(kStaged)), c.staged);
    EXPECT_EQ(testing::bundle_state(path(kBackup)), c.backup);
  }
}

TEST_F(SwapTest, DanglingLinkAtTheRootCountsAsInstalled) {
  // lstat finds the link: the backup is stale and removed, not moved back.
  testing::make_symlink(dir_ / "gone", path(kRoot));
  testing::make_bundle(path(kBackup), "1.3.0");
  testing::make_bundle(path(kStaged), "1.5.0");
  EXPECT_THAT(swap({}), IsOk());
  EXPECT_EQ(moves_, (std::vector<Move>{{kRoot, kBackup}, {kStaged, kRoot}}));
  EXPECT_EQ(testing::bundle_state(path(kRoot)), "1.5.0");
  EXPECT_FALSE(testing::path_exists(path(kBackup)));
}

TEST_F(SwapTest, RootThatCannotBeExaminedLeavesTheBackupAlone) {
  // lstat of "<file>/" fails with ENOTDIR: whether a bundle is installed is
  // unknown, so the backup, possibly the only copy, is neither removed nor
  // moved.
  testing::write_file(path(kRoot), "not a bundle");
  testing::make_bundle(path(kBackup), "1.4.0");
  testing::make_bundle(path(kStaged), "1.5.0");
  EXPECT_THAT(swap_in_staged_bundle(path(kRoot) + "/", path(kStaged), path(kBackup),
                                    [&](std::string_view, std::string_view) {
                                      ADD_FAILURE() << "no rename expected";
                                      return Result<void, SystemError>();
                                    }),
              HasError("failed to read or write update files: " + os_error(ENOTDIR)));
  EXPECT_EQ(testing::bundle_state(path(kBackup)), "1.4.0");
  EXPECT_EQ(testing::bundle_state(path(kStaged)), "1.5.0");
  EXPECT_EQ(testing::read_file(path(kRoot)), "not a bundle");
}

}  // namespace
}  // namespace velto::macos_bundle_detail
