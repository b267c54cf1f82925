// The result file through the built binary: what every decoded run records,
// where the file lands, and the run's exit when the file cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "support/bounded_run.hpp"
#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"

namespace velto::test {
namespace {

const std::string kRefusal = kInstall + "Windows Inno installation is only supported on Windows";

// Takes the error as finished JSON text, so a caller adds the quotes and escapes itself, as in
// "\"" + kRefusal + "\"". The app id and both versions are fixed here; a case that changes one of
// them in the plan has to call raw_result_document directly.
std::string failure_document(const std::string& error_json) {
  return raw_result_document("Velto", "1.4.0", "1.5.0", false, error_json);
}

// The package is plain text rather than an archive. That is enough for the tests that use plan(),
// because its kind is refused after the digest check and before anything is unpacked. Tests that
// need a real installation build their own package and plan.
class ResultFileE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "package.zip", "package bytes");
    digest_ = sha256_of_file(dir_ / "package.zip");
    // A fatal failure here keeps the test body from running, so a digest that could not be
    // computed is not mistaken for a mismatch reported by the helper.
    ASSERT_EQ(digest_.size(), 64u);
  }

  // A plan that passes validation and verification, then meets the refusal of
  // its kind: the run gets as far as it can on this system without ditto.
  PlanJson plan(const std::string& result_path) const {
    PlanJson plan(dir_ / "package.zip", digest_, dir_ / "Applications/Velto.app", result_path);
    plan.set("assetKind", "windows_inno");
    return plan;
  }

  // Writes the plan just before the start, so changes to it must be made before this call. The
  // plan's path is built from dir_ and does not depend on `cwd`; a relative result path inside the
  // plan does.
  ProcessResult run(const PlanJson& plan, const std::string& cwd = "") const {
    write_file(dir_ / "plan.json", plan.text());
    return run_helper({"--plan", dir_ / "plan.json"}, {.cwd = cwd});
  }

  TempDir dir_;
  std::string digest_;
};

TEST_F(ResultFileE2eTest, EveryOutcomeAfterDecodingIsRecorded) {
  struct Case {
    const char* name;
    std::function<void(PlanJson&)> change;
    std::string error_line;
    std::string document;
  };
  const Case cases[] = {
      {"refused kind", [](PlanJson&) {}, kRefusal, failure_document("\"" + kRefusal + "\"")},
      {"other refused kind", [](PlanJson& p) { p.set("assetKind", "linux_managed_tar"); },
       kInstall + "Linux managed tar installation is only supported on Linux",
       failure_document("\"" + kInstall +
                        "Linux managed tar installation is only supported on Linux\"")},
      {"schema version", [](PlanJson& p) { p.set_raw("schemaVersion", "2"); },
       kInstall + "unsupported install plan schema version 2",
       failure_document("\"" + kInstall + "unsupported install plan schema version 2\"")},
      {"version text", [](PlanJson& p) { p.set("fromVersion", "1.x.0"); },
       "failed to parse semantic version: unexpected character 'x' while parsing minor version "
       "number",
       raw_result_document(
           "Velto", "1.x.0", "1.5.0", false,
           "\"failed to parse semantic version: unexpected character 'x' while parsing "
           "minor version number\"")},
      {"hash mismatch", [this](PlanJson& p) { p.set("packageSha256", digest_ + " "); },
       "downloaded package hash mismatch: expected " + digest_ + " , got " + digest_,
       failure_document("\"downloaded package hash mismatch: expected " + digest_ + " , got " +
                        digest_ + "\"")},
      // The plan spells the tab and 0x01 as \u escapes, so that the helper's
      // reading of that form is checked end to end too.
      {"escapes",
       [](PlanJson& p) { p.set_raw("appId", "\"Vel\\\"to\\\\\\u0009\\u0001\x7f/\xc3\xa9\""); },
       kInstall + "install plan app_id `Vel\"to\\\t\x01\x7f/\xc3\xa9` does not match `Velto`",
       raw_result_document("Vel\\\"to\\\\\\t\\u0001\x7f/\xc3\xa9", "1.4.0", "1.5.0", false,
                           "\"" + kInstall +
                               "install plan app_id `Vel\\\"to\\\\\\t\\u0001\x7f/"
                               "\xc3\xa9` does not match `Velto`\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one result path and neighbouring cases expect different documents, so a run
    // that failed to replace the file would be caught by the comparison below.
    PlanJson p = plan(dir_ / "result.json");
    c.change(p);
    const auto r = run(p);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.error_line + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(dir_ / "result.json"), c.document);
  }
}

TEST_F(ResultFileE2eTest, FileLandsAtTheResultPathWithItsDirectories) {
  make_dirs(dir_ / "work");
  // Old content that is long and unlike JSON: if the helper wrote over it without dropping the
  // rest, the leftover '#' bytes would break the exact comparison.
  write_file(dir_ / "work/old.json", std::string(1000, '#') + "\n");
  struct Case {
    std::string result_path;
    std::string cwd;
    std::string file;
  };
  // Relative paths are resolved against the helper's working directory, work, and not against the
  // folder of plan.json, which is dir_. Missing parents such as a/b/c and out/nested are created
  // on the way.
  const Case cases[] = {
      {dir_ / "a/b/c/result.json", "", dir_ / "a/b/c/result.json"},
      {"result.json", dir_ / "work", dir_ / "work/result.json"},
      {"out/nested/result.json", dir_ / "work", dir_ / "work/out/nested/result.json"},
      {"./dot.json", dir_ / "work", dir_ / "work/dot.json"},
      {dir_ / "work/old.json", "", dir_ / "work/old.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result_path);
    const auto r = run(plan(c.result_path), c.cwd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, kRefusal + "\n");
    EXPECT_EQ(read_file(c.file), failure_document("\"" + kRefusal + "\""));
  }
}

TEST_F(ResultFileE2eTest, ResultFileErrorReplacesTheOutcome) {
  write_file(dir_ / "file", "kept");
  make_dirs(dir_ / "directory");
  struct Case {
    std::string result_path;
    std::string package_sha256;  // a wrong digest makes the outcome a mismatch
    std::string error_line;
  };
  // The paths fail at different steps. /dev/full can be opened but refuses the write; a directory
  // cannot be opened for writing; "file" stands where a parent folder is needed, giving EEXIST
  // when it is the direct parent and ENOTDIR when a folder would have to be made below it. With
  // the digest "wrong" the mismatch would be the outcome, yet the line expected is still the
  // file's error.
  const Case cases[] = {
      {"/dev/full", digest_, io_error(ENOSPC)},
      {"/dev/full", "wrong", io_error(ENOSPC)},
      {dir_ / "directory", digest_, io_error(EISDIR)},
      {dir_ / "file/result.json", digest_, io_error(EEXIST)},
      {dir_ / "file/sub/result.json", "wrong", io_error(ENOTDIR)},
      {"", digest_, io_error(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result_path + " " + c.package_sha256);
    // The device does not exist on every system, so its cases are passed over where it is absent.
    if (c.result_path == "/dev/full" && !path_exists("/dev/full")) continue;
    PlanJson p = plan(c.result_path);
    p.set("packageSha256", c.package_sha256);
    const auto r = run(p, dir_.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.error_line + "\n");
  }
  // The regular file used as a path component and the directory used as a result path must both
  // survive the failed attempts.
  EXPECT_EQ(read_file(dir_ / "file"), "kept");
  EXPECT_TRUE(is_directory(dir_ / "directory"));
}

TEST_F(ResultFileE2eTest, SuccessfulInstallationIsRecordedOrReplacedByTheFileError) {
  make_dirs(dir_ / "work");
  write_file(dir_ / "file", "kept");
  write_file(dir_ / "work/result.json", std::string(300, '#'));
  struct Case {
    std::string result_path;
    std::string error_line;  // empty: success
  };
  const Case cases[] = {
      {"result.json", ""},
      {dir_ / "out/result.json", ""},
      {dir_ / "file/result.json", io_error(EEXIST)},
      {"/dev/full", io_error(ENOSPC)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result_path);
    if (c.result_path == "/dev/full" && !path_exists("/dev/full")) continue;
    // A new installation for each case, so that the 1.5.0 found afterwards comes from this run and
    // not from an earlier one.
    const TempDir install;
    const std::string root = install / "Applications/Velto.app";
    make_bundle(root, "1.4.0");
    make_package(install / "Velto-1.5.0.zip", "1.5.0");
    // Built here and not through plan(), which would set the refused kind and stop the run before
    // the installation.
    PlanJson p(install / "Velto-1.5.0.zip", sha256_of_file(install / "Velto-1.5.0.zip"), root,
               c.result_path);
    write_file(dir_ / "plan.json", p.text());
    const auto r = run_helper({"--plan", dir_ / "plan.json"},
                              {.env = {{"PATH", tool_search_path()}}, .cwd = dir_ / "work"});
    // The new bundle stays installed whatever happens to the result file.
    EXPECT_EQ(bundle_state(root), "1.5.0");
    if (c.error_line.empty()) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      // Mirrors how the helper resolves the path: a relative one lies under work, its working
      // directory. front() needs a non-empty path, which both success cases have.
      const std::string file =
          c.result_path.front() == '/' ? c.result_path : dir_ / ("work/" + c.result_path);
      EXPECT_EQ(read_file(file), raw_result_document("Velto", "1.4.0", "1.5.0", true, "null"));
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.error_line + "\n");
    }
  }
  EXPECT_EQ(read_file(dir_ / "file"), "kept");
}

// A blocking open of a FIFO nobody reads would hold the helper forever, after
// the update is installed. It fails at once instead, and the installed update
// stays; a FIFO being read and a device are written like a file.
TEST_F(ResultFileE2eTest, ResultPathOnAFifoOrADeviceNeverHoldsTheHelper) {
  struct Case {
    std::string name;
    std::string result_path;
    bool read;               // the test holds the FIFO open for reading
    std::string error_line;  // empty: success
  };
  const Case cases[] = {
      {"FIFO nobody reads", dir_ / "unread.fifo", false, io_error(ENXIO)},
      {"FIFO being read", dir_ / "read.fifo", true, ""},
      {"/dev/null", "/dev/null", false, ""},
  };
  const std::string success = raw_result_document("Velto", "1.4.0", "1.5.0", true, "null");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir install;
    const std::string root = install / "Applications/Velto.app";
    make_bundle(root, "1.4.0");
    make_package(install / "Velto-1.5.0.zip", "1.5.0");
    if (c.result_path != "/dev/null") {
      ASSERT_EQ(::mkfifo(c.result_path.c_str(), 0600), 0) << std::strerror(errno);
    }
    // Opened before the helper starts, since a non-blocking open for writing fails with ENXIO
    // while there is no reader. O_NONBLOCK lets this open return although no writer exists yet.
    // Nothing is read until the helper has ended, so the document has to fit in the pipe's buffer.
    const int reader =
        c.read ? ::open(c.result_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (c.read) {
      ASSERT_GE(reader, 0) << std::strerror(errno);
    }
    PlanJson p(install / "Velto-1.5.0.zip", sha256_of_file(install / "Velto-1.5.0.zip"), root,
               c.result_path);
    write_file(dir_ / "plan.json", p.text());
    const BoundedResult r =
        run_bounded({helper_binary(), "--plan", dir_ / "plan.json"},
                    {.env = {{"PATH", tool_search_path()}}}, 60.0, install / "run");
    EXPECT_FALSE(r.timed_out) << "the helper waited at the result file";
    EXPECT_EQ(r.process.exit_code, c.error_line.empty() ? 0 : 1);
    EXPECT_EQ(r.process.err, c.error_line.empty() ? "" : c.error_line + "\n");
    EXPECT_EQ(bundle_state(root), "1.5.0");
    if (c.read) {
      std::string got;
      char buffer[4096];
      ssize_t n;
      // The helper has exited by now and closed its end, so read returns the buffered bytes and
      // then 0 for end of file.
      while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
      EXPECT_EQ(got, success) << "the whole document reaches the reader";
      ::close(reader);
    }
    if (c.result_path != "/dev/null") {
      // lstat looks at the name itself, so a helper that renamed a finished regular file over the
      // FIFO would be noticed here.
      struct stat st;
      ASSERT_EQ(::lstat(c.result_path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is left as it was";
    }
  }
}

TEST_F(ResultFileE2eTest, NoResultFileWhenThePlanCannotBeDecoded) {
  // The result path lies in a folder that does not exist yet, so the last check also shows that no
  // directory was created for a plan that failed to decode.
  PlanJson p = plan(dir_ / "out/result.json");
  p.erase("appId");
  const auto r = run(p);
  EXPECT_EQ(r.exit_code, 1);
  // rfind with position 0 tests for a prefix; the rest of the message is left open here.
  EXPECT_EQ(r.err.rfind("failed to parse update JSON: ", 0), 0u) << r.err;
  EXPECT_FALSE(path_exists(dir_ / "out"));
}

}  // namespace
}  // namespace velto::test
