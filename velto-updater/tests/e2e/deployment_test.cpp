// What the integration guide tells an application's developer about the
// machines the helper meets, through the built binary: a bundle stranded at
// its backup name, a folder or bundle that belongs to another user, and an
// instance of the old version running through the update.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/install_fixture.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/tools.hpp"
#include "support/unprivileged.hpp"
#include "support/working_names.hpp"

namespace velto::test {
namespace {

// The helper's own line is the last on standard error; what comes before it
// is a tool's.
std::string last_line(const std::string& err) {
  const std::string body = !err.empty() && err.back() == '\n' ? err.substr(0, err.size() - 1) : err;
  const std::size_t cut = body.rfind('\n');
  return cut == std::string::npos ? body : body.substr(cut + 1);
}

// Everything the helper's user reaches lives under <tmp>/home: the plan, the
// 1.5.0 package, the result file and the tool log. The installed 1.4.0 bundle
// is <tmp>/Applications/Velto.app, so that a test can give that folder to
// another user than the helper's.
class DeploymentTest : public InstallFixture {
 protected:
  DeploymentTest() : InstallFixture("home") {}
  void SetUp() override { install(); }

  // As a user who owns only home(); as root, user 65534.
  ProcessResult run_as_user(const PlanJson& plan) const {
    return run_unprivileged(home(), plan, options());
  }
};

// An update cut off between the two renames of the swap leaves the installed
// bundle only at the backup name. The next run moves it back when it reaches
// the installation stage, before it extracts anything; a run that stops
// earlier leaves it untouched, and the disk as it found it.
TEST_F(DeploymentTest, StrandedBackupGoesBackInTheFirstRunThatReachesTheInstallation) {
  struct Case {
    std::string name;
    std::string package;     // packagePath
    std::string sha256;      // packageSha256; empty: the package's own
    std::string to_version;  // toVersion
    std::string error;       // the helper's line; empty for success
    bool tool_output_first;  // the tool printed lines of its own before it
    std::string at_root;     // bundle_state afterwards
    std::string at_backup;   // bundle_state afterwards
  };
  const std::string not_zip = home() + "/not-a-zip.zip";
  const std::string missing = home() + "/missing.zip";
  const std::string zeros(64, '0');
  const Case cases[] = {
      {.name = "package missing",
       .package = missing,
       .sha256 = zeros,
       .to_version = "1.5.0",
       .error = kInstall + "update package does not exist: " + missing,
       .tool_output_first = false,
       .at_root = "absent",
       .at_backup = "1.4.0"},
      {.name = "digest mismatch",
       .package = package(),
       .sha256 = zeros,
       .to_version = "1.5.0",
       .error = "downloaded package hash mismatch: expected " + zeros + ", got " +
                sha256_of_file(package()),
       .tool_output_first = false,
       .at_root = "absent",
       .at_backup = "1.4.0"},
      {.name = "downgrade refused",
       .package = package(),
       .sha256 = "",
       .to_version = "1.3.0",
       .error = kInstall + "refusing downgrade or same-version install from 1.4.0 to 1.3.0",
       .tool_output_first = false,
       .at_root = "absent",
       .at_backup = "1.4.0"},
      // Moved back first; then ditto fails, and the old bundle stands.
      {.name = "package that is no zip",
       .package = not_zip,
       .sha256 = "",
       .to_version = "1.5.0",
       .error = kInstall + "ditto exited with status exit status: 9",
       .tool_output_first = true,
       .at_root = "1.4.0",
       .at_backup = "absent"},
      {.name = "valid package",
       .package = package(),
       .sha256 = "",
       .to_version = "1.5.0",
       .error = "",
       .tool_output_first = false,
       .at_root = "1.5.0",
       .at_backup = "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    std::filesystem::remove_all(home() + "/out");
    std::filesystem::remove(log());
    make_bundle(backup(), "1.4.0");
    write_file(not_zip, "these bytes are no zip archive\n");
    PlanJson p = plan();
    p.set("packagePath", c.package).set("toVersion", c.to_version);
    p.set("packageSha256", c.sha256.empty() ? sha256_of_file(c.package) : c.sha256);

    const ProcessResult r = run(p);
    EXPECT_EQ(r.out, "");
    if (c.error.empty()) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exit_code, 0);
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(last_line(r.err), c.error);
      EXPECT_EQ(r.err == c.error + "\n", !c.tool_output_first) << r.err;
    }
    EXPECT_EQ(read_file(result_path()),
              result_document("Velto", "1.4.0", c.to_version,
                              c.error.empty() ? std::nullopt : std::optional(c.error)));
    EXPECT_EQ(calls(), c.at_root == "absent" ? Calls{} : Calls{ditto_call(c.package)});
    EXPECT_EQ(bundle_state(root()), c.at_root);
    EXPECT_EQ(bundle_state(backup()), c.at_backup);
  }
}

// A user who may not change the folder holding the bundle (a standard
// account, an application an administrator installed) gets the error of the
// first change on disk, and nothing is changed. A user who may change the
// folder but not the bundle gets the update, but the old bundle, another
// user's, stays as the backup; the next update stops there until it is gone.
TEST_F(DeploymentTest, FolderOrBundleOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a folder another user owns";
  if (!can_run_unprivileged()) GTEST_SKIP() << "cannot run as user 65534";
  const std::string denied = io_error(EACCES);
  // The temporary folder itself must let the helper's user through.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);

  {
    SCOPED_TRACE("folder and bundle root's");
    const ProcessResult r = run_as_user(plan());
    EXPECT_EQ(r.err, denied + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(result_path()), default_result_document(denied));
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(entries(apps()), std::set<std::string>{"Velto.app"});
    EXPECT_EQ(bundle_state(root()), "1.4.0");
  }
  {
    SCOPED_TRACE("folder the user's, bundle root's");
    ASSERT_EQ(::chown(apps().c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    const ProcessResult r = run_as_user(plan());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(result_path()), default_result_document(std::nullopt));
    EXPECT_EQ(bundle_state(root()), "1.5.0");
    struct stat installed {};
    ASSERT_EQ(::lstat(root().c_str(), &installed), 0);
    EXPECT_EQ(installed.st_uid, kUnprivilegedId) << "the new bundle is the helper's user's";
    EXPECT_EQ(bundle_state(backup()), "1.4.0");
    EXPECT_EQ(entries(apps()), with_lock({"Velto.app", backup_name()}));
  }
  {
    SCOPED_TRACE("the next update, with root's backup beside the bundle");
    std::filesystem::remove(log());
    const ProcessResult r = run_as_user(plan());
    EXPECT_EQ(r.err, denied + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(result_path()), default_result_document(denied));
    EXPECT_EQ(calls(), Calls{});
    EXPECT_EQ(bundle_state(root()), "1.5.0");
    EXPECT_EQ(bundle_state(backup()), "1.4.0");
  }
}

// The helper waits for `parentPid` only: an instance of the old version that
// the user started meanwhile neither holds the update back nor is stopped by
// it, and runs on from the old bundle's files after the swap.
TEST_F(DeploymentTest, AnInstanceOfTheOldVersionRunsOnThroughTheUpdate) {
  const std::string program = root() + "/Contents/MacOS/velto-instance";
  write_file(program, "#!/bin/sh\nwhile :; do sleep 1; done\n", 0755);
  ReapedChild instance({program});
  ASSERT_GT(instance.pid(), 0);

  const ProcessResult r = run(plan());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(bundle_state(root()), "1.5.0");
  EXPECT_FALSE(path_exists(backup()));
  EXPECT_FALSE(path_exists(program)) << "the old bundle's files are gone";

  // The instance loops for ever: ending by this signal, it was still running.
  ASSERT_EQ(::kill(instance.pid(), SIGTERM), 0);
  const int status = instance.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
}  // namespace velto::test
