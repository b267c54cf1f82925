/*
 * Runs relaunch_app against an `open` looked up through a replaced PATH and steered by environment
 * variables. The first test checks both the returned outcome and the logged command line; the
 * second checks the error when `open` cannot be found.
 */
#include "installer/relaunch.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"

namespace velto {
namespace {

using test::HasError;
using test::HasOutcome;
using test::kInstall;
using test::os_error;
using test::TempDir;

TEST(RelaunchAppTest, RunsOpenOnTheBundleAndJudgesItsEnd) {
  struct Case {
    std::string install_root;
    std::string failure_variable;  // set to `failure_value` for the run
    std::string failure_value;
    std::string error;     // displayed; empty for success
    std::string argument;  // what open was given
  };
  // Without the "./" prefix, `open` would take "-x/Velto.app" for options; a relative path with no
  // leading dash passes unchanged.
  const Case cases[] = {
      {"/Applications/Velto.app", "", "", "", "/Applications/Velto.app"},
      {"-x/Velto.app", "", "", "", "./-x/Velto.app"},
      {"Velto.app", "", "", "", "Velto.app"},
      {"/A/Velto.app", "VELTO_OPEN_EXIT", "1", kInstall + "open exited with status exit status: 1",
       "/A/Velto.app"},
      {"/A/Velto.app", "VELTO_OPEN_SIGNAL", "KILL",
       kInstall + "open exited with status signal: 9 (SIGKILL)", "/A/Velto.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_root + " " + c.error);
    // A new folder for each case keeps one run's log out of the next.
    TempDir dir;
    const test::ScopedEnv path("PATH", test::tool_search_path());
    const test::ScopedEnv tool_log("VELTO_TOOL_LOG", dir / "tools.log");
    // Success rows name no variable, so VELTO_OPEN_EXIT is paired with nullopt instead of an empty
    // name.
    const test::ScopedEnv failure(
        c.failure_variable.empty() ? "VELTO_OPEN_EXIT" : c.failure_variable,
        c.failure_variable.empty() ? std::nullopt : std::optional<std::string>(c.failure_value));
    const Result<void> result = relaunch_app(c.install_root);
    EXPECT_THAT(result, HasOutcome(c.error));
    // Exact equality also rejects a second start or an extra argument, in the failing cases too.
    EXPECT_EQ(test::read_tool_log(dir / "tools.log"),
              (std::vector<std::vector<std::string>>{{"open", c.argument}}));
  }
}

TEST(RelaunchAppTest, OpenMissingFromThePath) {
  TempDir dir;
  const test::ScopedEnv path("PATH", test::tools_subset(dir / "bin", {"ditto"}));
  EXPECT_THAT(relaunch_app("/Applications/Velto.app"),
              HasError(kInstall + "failed to run open: " + os_error(ENOENT)));
}

}  // namespace
}  // namespace velto
