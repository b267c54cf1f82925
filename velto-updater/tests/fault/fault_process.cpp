/*
 * Starts a program with a controlled environment and captured output, waits until its process
 * group has emptied, and parses the library's tab-separated trace into records. A run builds the
 * environment, spawns the program into a new group, then waits twice: first for the program's
 * status, then for whatever it left in that group. The second wait relies on this process having
 * become a subreaper before the spawn, and the output files are read after it, when those writers
 * have ended. The trace functions share no state with the run.
 */
#include "fault/fault_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/files.hpp"
#include "support/process.hpp"

extern char** environ;

namespace velto::test::fault {

std::string library_path() { return VELTO_FAULT_LIBRARY; }
std::string probe_path() { return VELTO_FAULT_PROBE; }

namespace {

// Processes orphaned by a killed helper are handed to this process instead of
// init, so that they can be waited for by their process group. And the
// programs started inherit a core size limit of 0: SIGQUIT and SIGXCPU,
// which some cases send, dump no core into the case directories.
void become_subreaper() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    const struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
  });
}

// Merging through a map gives each name one entry, with `env` replacing an inherited value.
// Inherited entries without '=' are dropped.
std::vector<std::string> environment_for(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq == nullptr) continue;
    std::string name(*e, static_cast<std::size_t>(eq - *e));
    // This filter covers only inherited variables, so a caller can still preload the library by
    // putting LD_PRELOAD in `env`.
    if (name == "LD_PRELOAD" || name.rfind("VELTO_FAULT_", 0) == 0) continue;
    merged[name] = eq + 1;
  }
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> strings;
  for (const auto& [name, value] : merged) strings.push_back(name + "=" + value);
  return strings;
}

pid_t wait_retrying(pid_t pid, int* status) {
  for (;;) {
    const pid_t got = ::waitpid(pid, status, 0);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

Outcome run_settled(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& cwd,
                    const std::string& scratch) {
  become_subreaper();
  const std::vector<std::string> env_strings = environment_for(env);
  const std::vector<char*> args = exec_vector(argv);
  const std::vector<char*> envp = exec_vector(env_strings);

  const std::string out_path = scratch + ".out";
  const std::string err_path = scratch + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  // File actions run in the order added: with the chdir last, a relative `scratch` still resolves
  // against the test's own directory.
  if (!cwd.empty()) ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  Outcome run;
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number rather than setting errno. The outcome then keeps
  // exit_code -1 and signal 0.
  if (spawned != 0) {
    run.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return run;
  }
  int status = 0;
  wait_retrying(pid, &status);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  // The group keeps the program's id as its number after the program is gone.
  int left_behind = 0;
  // A negative pid waits for any child in that group. Orphans become this process's children as
  // their parents end, and the loop stops once waitpid fails with ECHILD.
  while (wait_retrying(-pid, &left_behind) > 0) {
  }
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

std::string traced_path(const std::string& arguments) {
  std::string path = arguments;
  // One pass in this order, each suffix removed at most once: "p (deleted) (dir)" loses " (dir)",
  // then " (deleted)", leaving "p".
  for (const std::string suffix : {" (nofollow)", " (dir)", " (deleted)", " (exchange)"}) {
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      path.erase(path.size() - suffix.size());
    }
  }
  return path;
}

std::vector<TraceCall> read_trace(const std::string& path) {
  std::vector<TraceCall> calls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Only the first four tabs separate fields; the rest of the line is the outcome, further tabs
    // included. A line with fewer tabs is skipped.
    for (int i = 0; i < 4; ++i) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() != 4) continue;
    fields.push_back(line.substr(start));
    TraceCall call;
    call.family = fields[0];
    call.n = std::stoi(fields[1]);
    call.function = fields[2];
    call.arguments = fields[3];
    call.outcome = fields[4];
    calls.push_back(std::move(call));
  }
  return calls;
}

std::map<std::string, int> count_by_family(const std::vector<TraceCall>& calls) {
  std::map<std::string, int> counts;
  // A family without calls gets no entry, so look it up with that in mind.
  for (const auto& call : calls) ++counts[call.family];
  return counts;
}

}  // namespace velto::test::fault
