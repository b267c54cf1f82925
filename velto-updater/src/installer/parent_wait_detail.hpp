// The parent wait's loop over an injectable probe, clock and sleep, so that
// tests can drive the time-out and interrupted sleeps without waiting for them.
// Its polling on the monotonic clock is also the bundle stage's, for the
// wait for another update's lock on the install folder. Used by
// parent_wait.cpp, macos_bundle.cpp and their tests only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "sysops/process.hpp"

namespace velto::parent_wait_detail {

struct WaitHooks {
  /// Asks whether process `pid` exists.
  std::function<ProcessState(pid_t pid)> probe;
  /// A monotonic clock reading, as time since an arbitrary fixed origin.
  std::function<std::chrono::nanoseconds()> now;
  /// Sleeps for the whole `interval`.
  std::function<void(std::chrono::nanoseconds interval)> sleep;
};

/// probe_process, the monotonic clock and sleep_whole (sysops/process.hpp).
WaitHooks system_hooks();

enum class PollEnd { Done, TimedOut };

/// Calls `attempt` at once, then again after each `interval` slept through
/// `sleep`, until it returns true: Done. After an attempt that returned
/// false, the time elapsed on `now` since the start instant, read once just
/// before the first attempt, is checked (a negative difference counts as
/// zero); more than `timeout`, strictly, ends the polling with TimedOut
/// before any further sleep. So an attempt that succeeds after the last
/// sleep is still Done.
PollEnd poll_until(const std::function<bool()>& attempt, std::chrono::nanoseconds interval,
                   std::chrono::nanoseconds timeout,
                   const std::function<std::chrono::nanoseconds()>& now,
                   const std::function<void(std::chrono::nanoseconds interval)>& sleep);

/// wait_for_parent_exit over `hooks`: the same contract, with probe, clock
/// and sleep taken from `hooks`. For pid 0 and pids above 2147483647 no hook
/// is called.
Result<void> wait_with(std::uint32_t pid, const WaitHooks& hooks);

}  // namespace velto::parent_wait_detail
