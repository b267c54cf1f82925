// The sample of the application's side (docs/examples/velto_update_sample.c),
// built as C and as C++, run end to end with the built helper: the sample
// writes the plan and starts the helper detached on its way out; the stand-in
// open starts the sample again in its next-start mode, which waits for the
// result file, reports it and removes the update's files.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_env.hpp"

namespace velto::test {
namespace {

using Calls = std::vector<std::vector<std::string>>;

std::string sh_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Waits for `path` to appear, for at most 60 s; the report is renamed into
// place whole, so once it exists it is complete.
bool wait_for_file(const std::string& path) {
  for (int i = 0; i < 1200; ++i) {
    if (path_exists(path)) return true;
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

struct Build {
  const char* name;
  const char* binary;
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

class SampleRoundTrip : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    make_bundle(root(), "1.4.0");
    make_package(package(), "1.5.0");
  }

  std::string sample() const { return GetParam().binary; }
  std::string apps() const { return dir_ / "Applications"; }
  std::string root() const { return apps() + "/Velto.app"; }
  // Characters that the plan's JSON must escape, and a space.
  std::string update_dir() const { return dir_ / "Application Support/Velto \"updates\" \\ 1"; }
  std::string package() const { return dir_ / "Application Support/Velto-1.5.0.zip"; }
  std::string report() const { return dir_ / "next-start.txt"; }
  std::string log() const { return dir_ / "tools.log"; }

  // The sample on its way out; the stand-in open starts its next start, whose
  // output lands in report().
  ProcessResult start_update(const std::string& helper, const std::string& sha256) {
    make_dirs(dir_ / "Application Support");
    const std::string next_start = sh_quote(sample()) + " next-start " + sh_quote(update_dir()) +
                                   " >" + sh_quote(report() + ".part") + " 2>&1; mv " +
                                   sh_quote(report() + ".part") + " " + sh_quote(report());
    ProcessOptions options;
    options.env["PATH"] = tool_search_path();
    options.env["VELTO_TOOL_LOG"] = log();
    options.env["VELTO_OPEN_COMMAND"] = next_start;
    return run_process(
        {sample(), "install", helper, update_dir(), package(), sha256, root(), "1.4.0", "1.5.0"},
        options);
  }

  TempDir dir_;
};

TEST_P(SampleRoundTrip, UpdateIsInstalledAndTheRelaunchedSampleReadsTheResult) {
  const ProcessResult out = start_update(helper_binary(), sha256_of_file(package()));
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "");

  ASSERT_TRUE(wait_for_file(report())) << "the relaunched sample wrote no report";
  EXPECT_EQ(read_file(report()), "update from 1.4.0 to 1.5.0: installed\n");
  EXPECT_EQ(bundle_state(root()), "1.5.0");
  EXPECT_EQ(
      read_tool_log(log()),
      (Calls{{"ditto", "-xk", package(), apps() + "/.velto-update-unpack"}, {"open", root()}}));
  // The next start removed the result file, the plan and the package.
  EXPECT_FALSE(path_exists(update_dir() + "/update-result.json"));
  EXPECT_FALSE(path_exists(update_dir() + "/install-plan.json"));
  EXPECT_FALSE(path_exists(package()));
  for (const char* name : {".velto-update-unpack", "Velto.app.update-tmp", "Velto.app.previous"}) {
    EXPECT_FALSE(path_exists(apps() + "/" + name)) << name;
  }
}

TEST_P(SampleRoundTrip, FailedUpdateIsReadByTheNextStartTheUserMakes) {
  // No relaunch after a failure: the user starts the application again.
  const std::string wrong = std::string(64, '0');
  const std::string actual = sha256_of_file(package());
  const ProcessResult out = start_update(helper_binary(), wrong);
  ASSERT_EQ(out.exit_code, 0) << out.err;

  const ProcessResult next = run_process({sample(), "next-start", update_dir()});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out,
            "update from 1.4.0 to 1.5.0: failed: downloaded package hash mismatch: "
            "expected " +
                wrong + ", got " + actual + "\n");
  EXPECT_EQ(bundle_state(root()), "1.4.0");
  EXPECT_EQ(read_tool_log(log()), Calls{});
  EXPECT_FALSE(path_exists(report()));
  EXPECT_FALSE(path_exists(update_dir() + "/install-plan.json"));
}

TEST_P(SampleRoundTrip, ErrorTextWithEscapedCharactersIsReadBack) {
  // The package is missing, so the error names its path, which holds a
  // double quote, a backslash and a space: escaped in the result file, read
  // back by the sample as they were.
  const std::string sha256 = sha256_of_file(package());
  std::remove(package().c_str());
  const ProcessResult out = start_update(helper_binary(), sha256);
  ASSERT_EQ(out.exit_code, 0) << out.err;

  const ProcessResult next = run_process({sample(), "next-start", update_dir()});
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out,
            "update from 1.4.0 to 1.5.0: failed: update installation failed: update package "
            "does not exist: " +
                package() + "\n");
  EXPECT_EQ(bundle_state(root()), "1.4.0");
}

TEST_P(SampleRoundTrip, NothingPendingAndAHelperThatCannotStart) {
  const ProcessResult idle = run_process({sample(), "next-start", update_dir()});
  EXPECT_EQ(idle.exit_code, 0);
  EXPECT_EQ(idle.out, "no update pending\n");

  // The exec failure comes back from the detached child; no plan is left
  // pending.
  const ProcessResult out = start_update(dir_ / "no-such-helper", sha256_of_file(package()));
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err, "velto_update_sample: starting the helper: No such file or directory\n");
  EXPECT_FALSE(path_exists(update_dir() + "/install-plan.json"));
  EXPECT_EQ(bundle_state(root()), "1.4.0");
}

INSTANTIATE_TEST_SUITE_P(Builds, SampleRoundTrip,
                         ::testing::Values(Build{"C", VELTO_SAMPLE_C},
                                           Build{"Cxx", VELTO_SAMPLE_CXX}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto::test
