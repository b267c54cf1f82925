#include "support/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "support/helper_run_dump.hpp"
#include "support/unprivileged.hpp"

extern char** environ;

namespace velto::test {

std::string helper_binary() { return VELTO_HELPER_BINARY; }
std::string tools_dir() { return VELTO_TEST_TOOLS_DIR; }

namespace {

// A pipe whose two ends are closed in every program a child starts; the child's
// copies on descriptors 1 and 2, made by dup2, stay open.
void make_pipe(int fds[2]) {
  if (::pipe(fds) != 0) std::abort();
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) std::abort();
  }
}

// Where `name` is found on the test's PATH, as execvp would look: the first
// entry naming an executable regular file. `name` itself when it holds a '/'
// or is found nowhere (starting it then fails).
std::string find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', from);
    std::string dir = dirs.substr(from, colon == std::string::npos ? colon : colon - from);
    // Appended piece by piece: g++ 12 warns about `dir = "."` and
    // `dir + "/" + name` once inlined (-Wrestrict, a false positive).
    if (dir.empty()) dir.push_back('.');
    std::string candidate = dir;
    candidate += '/';
    candidate += name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) return name;
    from = colon + 1;
  }
}

// Reads both pipes to their ends into `result`.
void collect(int out_fd, int err_fd, ProcessResult& result) {
  // Both pipes are polled together: reading one to its end first could leave the child blocked on
  // the other once that is full.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // revents can also report a hang-up that was not asked for; the read then returns the
      // remaining bytes or 0 for the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// Starts the child: with posix_spawn when it keeps the test's working
// directory and user, else in a forked child that changes them first (which
// posix_spawn cannot do portably). Returns -1 when the child could not start.
pid_t start_child(const std::string& program, std::vector<char*>& args, std::vector<char*>& envp,
                  const ProcessOptions& options, bool unprivileged, int out_fd, int err_fd) {
  if (options.cwd.empty() && !unprivileged) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) std::abort();
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }
  const pid_t pid = ::fork();
  // The parent leaves here, and so does a failed fork, with -1.
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on: the test may run threads.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    ::_exit(127);
  }
  // The folder is entered before the user switch, so the test's own rights decide whether that
  // works.
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  if (unprivileged && !become_unprivileged_user()) ::_exit(125);
  ::execve(program.c_str(), args.data(), envp.data());
  ::_exit(127);
}

ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options,
                  bool unprivileged) {
  const std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> args = exec_vector(argv);
  std::vector<char*> envp = exec_vector(env_strings);
  const std::string program = find_program(argv.at(0));

  int out_pipe[2], err_pipe[2];
  make_pipe(out_pipe);
  make_pipe(err_pipe);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid =
      start_child(program, args, envp, options, unprivileged, out_pipe[1], err_pipe[1]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProcessResult result;
  collect(out_pipe[0], err_pipe[0], result);
  if (pid < 0) {
    result.exit_code = 127;
    return result;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace

std::vector<char*> exec_vector(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

std::vector<std::string> child_environment(const ProcessOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c". An entry without '=' is
    // dropped.
    if (eq) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // Removal comes before setting, so a name in both lists ends up set. The map yields each name
  // once, in sorted order.
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> strings;
  for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
  return strings;
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return run(argv, options, false);
}

ProcessResult run_process_unprivileged(const std::vector<std::string>& argv,
                                       const ProcessOptions& options) {
  return run(argv, options, true);
}

ProcessResult run_helper(const std::vector<std::string>& args, const ProcessOptions& options) {
  std::vector<std::string> argv = {helper_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  // The record receives `args` alone, without the helper's path.
  return dump_helper_run(args, options, run_process(argv, options));
}

ProcessResult run_helper_under(const std::vector<std::string>& launcher,
                               const std::vector<std::string>& args,
                               const ProcessOptions& options) {
  // With a launcher of /bin/sh, -c and a script, the helper's path becomes $0 and `args` become
  // $@.
  std::vector<std::string> argv = launcher;
  argv.push_back(helper_binary());
  argv.insert(argv.end(), args.begin(), args.end());
  return dump_helper_run(args, options, run_process(argv, options));
}

ReapedChild::ReapedChild(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::vector<char*> args = exec_vector(argv);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    pid_ = -1;
    return;
  }
  reaper_ = std::thread([this] {
    // Wait for the end without reaping, so that the pid stays ours until the
    // reaping below, which the destructor's kill cannot overlap.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  });
}

ReapedChild::~ReapedChild() {
  if (!reaper_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // While reaped_ is false under the lock, the pid still names this child, and a signal to a
    // zombie does no harm. The lock is released before the join, as the thread needs it to finish.
    if (!reaped_) ::kill(pid_, SIGKILL);
  }
  reaper_.join();
}

int ReapedChild::wait() {
  // The join makes status_ readable without the mutex. Later calls skip it and return the same
  // status.
  if (reaper_.joinable()) reaper_.join();
  return status_;
}

}  // namespace velto::test
