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
/// ENOTDIR, ...), not executable (EACCES), too long (ENAMETOOLONG) or behind
/// a loop of links (ELOOP) is passed over; the first candidate that starts is
/// run. Nothing found: ENOENT, or EACCES when some candidate was refused for
/// permissions. Any other launch error (ENOEXEC, E2BIG, ...) ends the lookup.
///
/// What the tool gets: the standard streams, the environment, the working
/// directory and the process group of the helper; an empty signal mask and
/// every signal at its default action, whatever the helper blocks or ignores
/// (SIGPIPE, SIGXFSZ, or what it inherited). No descriptor above 2 but
/// `inherited` (none when negative), at any number and whatever the
/// descriptor limit: on macOS the spawn closes all others itself; elsewhere
/// each must be close-on-exec, as sysops opens every one and as the helper
/// marks the inherited ones at its start
/// (mark_inherited_descriptors_close_on_exec, file_descriptor.hpp), and
/// close-on-exec is cleared for `inherited` in the tool's process alone.
/// `inherited` is open in the tool at its own number: a lock held through it
/// (advisory_lock.hpp) then holds until the tool has ended too, even when the
/// helper is killed first.
///
/// Signals while the tool runs: each of kForwardedSignals (signals.hpp), the
/// signals that would end the helper by their default action, sent to the
/// helper is passed on to the tool, and the wait goes on. A tool ended by
/// the signal gives the exit-status failure below. A signal passed on that
/// did not end the tool (it had ended already, as a zombie not yet reaped,
/// or it ignored or caught the signal) takes its usual effect on the helper
/// once the tool is reaped, before run_tool returns: with the default action
/// the helper ends by it there. A signal is only passed on while the tool has
/// not been reaped, so never to a later process that reuses its pid; one that
/// arrives after the last wake takes its usual effect on the helper once the
/// wait is over. A signal the helper ignores, or blocks, is left so: it is
/// not passed on. The helper's signal mask and actions are as before on
/// return. The wait repeats a waitpid interrupted by a signal; there is no
/// time-out.
///
/// Outcome:
///   - status 0: success;
///   - cannot start (lookup above, or a NUL byte in `program` or an argument,
///     refused before anything runs): Install "failed to run {program}: {error
///     text}";
///   - waitpid failing otherwise (ECHILD, say): the same message with that
///     error, since no status is known;
///   - any other status: Install "{program} exited with status {status text}"
///     (wait_status_text).
Result<void> run_tool(std::string_view program, const std::vector<std::string>& args,
                      int inherited = -1);

/// The status text of a raw waitpid status: "exit status: N" when its low 7
/// bits are 0 (N = bits 8 to 15, so status 0 gives "exit status: 0");
/// otherwise "signal: N" followed by signal_name_suffix(N), N being the low 7
/// bits, and then " (core dumped)" when bit 0x80 is set.
std::string wait_status_text(int status);

}  // namespace velto
