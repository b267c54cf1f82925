// Recording of the helper's runs in tests, for the documentation checks
// (docs_check.py e2e-plans): when VELTO_DUMP_PLANS_DIR is set, every plan the
// helper was given is kept there with how the run ended, so that the plans of
// the end-to-end tests can be checked against docs/install-plan.schema.json.
//
// Wired in by passing run_helper's result through dump_helper_run:
//   return dump_helper_run(args, options, run_process(argv, options));
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace velto::test {

inline constexpr off_t kMaxDumpedPlanSize = 1 << 20;

/// Returns `result` unchanged. Before that, when VELTO_DUMP_PLANS_DIR names a
/// directory and `args` hold `--plan` with a value, writes two files there
/// under one fresh name: run-XXXXXX.outcome with the exit code (-1 for a
/// signal), a line feed and the run's standard error, and run-XXXXXX.plan
/// with the bytes of the plan file (up to 1 MiB; the value of the last `--plan`, relative
/// to `options.cwd` when that is set) if it could be read. Nothing that goes
/// wrong while recording is reported: it must not change any test's outcome.
inline ProcessResult dump_helper_run(const std::vector<std::string>& args,
                                     const ProcessOptions& options, ProcessResult result) {
  const char* dir = std::getenv("VELTO_DUMP_PLANS_DIR");
  if (dir == nullptr || *dir == '\0') return result;
  const std::string* plan = nullptr;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--plan") plan = &args[++i];
  }
  if (plan == nullptr) return result;

  const std::string suffix = ".outcome";
  std::string outcome_path = std::string(dir) + "/run-XXXXXX" + suffix;
  const int fd = ::mkstemps(outcome_path.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return result;
  ::close(fd);
  std::ofstream(outcome_path, std::ios::binary | std::ios::trunc) << result.exit_code << '\n'
                                                                  << result.err;

  const std::string plan_path = (!plan->empty() && plan->front() != '/' && !options.cwd.empty())
                                    ? options.cwd + "/" + *plan
                                    : *plan;
  // Plans of the size tests (gigabytes, mostly sparse) are not worth keeping.
  struct stat st;
  if (::stat(plan_path.c_str(), &st) != 0 || st.st_size > kMaxDumpedPlanSize) return result;
  std::ifstream in(plan_path, std::ios::binary);
  if (!in) return result;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return result;
  const std::string base = outcome_path.substr(0, outcome_path.size() - suffix.size());
  std::ofstream(base + ".plan", std::ios::binary | std::ios::trunc) << bytes;
  return result;
}

}  // namespace velto::test
