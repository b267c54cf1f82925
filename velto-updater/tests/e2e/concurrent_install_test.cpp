// Two helpers on two bundles in one folder, through the built binary: the
// unpack directory beside the bundles is shared, so the second helper must
// wait for the first to finish its stage (its ditto included, even when the
// helper is killed), and then both updates stand whole. Each bundle has its
// own staged and backup names, and only the folder's writers can take the
// lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/install_fixture.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "support/unprivileged.hpp"
#include "support/working_names.hpp"

namespace velto::test {
namespace {

// One of the two updates: its installed bundle, its package and its plan.
struct Update {
  std::string name;  // the installed bundle's name in the folder
  std::string from, to;
  std::string package, plan, result, expected_tree;
};

// Releases every waiting thread at once.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Makes the package, the expected tree and the plan of `u` in `own`, for the
// bundle `u.name` in `apps`.
void prepare(Update& u, const std::string& apps, const std::string& own) {
  make_dirs(own);
  u.package = own + "/Velto-" + u.to + ".zip";
  make_package(u.package, u.to);
  u.expected_tree = own + "/expected.app";
  make_bundle(u.expected_tree, u.to);
  u.result = own + "/result.json";
  u.plan = own + "/plan.json";
  PlanJson plan(u.package, sha256_of_file(u.package), apps + "/" + u.name, u.result);
  write_file(u.plan, plan.set("fromVersion", u.from).set("toVersion", u.to).text());
}

// An Update of the bundle `name` from `from` to `to`, prepared in `own`.
Update prepared(const std::string& name, const std::string& from, const std::string& to,
                const std::string& apps, const std::string& own) {
  Update u{name, from, to, "", "", "", ""};
  prepare(u, apps, own);
  return u;
}

void expect_installed(const ProcessResult& r, const Update& u, const std::string& apps) {
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(u.result), result_document("Velto", u.from, u.to, std::nullopt));
  EXPECT_EQ(tree_listing(apps + "/" + u.name), tree_listing(u.expected_tree));
}

// An update of Velto Beta.app that ended between the two renames of its swap
// (a file system without the exchange, the helper killed) leaves its only
// copies at its backup and staged names. An update of Velto.app beside it
// leaves them alone, and the next update of Velto Beta.app moves its backup
// back and installs.
TEST(ConcurrentInstallTest, InterruptedUpdateOfOneBundleCostsTheOtherNothing) {
  TempDir dir;
  const std::string apps = dir / "Applications";
  const Update velto = prepared("Velto.app", "1.4.0", "1.5.0", apps, dir / "velto");
  const Update beta = prepared("Velto Beta.app", "2.0.0", "2.1.0", apps, dir / "beta");
  make_bundle(apps + "/Velto.app", velto.from);
  const std::string beta_backup = beside(apps, backup_name(beta.name));
  const std::string beta_staged = beside(apps, staged_name(beta.name));
  make_bundle(beta_backup, beta.from);
  make_bundle(beta_staged, beta.to);
  const ProcessOptions options{.env = {{"PATH", tool_search_path()}}};

  expect_installed(run_helper({"--plan", velto.plan}, options), velto, apps);
  EXPECT_EQ(bundle_state(beta_backup), beta.from) << "the only copy of Velto Beta.app";
  EXPECT_EQ(bundle_state(beta_staged), beta.to);
  EXPECT_EQ(entries(apps),
            with_lock({"Velto.app", backup_name(beta.name), staged_name(beta.name)}));

  expect_installed(run_helper({"--plan", beta.plan}, options), beta, apps);
  EXPECT_EQ(tree_listing(apps + "/Velto.app"), tree_listing(velto.expected_tree));
  EXPECT_EQ(entries(apps), with_lock({"Velto.app", "Velto Beta.app"}));
}

// Another user may list the folder and open every file in it that its modes
// let them: their locks on all of these delay no update.
TEST(ConcurrentInstallTest, AnotherUsersLocksDelayNoUpdate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the other user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string apps = dir / "Applications";
  const Update velto = prepared("Velto.app", "1.4.0", "1.5.0", apps, dir / "velto");
  make_bundle(apps + "/Velto.app", velto.from);
  ASSERT_EQ(::chmod(apps.c_str(), 0755), 0);
  const ProcessOptions options{.env = {{"PATH", tool_search_path()}}};
  for (const bool lock_file_there : {false, true}) {
    SCOPED_TRACE(lock_file_there ? "lock file made by an earlier update" : "no lock file yet");
    std::filesystem::remove_all(apps + "/Velto.app");
    make_bundle(apps + "/Velto.app", velto.from);
    if (!lock_file_there) std::filesystem::remove(beside(apps, kLockName));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      // The folder, then every entry below it the other user can open.
      char held = 'n';
      if (become_unprivileged_user()) {
        int count = 0;
        const int folder = ::open(apps.c_str(), O_RDONLY);
        if (folder >= 0 && ::flock(folder, LOCK_EX | LOCK_NB) == 0) ++count;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(apps, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
          const int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
          if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ++count;
        }
        held = count > 1 ? 'y' : 'n';
      }
      (void)::write(ready[1], &held, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y') << "the other user holds locks";

    const auto started = std::chrono::steady_clock::now();
    expect_installed(run_helper({"--plan", velto.plan}, options), velto, apps);
    // Far below the 120 s the helper would wait for a lock held elsewhere.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    struct stat lock {};
    ASSERT_EQ(::lstat(beside(apps, kLockName).c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0640u);
    EXPECT_EQ(lock.st_uid, 0u);
  }
}

// A helper killed while its ditto runs leaves that ditto running, writing
// into the unpack directory. A second helper, with another package, waits
// for it to end, and then installs exactly its own package's tree.
TEST(ConcurrentInstallTest, HelperKilledDuringASlowExtractionCostsTheNextUpdateNothing) {
  TempDir dir;
  const std::string apps = dir / "Applications";
  const Update first = prepared("Velto.app", "1.4.0", "1.5.0", apps, dir / "first");
  const Update second = prepared("Velto.app", "1.4.0", "1.6.0", apps, dir / "second");
  make_bundle(apps + "/Velto.app", first.from);
  // Extracts, then goes on writing into the bundle it extracted for a while.
  make_dirs(dir / "slow-bin");
  const std::string started = dir / "slow-started", ended = dir / "slow-ended";
  write_file(dir / "slow-bin/ditto",
             "#!/bin/sh\n"
             ": > '" +
                 started +
                 "'\n"
                 "'" +
                 tools_dir() +
                 "/ditto' \"$@\" || exit\n"
                 "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do\n"
                 "  sleep 0.05; mkdir -p \"$3/Velto.app/Contents\"\n"
                 "  : > \"$3/Velto.app/Contents/stray-$i\"\n"
                 "done\n"
                 ": > '" +
                 ended + "'\n",
             0755);
  // The helper in the background, its outputs away from the test's pipes
  // (the orphaned ditto keeps them), killed once its ditto has started.
  const ProcessResult killed = run_helper_under(
      {"/bin/sh", "-c",
       "\"$0\" \"$@\" >/dev/null 2>&1 & pid=$!\n"
       "while [ ! -e '" +
           started +
           "' ]; do sleep 0.01; done\n"
           "kill -KILL $pid; wait $pid; echo $?"},
      {"--plan", first.plan}, {.env = {{"PATH", dir / "slow-bin" + ":" + tool_search_path()}}});
  EXPECT_EQ(killed.out, "137\n") << "the first helper was killed";
  EXPECT_FALSE(path_exists(ended)) << "its ditto still runs";

  expect_installed(run_helper({"--plan", second.plan}, {.env = {{"PATH", tool_search_path()}}}),
                   second, apps);
  EXPECT_TRUE(path_exists(ended)) << "the second update waited for the orphaned ditto";
  EXPECT_EQ(entries(apps), with_lock({"Velto.app"}));
}

TEST(ConcurrentInstallTest, TwoHelpersInOneFolderBothInstallTheirWholeBundle) {
  TempDir dir;
  const std::string apps = dir / "Applications";
  Update updates[] = {
      {"Velto.app", "1.4.0", "1.5.0", "", "", "", ""},
      {"Velto Beta.app", "2.0.0", "2.1.0", "", "", "", ""},
  };
  for (int i = 0; i < 2; ++i) prepare(updates[i], apps, dir / std::to_string(i));
  // A ditto slow enough that the two stages overlap when nothing keeps them
  // apart: the second helper would clear the unpack directory while the
  // first one's ditto fills it.
  make_dirs(dir / "slow-bin");
  write_file(dir / "slow-bin/ditto",
             "#!/bin/sh\nsleep 0.1\nexec '" + tools_dir() + "/ditto' \"$@\"\n", 0755);
  const ProcessOptions options{.env = {{"PATH", dir / "slow-bin" + ":" + tool_search_path()}}};

  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    std::filesystem::remove_all(apps);
    for (const Update& u : updates) {
      make_bundle(apps + "/" + u.name, u.from);
      std::filesystem::remove(u.result);
    }

    ProcessResult outcomes[2];
    StartGate gate;
    std::thread helpers[2];
    for (int i = 0; i < 2; ++i) {
      helpers[i] = std::thread([&, i] {
        gate.wait();
        outcomes[i] = run_helper({"--plan", updates[i].plan}, options);
      });
    }
    gate.open();
    for (auto& helper : helpers) helper.join();

    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(updates[i].name);
      expect_installed(outcomes[i], updates[i], apps);
    }
    EXPECT_EQ(entries(apps), with_lock({"Velto.app", "Velto Beta.app"}));
    if (::testing::Test::HasFailure()) break;
  }
}

// Locking never becomes a reason to fail: a folder the helper may not list
// is locked all the same, through its lock file, and a missing one fails as
// it always did.
TEST(ConcurrentInstallTest, FolderThatCannotBeListedIsLockedAndAMissingOneFails) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "permissions do not bind the helper here";
  struct Case {
    std::string name;
    std::string folder;  // below the test's directory
    int mode;            // of the folder; 0: it is not there
    std::string error;   // empty for success
  };
  const Case cases[] = {
      {"folder without read permission", "Applications", 0300, ""},
      {"missing folder", "missing/Applications", 0, io_error(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const InstallSetup update(dir / c.folder, dir.path());
    const std::string& folder = update.apps();
    make_package(update.package(), "1.5.0");
    if (c.mode != 0) make_bundle(update.root(), "1.4.0");
    const PlanJson plan = update.plan();
    if (c.mode != 0) {
      ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(c.mode)), 0);
    }
    const ProcessResult r = update.run_unprivileged(dir.path(), plan, update.options());
    EXPECT_EQ(r.err, c.error.empty() ? "" : c.error + "\n");
    EXPECT_EQ(r.exit_code, c.error.empty() ? 0 : 1);
    EXPECT_EQ(read_file(update.result_path()),
              default_result_document(c.error.empty() ? std::nullopt
                                                      : std::optional<std::string>(c.error)));
    if (c.mode != 0) {
      EXPECT_EQ(bundle_state(update.root()), "1.5.0");
      ::chmod(folder.c_str(), 0755);
      EXPECT_EQ(entries(folder), with_lock({"Velto.app"}));
    }
  }
}

}  // namespace
}  // namespace velto::test
