// Running a program under the fault-injection library, and reading the trace
// the library writes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velto::test::fault {

/// The preloaded library and the probe program built beside the tests.
std::string library_path();
std::string probe_path();

struct Outcome {
  /// Exit code when the program exited, else -1.
  int exit_code = -1;
  /// Signal that ended the program, else 0.
  int signal = 0;
  std::string out;
  std::string err;
};

/// Runs `argv` (argv[0] a path) in `cwd`, with standard input on /dev/null and
/// both outputs captured through files `<scratch>.out` and `<scratch>.err`.
/// The environment is the test's own less LD_PRELOAD and every VELTO_FAULT_
/// variable, then `env` on top. The program gets a process group of its own;
/// once it has ended, every process it left behind in that group (a tool
/// still running when the program was killed, or one it never waited for) is
/// waited for as well, so the disk is settled when this returns.
Outcome run_settled(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const std::string& cwd,
                    const std::string& scratch);

/// One call the library recorded.
struct TraceCall {
  std::string family;
  int n = 0;  // 1-based, within the family
  std::string function;
  std::string arguments;
  std::string outcome;  // "ok …", "err=N", "fault=N" or "kill"
};

/// The path a traced call acts on, as the library showed it (`arguments`,
/// less what it adds after the path: " (nofollow)", " (dir)", " (deleted)",
/// " (exchange)"); for a rename, "from -> to".
std::string traced_path(const std::string& arguments);

/// The calls in the order they were made; a missing file gives none.
std::vector<TraceCall> read_trace(const std::string& path);

/// Number of calls per family.
std::map<std::string, int> count_by_family(const std::vector<TraceCall>& calls);

}  // namespace velto::test::fault
