/*
 * Forks a child, polls for its end and kills it once the deadline has passed. Its output goes to
 * files rather than pipes, so the parent has nothing to drain while it polls and a child that
 * writes a lot cannot stall on a full pipe. The files are read back only after the polling loop
 * has ended.
 */
#include "support/bounded_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "support/files.hpp"

namespace velto::test {

BoundedResult run_bounded(const std::vector<std::string>& argv, const ProcessOptions& options,
                          double seconds, const std::string& scratch) {
  // The pointer arrays refer into argv and env_strings, which must stay alive and unchanged until
  // execve. Building them before the fork spares the child from allocating.
  const std::vector<std::string> env_strings = child_environment(options);
  const std::vector<char*> args = exec_vector(argv);
  const std::vector<char*> envp = exec_vector(env_strings);
  const std::string out_path = scratch + ".out";
  const std::string err_path = scratch + ".err";

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  BoundedResult result;
  int status = 0;
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno != EINTR)) break;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > seconds) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this wait needs no deadline of its own. It also fills in the
      // status that is decoded below.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const timespec pause = {0, 2 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  result.process.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.process.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.process.signal = WTERMSIG(status);
  result.process.out = read_file(out_path);
  result.process.err = read_file(err_path);
  return result;
}

}  // namespace velto::test
