// Other processes and the passing of time: whether a process exists, a sleep
// that lasts its whole interval, and the wait for a child's change of state.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace velto {

enum class ProcessState { Running, Gone };

/// kill(pid, 0): Running when it succeeds or fails with EPERM (the process
/// exists but belongs to someone the helper may not signal), else Gone.
/// `pid` is used as given: 0 and negative values name process groups.
ProcessState probe_process(pid_t pid);

/// Sleeps the whole `interval` by nanosleep(2), calling it again with the
/// remaining time whenever it fails with EINTR. Any other failure ends the
/// sleep early (nanosleep reports only EINVAL and EFAULT besides, neither of
/// which a valid interval in local storage can cause).
void sleep_whole(std::chrono::nanoseconds interval);

/// waitpid(2) for `pid` with `options`, repeated while it fails with EINTR:
/// its result (the pid reaped, 0 under WNOHANG when nothing changed, or -1
/// with errno set, ECHILD say), `status` filled as waitpid fills it.
pid_t wait_for_process(pid_t pid, int& status, int options);

}  // namespace velto
