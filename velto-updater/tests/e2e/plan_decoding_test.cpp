// The built helper given plans it cannot read or decode: one exact line on
// standard error, exit status 1, no result file, and no wait for the parent
// named in the plan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace velto {
namespace {

using test::io_error;
using test::json_string;
using test::run_helper;
using test::run_helper_under;
using test::TempDir;

const std::string kJson = "failed to parse update JSON: ";

// Each test owns a live process whose id the plans name as their parent, so
// that a helper that went on to the parent wait would be caught waiting.
class PlanDecodingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char sleep_name[] = "sleep";
    char duration[] = "600";
    char* argv[] = {sleep_name, duration, nullptr};
    ASSERT_EQ(::posix_spawnp(&parent_, "sleep", nullptr, nullptr, argv, environ), 0);
  }

  void TearDown() override {
    if (parent_ > 0) {
      ::kill(parent_, SIGKILL);
      while (::waitpid(parent_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }

  std::string pid() const { return std::to_string(parent_); }
  std::string plan_path() const { return dir_ / "plan.json"; }
  std::string result_path() const { return dir_ / "result.json"; }

  // The first three lines of an object-form plan: "{", the parent's id, the
  // result path; what follows starts on line 4.
  std::string head() const {
    return "{\n\"parentPid\": " + pid() + ",\n\"resultPath\": " + json_string(result_path()) +
           ",\n";
  }

  // Runs the helper on `plan_text`; checks the line, the status, that no
  // result file was written and that the parent was not waited for.
  void expect_refused(const std::string& plan_text, const std::string& expected_line) {
    test::write_file(plan_path(), plan_text);
    expect_refused_path(plan_path(), expected_line);
  }

  void expect_refused_path(const std::string& path, const std::string& expected_line) {
    const auto run = run_helper({"--plan", path});
    check_refused(run, expected_line);
  }

  void check_refused(const test::ProcessResult& run, const std::string& expected_line) {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, expected_line + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(test::path_exists(result_path()));
    // Still running: the helper returned without waiting for it to exit.
    EXPECT_EQ(::waitpid(parent_, nullptr, WNOHANG), 0);
  }

  TempDir dir_;
  pid_t parent_ = -1;
};

TEST_F(PlanDecodingTest, MalformedPlansPrintTheirPosition) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  test::PlanJson full("/tmp/u.zip", "ab", "/A/Velto.app", result_path());
  full.set_raw("parentPid", pid());
  const std::string array = full.array_head(12);
  const Case cases[] = {
      {"empty file", "", kJson + "EOF while parsing a value at line 1 column 0"},
      {"empty object", "{}", kJson + "missing field `schemaVersion` at line 1 column 2"},
      {"only the schema", R"({"schemaVersion": 1})",
       kJson + "missing field `appId` at line 1 column 20"},
      {"no schema", head() + "\"appId\": \"Velto\"\n}",
       kJson + "missing field `schemaVersion` at line 5 column 1"},
      {"AppId is not appId",
       head() + "\"schemaVersion\": 1,\n\"AppId\": \"Velto\",\n\"note\": [1, {\"a\": 2}]\n}",
       kJson + "missing field `appId` at line 7 column 1"},
      {"schema as string", head() + "\"schemaVersion\": \"1\"\n}",
       kJson + "invalid type: string \"1\", expected u32 at line 4 column 20"},
      {"schema as float", head() + "\"schemaVersion\": 1.0\n}",
       kJson + "invalid type: floating point `1.0`, expected u32 at line 4 column 20"},
      {"negative parent", "{\n\"parentPid\": -1\n}",
       kJson + "invalid value: integer `-1`, expected u32 at line 2 column 15"},
      {"parent above u32", "{\n\"parentPid\": 4294967296\n}",
       kJson + "invalid value: integer `4294967296`, expected u32 at line 2 column 23"},
      {"channel beta", head() + "\"channel\": \"beta\"\n}",
       kJson + "unknown variant `beta`, expected `stable` at line 4 column 17"},
      {"channel object form", head() + "\"channel\": {\"stable\": null}\n}",
       kJson + "missing field `schemaVersion` at line 5 column 1"},
      {"asset kind in capitals", head() + "\"assetKind\": \"MACOS_APP_ZIP\"\n}",
       kJson + "unknown variant `MACOS_APP_ZIP`, expected one of `macos_app_zip`, `windows_inno`, "
               "`linux_managed_tar` at line 4 column 28"},
      {"installer args null", head() + "\"installerArgs\": null\n}",
       kJson + "invalid type: null, expected a sequence at line 4 column 21"},
      {"relaunch as string", head() + "\"relaunch\": \"true\"\n}",
       kJson + "invalid type: string \"true\", expected a boolean at line 4 column 18"},
      {"appId twice", head() + "\"appId\": \"Velto\",\n\"appId\": \"Velto\"\n}",
       kJson + "duplicate field `appId` at line 5 column 7"},
      {"array of twelve", array + "\n]",
       kJson +
           "invalid length 13, expected struct InstallPlan with 14 elements at line 14 column 1"},
      {"array of fifteen", array + ",\n[],\n" + json_string(result_path()) + ",\n\"extra\"\n]",
       kJson + "trailing characters at line 16 column 1"},
      {"byte after the plan", full.text() + "x", kJson + "trailing characters at line 17 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF" + full.text(),
       kJson + "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.text, c.expected);
  }
}

TEST_F(PlanDecodingTest, UnreadablePlans) {
  expect_refused_path(dir_ / "absent.json", io_error(ENOENT));
  expect_refused_path(dir_.path(), io_error(EISDIR));
}

// A plan larger than the memory the helper may have: the read fails with
// ENOMEM. The file is sparse, so it takes no disk space.
TEST_F(PlanDecodingTest, PlanTooLargeForMemory) {
  const std::string huge = dir_ / "huge.json";
  const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
  ::close(fd);
  test::ProcessResult run;
  if (kAddressSanitizer) {
    // The sanitizer reserves vast address space, so it cannot run under an
    // address-space limit; its own allocation limit stands in.
    test::ProcessOptions options;
    options.env["ASAN_OPTIONS"] = "allocator_may_return_null=1:max_allocation_size_mb=256";
    run = run_helper({"--plan", huge}, options);
    // It warns about the refused allocation on lines of its own.
    std::string kept;
    for (std::size_t start = 0; start < run.err.size();) {
      const std::size_t end = std::min(run.err.find('\n', start), run.err.size() - 1) + 1;
      if (run.err.compare(start, 2, "==") != 0) kept += run.err.substr(start, end - start);
      start = end;
    }
    run.err = kept;
  } else {
    run = run_helper_under({"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\""},
                           {"--plan", huge});
  }
  check_refused(run, io_error(ENOMEM));
}

}  // namespace
}  // namespace velto
