// Running a child process that may hang, for at most a given time: a test of
// something that must never block fails on time-out instead of hanging.
#pragma once

#include <string>
#include <vector>

#include "support/process.hpp"

namespace velto::test {

struct BoundedResult {
  ProcessResult process;
  /// The child was still running at the deadline and was killed (SIGKILL).
  bool timed_out = false;
};

/// Runs `argv` (argv[0] a path; no PATH lookup) with the test's environment
/// plus `options.env`, in `options.cwd`, standard input on /dev/null and both
/// outputs captured through the files `<scratch>.out` and `<scratch>.err`.
/// Waits at most `seconds`, then kills the child and waits for it.
BoundedResult run_bounded(const std::vector<std::string>& argv, const ProcessOptions& options,
                          double seconds, const std::string& scratch);

}  // namespace velto::test
