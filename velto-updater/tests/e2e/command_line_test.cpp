// The command line through the built binary: exact standard error, nothing on
// standard output, exit status, and no plan read when the line is refused.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace velto::test {
namespace {

const std::string kUsageLine = kInstall + "usage: velto-update-helper --plan <install-plan.json>\n";

TEST(CommandLineTest, RefusedLinesPrintOneErrorLineAndExitOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{}, kInstall + "missing --plan\n"},
      {{"--plan"}, kInstall + "missing value for --plan\n"},
      {{"-h"}, kUsageLine},
      {{"--help"}, kUsageLine},
      {{"--help", "--plan", "plan.json"}, kUsageLine},
      {{"--plan", "plan.json", "--help"}, kUsageLine},
      {{"--plan", "plan.json", "extra"}, kInstall + "unknown update helper argument `extra`\n"},
      {{"--plan=plan.json"}, kInstall + "unknown update helper argument `--plan=plan.json`\n"},
      {{""}, kInstall + "unknown update helper argument ``\n"},
      {{"--plan", "a\xff.json"}, kInstall + "argument is not valid UTF-8: `a\\xFF.json`\n"},
      {{"\xc3(", "--help"}, kInstall + "argument is not valid UTF-8: `\\xC3(`\n"},
  };
  TempDir dir;
  // A plan that would fail loudly if it were read: proves the run never starts.
  write_file(dir / "plan.json", "not json");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto r = run_helper(c.args, {.cwd = dir.path()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLineTest, EmptyPlanPathFailsReadingThePlan) {
  TempDir dir;
  const auto r = run_helper({"--plan", ""}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, io_error(ENOENT) + "\n");
  EXPECT_EQ(r.out, "");
}

TEST(CommandLineTest, PlanValueIsTakenVerbatimAndTheLastOneCounts) {
  TempDir dir;
  // "--help" as the value is a file name; the first --plan is never opened.
  write_file(dir / "--help", "[]");
  const auto r = run_helper({"--plan", "missing.json", "--plan", "--help"}, {.cwd = dir.path()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "failed to parse update JSON: invalid length 0, expected struct InstallPlan with 14 "
            "elements at line 1 column 2\n");
}

// The helper reopens closed standard descriptors on /dev/null, so the error
// line still reaches a real standard error when only 0 and 1 were closed.
TEST(CommandLineTest, ClosedStandardDescriptors) {
  const auto closed_in_out =
      run_helper_under({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&-"}, {"--help"});
  EXPECT_EQ(closed_in_out.exit_code, 1);
  EXPECT_EQ(closed_in_out.err, kUsageLine);

  const auto closed_err =
      run_helper_under({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&-"}, {"--help"});
  EXPECT_EQ(closed_err.exit_code, 1);
  EXPECT_EQ(closed_err.out, "");
}

TEST(CommandLineTest, UnwritableStandardErrorStillExitsOne) {
  const auto r = run_helper_under({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/full"}, {"--help"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace velto::test
