// The syncs of the bundle stage, through its hooks: what stands where at each
// of them, and what a failure of each leaves, on both swap paths (the
// exchange, and the two renames where the file system has none).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "installer/macos_bundle.hpp"
#include "installer/macos_bundle_detail.hpp"
#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "support/working_names.hpp"
#include "sysops/durability.hpp"
#include "sysops/filesystem.hpp"

namespace velto::macos_bundle_detail {
namespace {

using test::HasOutcome;
using test::io_error;
using test::TempDir;

class StageSyncTest : public ::testing::Test {
 protected:
  StageSyncTest() : path_("PATH", test::tool_search_path()), log_("VELTO_TOOL_LOG", std::nullopt) {
    test::make_package(package(), "1.5.0");
  }

  std::string apps() const { return dir_ / "Applications"; }
  std::string root() const { return apps() + "/Velto.app"; }
  std::string staged() const { return test::beside(apps(), test::staged_name()); }
  std::string backup() const { return test::beside(apps(), test::backup_name()); }
  std::string package() const { return dir_ / "Velto-1.5.0.zip"; }

  // Which bundle stands at the install root, S and B.
  std::string where() const {
    return "root " + test::bundle_state(root()) + ", staged " + test::bundle_state(staged()) +
           ", backup " + test::bundle_state(backup());
  }

  TempDir dir_;
  test::ScopedEnv path_, log_;
};

TEST_F(StageSyncTest, EachSyncComesWhereItIsNeededAndAFailureLeavesWhatTheRulesSay) {
  enum class Fail { None, Tree, FolderBefore, FolderAfter, MemoryAfter };
  struct Case {
    std::string what;
    Fail fail;
    std::string outcome;
    std::string disk;  // where() once the stage has returned
  };
  const std::string none = "absent";
  const Case cases[] = {
      {"nothing fails", Fail::None, "", "root 1.5.0, staged " + none + ", backup " + none},
      // The new bundle may not be on the disk: it is not swapped in.
      {"the staged bundle's sync fails", Fail::Tree, io_error(EIO),
       "root 1.4.0, staged 1.5.0, backup " + none},
      {"the folder's sync before the swap fails", Fail::FolderBefore, io_error(ENOSPC),
       "root 1.4.0, staged 1.5.0, backup " + none},
      // The update stands; the old bundle, the only one known to be on the
      // disk, stays for the next run to clear.
      {"the folder's sync after the swap fails", Fail::FolderAfter, "",
       "root 1.5.0, staged " + none + ", backup 1.4.0"},
      {"memory runs out in the folder's sync after the swap", Fail::MemoryAfter, "",
       "root 1.5.0, staged " + none + ", backup 1.4.0"},
  };
  for (const bool exchange_offered : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(exchange_offered ? "exchange: " : "two renames: ") + c.what);
      std::filesystem::remove_all(apps());
      test::make_bundle(root(), "1.4.0");
      std::vector<std::string> syncs;
      StageHooks hooks;
      if (!exchange_offered) {
        hooks.exchange = [](std::string_view, std::string_view) -> Result<void, SystemError> {
          return Err(SystemError::from_errno(EINVAL));
        };
      }
      hooks.sync_tree = [&](std::string_view path) -> Result<void, SystemError> {
        syncs.push_back("tree " + std::string(path) + ": " + where());
        if (c.fail == Fail::Tree) return Err(SystemError::from_errno(EIO));
        return sync_tree(path);
      };
      hooks.sync_entry = [&](int fd) -> Result<void, SystemError> {
        const bool after = !syncs.empty() && syncs.back().rfind("folder", 0) == 0;
        syncs.push_back(std::string(after ? "folder after: " : "folder before: ") + where());
        if (c.fail == Fail::FolderBefore && !after) return Err(SystemError::from_errno(ENOSPC));
        if (c.fail == Fail::FolderAfter && after) return Err(SystemError::from_errno(EIO));
        if (c.fail == Fail::MemoryAfter && after) throw std::bad_alloc();
        return sync_entry(fd);
      };
      EXPECT_THAT(install_macos_bundle_with(root(), package(), hooks), HasOutcome(c.outcome));
      EXPECT_EQ(where(), c.disk);
      // Before the swap: the new bundle whole at S, the old one at the root.
      // After it: the new one at the root, the old one at B, not yet removed.
      std::vector<std::string> expected = {"tree " + staged() + ": root 1.4.0, staged 1.5.0, " +
                                           "backup " + none};
      if (c.fail != Fail::Tree) {
        expected.push_back("folder before: root 1.4.0, staged 1.5.0, backup " + none);
      }
      if (c.fail != Fail::Tree && c.fail != Fail::FolderBefore) {
        expected.push_back("folder after: root 1.5.0, staged " + none + ", backup 1.4.0");
      }
      EXPECT_EQ(syncs, expected);
    }
  }
}

}  // namespace
}  // namespace velto::macos_bundle_detail
