// Running a system tool by its bare name and judging how it ended.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "sysops/signal_names.hpp"

namespace velto {

/// Runs `program` with the argument vector {program, args...} (no shell, each
/// argument passed as it is) and blocks until it has ended.
///
/// Lookup: a `program` containing "/" is used as the path itself. Otherwise
/// the entries of PATH ("/usr/bin:/bin" when PATH is unset) are tried in
/// order, skipping empty and relative entries, which would name whatever the
/// inherited working directory holds. A candidate that is missing (ENOENT,
/// ENOTDIR, ...) or not executable (EACCES) is passed over; the first
/// candidate that starts is run. Nothing found: ENOENT, or EACCES when some
/// candidate was refused for permissions. Any other launch error (ENOEXEC,
/// E2BIG, ...) ends the lookup.
///
/// The child inherits the standard streams, the environment, the working
/// directory and the process group; SIGPIPE is at its default action in it
/// even when the helper ignores it. Descriptors opened through this module
/// are close-on-exec, so the tool gets only those the helper inherited open.
/// waitpid is repeated after EINTR; there is no time-out.
///
/// Outcome:
///   - status 0: success;
///   - cannot start (lookup above, or a NUL byte in `program` or an argument,
///     refused before anything runs): Install "failed to run {program}: {error
///     text}";
///   - waitpid failing otherwise (ECHILD when SIGCHLD is ignored): the same
///     message with that error, since no status is known;
///   - any other status: Install "{program} exited with status {status text}"
///     (wait_status_text).
Result<void> run_tool(std::string_view program, const std::vector<std::string>& args);

/// The status text of a raw waitpid status: "exit status: N" when its low 7
/// bits are 0 (N = bits 8 to 15, so status 0 gives "exit status: 0");
/// otherwise "signal: N" followed by signal_name_suffix(N), N being the low 7
/// bits, and then " (core dumped)" when bit 0x80 is set.
std::string wait_status_text(int status);

}  // namespace velto
