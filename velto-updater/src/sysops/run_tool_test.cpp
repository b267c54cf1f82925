/*
 * Starts real child processes through run_tool and compares the error text, the files the children
 * write and the state of the calling process with what run_tool.hpp promises. A typical test puts
 * shell scripts or links to a probe program into a temporary directory, points PATH there, calls
 * run_tool and then reads back what the tool reported. The signal tests reverse the direction: the
 * tool signals its parent, which is the test process itself. PATH, the working directory, signal
 * actions, the signal mask and standard streams belong to the whole process, so guard objects
 * change them, and their order of construction matters because they are undone in reverse.
 */
#include "sysops/run_tool.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {
namespace {

using test::HasError;
using test::HasOutcome;
using test::IsOk;
using test::kInstall;
using test::make_dirs;
using test::make_symlink;
using test::os_error;
using test::path_exists;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// The line for a tool that could not be started for error number `code`.
std::string launch_failed(const std::string& program, int code) {
  return kInstall + "failed to run " + program + ": " + os_error(code);
}

// A shell program `name` in `dir`, executable unless `mode` says otherwise.
void write_tool(const std::string& dir, const std::string& name, const std::string& body,
                int mode = 0755) {
  make_dirs(dir);
  // The "#!/bin/sh" line is what lets the kernel start the file directly. Without it the launch
  // ends in ENOEXEC, which one case below brings about on purpose.
  write_file(dir + "/" + name, "#!/bin/sh\n" + body + "\n", mode);
}

TEST(WaitStatusTextTest, DecodesRawStatuses) {
  struct Case {
    int status;
    std::string expected;
  };
  // The raw values are written by hand in waitpid's layout. 3 << 8 is 768, whose low 7 bits are 0,
  // so bits 8 to 15 give exit status 3. SIGKILL | (5 << 8) is 1289, whose low 7 bits are 9, so it
  // counts as a signal and the 5 is ignored. 40 | 0x80 is 168: signal 40, which has no name, with
  // the core flag set.
  const Case cases[] = {
      {0, "exit status: 0"},
      {1 << 8, "exit status: 1"},
      {3 << 8, "exit status: 3"},
      {255 << 8, "exit status: 255"},
      {SIGKILL, "signal: 9 (SIGKILL)"},
      {SIGTERM, "signal: 15 (SIGTERM)"},
      {SIGABRT, "signal: 6 (SIGABRT)"},
      {SIGHUP, "signal: 1 (SIGHUP)"},
      {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
      {SIGABRT | 0x80, "signal: 6 (SIGABRT) (core dumped)"},
      {SIGKILL | (5 << 8), "signal: 9 (SIGKILL)"},
      {40, "signal: 40"},
      {40 | 0x80, "signal: 40 (core dumped)"},
      {0x7f, "signal: 127"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(wait_status_text(c.status), c.expected);
  }
}

TEST(WaitStatusTextTest, SignalNamesFollowTheHostNumbering) {
  struct Case {
    int signal;
    std::string expected;
  };
  // The entries written with SIG constants hold on each host, while the plain numbers under the
  // #if pin the numbering itself: 10 is SIGBUS on macOS but SIGUSR1 on Linux. Zero, negative
  // numbers and the listed numbers above 31 must give an empty suffix, so that the status text
  // ends after the number.
  const Case cases[] = {
    {SIGKILL, " (SIGKILL)"},
    {SIGUSR1, " (SIGUSR1)"},
    {SIGUSR2, " (SIGUSR2)"},
    {SIGBUS, " (SIGBUS)"},
    {SIGCHLD, " (SIGCHLD)"},
    {SIGIO, " (SIGIO)"},
    {SIGSYS, " (SIGSYS)"},
    {SIGPIPE, " (SIGPIPE)"},
    {SIGWINCH, " (SIGWINCH)"},
    {0, ""},
    {32, ""},
    {64, ""},
    {-1, ""},
    {127, ""},
#if defined(__APPLE__)
    {7, " (SIGEMT)"},
    {10, " (SIGBUS)"},
    {29, " (SIGINFO)"},
    {30, " (SIGUSR1)"},
    {31, " (SIGUSR2)"},
#elif defined(__linux__)
    {7, " (SIGBUS)"},
    {10, " (SIGUSR1)"},
    {16, " (SIGSTKFLT)"},
    {29, " (SIGIO)"},
    {30, " (SIGPWR)"},
    {31, " (SIGSYS)"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(signal_name_suffix(c.signal), c.expected);
  }
  // Signals 1 to 31 are the classic ones and must all have a name on the host, so a gap in the
  // name table shows up here even for a number not listed above.
  for (int signal = 1; signal <= 31; ++signal) {
    EXPECT_TRUE(signal_name_suffix(signal).starts_with(" (SIG")) << signal;
  }
}

TEST(RunToolTest, OutcomesOfRealPrograms) {
  struct Case {
    std::string what;
    // Puts tools in place; returns the PATH to run with (nullopt: unset).
    std::function<std::optional<std::string>(const TempDir&)> setup;
    std::string program;
    std::vector<std::string> args = {};
    std::string error = {};  // empty: success
  };
  // The returned function copies name and body, since it is called long after one_tool's own
  // parameters are gone.
  const auto one_tool = [](std::string name, std::string body) {
    return [name, body](const TempDir& t) -> std::optional<std::string> {
      write_tool(t / "bin", name, body);
      return t / "bin";
    };
  };
  // An empty PATH and an unset one differ: unset falls back to /usr/bin:/bin and finds sh, while
  // "" is a single empty entry, which is skipped, so even sh gives ENOENT. The exit codes 3 and 4
  // stand for a tool that did start, which tells it apart from a lookup that failed.
  const Case cases[] = {
      {.what = "exit 0",
       .setup = one_tool("ditto", "exit 0"),
       .program = "ditto",
       .args = {"-xk", "a", "b"}},
      {.what = "exit 1",
       .setup = one_tool("ditto", "exit 1"),
       .program = "ditto",
       .error = kInstall + "ditto exited with status exit status: 1"},
      {.what = "exit 255",
       .setup = one_tool("ditto", "exit 255"),
       .program = "ditto",
       .error = kInstall + "ditto exited with status exit status: 255"},
      {.what = "killed",
       .setup = one_tool("open", "kill -9 $$"),
       .program = "open",
       .error = kInstall + "open exited with status signal: 9 (SIGKILL)"},
      {.what = "terminated",
       .setup = one_tool("open", "kill -TERM $$"),
       .program = "open",
       .error = kInstall + "open exited with status signal: 15 (SIGTERM)"},
      {.what = "missing program",
       .setup = [](const TempDir& t) -> std::optional<std::string> { return t / "bin"; },
       .program = "ditto",
       .error = launch_failed("ditto", ENOENT)},
      {.what = "not executable",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         // Mode 0644 has no execute bit at all, so the start is refused with EACCES even for root.
         // The lookup passes over the file, finds nothing else and reports EACCES rather than
         // ENOENT.
         write_tool(t / "bin", "ditto", "exit 0", 0644);
         return t / "bin";
       },
       .program = "ditto",
       .error = launch_failed("ditto", EACCES)},
      {.what = "a directory of that name",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         // A directory has execute bits, yet the kernel refuses to run it with EACCES, so it is
         // treated like a file without permission.
         make_dirs(t / "bin/ditto");
         return t / "bin";
       },
       .program = "ditto",
       .error = launch_failed("ditto", EACCES)},
      {.what = "not a program the system can start",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         make_dirs(t / "bin");
         // The file is executable but has neither a "#!" line nor a binary header, so the kernel
         // answers ENOEXEC. Handing such a file to /bin/sh as a fallback would run "exit 0" and
         // turn this case into a success.
         write_file(t / "bin/ditto", "exit 0\n", 0755);
         return t / "bin";
       },
       .program = "ditto",
       .error = launch_failed("ditto", ENOEXEC)},
      {.what = "refused candidate before one that runs",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         // The three entries give ENOENT, then EACCES, then a start. The EACCES noted on the way
         // must not surface once a later candidate runs.
         write_tool(t / "first", "ditto", "exit 0", 0644);
         write_tool(t / "second", "ditto", "exit 0");
         return t / "missing" + ":" + t / "first" + ":" + t / "second";
       },
       .program = "ditto"},
      {.what = "entries behind a loop of links or too long, before one that runs",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         make_dirs(t / "loops");
         // a leads to b and b back to a, so resolving loops/a/ditto ends in ELOOP.
         make_symlink("b", t / "loops/a");
         make_symlink("a", t / "loops/b");
         write_tool(t / "good", "ditto", "exit 0");
         // One name of 300 bytes is over the usual 255-byte limit for a single component, while
         // long_path grows by 5 bytes a round to 5000, over the limit for a whole path although
         // each component is short. Both give ENAMETOOLONG, by different routes.
         const std::string long_name = "/" + std::string(300, 'n');
         std::string long_path;
         while (long_path.size() < 5000) long_path += "/long";
         return t / "loops/a" + ":" + long_name + ":" + long_path + ":" + t / "good";
       },
       .program = "ditto"},
      {.what = "only entries behind a loop of links or too long",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         make_dirs(t / "loops");
         make_symlink("self", t / "loops/self");
         // Neither a loop nor a name that is too long is a refusal for permissions, so the result
         // is the plain ENOENT and not the last error seen.
         return t / "loops/self" + ":/" + std::string(300, 'n');
       },
       .program = "ditto",
       .error = launch_failed("ditto", ENOENT)},
      {.what = "first of two in PATH order",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         // The first ditto starts and fails with 3. A failing exit status ends the matter: the
         // lookup must not go on to the second one, which would succeed.
         write_tool(t / "first", "ditto", "exit 3");
         write_tool(t / "second", "ditto", "exit 0");
         return t / "first" + ":" + t / "second";
       },
       .program = "ditto",
       .error = kInstall + "ditto exited with status exit status: 3"},
      {.what = "PATH entry ending in a separator",
       .setup = [](const TempDir& t) -> std::optional<std::string> {
         write_tool(t / "bin", "ditto", "exit 0");
         // Whether or not joining doubles the slash, the path names the same file.
         return t / "bin/";
       },
       .program = "ditto"},
      {.what = "PATH unset: the default directories",
       .setup = [](const TempDir&) { return std::nullopt; },
       .program = "sh",
       .args = {"-c", "exit 4"},
       .error = kInstall + "sh exited with status exit status: 4"},
      {.what = "empty PATH",
       .setup = [](const TempDir&) -> std::optional<std::string> { return ""; },
       .program = "sh",
       .args = {"-c", "exit 0"},
       .error = launch_failed("sh", ENOENT)},
      {.what = "empty program name",
       .setup = one_tool("ditto", "exit 0"),
       .program = "",
       .error = launch_failed("", ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is declared before the PATH guard, so PATH is put back before the directory
    // goes away. A new directory for each case keeps one case's tools out of the next one's
    // lookup.
    TempDir dir;
    const ScopedEnv path("PATH", c.setup(dir));
    EXPECT_THAT(run_tool(c.program, c.args), HasOutcome(c.error));
  }
}

TEST(RunToolTest, ProgramWithASeparatorIsUsedAsGiven) {
  TempDir dir;
  // Exit status 6 proves that this very script ran. PATH names a directory that was not created,
  // so a lookup by bare name could not have found it.
  write_tool(dir / "elsewhere", "tool", "exit 6");
  const ScopedEnv path("PATH", dir / "empty");
  EXPECT_THAT(run_tool(dir / "elsewhere/tool", {}),
              HasError(kInstall + dir / "elsewhere/tool" + " exited with status exit status: 6"));
}

// An empty or relative PATH entry would find what the working directory holds.
TEST(RunToolTest, LookupSkipsEmptyAndRelativePathEntries) {
  TempDir dir;
  // One copy lies in the working directory and one in rel, so each of the entries tried below
  // would find a tool if it were followed, and the ENOENT can only come from skipping it.
  write_tool(dir.path(), "ditto", "exit 0");
  write_tool(dir / "rel", "ditto", "exit 0");
  const test::ScopedChdir chdir(dir.path());
  for (const std::string search : {"", ":", ".", "rel", "./rel", ":.:rel::"}) {
    SCOPED_TRACE("PATH \"" + search + "\"");
    const ScopedEnv path("PATH", search);
    EXPECT_THAT(run_tool("ditto", {}), HasError(launch_failed("ditto", ENOENT)));
  }
  // Only the last entry is absolute. Success shows that the entries before it are passed over
  // without ending the lookup.
  const ScopedEnv path("PATH", ":.:rel:" + dir / "rel");
  EXPECT_THAT(run_tool("ditto", {}), IsOk());
}

TEST(RunToolTest, NulBytesAreRefusedBeforeAnythingRuns) {
  TempDir dir;
  // $0 is the path of the script, so a run leaves bin/ditto.ran behind as its trace.
  write_tool(dir / "bin", "ditto", ": > \"$0.ran\"");
  const ScopedEnv path("PATH", dir / "bin");
  // The explicit length keeps the bytes after the NUL: 3 + 1 + 4 = 8. Without it the string would
  // stop at "pkg" and hold no NUL to refuse.
  const std::string nul("pkg\0.zip", 8);
  EXPECT_THAT(
      run_tool("ditto", {"-xk", nul, "out"}),
      HasError(kInstall + "failed to run ditto: file name contained an unexpected NUL byte"));
  // Cut at the NUL, this name would be "ditto", which exists and would run. The message must carry
  // the whole name, NUL included.
  EXPECT_THAT(run_tool(std::string("ditto\0x", 7), {}),
              HasError(kInstall + "failed to run " + std::string("ditto\0x", 7) +
                       ": file name contained an unexpected NUL byte"));
  EXPECT_FALSE(path_exists(dir / "bin/ditto.ran"));
}

TEST(RunToolTest, ArgumentsEnvironmentAndWorkingDirectoryReachTheTool) {
  TempDir dir;
  make_dirs(dir / "work");
  // The tool writes its directory, the environment mark, the argument count and then each argument
  // in brackets, so that an empty argument or one with a line break stays visible.
  write_tool(dir / "bin", "ditto",
             "{ pwd; printf '%s\\n' \"$VELTO_TEST_MARK\" \"$#\"; for a in \"$@\"; do "
             "printf '[%s]\\n' \"$a\"; done; } > \"$VELTO_TEST_OUT\"");
  const ScopedEnv path("PATH", dir / "bin");
  const ScopedEnv mark("VELTO_TEST_MARK", "inherited value");
  const ScopedEnv out("VELTO_TEST_OUT", dir / "out");
  const test::ScopedChdir chdir(dir / "work");
  // Eight arguments that a shell would change: "*" would be expanded, $HOME replaced, the empty
  // one dropped and the quotes removed. They must arrive byte for byte.
  const std::vector<std::string> args = {
      "-xk", "/Applications/My Velto/pkg.zip", "*", "$HOME", "", "a'b\"c", "two\nlines", "-"};
  ASSERT_THAT(run_tool("ditto", args), IsOk());
  char cwd[4096];
  // The expected directory comes from getcwd because the temporary directory's own path may lead
  // through a link, which the tool's pwd need not repeat.
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(read_file(dir / "out"),
            std::string(cwd) +
                "\ninherited value\n8\n[-xk]\n[/Applications/My "
                "Velto/pkg.zip]\n[*]\n[$HOME]\n[]\n[a'b\"c]\n[two\nlines]\n[-]\n");
}

// Points descriptor `fd` at a file for the object's lifetime.
class ScopedRedirect {
 public:
  ScopedRedirect(int fd, const std::string& path) : fd_(fd), saved_(::dup(fd)) {
    // O_CLOEXEC applies to this first descriptor only. The copy dup2 puts at fd_ does not carry
    // the flag, so the tool started later still gets the redirected stream.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    ::dup2(file, fd_);
    ::close(file);
  }
  // dup2 closes the file at fd_ and puts the old stream back in one step; the saved duplicate is
  // then no longer needed.
  ~ScopedRedirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }
  // A copy would restore fd_ and close saved_ a second time, by when that number may belong to
  // another descriptor.
  ScopedRedirect(const ScopedRedirect&) = delete;
  ScopedRedirect& operator=(const ScopedRedirect&) = delete;

 private:
  int fd_;
  int saved_;
};

TEST(RunToolTest, ToolWritesToTheInheritedStandardStreams) {
  TempDir dir;
  write_tool(dir / "bin", "open", "echo to-stdout; echo to-stderr >&2; exit 0");
  const ScopedEnv path("PATH", dir / "bin");
  {
    // The inner block ends the redirects before the files are read, so the checks after it report
    // to the test's real streams again.
    const ScopedRedirect out(STDOUT_FILENO, dir / "stdout");
    const ScopedRedirect err(STDERR_FILENO, dir / "stderr");
    EXPECT_THAT(run_tool("open", {"/Applications/Velto.app"}), IsOk());
  }
  EXPECT_EQ(read_file(dir / "stdout"), "to-stdout\n");
  EXPECT_EQ(read_file(dir / "stderr"), "to-stderr\n");
}

// The helper ignores SIGPIPE; a tool writing into a pipe whose reader has
// gone must still be ended by it, as it would be when started from a shell.
TEST(RunToolTest, SigpipeIsAtItsDefaultInTheTool) {
  TempDir dir;
  const test::ScopedSignal ignore(SIGPIPE, SIG_IGN);
  // The reader ":" exits at once, so yes is soon writing into a pipe nobody reads. With SIGPIPE at
  // its default it dies by the signal and the shell sees 128 + 13 = 141; were the signal still
  // ignored, yes would get a write error and exit with an ordinary status. The full path is needed
  // because PATH holds only the test's bin.
  write_tool(dir / "bin", "ditto", "{ /usr/bin/yes; echo $? > \"$1\"; } 2>/dev/null | :");
  const ScopedEnv path("PATH", dir / "bin");
  ASSERT_THAT(run_tool("ditto", {dir / "yes-status"}), IsOk());
  EXPECT_EQ(read_file(dir / "yes-status"), std::to_string(128 + SIGPIPE) + "\n");
}

TEST(RunToolTest, ToolInheritsOnlyTheStandardDescriptors) {
  TempDir dir;
  write_file(dir / "held", "x");
  std::vector<UniqueFd> held;
  std::vector<std::string> args = {"0", "1", "2"};
  for (int i = 0; i < 4; ++i) {
    Result<UniqueFd, SystemError> fd = open_path(dir / "held", O_RDONLY);
    ASSERT_THAT(fd, IsOk());
    // The number is noted before the descriptor is moved into held, which then keeps it open in
    // the helper while the tool runs.
    args.push_back(std::to_string(fd.value().get()));
    held.push_back(std::move(fd).value());
  }
  // The tool tests just the numbers it is given, so descriptors its own shell opens do not disturb
  // the result. The closing "exit 0" is needed because the last number tested should be closed,
  // which leaves the loop with a failing status.
  write_tool(
      dir / "bin", "ditto",
      "for fd in \"$@\"; do [ -e /dev/fd/$fd ] && echo $fd; done > \"$VELTO_TEST_OUT\"; exit 0");
  const ScopedEnv path("PATH", dir / "bin");
  const ScopedEnv out("VELTO_TEST_OUT", dir / "out");
  ASSERT_THAT(run_tool("ditto", args), IsOk());
  EXPECT_EQ(read_file(dir / "out"), "0\n1\n2\n");
}

TEST(RunToolTest, CoreDumpIsReportedWhereTheSystemWritesOne) {
  TempDir dir;
  // The core file, if any, lands in the tool's working directory.
  write_tool(dir / "bin", "open",
             "cd \"$1\" || exit 1; ulimit -c unlimited 2>/dev/null; kill -SEGV $$");
  const ScopedEnv path("PATH", dir / "bin");
  const Result<void> result = run_tool("open", {dir.path()});
  ASSERT_FALSE(result.ok());
  const std::string shown = result.error().display();
  const std::string plain = kInstall + "open exited with status signal: 11 (SIGSEGV)";
  // A core pattern that pipes to a collector, or a hard limit of 0, leaves the
  // core flag clear.
  EXPECT_TRUE(shown == plain || shown == plain + " (core dumped)") << shown;
}

int g_wakes = 0;
void count_wake(int) { ++g_wakes; }

// SIGWINCH ends no process and so is not passed on: it only interrupts the
// wait, which goes on.
TEST(RunToolTest, WaitIsResumedAfterASignalInterruptsIt) {
  TempDir dir;
  // run_tool starts the script without a shell in between, so $PPID is the test process. Five
  // signals 50 ms apart make it likely that some arrive while the wait is blocked.
  write_tool(dir / "bin", "ditto",
             "for i in 1 2 3 4 5; do kill -s WINCH $PPID; /bin/sleep 0.05; done; exit 0");
  const ScopedEnv path("PATH", dir / "bin");
  const test::ScopedSignal handler(SIGWINCH, count_wake);  // no SA_RESTART
  g_wakes = 0;
  EXPECT_THAT(run_tool("ditto", {}), IsOk());
  // Shows that the wait really was disturbed. The count is not compared with 5, since equal
  // signals that are pending together merge into one.
  EXPECT_GT(g_wakes, 0);
}

// Blocks `signal` for the object's lifetime.
class ScopedBlock {
 public:
  explicit ScopedBlock(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  // Restores the whole earlier mask instead of unblocking the one signal, so a signal that was
  // blocked before stays blocked. If the signal is pending and becomes unblocked here, it is
  // delivered at this point.
  ~ScopedBlock() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  ScopedBlock(const ScopedBlock&) = delete;
  ScopedBlock& operator=(const ScopedBlock&) = delete;

 private:
  sigset_t previous_;
};

// The probe tool reports what it was started with into VELTO_PROBE_DIR.
TEST(RunToolTest, ToolStartsWithNoInheritedDescriptorAndACleanSignalState) {
  TempDir dir;
  write_file(dir / "held", "x");
  const int inherited = ::open((dir / "held").c_str(), O_RDONLY);  // not close-on-exec
  ASSERT_GE(inherited, 3);
  // A blocked signal and an ignored one both survive exec, unlike a handler, so the tool would
  // start with them unless the spawn resets the mask and the actions.
  const ScopedBlock block(SIGTERM);
  const test::ScopedSignal ignore_int(SIGINT, SIG_IGN);
  const test::ScopedSignal ignore_hup(SIGHUP, SIG_IGN);
  const test::ScopedSignal ignore_pipe(SIGPIPE, SIG_IGN);
  const test::ScopedSignal ignore_xfsz(SIGXFSZ, SIG_IGN);
  make_dirs(dir / "bin");
  // The probe runs under the link's name, and its report is read back from the file of that same
  // name in VELTO_PROBE_DIR.
  make_symlink(VELTO_TOOL_PROBE, dir / "bin/ditto");
  const ScopedEnv path("PATH", dir / "bin");
  const ScopedEnv report("VELTO_PROBE_DIR", dir.path());

  // Has to come after the open above and before the run: where the spawn does not close
  // descriptors itself, this marking alone keeps the inherited one out of the tool.
  mark_inherited_descriptors_close_on_exec();
  ASSERT_THAT(run_tool("ditto", {"-xk", "a", "b"}), IsOk());
  EXPECT_EQ(read_file(dir / "ditto"), "descriptors: 0 1 2\nblocked: none\nignored: none\n");
  // The helper itself keeps what it inherited.
  EXPECT_NE(::fcntl(inherited, F_GETFD), -1);
  ::close(inherited);
}

// The one descriptor handed over reaches the tool at its own number, among
// close-on-exec ones that do not; in the helper it stays close-on-exec.
TEST(RunToolTest, ToolGetsTheOneDescriptorHandedOverAndNoOther) {
  TempDir dir;
  write_file(dir / "held", "x");
  const int kept = ::open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC);
  const int handed = ::open((dir / "held").c_str(), O_RDONLY | O_CLOEXEC);
  // F_DUPFD_CLOEXEC takes the lowest free number from 700 up, so getting exactly 700 means it was
  // free and within the descriptor limit.
  const int high = ::fcntl(handed, F_DUPFD_CLOEXEC, 700);
  ASSERT_GE(kept, 3);
  ASSERT_EQ(high, 700) << std::strerror(errno);
  make_dirs(dir / "bin");
  make_symlink(VELTO_TOOL_PROBE, dir / "bin/ditto");
  make_symlink(VELTO_TOOL_PROBE, dir / "bin/open");
  const ScopedEnv path("PATH", dir / "bin");
  const ScopedEnv report("VELTO_PROBE_DIR", dir.path());
  mark_inherited_descriptors_close_on_exec();
  // One low and one high number, in turn. The second run also shows that handing over the first
  // left no trace, since only 700 may appear beside 0, 1 and 2.
  for (const int fd : {handed, high}) {
    SCOPED_TRACE(fd);
    ASSERT_THAT(run_tool("ditto", {"-xk", "a", "b"}, fd), IsOk());
    EXPECT_EQ(read_file(dir / "ditto"),
              "descriptors: 0 1 2 " + std::to_string(fd) + "\nblocked: none\nignored: none\n");
    // Clearing close-on-exec in the helper instead of the child would also pass the check above,
    // but would leak the descriptor into later tools; this line tells the two apart.
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  // With no third argument nothing is handed over. The other link name gives this run its own
  // report, so a stale one from ditto cannot be read by mistake.
  ASSERT_THAT(run_tool("open", {}), IsOk());
  EXPECT_EQ(read_file(dir / "open"), "descriptors: 0 1 2\nblocked: none\nignored: none\n");
  for (const int fd : {kept, handed, high}) ::close(fd);
}

// A parent that raised its limit, opened a descriptor high up and lowered the
// limit again leaves one above the soft limit, which no scan up to the limit
// finds. The tool must not get it either.
TEST(RunToolTest, ToolGetsNoDescriptorAboveTheSoftLimit) {
  TempDir dir;
  write_file(dir / "held", "x");
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Descriptor 1000 needs a limit of at least 1001, which a lower hard limit rules out.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1000) {
    GTEST_SKIP() << "the hard descriptor limit is below 1001";
  }
  const int opened = ::open((dir / "held").c_str(), O_RDONLY);
  ASSERT_GE(opened, 3);
  const int high = ::dup2(opened, 1000);  // not close-on-exec
  ::close(opened);
  ASSERT_EQ(high, 1000) << std::strerror(errno);
  make_dirs(dir / "bin");
  make_symlink(VELTO_TOOL_PROBE, dir / "bin/ditto");
  const ScopedEnv path("PATH", dir / "bin");
  const ScopedEnv report("VELTO_PROBE_DIR", dir.path());
  {
    // Lowering the limit to 256 does not close descriptor 1000, it only puts it out of reach of a
    // scan. The marking must run under the lowered limit, as that is the situation being tested.
    const test::ScopedSoftLimit lowered(RLIMIT_NOFILE, 256);
    mark_inherited_descriptors_close_on_exec();
    EXPECT_THAT(run_tool("ditto", {"-xk", "a", "b"}), IsOk());
  }
  EXPECT_EQ(read_file(dir / "ditto"), "descriptors: 0 1 2\nblocked: none\nignored: none\n");
  EXPECT_NE(::fcntl(high, F_GETFD), -1) << "the helper itself keeps it";
  ::close(high);
}

struct SignalState {
  bool blocked[3];
  void (*handlers[3])(int);
};
// Index i in both arrays of SignalState belongs to kWatched[i], so the array sizes and the loops
// up to 3 must change together with this list. SIGCHLD is not passed on, but is watched too
// because the wait must leave it as it was.
constexpr int kWatched[] = {SIGTERM, SIGCHLD, SIGHUP};

SignalState signal_state() {
  SignalState state{};
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int i = 0; i < 3; ++i) {
    state.blocked[i] = sigismember(&mask, kWatched[i]) == 1;
    struct sigaction action {};
    ::sigaction(kWatched[i], nullptr, &action);
    state.handlers[i] = action.sa_handler;
  }
  return state;
}

bool operator==(const SignalState& a, const SignalState& b) {
  for (int i = 0; i < 3; ++i) {
    if (a.blocked[i] != b.blocked[i] || a.handlers[i] != b.handlers[i]) return false;
  }
  return true;
}

// The tool signals its parent, the process running run_tool, and then waits
// to be ended; without the signal passed on, the test process would end.
TEST(RunToolTest, SignalsToTheHelperArePassedOnToTheRunningTool) {
  struct Case {
    const char* name;
    int signal;
  };
  // Every signal whose default action ends a process, but those the system
  // raises for a fault of the process itself and the real-time ones.
  const Case cases[] = {
    {"TERM", SIGTERM},
    {"INT", SIGINT},
    {"HUP", SIGHUP},
    {"QUIT", SIGQUIT},
    {"ABRT", SIGABRT},
    {"USR1", SIGUSR1},
    {"USR2", SIGUSR2},
    {"ALRM", SIGALRM},
    {"PIPE", SIGPIPE},
    {"VTALRM", SIGVTALRM},
    {"PROF", SIGPROF},
    {"XCPU", SIGXCPU},
    {"XFSZ", SIGXFSZ},
#if defined(__linux__)
    {"POLL", SIGPOLL},
    {"PWR", SIGPWR},
    {"STKFLT", SIGSTKFLT},
#endif
  };
  TempDir dir;
  const ScopedEnv path("PATH", dir / "bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // exec puts sleep in the shell's place under the same pid, so the signal passed on ends the
    // very process run_tool waits for and leaves no sleep behind. If nothing is passed on and the
    // helper survives, the tool exits with 0 after 30 seconds and the expectation fails.
    write_tool(dir / "bin", "open",
               "kill -" + std::to_string(c.signal) + " $PPID; exec /bin/sleep 30");
    const SignalState before = signal_state();
    // A bare signal number is also the raw status of a process ended by it without a core dump, so
    // 15 gives "signal: 15 (SIGTERM)".
    EXPECT_THAT(run_tool("open", {}),
                HasError(kInstall + "open exited with status " + wait_status_text(c.signal)));
    EXPECT_TRUE(signal_state() == before) << "mask and actions are put back";
  }
}

// An ignored or blocked signal was meant to leave the helper running; the
// tool is then left running too, and its own exit decides.
TEST(RunToolTest, SignalsTheHelperIgnoresOrBlocksAreNotPassedOn) {
  TempDir dir;
  // The 0.3 seconds after the kill leave time for a signal wrongly passed on to end the tool,
  // which would then report signal 15 instead of exit 0.
  write_tool(dir / "bin", "open", "kill -s TERM $PPID; /bin/sleep 0.3; exit 0");
  const ScopedEnv path("PATH", dir / "bin");
  {
    SCOPED_TRACE("ignored");
    const test::ScopedSignal ignore(SIGTERM, SIG_IGN);
    EXPECT_THAT(run_tool("open", {}), IsOk());
  }
  {
    SCOPED_TRACE("blocked");
    const ScopedBlock block(SIGTERM);
    const SignalState before = signal_state();
    EXPECT_THAT(run_tool("open", {}), IsOk());
    EXPECT_TRUE(signal_state() == before);
    sigset_t pending;
    ASSERT_EQ(::sigpending(&pending), 0);
    // Checked before sigwait, which would block for good if no SIGTERM were pending.
    ASSERT_EQ(sigismember(&pending, SIGTERM), 1) << "still pending, for the helper to take";
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    int taken = 0;
    // Takes the pending SIGTERM off the process while it is still blocked. Otherwise it would be
    // delivered when the ScopedBlock ends, and its default action would end the test process.
    ASSERT_EQ(::sigwait(&term, &taken), 0);
    EXPECT_EQ(taken, SIGTERM);
  }
}

}  // namespace
}  // namespace velto
