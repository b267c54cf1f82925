// The sample of the application's side (docs/examples/velto_update_sample.c),
// built as C and as C++, and its Objective-C twin (velto_update_sample.m) in
// two builds, run end to end with the built helper, every case against every
// build, the faults of sample_faults.c included: the sample
// writes the plan and starts the helper detached on its way out; the stand-in
// open starts the sample again in its next-start mode, which waits for the
// result file, reports it and removes the update's files; without a result,
// it removes them only once no helper for them can be at work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "support/working_names.hpp"

namespace velto::test {
namespace {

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
  std::string name;
  std::string binary;  // empty: this build could not be made here
};

void PrintTo(const Build& build, std::ostream* os) { *os << build.name; }

// A build of the Objective-C sample, as tests/sample/CMakeLists.txt names it:
// "name=binary".
Build objc_build(const std::string& parameter) {
  const std::string::size_type equals = parameter.find('=');
  return {parameter.substr(0, equals), parameter.substr(equals + 1)};
}

class SampleRoundTrip : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    if (GetParam().binary.empty()) {
      // A CI run (CI=true) must build every sample; elsewhere the reason is
      // printed and the build's cases are skipped.
      const char* ci = std::getenv("CI");
      if (ci != nullptr && std::string(ci) == "true") {
        FAIL() << GetParam().name << " not built: " << VELTO_SAMPLE_OBJC_MISSING;
      }
      GTEST_SKIP() << GetParam().name << " not built: " << VELTO_SAMPLE_OBJC_MISSING;
    }
    make_bundle(root(), "1.4.0");
    make_package(package(), "1.5.0");
  }

  std::string sample() const { return GetParam().binary; }
  std::string apps() const { return dir_ / "Applications"; }
  std::string root() const { return apps() + "/Velto.app"; }
  // Characters that the plan's JSON must escape, a space, and characters
  // beyond ASCII (which a JSON writer may escape, or keep as UTF-8).
  std::string update_dir() const {
    return dir_ / "Application Support/Velto \"updates\" \\ \u00e9 1";
  }
  std::string package() const { return dir_ / "Application Support/Velto-1.5.0 \u00fc.zip"; }
  std::string report() const { return dir_ / "next-start.txt"; }
  std::string log() const { return dir_ / "tools.log"; }
  std::string plan() const { return update_dir() + "/install-plan.json"; }
  std::string result() const { return update_dir() + "/update-result.json"; }
  std::string lock() const { return update_dir() + "/helper.lock"; }

  // A PATH whose ditto, once started, writes its parent's pid (the helper's)
  // and its own to started(), then waits until the test creates release()
  // before it extracts: an extraction as slow as the test wants. It waits 60 s
  // at most, so that a test that fails early leaves nothing running for long.
  std::string path_with_held_ditto() const {
    const std::string bin = dir_ / "held-bin";
    make_dirs(bin);
    write_file(bin + "/ditto",
               "#!/bin/sh\necho \"$PPID $$\" >" + sh_quote(started() + ".part") + " && mv " +
                   sh_quote(started() + ".part") + " " + sh_quote(started()) +
                   "\ni=0\nwhile [ ! -e " + sh_quote(release()) +
                   " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done\nexec " +
                   sh_quote(tools_dir() + "/ditto") + " \"$@\"\n",
               0755);
    return bin + ":" + tool_search_path();
  }
  std::string started() const { return dir_ / "ditto-started"; }
  std::string release() const { return dir_ / "ditto-release"; }

  ProcessResult next_start(const ProcessOptions& options = {}) const {
    return run_process({sample(), "next-start", update_dir()}, options);
  }

  // The sample's command line that offers the update to `helper`.
  std::vector<std::string> install_command(const std::string& helper,
                                           const std::string& sha256) const {
    return {sample(), "install", helper, update_dir(), package(), sha256, root(), "1.4.0", "1.5.0"};
  }

  // A helper that exits 0 at once, having done nothing.
  std::string helper_that_quits() const {
    const std::string quits = dir_ / "helper-that-quits";
    write_file(quits, "#!/bin/sh\nexit 0\n", 0755);
    return quits;
  }

  // The relaunched sample reported the update installed, and 1.5.0 is in
  // place. For ASSERT_NO_FATAL_FAILURE.
  void expect_installed_and_reported() const {
    ASSERT_TRUE(wait_for_file(report())) << "the relaunched sample wrote no report";
    EXPECT_EQ(read_file(report()), "update from 1.4.0 to 1.5.0: installed\n");
    EXPECT_EQ(bundle_state(root()), "1.5.0");
  }
  // The tools the helper ran for a whole update.
  Calls update_calls() const {
    return {{"ditto", "-xk", package(), beside(apps(), kUnpackName)}, {"open", root()}};
  }
  // The update's files are gone: plan, result, lock and package.
  void expect_update_files_gone() const {
    for (const std::string& path : {plan(), result(), lock(), package()}) {
      EXPECT_FALSE(path_exists(path)) << path;
    }
  }

  // The sample on its way out; the stand-in open starts its next start, whose
  // output lands in report().
  // `fault`, when not empty, is the sample's own fault (sample_faults.c), in
  // this start and in the next start that the stand-in open runs.
  ProcessResult start_update(const std::string& helper, const std::string& sha256,
                             const std::string& path = tool_search_path(),
                             const std::string& fault = "") {
    make_dirs(dir_ / "Application Support");
    const std::string next_start = faults_prefix(fault) + sh_quote(sample()) + " next-start " +
                                   sh_quote(update_dir()) + " >" + sh_quote(report() + ".part") +
                                   " 2>&1; mv " + sh_quote(report() + ".part") + " " +
                                   sh_quote(report());
    ProcessOptions options = with_fault(fault);
    options.env["PATH"] = path;
    options.env["VELTO_TOOL_LOG"] = log();
    options.env["VELTO_OPEN_COMMAND"] = next_start;
    return run_process(install_command(helper, sha256), options);
  }

  // The sample's own faults are preloaded (Linux only); a sanitized sample
  // takes the library after its runtime.
  static bool faults_available() {
#ifdef VELTO_SAMPLE_FAULTS
    return true;
#else
    return false;
#endif
  }
  static std::string faults_library() {
#ifdef VELTO_SAMPLE_FAULTS
    return VELTO_SAMPLE_FAULTS;
#else
    return "";
#endif
  }
  // The fault library creates injected() once the fault has fired: a sample
  // that never meets it (a lock call the library does not fail) cannot pass.
  std::string injected() const { return dir_ / "fault-injected"; }
  ProcessOptions with_fault(const std::string& fault) const {
    ProcessOptions options;
    if (fault.empty()) return options;
    options.env["LD_PRELOAD"] = faults_library();
    options.env["VELTO_SAMPLE_FAULT"] = fault;
    options.env["VELTO_SAMPLE_INJECTED"] = injected();
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return options;
  }
  std::string faults_prefix(const std::string& fault) const {
    if (fault.empty()) return "";
    return "LD_PRELOAD=" + sh_quote(faults_library()) + " VELTO_SAMPLE_FAULT=" + sh_quote(fault) +
           " VELTO_SAMPLE_INJECTED=" + sh_quote(injected()) +
           " ASAN_OPTIONS=verify_asan_link_order=0 ";
  }

  // The sample with the fault `fault` (hold-first-lock, hold-after-first-lock)
  // that holds it: it creates held(name), and goes on once let_go(name) is
  // created.
  std::string held(const std::string& name) const { return dir_ / (name + "-held"); }
  std::string let_go(const std::string& name) const { return dir_ / (name + "-released"); }
  ProcessOptions held_by(const std::string& fault, const std::string& name) const {
    ProcessOptions options = with_fault(fault);
    options.env["VELTO_SAMPLE_HELD"] = held(name);
    options.env["VELTO_SAMPLE_RELEASE"] = let_go(name);
    return options;
  }

  TempDir dir_;
};

#define VELTO_NEEDS_SAMPLE_FAULTS()                                                          \
  if (!faults_available())                                                                   \
  GTEST_SKIP() << "the sample's faults are preloaded with LD_PRELOAD, which only the Linux " \
                  "build sets up"

TEST_P(SampleRoundTrip, UpdateIsInstalledAndTheRelaunchedSampleReadsTheResult) {
  const ProcessResult out = start_update(helper_binary(), sha256_of_file(package()));
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "");

  ASSERT_NO_FATAL_FAILURE(expect_installed_and_reported());
  EXPECT_EQ(read_tool_log(log()), update_calls());
  // The next start removed the result file, the plan and the package.
  EXPECT_FALSE(path_exists(update_dir() + "/update-result.json"));
  EXPECT_FALSE(path_exists(update_dir() + "/install-plan.json"));
  EXPECT_FALSE(path_exists(package()));
  for (const std::string& name : {std::string(kUnpackName), staged_name(), backup_name()}) {
    EXPECT_FALSE(path_exists(beside(apps(), name))) << name;
  }
}

TEST_P(SampleRoundTrip, FailedUpdateIsReadByTheNextStartTheUserMakes) {
  // No relaunch after a failure: the user starts the application again.
  const std::string wrong = std::string(64, '0');
  const std::string actual = sha256_of_file(package());
  const ProcessResult out = start_update(helper_binary(), wrong);
  ASSERT_EQ(out.exit_code, 0) << out.err;

  const ProcessResult next = next_start();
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

  const ProcessResult next = next_start();
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out, "update from 1.4.0 to 1.5.0: failed: " + kInstall +
                          "update package does not exist: " + package() + "\n");
  EXPECT_EQ(bundle_state(root()), "1.4.0");
}

TEST_P(SampleRoundTrip, NothingPendingAndAHelperThatCannotStart) {
  const ProcessResult idle = next_start();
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

// The user starts the application again while the helper still extracts:
// that start must neither take the update for failed nor pull the package
// from under the helper, and an update offered meanwhile starts no second
// helper.
TEST_P(SampleRoundTrip, SlowExtractionIsLeftPendingAndReadOnceItIsInstalled) {
  const std::string sha256 = sha256_of_file(package());
  const ProcessResult out = start_update(helper_binary(), sha256, path_with_held_ditto());
  ASSERT_EQ(out.exit_code, 0) << out.err;
  ASSERT_TRUE(wait_for_file(started())) << "ditto did not start";
  const std::string plan_text = read_file(plan());

  const ProcessResult early = next_start();
  EXPECT_EQ(early.exit_code, 1);
  EXPECT_EQ(early.out,
            "update from 1.4.0 to 1.5.0: no result within 10 s: still pending or interrupted\n");
  EXPECT_EQ(early.err, "");
  EXPECT_EQ(read_file(plan()), plan_text);
  EXPECT_EQ(sha256_of_file(package()), sha256);

  const ProcessResult again = start_update(helper_binary(), sha256, path_with_held_ditto());
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "velto_update_sample: the helper of an earlier update is still at work\n");
  EXPECT_EQ(read_file(plan()), plan_text);

  write_file(release(), "");
  ASSERT_NO_FATAL_FAILURE(expect_installed_and_reported());
  EXPECT_EQ(read_tool_log(log()), update_calls());
  expect_update_files_gone();
}

// A helper that ends without writing a result (killed here; refused plans and
// unwritable result files end the same way) leaves nothing to wait for: the
// next start says so at once and clears the update's files, so that the
// update can be offered again.
TEST_P(SampleRoundTrip, HelperThatEndedWithoutAResultLeavesNothingPending) {
  const ProcessResult out =
      start_update(helper_binary(), sha256_of_file(package()), path_with_held_ditto());
  ASSERT_EQ(out.exit_code, 0) << out.err;
  ASSERT_TRUE(wait_for_file(started())) << "ditto did not start";
  long helper = 0;
  long ditto = 0;
  ASSERT_EQ(std::sscanf(read_file(started()).c_str(), "%ld %ld", &helper, &ditto), 2);
  // The helper first, or it would report ditto's end in a result.
  ASSERT_EQ(::kill(static_cast<pid_t>(helper), SIGKILL), 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(ditto), SIGKILL), 0);

  const ProcessResult next = next_start();
  EXPECT_EQ(next.exit_code, 1);
  EXPECT_EQ(next.out, "update from 1.4.0 to 1.5.0: ended without a result\n");
  EXPECT_EQ(next.err, "");
  expect_update_files_gone();
  EXPECT_EQ(bundle_state(root()), "1.4.0");
  EXPECT_EQ(next_start().out, "no update pending\n");
}

// Without a lock file beside the plan (a plan left by an earlier version of
// the application, or whose helper never got as far as taking the lock), only
// the plan's age tells that no helper is at work for it.
TEST_P(SampleRoundTrip, PlanWithoutALockFileIsPendingUntilItIsStale) {
  const std::string quits = helper_that_quits();
  const ProcessResult out = start_update(quits, sha256_of_file(package()));
  ASSERT_EQ(out.exit_code, 0) << out.err;
  ASSERT_TRUE(path_exists(lock()));
  ASSERT_EQ(std::remove(lock().c_str()), 0);

  const ProcessResult young = next_start();
  EXPECT_EQ(young.exit_code, 1);
  EXPECT_EQ(young.out,
            "update from 1.4.0 to 1.5.0: no result within 10 s: still pending or interrupted\n");
  EXPECT_TRUE(path_exists(plan()));
  EXPECT_TRUE(path_exists(package()));

  // Older than the stated bound of an hour.
  struct timespec times[2];
  ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
  times[0].tv_sec -= 3601;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, plan().c_str(), times, 0), 0);
  const ProcessResult stale = next_start();
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_EQ(stale.out, "update from 1.4.0 to 1.5.0: ended without a result\n");
  EXPECT_FALSE(path_exists(plan()));
  EXPECT_FALSE(path_exists(package()));
  EXPECT_EQ(bundle_state(root()), "1.4.0");
}

// The next start's line and exit status for each result it can find: what
// the integration guide's table of them says.
TEST_P(SampleRoundTrip, NextStartExitStatusForEachResult) {
  const std::string quits = helper_that_quits();
  auto result_file = [](const std::string& to, const std::string& success,
                        const std::string& error) {
    return "{\n  \"schemaVersion\": 1,\n  \"appId\": \"Velto\",\n  \"fromVersion\": \"1.4.0\",\n"
           "  \"toVersion\": \"" +
           to + "\",\n  \"success\": " + success + ",\n  \"error\": " + error + "\n}";
  };
  struct Case {
    const char* name;
    std::string result;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"installed", result_file("1.5.0", "true", "null"), 0,
       "update from 1.4.0 to 1.5.0: installed\n"},
      {"failed", result_file("1.5.0", "false", "\"update installation failed: x\""), 0,
       "update from 1.4.0 to 1.5.0: failed: update installation failed: x\n"},
      {"another update", result_file("1.6.0", "true", "null"), 1,
       "update from 1.4.0 to 1.5.0: the result file answers another update\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_package(package(), "1.5.0");
    const ProcessResult out = start_update(quits, sha256_of_file(package()));
    ASSERT_EQ(out.exit_code, 0) << out.err;
    write_file(result(), c.result);
    const ProcessResult next = next_start();
    EXPECT_EQ(next.exit_code, c.status);
    EXPECT_EQ(next.out, c.out);
    EXPECT_EQ(next.err, "");
    expect_update_files_gone();
  }
  // A plan it did not write is left alone.
  write_file(plan(), "{}\n");
  const ProcessResult foreign = next_start();
  EXPECT_EQ(foreign.exit_code, 1);
  EXPECT_EQ(foreign.err, "velto_update_sample: " + plan() + " is not a plan this program wrote\n");
  EXPECT_TRUE(path_exists(plan()));
}

// On a file system without fcntl locks (ENOLCK), a lock that cannot be taken
// or tested counts as absent, as a missing lock file does: the helper starts,
// and a lock file left from an earlier update keeps no later start out.
TEST_P(SampleRoundTrip, UpdateFolderWithoutLocksIsUpdatedAsWithoutALockFile) {
  VELTO_NEEDS_SAMPLE_FAULTS();
  make_dirs(update_dir());
  write_file(lock(), "");
  const ProcessResult out =
      start_update(helper_binary(), sha256_of_file(package()), tool_search_path(), "no-locks");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.err, "");
  EXPECT_TRUE(path_exists(injected())) << "no lock of the start was failed";

  ASSERT_NO_FATAL_FAILURE(expect_installed_and_reported());
  expect_update_files_gone();
}

// Two starts at once: the first is held just before it first takes a lock,
// while the second starts its helper (held in ditto). Let go, the first must
// find that helper at work and change nothing, so that the second's update
// completes and its next start reads it.
TEST_P(SampleRoundTrip, SecondStartAtOnceLeavesTheFirstHelpersPlanAlone) {
  VELTO_NEEDS_SAMPLE_FAULTS();
  const std::string sha256 = sha256_of_file(package());
  ProcessResult first;
  std::thread first_start([&] {
    ProcessOptions options = held_by("hold-first-lock", "first-start");
    options.env["PATH"] = path_with_held_ditto();
    first = run_process(install_command(helper_binary(), sha256), options);
  });
  const bool first_was_held = wait_for_file(held("first-start"));
  const ProcessResult second = first_was_held
                                   ? start_update(helper_binary(), sha256, path_with_held_ditto())
                                   : ProcessResult{};
  const bool ditto_started = first_was_held && wait_for_file(started());
  const std::string plan_text = path_exists(plan()) ? read_file(plan()) : "";
  write_file(let_go("first-start"), "");
  first_start.join();
  ASSERT_TRUE(first_was_held) << "the first start did not reach its lock";
  ASSERT_TRUE(ditto_started) << "the second start's helper did not reach ditto";
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.err, "velto_update_sample: the helper of an earlier update is still at work\n");
  EXPECT_EQ(path_exists(plan()) ? read_file(plan()) : "", plan_text);

  write_file(release(), "");
  ASSERT_NO_FATAL_FAILURE(expect_installed_and_reported());
}

// A next start that finds no helper at work keeps the lock until it has
// removed the update's files: an update offered meanwhile is refused, and not
// removed with them from under its helper.
TEST_P(SampleRoundTrip, UpdateOfferedWhileTheNextStartClearsTheLastOneIsRefused) {
  VELTO_NEEDS_SAMPLE_FAULTS();
  const std::string quits = helper_that_quits();
  const std::string sha256 = sha256_of_file(package());
  const ProcessResult out = start_update(quits, sha256);
  ASSERT_EQ(out.exit_code, 0) << out.err;

  ProcessResult cleared;
  std::thread next([&] { cleared = next_start(held_by("hold-after-first-lock", "next-start")); });
  const bool next_was_held = wait_for_file(held("next-start"));
  const ProcessResult offered = next_was_held ? start_update(quits, sha256) : ProcessResult{};
  write_file(let_go("next-start"), "");
  next.join();
  ASSERT_TRUE(next_was_held) << "the next start took no lock";
  EXPECT_EQ(offered.exit_code, 1);
  EXPECT_EQ(offered.err, "velto_update_sample: the helper of an earlier update is still at work\n");
  EXPECT_EQ(cleared.exit_code, 1);
  EXPECT_EQ(cleared.out, "update from 1.4.0 to 1.5.0: ended without a result\n");
  expect_update_files_gone();
}

// The helper's process ended before its exec is no started helper: the start
// says so, and no plan is left pending.
TEST_P(SampleRoundTrip, HelperKilledBeforeItsExecIsReportedAndLeavesNothingPending) {
  VELTO_NEEDS_SAMPLE_FAULTS();
  const ProcessResult out = start_update(helper_binary(), sha256_of_file(package()),
                                         tool_search_path(), "kill-before-exec");
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.err,
            "velto_update_sample: starting the helper: ended by signal 9 before its exec\n");
  EXPECT_TRUE(path_exists(injected())) << "the helper's process was not killed";
  EXPECT_FALSE(path_exists(plan()));
  EXPECT_EQ(next_start().out, "no update pending\n");
  EXPECT_EQ(bundle_state(root()), "1.4.0");
}

INSTANTIATE_TEST_SUITE_P(Builds, SampleRoundTrip,
                         ::testing::Values(Build{"C", VELTO_SAMPLE_C},
                                           Build{"Cxx", VELTO_SAMPLE_CXX},
                                           objc_build(VELTO_SAMPLE_OBJC_0),
                                           objc_build(VELTO_SAMPLE_OBJC_1)),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velto::test
