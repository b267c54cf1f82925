// Running real child processes from tests: the built helper, stand-in tools,
// small shell programs.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velto::test {

struct ProcessOptions {
  /// Variables set (or replaced) in the child's environment.
  std::map<std::string, std::string> env = {};
  /// Variables removed from the child's environment.
  std::vector<std::string> unset_env = {};
  /// Working directory of the child; the test's own when empty.
  std::string cwd = {};
};

struct ProcessResult {
  /// Exit code when the child exited, else -1.
  int exit_code = -1;
  /// Signal that ended the child, else 0.
  int signal = 0;
  std::string out;
  std::string err;
  double seconds = 0;
};

/// Pointers to the bytes of `strings`, then a null pointer: an argument vector
/// or environment as execve and posix_spawn take them, which write nothing
/// through them. Valid while `strings` lives unchanged.
std::vector<char*> exec_vector(const std::vector<std::string>& strings);

/// The test's own environment with `options.unset_env` removed and
/// `options.env` set, as "NAME=value" strings: what a child started with
/// these options gets.
std::vector<std::string> child_environment(const ProcessOptions& options);

/// Runs `argv` (argv[0] looked up in the test's own PATH when it has no "/")
/// with standard input on /dev/null and both outputs captured; waits for it to
/// end. A program that cannot be found or started ends with exit code 127, a
/// working directory that cannot be entered with 126.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

/// run_process, with the child switched to user and group kUnprivilegedId by
/// become_unprivileged_user (support/unprivileged.hpp) before it starts
/// `argv`; only root may do that (the child ends with exit code 125 when the
/// switch fails). For run_helper_unprivileged and
/// can_run_unprivileged.
ProcessResult run_process_unprivileged(const std::vector<std::string>& argv,
                                       const ProcessOptions& options = {});

/// The built velto-update-helper.
std::string helper_binary();
/// The folder holding the stand-in `ditto` and `open`.
std::string tools_dir();

/// Runs the built helper with `args`. Like run_helper_under and
/// run_helper_unprivileged, it records the run's plan for the documentation
/// checks (support/helper_run_dump.hpp): a test starts the helper through one
/// of the three.
ProcessResult run_helper(const std::vector<std::string>& args, const ProcessOptions& options = {});

/// Runs `launcher` with the built helper's path and `args` after it, as
/// run_process does: a program that changes what the helper inherits and then
/// executes it, such as {"/bin/sh", "-c", "ulimit -n 12 && exec \"$0\" \"$@\""}.
ProcessResult run_helper_under(const std::vector<std::string>& launcher,
                               const std::vector<std::string>& args,
                               const ProcessOptions& options = {});

/// A child process started from `argv` (looked up in PATH) with standard
/// input on /dev/null, reaped by a thread as soon as it exits, so that its pid
/// stops naming a process then. The destructor kills it if it has not been
/// reaped yet (so never a later process that reuses the pid) and waits for the
/// thread.
class ReapedChild {
 public:
  explicit ReapedChild(const std::vector<std::string>& argv);
  ~ReapedChild();
  ReapedChild(const ReapedChild&) = delete;
  ReapedChild& operator=(const ReapedChild&) = delete;

  pid_t pid() const { return pid_; }
  /// Waits for the child's end; its raw wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  std::mutex mutex_;  // guards status_ and reaped_, and the reaping itself
  int status_ = 0;
  bool reaped_ = false;
  std::thread reaper_;
};

}  // namespace velto::test
