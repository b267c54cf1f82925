// Two helpers at once on two bundles in one folder, through the built binary:
// the working paths beside the bundles have fixed names, so the second helper
// must wait for the first to finish its stage, and then both updates stand
// whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/install_fixture.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "support/unprivileged.hpp"
#include "support/working_names.hpp"

namespace velto::test {
namespace {

// One of the two updates: its installed bundle, its package and its plan.
struct Update {
  std::string name;  // the installed bundle's name in the folder
  std::string from, to;
  std::string package, plan, result, expected_tree;
};

// Releases every waiting thread at once.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(ConcurrentInstallTest, TwoHelpersInOneFolderBothInstallTheirWholeBundle) {
  TempDir dir;
  const std::string apps = dir / "Applications";
  Update updates[] = {
      {"Velto.app", "1.4.0", "1.5.0", "", "", "", ""},
      {"Velto Beta.app", "2.0.0", "2.1.0", "", "", "", ""},
  };
  for (int i = 0; i < 2; ++i) {
    Update& u = updates[i];
    const std::string own = dir / std::to_string(i);
    make_dirs(own);
    u.package = own + "/Velto-" + u.to + ".zip";
    make_package(u.package, u.to);
    u.expected_tree = own + "/expected.app";
    make_bundle(u.expected_tree, u.to);
    u.result = own + "/result.json";
    u.plan = own + "/plan.json";
    PlanJson plan(u.package, sha256_of_file(u.package), apps + "/" + u.name, u.result);
    write_file(u.plan, plan.set("fromVersion", u.from).set("toVersion", u.to).text());
  }
  // A ditto slow enough that the two stages overlap when nothing keeps them
  // apart: the second helper would clear the unpack directory while the
  // first one's ditto fills it.
  make_dirs(dir / "slow-bin");
  write_file(dir / "slow-bin/ditto",
             "#!/bin/sh\nsleep 0.1\nexec '" + tools_dir() + "/ditto' \"$@\"\n", 0755);
  const ProcessOptions options{.env = {{"PATH", dir / "slow-bin" + ":" + tool_search_path()}}};

  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::filesystem::remove_all(apps);
    for (const Update& u : updates) {
      make_bundle(apps + "/" + u.name, u.from);
      std::filesystem::remove(u.result);
    }

    ProcessResult outcomes[2];
    StartGate gate;
    std::thread helpers[2];
    for (int i = 0; i < 2; ++i) {
      helpers[i] = std::thread([&, i] {
        gate.wait();
        outcomes[i] = run_helper({"--plan", updates[i].plan}, options);
      });
    }
    gate.open();
    for (auto& helper : helpers) helper.join();

    for (int i = 0; i < 2; ++i) {
      const Update& u = updates[i];
      SCOPED_TRACE(u.name);
      EXPECT_EQ(outcomes[i].err, "");
      EXPECT_EQ(outcomes[i].exit_code, 0);
      EXPECT_EQ(read_file(u.result), result_document("Velto", u.from, u.to, std::nullopt));
      EXPECT_EQ(tree_listing(apps + "/" + u.name), tree_listing(u.expected_tree));
    }
    EXPECT_EQ(entries(apps), with_lock({"Velto.app", "Velto Beta.app"}));
    if (::testing::Test::HasFailure()) break;
  }
}

// Locking never becomes a reason to fail: a folder the helper may not list
// is locked all the same, through its lock file, and a missing one fails as
// it always did.
TEST(ConcurrentInstallTest, FolderThatCannotBeListedIsLockedAndAMissingOneFails) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "permissions do not bind the helper here";
  struct Case {
    std::string name;
    std::string folder;  // below the test's directory
    int mode;            // of the folder; 0: it is not there
    std::string error;   // empty for success
  };
  const Case cases[] = {
      {"folder without read permission", "Applications", 0300, ""},
      {"missing folder", "missing/Applications", 0, io_error(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const InstallSetup update(dir / c.folder, dir.path());
    const std::string& folder = update.apps();
    make_package(update.package(), "1.5.0");
    if (c.mode != 0) make_bundle(update.root(), "1.4.0");
    const PlanJson plan = update.plan();
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    const ProcessResult r = update.run_unprivileged(dir.path(), plan, update.options());
    EXPECT_EQ(r.err, c.error.empty() ? "" : c.error + "\n");
    EXPECT_EQ(r.exit_code, c.error.empty() ? 0 : 1);
    EXPECT_EQ(read_file(update.result_path()),
              default_result_document(c.error.empty() ? std::nullopt
                                                      : std::optional<std::string>(c.error)));
    if (c.mode != 0) {
      EXPECT_EQ(bundle_state(update.root()), "1.5.0");
      ::chmod(folder.c_str(), 0755);
      EXPECT_EQ(entries(folder), with_lock({"Velto.app"}));
    }
  }
}

}  // namespace
}  // namespace velto::test
