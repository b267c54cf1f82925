// Running a system tool by its bare name and judging how it ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// Starts `program` (looked up in the absolute directories of PATH, in order;
/// empty and relative entries are skipped) with `args`, inheriting the standard
/// streams, environment and working directory, SIGPIPE at its default; waits
/// for it (waitpid repeated after EINTR). Status 0: success. Cannot start:
/// Install "failed to run {program}: {error}". Any other status: Install
/// "{program} exited with status {status text}".
Result<void> run_tool(std::string_view program, const std::vector<std::string>& args);

/// "exit status: N", "signal: N (SIGNAME)" or "signal: N (SIGNAME) (core
/// dumped)" for a raw waitpid status that is not 0.
std::string wait_status_text(int status);

/// " (SIGKILL)" etc. for the host's signals 1 to 31; "" for any other number.
std::string signal_name_suffix(int signal);

}  // namespace velto
