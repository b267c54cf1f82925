// The parent-wait time-out, once, through the built binary: it takes just over
// two minutes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"

namespace velto::test {
namespace {

TEST(ParentTimeoutTest, ParentThatNeverExitsEndsTheRunAfterTheTimeOut) {
  TempDir dir;
  make_bundle(dir / "Applications/Velto.app", "1.4.0");
  make_package(dir / "Velto-1.5.0.zip", "1.5.0");
  // This test process outlives the helper: a parent that never exits. The
  // plan would also fail validation; the time-out is what gets reported.
  const std::string pid = std::to_string(::getpid());
  PlanJson plan(dir / "Velto-1.5.0.zip", sha256_of_file(dir / "Velto-1.5.0.zip"),
                dir / "Applications/Velto.app", dir / "result.json");
  plan.set_raw("parentPid", pid).set_raw("schemaVersion", "2").set_raw("relaunch", "true");
  write_file(dir / "plan.json", plan.text());

  const auto r =
      run_helper({"--plan", dir / "plan.json"},
                 {.env = {{"PATH", tool_search_path()}, {"VELTO_TOOL_LOG", dir / "tools.log"}}});
  const std::string error = kInstall + "timed out waiting for parent process " + pid + " to exit";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, error + "\n");
  // The result file's schemaVersion is its own (1), whatever the plan's was.
  EXPECT_EQ(read_file(dir / "result.json"),
            "{\n"
            "  \"schemaVersion\": 1,\n"
            "  \"appId\": \"Velto\",\n"
            "  \"fromVersion\": \"1.4.0\",\n"
            "  \"toVersion\": \"1.5.0\",\n"
            "  \"success\": false,\n"
            "  \"error\": \"" +
                error + "\"\n}");
  EXPECT_FALSE(path_exists(dir / "tools.log"));
  EXPECT_EQ(bundle_state(dir / "Applications/Velto.app"), "1.4.0");
}

}  // namespace
}  // namespace velto::test
