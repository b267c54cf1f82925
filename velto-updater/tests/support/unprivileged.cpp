/*
 * Lets work run under ordinary file permissions: directly when the tests are not root, otherwise
 * in a child that has given root up. The tree changes owner first, while the process still has the
 * right to do so. run_unprivileged then forks and carries the body's string back through a pipe,
 * with the exit status telling whether it arrived whole.
 */
#include "support/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/helper_run_dump.hpp"

namespace velto::test {

bool give_to_unprivileged_user(const std::string& tree) {
  namespace fs = std::filesystem;
  const auto give = [](const fs::path& p) {
    return ::lchown(p.c_str(), kUnprivilegedId, kUnprivilegedId) == 0;
  };
  bool all = give(tree);
  // give() stands before `all`, so an earlier failure does not skip the remaining entries. Links
  // to directories are not descended into.
  for (const auto& entry : fs::recursive_directory_iterator(tree)) all = give(entry.path()) && all;
  return all;
}

bool become_unprivileged_user() {
  const auto uid = static_cast<uid_t>(kUnprivilegedId);
  const auto gid = static_cast<gid_t>(kUnprivilegedId);
  // The user goes last, since setgroups and setgid need the root rights that setuid gives up.
  return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
}

std::optional<std::string> run_unprivileged(const TempDir& dir,
                                            const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  if (!give_to_unprivileged_user(dir.path())) return std::nullopt;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  // Programs that `body` starts must not hold the pipe open.
  for (const int fd : pipe_fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!become_unprivileged_user()) ::_exit(2);
    const std::string out = body();
    // A short write exits with 3, so the parent drops a cut-off result.
    const ssize_t written = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // Reads to the end before waiting: a child whose output exceeds the pipe's capacity would
  // otherwise block in write while the parent waited for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An empty string from a body that succeeded is still a result, distinct from none.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

bool can_run_unprivileged() {
  if (::geteuid() != 0) return true;
  const ProcessResult r =
      run_process_unprivileged({"/bin/sh", "-c", "test -x \"$0\" && test ! -w /", helper_binary()});
  return r.exit_code == 0;
}

ProcessResult run_helper_unprivileged(const std::string& tree, const std::vector<std::string>& args,
                                      const ProcessOptions& options) {
  if (::geteuid() != 0) return run_helper(args, options);
  // An entry that keeps its owner shows in the helper's run, which the test judges.
  give_to_unprivileged_user(tree);
  std::vector<std::string> argv = {helper_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return dump_helper_run(args, options, run_process_unprivileged(argv, options));
}

}  // namespace velto::test
