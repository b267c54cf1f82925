// Whole updates through the built binary, with the stand-in ditto and open on
// PATH: exact standard error, exit status, result file bytes, the tools that
// ran, and what stands on disk afterwards at the install root and beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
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

// The installed 1.4.0 bundle at <tmp>/Applications/Velto.app, the 1.5.0
// package in <tmp>/downloads, the result file in <tmp>/out.
class InstallTest : public InstallFixture {
 protected:
  void SetUp() override { install(); }

  struct RunOptions {
    std::map<std::string, std::string> env = {};
    std::string cwd = {};
    bool unprivileged = false;
  };

  // With the stand-ins on PATH unless `options` set another, and the tool log.
  ProcessResult run(const PlanJson& plan, RunOptions options) const {
    ProcessOptions process{.env = options.env, .cwd = options.cwd};
    process.env.emplace("PATH", tool_search_path());
    process.env["VELTO_TOOL_LOG"] = log();
    return options.unprivileged ? run_unprivileged(dir_.path(), plan, process)
                                : InstallSetup::run(plan, process);
  }
  ProcessResult run(const PlanJson& plan) const { return run(plan, RunOptions{}); }

  void expect_success(const ProcessResult& r) const {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(result_path()), default_result_document(std::nullopt));
  }
  void expect_failure(const ProcessResult& r, const std::string& error) const {
    EXPECT_EQ(r.err, error + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(result_path()), default_result_document(error));
  }

  // A PATH whose ditto first runs `command` (a shell command, the tool's
  // arguments in "$@") with its output going to saw(), then hands over to the
  // stand-in ditto.
  std::string path_with_recording_ditto(const std::string& command) const {
    make_dirs(dir_ / "recording-bin");
    write_file(dir_ / "recording-bin/ditto",
               "#!/bin/sh\n{ " + command + "; } >>'" + saw() + "' 2>&1\nexec '" + tools_dir() +
                   "/ditto' \"$@\"\n",
               0755);
    return dir_ / "recording-bin" + ":" + tool_search_path();
  }
  std::string saw() const { return dir_ / "ditto-saw"; }

  // bundle_state of the install root, S and B, and whether U exists.
  void expect_disk(const std::string& at_root, bool unpack_present, const std::string& at_staged,
                   const std::string& at_backup) const {
    EXPECT_EQ(bundle_state(root()), at_root) << "install root";
    EXPECT_EQ(path_exists(unpack()), unpack_present) << "unpack directory";
    EXPECT_EQ(bundle_state(staged()), at_staged) << "staged bundle";
    EXPECT_EQ(bundle_state(backup()), at_backup) << "backup bundle";
  }
  // The state after a successful update: only the new bundle, beside the
  // folder's lock file.
  void expect_updated() const {
    expect_disk("1.5.0", false, "absent", "absent");
    EXPECT_EQ(entries(apps()), with_lock({"Velto.app"}));
  }
  void expect_untouched() const {
    EXPECT_EQ(bundle_state(root()), "1.4.0");
    EXPECT_EQ(entries(apps()), std::set<std::string>{"Velto.app"});
  }
};

TEST_F(InstallTest, UpdateWithoutRelaunch) {
  const std::string package_digest = sha256_of_file(package());
  const auto r = run(plan());
  expect_success(r);
  EXPECT_EQ(calls(), Calls{ditto_call()});
  expect_updated();
  EXPECT_EQ(sha256_of_file(package()), package_digest);
}

TEST_F(InstallTest, UpdateWithRelaunch) {
  const auto r = run(plan().set_raw("relaunch", "true"));
  expect_success(r);
  EXPECT_EQ(calls(), (Calls{ditto_call(), {"open", root()}}));
  expect_updated();
}

// An application that ignores SIGCHLD hands that on to the helper; the tools
// must still be waited for.
TEST_F(InstallTest, InheritedIgnoredSigchldStillWaitsForTheTools) {
  write_file(plan_path(), plan().set_raw("relaunch", "true").text());
  const auto r = run_helper_under({"python3", "-c",
                                   "import os, signal, sys\n"
                                   "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                                   "os.execv(sys.argv[1], sys.argv[1:])\n"},
                                  args(), options());
  expect_success(r);
  EXPECT_EQ(calls(), (Calls{ditto_call(), {"open", root()}}));
  expect_updated();
}

TEST_F(InstallTest, RootThatIsNoAppBundleIsRefusedBeforeAnythingRuns) {
  const std::string roots[] = {apps() + "/Velto.APP",
                               apps() + "/Velto",
                               apps() + "/.app",
                               apps() + "/Velto.app.zip",
                               "/",
                               apps() + "/..",
                               ""};
  for (const auto& install_root : roots) {
    SCOPED_TRACE(install_root);
    const auto r = run(plan(install_root, package()).set_raw("relaunch", "true"));
    expect_failure(r, kInstall + "macOS install root is not an app bundle: " + install_root);
    EXPECT_FALSE(path_exists(log()));
    expect_untouched();
  }
}

TEST_F(InstallTest, AcceptedRootForms) {
  struct Case {
    std::string install_root;  // relative ones are taken in Applications
    std::string installed;     // the bundle there before, below Applications
    std::string ditto_unpack;  // the directory ditto is given
  };
  const Case cases[] = {
      {apps() + "/Velto.app/", "Velto.app", unpack()},
      {apps() + "//Velto.app/", "Velto.app", unpack()},
      {apps() + "/My.Velto.app", "My.Velto.app", unpack()},
      {apps() + "/Velto Beta.app", "Velto Beta.app", unpack()},
      {"Velto.app", "Velto.app", std::string(kUnpackName)},
      {"./Velto.app", "Velto.app", "./" + std::string(kUnpackName)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_root);
    std::filesystem::remove_all(apps());
    std::filesystem::remove(log());
    make_bundle(apps() + "/" + c.installed, "1.4.0");
    const auto r = run(plan(c.install_root, package()), {.cwd = apps()});
    expect_success(r);
    EXPECT_EQ(calls(), (Calls{{"ditto", "-xk", package(), c.ditto_unpack}}));
    // The new bundle bears the installed bundle's name; the working paths
    // are gone, the lock file stays.
    EXPECT_EQ(bundle_state(apps() + "/" + c.installed), "1.5.0");
    EXPECT_EQ(entries(apps()), with_lock({c.installed}));
  }
}

TEST_F(InstallTest, DashPathsReachTheToolsAsRelativePaths) {
  make_bundle(dir_ / "-x/Velto.app", "1.4.0");
  make_package(dir_ / "-Velto-1.5.0.zip", "1.5.0");
  PlanJson p("-Velto-1.5.0.zip", sha256_of_file(dir_ / "-Velto-1.5.0.zip"), "-x/Velto.app",
             result_path());
  const auto r = run(p.set_raw("relaunch", "true"), {.cwd = dir_.path()});
  expect_success(r);
  EXPECT_EQ(calls(),
            (Calls{{"ditto", "-xk", "./-Velto-1.5.0.zip", "./-x/" + std::string(kUnpackName)},
                   {"open", "./-x/Velto.app"}}));
  EXPECT_EQ(bundle_state(dir_ / "-x/Velto.app"), "1.5.0");
  EXPECT_EQ(entries(dir_ / "-x"), with_lock({"Velto.app"}));
}

TEST_F(InstallTest, DittoFailuresLeaveTheInstalledBundleAndTheUnpackDirectory) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
    bool ran;  // whether ditto was started at all
  };
  const Case cases[] = {
      {.env = {{"PATH", tools_subset(dir_ / "bin", {"open"})}},
       .error = kInstall + "failed to run ditto: " + os_error(ENOENT),
       .ran = false},
      {.env = {{"VELTO_DITTO_EXIT", "1"}},
       .error = kInstall + "ditto exited with status exit status: 1",
       .ran = true},
      {.env = {{"VELTO_DITTO_EXIT", "255"}},
       .error = kInstall + "ditto exited with status exit status: 255",
       .ran = true},
      {.env = {{"VELTO_DITTO_SIGNAL", "KILL"}},
       .error = kInstall + "ditto exited with status signal: 9 (SIGKILL)",
       .ran = true},
      {.env = {{"VELTO_DITTO_SIGNAL", "TERM"}},
       .error = kInstall + "ditto exited with status signal: 15 (SIGTERM)",
       .ran = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove(log());
    const auto r = run(plan().set_raw("relaunch", "true"), {.env = c.env});
    expect_failure(r, c.error);
    EXPECT_EQ(calls(), c.ran ? Calls{ditto_call()} : Calls{});
    expect_disk("1.4.0", true, "absent", "absent");
    EXPECT_TRUE(entries(unpack()).empty());
  }
}

TEST_F(InstallTest, PackageWithoutTheExecutableIsRefusedAfterExtraction) {
  struct Case {
    std::string name;
    std::string bundle_name;  // top-level name in the archive
    std::string change;       // what is done to the executable before zipping
    std::string extracted;    // what U holds afterwards
  };
  const Case cases[] = {
      {"bundle named otherwise", "Velto Beta.app", "", "Velto Beta.app"},
      {"executable missing", "Velto.app", "remove", "Velto.app"},
      {"executable is a directory", "Velto.app", "directory", "Velto.app"},
      {"executable is a dangling link", "Velto.app", "dangling", "Velto.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(unpack());
    const std::string tree = dir_ / ("tree-" + c.change);
    make_bundle(tree + "/" + c.bundle_name, "1.5.0");
    const std::string exe = tree + "/" + c.bundle_name + "/Contents/MacOS/velto";
    if (!c.change.empty()) std::filesystem::remove(exe);
    if (c.change == "directory") make_dirs(exe);
    if (c.change == "dangling") make_symlink("velto-missing", exe);
    const std::string zip = dir_ / ("bad-" + c.change + ".zip");
    make_zip(tree, {c.bundle_name}, zip);

    const auto r = run(plan(root(), zip));
    expect_failure(r, kInstall + "updated macOS bundle is missing executable: " + unpack() +
                          "/Velto.app/Contents/MacOS/velto");
    expect_disk("1.4.0", true, "absent", "absent");
    EXPECT_EQ(entries(unpack()), std::set<std::string>{c.extracted});
    EXPECT_TRUE(path_exists(unpack() + "/" + c.extracted + "/Contents/Info.plist"));
  }
}

// A bundle, or a folder on the way to its executable, that is a link would be
// installed as that link: into the installed bundle, which the swap turns
// into a link to itself, or into the unpack directory, which is removed. The
// executable is found through the link all the same, so only the folders
// themselves tell.
TEST_F(InstallTest, BundleOrFolderThatIsALinkIsRefusedAndTheInstalledBundleKept) {
  struct Case {
    std::string name;
    std::string link;    // in the archive, below its top level
    std::string target;  // what the link points to
    std::set<std::string> extracted;
  };
  const Case cases[] = {
      {.name = "bundle links to the installed bundle",
       .link = "Velto.app",
       .target = root(),
       .extracted = {"Velto.app"}},
      {.name = "bundle links to the installed bundle, relatively",
       .link = "Velto.app",
       .target = "../Velto.app",
       .extracted = {"Velto.app"}},
      {.name = "bundle links to a sibling in the archive",
       .link = "Velto.app",
       .target = "real.app",
       .extracted = {"Velto.app", "real.app"}},
      {.name = "Contents links into the installed bundle",
       .link = "Velto.app/Contents",
       .target = root() + "/Contents",
       .extracted = {"Velto.app"}},
      {.name = "MacOS links into the installed bundle",
       .link = "Velto.app/Contents/MacOS",
       .target = root() + "/Contents/MacOS",
       .extracted = {"Velto.app"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    std::filesystem::remove(log());
    make_bundle(root(), "1.4.0");
    const std::string tree = dir_ / ("linked-tree-" + std::to_string(n));
    make_bundle(tree + "/Velto.app", "1.5.0");
    make_bundle(tree + "/real.app", "1.5.0");
    std::filesystem::remove_all(tree + "/" + c.link);
    make_symlink(c.target, tree + "/" + c.link);
    const std::string zip = dir_ / ("linked-" + std::to_string(n++) + ".zip");
    make_zip(tree, std::vector<std::string>(c.extracted.begin(), c.extracted.end()), zip);

    const auto r = run(plan(root(), zip).set_raw("relaunch", "true"));
    expect_failure(r, kInstall + "updated macOS bundle is missing executable: " + unpack() +
                          "/Velto.app/Contents/MacOS/velto");
    EXPECT_EQ(calls(), (Calls{{"ditto", "-xk", zip, unpack()}}));
    expect_disk("1.4.0", true, "absent", "absent");
    EXPECT_FALSE(is_symlink(root()));
    EXPECT_EQ(path_exists(unpack()) ? entries(unpack()) : std::set<std::string>{}, c.extracted);
    EXPECT_TRUE(is_symlink(unpack() + "/" + c.link)) << "ditto kept the link";
  }
}

TEST_F(InstallTest, UnpackDirectoryIsPrivateWhileDittoFillsItWhateverTheUmask) {
  write_file(plan_path(), plan().text());
  const auto r =
      run_helper_under({"/bin/sh", "-c", "umask 000 && exec \"$0\" \"$@\""}, args(),
                       {.env = {{"PATH", path_with_recording_ditto("ls -ld \"$3\" | cut -c1-10")},
                                {"VELTO_TOOL_LOG", log()}}});
  expect_success(r);
  EXPECT_EQ(read_file(saw()), "drwx------\n");
  EXPECT_EQ(calls(), Calls{ditto_call()});
  expect_updated();
}

TEST_F(InstallTest, StaleBackupBesideTheInstalledBundleIsGoneBeforeDittoRuns) {
  make_bundle(backup(), "1.3.0");
  // Appended piece by piece: g++ 12 warns about `"'" + backup() + "'"`
  // (-Wrestrict, a false positive).
  std::string b = "'";
  b += backup();
  b += "'";
  const auto r =
      run(plan(), {.env = {{"PATH", path_with_recording_ditto(
                                        "if [ -e " + b + " ] || [ -L " + b +
                                        " ]; then echo present; else echo absent; fi")}}});
  expect_success(r);
  EXPECT_EQ(read_file(saw()), "absent\n") << "whether ditto found a backup";
  expect_updated();
}

TEST_F(InstallTest, BackupLeftByAnInterruptedSwapIsBackInPlaceWhenDittoFails) {
  // An earlier run ended after renaming the installed bundle to the backup;
  // this one gets no further than the extraction.
  std::filesystem::rename(root(), backup());
  make_bundle(staged(), "1.5.0");
  const auto r = run(plan(), {.env = {{"VELTO_DITTO_EXIT", "1"}}});
  expect_failure(r, kInstall + "ditto exited with status exit status: 1");
  EXPECT_EQ(calls(), Calls{ditto_call()});
  expect_disk("1.4.0", true, "absent", "absent");
}

TEST_F(InstallTest, ExecutableThatLinksToARegularFileIsAccepted) {
  const std::string tree = dir_ / "tree";
  make_bundle(tree + "/Velto.app", "1.5.0");
  const std::string macos = tree + "/Velto.app/Contents/MacOS";
  std::filesystem::rename(macos + "/velto", macos + "/velto-1.5.0");
  make_symlink("velto-1.5.0", macos + "/velto");
  const std::string zip = dir_ / "linked.zip";
  make_zip(tree, {"Velto.app"}, zip);

  const auto r = run(plan(root(), zip));
  expect_success(r);
  EXPECT_TRUE(is_symlink(root() + "/Contents/MacOS/velto"));
  EXPECT_EQ(read_file(root() + "/Contents/MacOS/velto"), "#!/bin/sh\necho 'Velto 1.5.0'\n");
  EXPECT_EQ(entries(apps()), with_lock({"Velto.app"}));
}

// An executable that is found now only through the unpack directory or the
// installed bundle would dangle or loop once the new bundle is installed, U
// removed and the old bundle gone: the run would report success with an
// application that cannot start.
TEST_F(InstallTest, ExecutableThatLeadsOutOfTheNewBundleIsRefusedAndTheInstalledBundleKept) {
  struct Case {
    std::string name;
    std::string target;          // of Contents/MacOS/velto in the archive's bundle
    std::string resources_link;  // set: Contents/Resources is a link to this
    std::set<std::string> extracted;
  };
  const Case cases[] = {
      {.name = "link beside the bundle in the archive",
       .target = "../../../extra/velto",
       .resources_link = "",
       .extracted = {"Velto.app", "extra"}},
      {.name = "absolute link into the installed bundle, a link to itself once swapped in",
       .target = root() + "/Contents/MacOS/velto",
       .resources_link = "",
       .extracted = {"Velto.app"}},
      {.name = "relative link into the installed bundle, dangling once swapped in",
       .target = "../../../../Velto.app/Contents/MacOS/velto",
       .resources_link = "",
       .extracted = {"Velto.app"}},
      {.name = "absolute link into the new bundle where it is extracted",
       .target = unpack() + "/Velto.app/Contents/MacOS/velto-1.5.0",
       .resources_link = "",
       .extracted = {"Velto.app"}},
      {.name = "link through a folder link of the bundle that leads out",
       .target = "../Resources/velto",
       .resources_link = "../../extra",
       .extracted = {"Velto.app", "extra"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    std::filesystem::remove(log());
    make_bundle(root(), "1.4.0");
    const std::string tree = dir_ / ("outward-tree-" + std::to_string(n));
    make_bundle(tree + "/Velto.app", "1.5.0");
    const std::string macos = tree + "/Velto.app/Contents/MacOS";
    make_dirs(tree + "/extra");
    write_file(tree + "/extra/velto", "#!/bin/sh\necho 'Velto 1.5.0'\n", 0755);
    std::filesystem::rename(macos + "/velto", macos + "/velto-1.5.0");
    make_symlink(c.target, macos + "/velto");
    if (!c.resources_link.empty()) {
      make_symlink(c.resources_link, tree + "/Velto.app/Contents/Resources");
    }
    const std::string zip = dir_ / ("outward-" + std::to_string(n++) + ".zip");
    make_zip(tree, std::vector<std::string>(c.extracted.begin(), c.extracted.end()), zip);

    const auto r = run(plan(root(), zip).set_raw("relaunch", "true"));
    expect_failure(r, kInstall + "updated macOS bundle is missing executable: " + unpack() +
                          "/Velto.app/Contents/MacOS/velto");
    EXPECT_EQ(calls(), (Calls{{"ditto", "-xk", zip, unpack()}}));
    expect_disk("1.4.0", true, "absent", "absent");
    EXPECT_EQ(entries(apps()), with_lock({std::string(kUnpackName), "Velto.app"}));
    EXPECT_EQ(path_exists(unpack()) ? entries(unpack()) : std::set<std::string>{}, c.extracted);
    EXPECT_TRUE(is_symlink(unpack() + "/Velto.app/Contents/MacOS/velto")) << "ditto kept the link";
  }
}

TEST_F(InstallTest, ExecutableThatLinksElsewhereInTheNewBundleIsInstalled) {
  struct Case {
    std::string name;
    std::string file;    // below Contents: where the executable really is
    std::string target;  // of Contents/MacOS/velto
  };
  const Case cases[] = {
      {"another folder", "Resources/velto-1.5.0", "../Resources/velto-1.5.0"},
      {"through the framework's version link", "Frameworks/VeltoCore.framework/Versions/A/velto",
       "../Frameworks/VeltoCore.framework/Versions/Current/velto"},
      {"up to the bundle and down again", "Resources/velto-1.5.0",
       "../../Contents/./Resources//velto-1.5.0"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(apps());
    make_bundle(root(), "1.4.0");
    const std::string tree = dir_ / ("inward-tree-" + std::to_string(n));
    make_bundle(tree + "/Velto.app", "1.5.0");
    const std::string contents = tree + "/Velto.app/Contents";
    make_dirs(contents + "/Resources");
    std::filesystem::rename(contents + "/MacOS/velto", contents + "/" + c.file);
    make_symlink(c.target, contents + "/MacOS/velto");
    const std::string zip = dir_ / ("inward-" + std::to_string(n++) + ".zip");
    make_zip(tree, {"Velto.app"}, zip);

    const auto r = run(plan(root(), zip));
    expect_success(r);
    // Found from where the bundle is installed, with U and the backup gone.
    EXPECT_TRUE(is_symlink(root() + "/Contents/MacOS/velto"));
    EXPECT_EQ(read_file(root() + "/Contents/MacOS/velto"), "#!/bin/sh\necho 'Velto 1.5.0'\n");
    EXPECT_EQ(entries(apps()), with_lock({"Velto.app"}));
  }
}

TEST_F(InstallTest, StaleWorkingPathsAreClearedWithoutFollowingLinks) {
  // Outside the working paths: what a stale link points to must survive.
  make_dirs(dir_ / "outside/tree");
  write_file(dir_ / "outside/tree/keep", "keep");
  write_file(dir_ / "outside/file", "keep");
  struct Case {
    std::string what;
    std::string path;
  };
  const Case cases[] = {
      {"file", unpack()},      {"file", staged()},     {"file", backup()},
      {"dir link", unpack()},  {"dir link", staged()}, {"dir link", backup()},
      {"file link", backup()}, {"dangling", staged()}, {"tree", unpack()},
      {"tree", staged()},      {"tree", backup()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + " at " + c.path);
    if (c.what == "file") write_file(c.path, "stale");
    if (c.what == "dir link") make_symlink(dir_ / "outside/tree", c.path);
    if (c.what == "file link") make_symlink(dir_ / "outside/file", c.path);
    if (c.what == "dangling") make_symlink(dir_ / "nothing-here", c.path);
    if (c.what == "tree") {
      // An old bundle, with links inside it that lead out of the tree.
      make_bundle(c.path + "/Velto.app", "1.3.0");
      make_symlink(dir_ / "outside/tree", c.path + "/Velto.app/Contents/outside");
      make_symlink(dir_ / "outside/file", c.path + "/file-link");
    }

    const auto r = run(plan());
    expect_success(r);
    expect_updated();
    EXPECT_EQ(read_file(dir_ / "outside/tree/keep"), "keep");
    EXPECT_EQ(read_file(dir_ / "outside/file"), "keep");
    EXPECT_EQ(entries(dir_ / "outside/tree"), std::set<std::string>{"keep"});
    // The next case starts from an installed 1.4.0 again.
    std::filesystem::remove_all(root());
    make_bundle(root(), "1.4.0");
  }
}

// A directory holding a file, made read-only. Its owner can no longer remove
// the file as it is; the helper opens such a directory up inside a tree it
// removes, so it blocks no step.
void make_locked_tree(const std::string& at) {
  make_dirs(at + "/locked");
  write_file(at + "/locked/file", "x");
  ::chmod((at + "/locked").c_str(), 0555);
}

// Failures of removals, creation and renames that come from file permissions,
// which bind the helper only when it does not run as root. Each case names
// the step that fails by what it does.
TEST_F(InstallTest, PermissionFailuresLeaveTheDiskAsTheStepLeftIt) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "running as root and cannot run as user 65534";
  // A 1.5.0 package built from a tree that `change` alters first.
  const auto package_from = [&](const std::string& name, const auto& change,
                                const std::vector<std::string>& entries) {
    const std::string tree = dir_ / ("tree-" + name);
    make_bundle(tree + "/Velto.app", "1.5.0");
    change(tree);
    const std::string zip = dir_ / (name + ".zip");
    make_zip(tree, entries, zip);
    ::chmod((tree + "/Velto.app").c_str(), 0755);
    return zip;
  };
  struct Case {
    std::string name;
    std::function<std::string()> prepare;  // returns the package to install
    std::string error;                     // displayed; empty for success
    bool ditto_ran;
    std::string at_root;           // bundle_state afterwards
    std::string at_staged;         // bundle_state afterwards
    std::set<std::string> beside;  // entries of Applications afterwards
  };
  const std::string denied = io_error(EACCES);
  const Case cases[] = {
      {.name = "stale unpack directory holding a read-only folder is removed",
       .prepare =
           [&] {
             make_locked_tree(unpack());
             return package();
           },
       .error = "",
       .ditto_ran = true,
       .at_root = "1.5.0",
       .at_staged = "absent",
       .beside = with_lock({"Velto.app"})},
      {.name = "stale staged bundle holding a read-only folder is removed",
       .prepare =
           [&] {
             make_locked_tree(staged());
             return package();
           },
       .error = "",
       .ditto_ran = true,
       .at_root = "1.5.0",
       .at_staged = "absent",
       .beside = with_lock({"Velto.app"})},
      {.name = "unpack directory cannot be created",
       .prepare =
           [&] {
             ::chmod(apps().c_str(), 0555);
             return package();
           },
       .error = denied,
       .ditto_ran = false,
       .at_root = "1.4.0",
       .at_staged = "absent",
       .beside = {"Velto.app"}},
      // Moving a directory to another parent needs write access to it.
      {.name = "extracted bundle cannot be renamed",
       .prepare =
           [&] {
             return package_from(
                 "readonly-bundle",
                 [](const std::string& tree) { ::chmod((tree + "/Velto.app").c_str(), 0555); },
                 {"Velto.app"});
           },
       .error = denied,
       .ditto_ran = true,
       .at_root = "1.4.0",
       .at_staged = "absent",
       .beside = with_lock({"Velto.app", std::string(kUnpackName)})},
      {.name = "read-only folder beside the bundle in the archive is removed after staging",
       .prepare =
           [&] {
             return package_from("readonly-extra",
                                 [](const std::string& tree) { make_locked_tree(tree + "/extra"); },
                                 {"Velto.app", "extra"});
           },
       .error = "",
       .ditto_ran = true,
       .at_root = "1.5.0",
       .at_staged = "absent",
       .beside = with_lock({"Velto.app"})},
      {.name = "stale backup holding a read-only folder is removed",
       .prepare =
           [&] {
             make_locked_tree(backup());
             return package();
           },
       .error = "",
       .ditto_ran = true,
       .at_root = "1.5.0",
       .at_staged = "absent",
       .beside = with_lock({"Velto.app"})},
      {.name = "old bundle holding a read-only folder is removed after the swap",
       .prepare =
           [&] {
             make_locked_tree(root() + "/Contents");
             return package();
           },
       .error = "",
       .ditto_ran = true,
       .at_root = "1.5.0",
       .at_staged = "absent",
       .beside = with_lock({"Velto.app"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh installation for every case; the helper's user owns it afterwards.
    std::filesystem::remove_all(apps());
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::remove(log());
    make_bundle(root(), "1.4.0");
    const std::string zip = c.prepare();

    const auto r = run(plan(root(), zip).set_raw("relaunch", "true"), {.unprivileged = true});
    if (c.error.empty()) {
      expect_success(r);
    } else {
      expect_failure(r, c.error);
    }
    Calls expected_calls;
    if (c.ditto_ran) expected_calls.push_back({"ditto", "-xk", zip, unpack()});
    if (c.error.empty()) expected_calls.push_back({"open", root()});
    EXPECT_EQ(calls(), expected_calls);
    EXPECT_EQ(bundle_state(root()), c.at_root);
    EXPECT_EQ(bundle_state(staged()), c.at_staged);
    EXPECT_EQ(entries(apps()), c.beside);
    ::chmod(apps().c_str(), 0755);
  }
}

TEST_F(InstallTest, NothingInstalledFailsAtTheRenameToTheBackup) {
  std::filesystem::remove_all(root());
  const auto r = run(plan().set_raw("relaunch", "true"));
  expect_failure(r, io_error(ENOENT));
  EXPECT_EQ(calls(), Calls{ditto_call()});
  expect_disk("absent", false, "1.5.0", "absent");
}

TEST_F(InstallTest, BackupLeftByAnInterruptedSwapIsMovedBackAndUpdated) {
  // An earlier run ended after renaming the installed bundle to the backup.
  std::filesystem::rename(root(), backup());
  const auto r = run(plan());
  expect_success(r);
  expect_updated();
}

TEST_F(InstallTest, BackupThatCannotMoveBackIsKept) {
  // With a trailing separator the root must become a directory, so the
  // rename of a plain-file backup onto it fails: nothing may be lost.
  std::filesystem::remove_all(root());
  write_file(backup(), "the only copy");
  const auto r = run(plan(root() + "/", package()));
  expect_failure(r, io_error(ENOTDIR));
  // The backup is settled first: nothing is extracted.
  EXPECT_EQ(calls(), Calls{});
  expect_disk("absent", false, "absent", "incomplete: not a directory");
  EXPECT_EQ(read_file(backup()), "the only copy");
}

TEST_F(InstallTest, FailedRelaunchKeepsTheNewBundle) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string error;
    bool ran;
  };
  const Case cases[] = {
      {.env = {{"VELTO_OPEN_EXIT", "1"}},
       .error = kInstall + "open exited with status exit status: 1",
       .ran = true},
      {.env = {{"VELTO_OPEN_SIGNAL", "KILL"}},
       .error = kInstall + "open exited with status signal: 9 (SIGKILL)",
       .ran = true},
      {.env = {{"PATH", tools_subset(dir_ / "bin", {"ditto"})}},
       .error = kInstall + "failed to run open: " + os_error(ENOENT),
       .ran = false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::filesystem::remove(log());
    std::filesystem::remove_all(root());
    make_bundle(root(), "1.4.0");
    const auto r = run(plan().set_raw("relaunch", "true"), {.env = c.env});
    expect_failure(r, c.error);
    Calls expected = {ditto_call()};
    if (c.ran) expected.push_back({"open", root()});
    EXPECT_EQ(calls(), expected);
    expect_updated();
  }
}

TEST_F(InstallTest, ForeignKindsAreRefusedAndStartNothing) {
  struct Case {
    std::string kind;
    std::string package_path;
    std::string error;
  };
  const Case cases[] = {
      {"windows_inno", package(),
       kInstall + "Windows Inno installation is only supported on Windows"},
      {"linux_managed_tar", package(),
       kInstall + "Linux managed tar installation is only supported on Linux"},
      // Verification comes first: a missing package is reported instead.
      {"linux_managed_tar", dir_ / "downloads/missing.tar",
       kInstall + "update package does not exist: " + dir_ / "downloads/missing.tar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.package_path);
    PlanJson p(c.package_path, sha256_of_file(package()), root(), result_path());
    p.set("assetKind", c.kind)
        .set_raw("relaunch", "true")
        .set_raw("installerArgs", "[\"/SILENT\", \"--force\"]");
    const auto r = run(p);
    expect_failure(r, c.error);
    EXPECT_FALSE(path_exists(log()));
    expect_untouched();
  }
}

TEST_F(InstallTest, WaitsForTheParentProcessToExit) {
  // The parent writes its marker just before it exits: finding it once the
  // helper has finished shows the helper waited for the exit.
  const std::string marker = dir_ / "parent-exited";
  ReapedChild parent({"/bin/sh", "-c", "sleep 1; echo exited > \"$0\"", marker});
  const auto r = run(plan().set_raw("parentPid", std::to_string(parent.pid())));
  EXPECT_EQ(read_file(marker), "exited\n");
  expect_success(r);
  expect_updated();
  const int status = parent.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(InstallTest, ParentPidsThatNameNoProcessNeedNoWait) {
  // 0 is no parent; 4294967295 would be -1 as pid_t, i.e. every process, and
  // would keep the helper waiting for the whole time-out.
  for (const std::string pid : {"0", "4294967295"}) {
    SCOPED_TRACE(pid);
    std::filesystem::remove_all(root());
    make_bundle(root(), "1.4.0");
    const auto r = run(plan().set_raw("parentPid", pid));
    expect_success(r);
    expect_updated();
  }
}

}  // namespace
}  // namespace velto::test
