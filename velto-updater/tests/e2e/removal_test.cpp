// Whole updates of bundles whose old copies are hard to remove: read-only
// folders inside the bundle, and a descriptor limit lower than the bundle is
// deep. Each update must replace the bundle and leave nothing beside it, run
// after run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/install_fixture.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/tools.hpp"
#include "support/unprivileged.hpp"
#include "support/working_names.hpp"

namespace velto::test {
namespace {

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The installed bundle at <tmp>/Applications/Velto.app and a package of the
// same shape, both made by `shape` on top of a make_bundle bundle.
class RemovalTest : public InstallFixture {
 protected:
  void prepare(const std::function<void(const std::string& bundle)>& shape) {
    make_bundle(root(), "1.4.0");
    shape(root());
    const std::string tree = dir_ / "package-tree";
    make_bundle(tree + "/Velto.app", "1.5.0");
    shape(tree + "/Velto.app");
    make_dirs(home() + "/downloads");
    make_zip(tree, {"Velto.app"}, package());
    std::filesystem::permissions(tree, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
      if (e.is_directory() && !e.is_symlink()) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
      }
    }
    std::filesystem::remove_all(tree);
    write_file(plan_path(), plan().text());
  }

  // The run succeeded and left the new bundle alone in Applications, but for
  // the folder's lock file.
  void expect_updated(const ProcessResult& r) const {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(result_path()), default_result_document(std::nullopt));
    EXPECT_EQ(bundle_state(root()), "1.5.0");
    EXPECT_EQ(entries(apps()), with_lock({"Velto.app"}));
  }
};

// A folder without write permission, holding a file, as some packages carry.
// The old bundle, moved to the backup name by the swap, must still be
// removable, or the backup blocks every later update.
TEST_F(RemovalTest, ReadOnlyFolderInTheBundleBlocksNoUpdate) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "running as root without an unprivileged runner";
  const std::string folder = "Contents/Resources/Locked";
  prepare([&](const std::string& bundle) {
    make_dirs(bundle + "/" + folder);
    write_file(bundle + "/" + folder + "/strings.txt", "locked");
    ::chmod((bundle + "/" + folder).c_str(), 0555);
  });
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("update " + std::to_string(run));
    const ProcessResult r = run_helper_unprivileged(dir_.path(), args(), options());
    expect_updated(r);
    // What the archive holds is installed unchanged.
    EXPECT_EQ(mode_of(root() + "/" + folder), 0555u);
    EXPECT_EQ(read_file(root() + "/" + folder + "/strings.txt"), "locked");
  }
}

// Under a low descriptor limit the removal of the old bundle, nine levels deep,
// must narrow its window of open folders instead of stopping half-way.
TEST_F(RemovalTest, LowDescriptorLimitLeavesNoHalfRemovedBackup) {
  const std::string chain = "Contents/Resources/l3/l4/l5/l6/l7/l8/l9";
  prepare([&](const std::string& bundle) {
    make_dirs(bundle + "/" + chain);
    write_file(bundle + "/" + chain + "/leaf", "deep");
  });
  // Descriptors 3 to 9 closed first, so that the limit is what the helper gets
  // whatever the test process left open.
  const std::string script =
      "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 12 && exec \"$0\" \"$@\"";
  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("update " + std::to_string(run));
    const ProcessResult r = run_helper_under({"/bin/sh", "-c", script}, args(), options());
    expect_updated(r);
    EXPECT_EQ(read_file(root() + "/" + chain + "/leaf"), "deep");
  }
}

}  // namespace
}  // namespace velto::test
