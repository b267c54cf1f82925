// The built helper under what an application may hand it or do to it: an
// inherited descriptor, signal mask and ignored signals, signals sent while
// a tool runs, a file-size limit and an address-space limit. Exact standard
// error, exit status, result file and disk afterwards.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/helper_run_dump.hpp"
#include "support/install_fixture.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"

namespace velto::test {
namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTO_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELTO_TEST_ASAN 1
#endif

// The installed 1.4.0 bundle at <tmp>/Applications/Velto.app, the 1.5.0
// package in <tmp>/downloads, the result file in <tmp>/out.
class InterruptionTest : public InstallFixture {
 protected:
  void SetUp() override { install(); }

  // Puts back what one case of a table starts from: the installed 1.4.0
  // bundle alone in its folder (nothing beside it that the case before left)
  // and no result file.
  void reinstall() {
    std::filesystem::remove_all(apps());
    std::filesystem::remove_all(dir_ / "out");
    make_bundle(root(), "1.4.0");
  }

  // Puts ditto and open first on PATH as the probe, which writes what it got
  // to <tmp>/reports/<tool> and then runs the stand-in of its name; returns
  // the environment that does so.
  std::map<std::string, std::string> probe_tools() {
    make_dirs(dir_ / "probe-bin");
    make_dirs(dir_ / "reports");
    make_symlink(VELTO_TOOL_PROBE, dir_ / "probe-bin/ditto");
    make_symlink(VELTO_TOOL_PROBE, dir_ / "probe-bin/open");
    return {{"PATH", dir_ / "probe-bin" + ":" + tool_search_path()},
            {"VELTO_PROBE_DIR", dir_ / "reports"},
            {"VELTO_PROBE_THEN", tools_dir()}};
  }
  // The probed tools got descriptors 0-2 alone, no signal blocked or ignored.
  // ditto gets one more: the folder's lock, which it holds while it runs.
  void expect_probed_tools_got_a_clean_state() {
    const std::string clean = "descriptors: 0 1 2\nblocked: none\nignored: none\n";
    EXPECT_THAT(
        read_file(dir_ / "reports/ditto"),
        ::testing::MatchesRegex("descriptors: 0 1 2 [0-9]+\nblocked: none\nignored: none\n"));
    EXPECT_EQ(read_file(dir_ / "reports/open"), clean);
  }

  // The helper started through `sh -c` after `limit_command` (a ulimit).
  ProcessResult run_limited(const PlanJson& plan, const std::string& limit_command,
                            const std::string& search_path) {
    write_file(plan_path(), plan.text());
    return run_helper_under({"/bin/sh", "-c", limit_command + " && exec \"$0\" \"$@\""}, args(),
                            {.env = {{"PATH", search_path}}});
  }
};

// Starts the helper as an application might leave things: descriptor 5 open
// (not close-on-exec), SIGTERM blocked, SIGINT and SIGHUP ignored. Standard
// output and error go to files in `dir`.
ProcessResult run_helper_with_inherited_state(const TempDir& dir,
                                              const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env) {
  write_file(dir / "held", "held by the application\n");
  const std::vector<std::string> env_strings = child_environment({.env = env});
  const std::vector<char*> envp = exec_vector(env_strings);
  std::vector<std::string> argv_strings = {helper_binary()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  const std::vector<char*> argv = exec_vector(argv_strings);

  const std::string out = dir / "helper.out";
  const std::string err = dir / "helper.err";
  const std::string held = dir / "held";
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  EXPECT_EQ(::posix_spawn_file_actions_init(&actions), 0);
  EXPECT_EQ(::posix_spawnattr_init(&attributes), 0);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(&actions, 5, held.c_str(), O_RDONLY, 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ::posix_spawnattr_setsigmask(&attributes, &blocked);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // An ignored signal stays ignored across the spawn.
  const ScopedSignal ignore_int(SIGINT, SIG_IGN);
  const ScopedSignal ignore_hup(SIGHUP, SIG_IGN);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ProcessResult result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start the helper: " << std::strerror(spawned);
    return result;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = read_file(out);
  result.err = read_file(err);
  return dump_helper_run(args, {}, result);
}

TEST_F(InterruptionTest, ToolsGetOnlyTheStandardDescriptorsTheLockAndACleanSignalState) {
  const std::map<std::string, std::string> probe_env = probe_tools();
  write_file(plan_path(), plan().set_raw("relaunch", "true").text());
  const ProcessResult r = run_helper_with_inherited_state(dir_, args(), probe_env);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_file(result_path()), default_result_document(std::nullopt));
  EXPECT_EQ(bundle_state(root()), "1.5.0");
  expect_probed_tools_got_a_clean_state();
}

// The tool, started by the helper, signals its parent and waits to be ended.
// The helper passes the signal on, reaps the tool, and reports its end.
TEST_F(InterruptionTest, SignalToTheHelperWhileAToolRunsEndsTheToolAndIsReported) {
  struct Case {
    std::string tool;
    std::string signal;
    std::string status;
    std::string installed;  // the bundle at the install root afterwards
  };
  const Case cases[] = {
      {"ditto", "TERM", "signal: 15 (SIGTERM)", "1.4.0"},
      {"ditto", "INT", "signal: 2 (SIGINT)", "1.4.0"},
      {"ditto", "HUP", "signal: 1 (SIGHUP)", "1.4.0"},
      {"open", "TERM", "signal: 15 (SIGTERM)", "1.5.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.signal);
    reinstall();
    TempDir bin;
    write_file(bin / c.tool,
               "#!/bin/sh\necho $$ > \"" + bin / "pid" + "\"\nkill -s " + c.signal +
                   " $PPID\nexec /bin/sleep 30\n",
               0755);
    write_file(plan_path(), plan().set_raw("relaunch", "true").text());
    const ProcessResult r =
        run_helper(args(), {.env = {{"PATH", bin.path() + ":" + tool_search_path()}}});
    const std::string error = kInstall + c.tool + " exited with status " + c.status;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error + "\n");
    EXPECT_EQ(read_file(result_path()), default_result_document(error));
    EXPECT_EQ(bundle_state(root()), c.installed);
    EXPECT_FALSE(path_exists(backup()));
    // The tool was reaped by the helper: its pid names no process now.
    const pid_t tool = static_cast<pid_t>(std::stol(read_file(bin / "pid")));
    EXPECT_NE(::kill(tool, 0), 0) << "the tool outlived the helper";
  }
}

// A tool that survives the signal passed on to it (it ignores it, or catches
// it and exits) has not taken the signal's effect for the helper: the helper
// ends by it once the tool has ended, before anything else is done.
TEST_F(InterruptionTest, SignalTheToolSurvivesEndsTheHelperOnceTheToolHasEnded) {
  struct Case {
    std::string name;
    std::string tool;
    std::string script;     // after the tool signals the helper
    std::string installed;  // the bundle at the install root afterwards
  };
  const Case cases[] = {
      {"ditto ignores it", "ditto", "exec \"" + tools_dir() + "/ditto\" \"$@\"", "1.4.0"},
      {"ditto catches it and exits 3", "ditto", "/bin/sleep 30 & wait $!", "1.4.0"},
      {"open ignores it", "open", "exec \"" + tools_dir() + "/open\" \"$@\"", "1.5.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reinstall();
    TempDir bin;
    const std::string trap = c.name.find("catches") != std::string::npos
                                 ? "trap 'kill $! 2>/dev/null; exit 3' TERM"
                                 : "trap '' TERM";
    write_file(bin / c.tool, "#!/bin/sh\n" + trap + "\nkill -s TERM $PPID\n" + c.script + "\n",
               0755);
    write_file(plan_path(), plan().set_raw("relaunch", "true").text());
    const ProcessResult r =
        run_helper(args(), {.env = {{"PATH", bin.path() + ":" + tool_search_path()}}});
    EXPECT_EQ(r.signal, SIGTERM) << "exit " << r.exit_code;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bundle_state(root()), c.installed);
    EXPECT_FALSE(path_exists(result_path()));
    EXPECT_FALSE(path_exists(backup()));
  }
}

// A parent that raised its limit, opened a descriptor high up and lowered the
// limit again for its children leaves the helper a descriptor above its soft
// limit. The tools must not get it either.
TEST_F(InterruptionTest, ToolsGetNoDescriptorAboveTheSoftLimit) {
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1000) {
    GTEST_SKIP() << "the hard descriptor limit is below 1001";
  }
  const std::map<std::string, std::string> probe_env = probe_tools();
  write_file(plan_path(), plan().set_raw("relaunch", "true").text());
  write_file(dir_ / "held", "held by the application\n");
  const int opened = ::open((dir_ / "held").c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  ASSERT_EQ(::dup2(opened, 1000), 1000) << std::strerror(errno);  // not close-on-exec
  ::close(opened);
  ProcessResult r;
  {
    const ScopedSoftLimit lowered(RLIMIT_NOFILE, 256);
    r = run_helper(args(), {.env = probe_env});
  }
  ::close(1000);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(bundle_state(root()), "1.5.0");
  expect_probed_tools_got_a_clean_state();
}

// Reads what the non-blocking `fd` gives until its end, or only up to the
// first line feed, waiting at most a minute for each part (a guard against a
// test that went wrong, not a measure).
std::string read_from(int fd, bool one_line) {
  std::string got;
  while (!one_line || got.find('\n') == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 60000) <= 0) {
      ADD_FAILURE() << "nothing came within a minute";
      return got;
    }
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// A signal that reaches the helper once ditto has exited but before it is
// reaped can only be passed on to a zombie. It must then end the helper by
// itself before anything else is done. The race is made certain: the helper
// is stopped, signalled, ditto ends, and only then does the helper go on.
TEST_F(InterruptionTest, SignalThatComesAsTheToolEndsEndsTheHelperBeforeAnythingElse) {
  struct Case {
    std::string name;
    int signal;
  };
  const Case cases[] = {{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reinstall();
    TempDir bin;
    const std::string said = bin / "said";
    const std::string go = bin / "go";
    ASSERT_EQ(::mkfifo(said.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
    // The stand-in extracts; then this ditto says so on a FIFO it alone
    // holds, and exits once told to.
    write_file(bin / "ditto",
               "#!/bin/sh\n\"" + tools_dir() + "/ditto\" \"$@\" || exit\nexec 3>\"" + said +
                   "\"\necho extracted >&3\nread line <\"" + go + "\"\nexit 0\n",
               0755);
    write_file(plan_path(), plan().text());
    const int said_fd = ::open(said.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(said_fd, 0);
    const std::vector<std::string> env =
        child_environment({.env = {{"PATH", bin.path() + ":" + tool_search_path()}}});
    const std::vector<std::string> argv_strings = {helper_binary(), "--plan", plan_path()};
    const std::vector<char*> argv = exec_vector(argv_strings);
    const std::vector<char*> envp = exec_vector(env);
    const std::string err = dir_ / "helper.err";
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    pid_t helper = -1;
    const int spawned =
        ::posix_spawn(&helper, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);

    const std::string first = read_from(said_fd, /*one_line=*/true);
    EXPECT_EQ(first, "extracted\n");
    int status = 0;
    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    ASSERT_EQ(::waitpid(helper, &status, WUNTRACED), helper);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::kill(helper, c.signal), 0);  // pending while the helper is stopped
    {
      const int go_fd = ::open(go.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(go_fd, 0);
      ASSERT_EQ(::write(go_fd, "go\n", 3), 3);
      ::close(go_fd);
    }
    // The end of the FIFO: ditto has exited, and waits to be reaped.
    EXPECT_EQ(read_from(said_fd, /*one_line=*/false), "");
    ::close(said_fd);
    ASSERT_EQ(::kill(helper, SIGCONT), 0);
    pid_t waited;
    do {
      waited = ::waitpid(helper, &status, 0);
    } while (waited < 0 && errno == EINTR);
    ASSERT_EQ(waited, helper);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", signal "
        << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(read_file(err), "");
    // Nothing done after ditto: the extracted bundle where ditto left it, the
    // installed one in place, no staged bundle, no result file.
    EXPECT_EQ(bundle_state(root()), "1.4.0");
    EXPECT_EQ(bundle_state(unpack() + "/Velto.app"), "1.5.0");
    EXPECT_FALSE(path_exists(staged()));
    EXPECT_FALSE(path_exists(backup()));
    EXPECT_FALSE(path_exists(result_path()));
  }
}

// Under a file-size limit of 0 every write of the result file fails; the
// helper must say so instead of being ended by SIGXFSZ.
TEST_F(InterruptionTest, FileSizeLimitGivesTheErrorLine) {
  struct Case {
    std::string what;
    PlanJson plan;
  };
  const Case cases[] = {
      {"a refused plan", plan().set("appId", "Other")},
      {"a whole update", plan()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = run_limited(c.plan, "ulimit -f 0", tool_search_path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, io_error(EFBIG) + "\n");
    EXPECT_EQ(read_file(result_path()), "");
  }
}

// An address-space limit under which a plan holding a 3 MiB path can be
// read, but the run cannot get through with it: the failure naming a missing
// package of that path cannot be encoded for the result file, or the working
// paths beside an install root of that path cannot be built. ASan reserves
// terabytes of address space and cannot run under such a limit at all.
TEST_F(InterruptionTest, MemoryRunningOutAfterThePlanIsReadGivesTheErrorLine) {
#if defined(VELTO_TEST_ASAN)
  GTEST_SKIP() << "AddressSanitizer builds cannot run under an address-space limit";
#else
  // The least address space (in KiB, by whole MiB) in which the helper runs
  // a small failing update through: the base of this build on this system.
  const std::string missing = dir_ / "missing.zip";
  const PlanJson small = plan().set("packagePath", missing);
  const auto runs_under = [&](long mib) {
    return run_limited(small, "ulimit -v " + std::to_string(mib * 1024), tool_search_path()).err ==
           kInstall + "update package does not exist: " + missing + "\n";
  };
  if (runs_under(2)) GTEST_SKIP() << "the system does not enforce an address-space limit";
  long base_kib = 0;
  for (long mib = 4; mib <= 256 && base_kib == 0; ++mib) {
    if (runs_under(mib)) base_kib = mib * 1024;
  }
  ASSERT_NE(base_kib, 0) << "the helper did not run under any limit up to 256 MiB";

  const std::string huge = dir_ / std::string(3 << 20, 'p');
  write_file(dir_ / "empty.zip", "");
  struct Case {
    std::string what;
    PlanJson plan;
  };
  const Case cases[] = {
      {"a missing package of a huge path", plan().set("packagePath", huge)},
      {"an install root of a huge path",
       PlanJson(dir_ / "empty.zip", sha256_of_file(dir_ / "empty.zip"), huge + "/Velto.app",
                result_path())},
  };
  const std::string out_of_memory = io_error(ENOMEM);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(result_path());
    // Reading needs about twice the path, getting through about six times:
    // four times lies between.
    const ProcessResult r = run_limited(
        c.plan, "ulimit -v " + std::to_string(base_kib + 4 * 3 * 1024), tool_search_path());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, out_of_memory + "\n");
    EXPECT_EQ(read_file(result_path()), default_result_document(out_of_memory));
    EXPECT_EQ(bundle_state(root()), "1.4.0");
  }
#endif
}

}  // namespace
}  // namespace velto::test
