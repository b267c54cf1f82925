// The wait for another update's lock on the install folder, once in full
// through the built binary: it takes just over two minutes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "support/working_names.hpp"

namespace velto::test {
namespace {

TEST(FolderLockTimeoutTest, FolderLockedThroughoutEndsTheRunAfterTheWaitWithNothingTouched) {
  TempDir dir;
  const std::string apps = dir / "Applications";
  make_bundle(apps + "/Velto.app", "1.4.0");
  // Leftovers of an earlier run, which a run that got the lock would clear.
  make_dirs(beside(apps, kUnpackName) + "/Velto.app");
  write_file(beside(apps, staged_name()), "stale");
  make_package(dir / "Velto-1.5.0.zip", "1.5.0");
  PlanJson plan(dir / "Velto-1.5.0.zip", sha256_of_file(dir / "Velto-1.5.0.zip"),
                apps + "/Velto.app", dir / "result.json");
  write_file(dir / "plan.json", plan.set_raw("relaunch", "true").text());

  // This test plays the other update, holding the folder's lock all along.
  const int held = ::open(beside(apps, kLockName).c_str(), O_RDONLY | O_CREAT, 0640);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const auto before = tree_listing(apps);
  const auto r =
      run_helper({"--plan", dir / "plan.json"},
                 {.env = {{"PATH", tool_search_path()}, {"VELTO_TOOL_LOG", dir / "tools.log"}}});
  ::close(held);

  const std::string error =
      kInstall + "timed out waiting for another update in the folder of " + apps + "/Velto.app";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, error + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(dir / "result.json"), default_result_document(error));
  EXPECT_FALSE(path_exists(dir / "tools.log"));
  EXPECT_EQ(tree_listing(apps), before);
}

}  // namespace
}  // namespace velto::test
