// The parent wait over an injectable probe, clock and sleep, so that tests
// can drive the time-out and interrupted sleeps without waiting for them.
// Used by parent_wait.cpp and its tests only.
#pragma once

#include <cstdint>
#include <functional>

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "installer/polling.hpp"
#include "sysops/process.hpp"

namespace velto::parent_wait_detail {

/// Places where tests step into the wait; each defaults to the real call.
struct WaitHooks {
  /// Asks whether process `pid` exists.
  std::function<ProcessState(pid_t pid)> probe = probe_process;
  /// The clock and the sleep of the polling.
  PollClock clock;
};

/// wait_for_parent_exit over `hooks`: the same contract, with probe, clock
/// and sleep taken from `hooks`. For pid 0 and pids above 2147483647 no hook
/// is called.
Result<void> wait_for_parent_exit_with(std::uint32_t pid, const WaitHooks& hooks);

}  // namespace velto::parent_wait_detail
