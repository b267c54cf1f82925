// Polling on the monotonic clock: an attempt made at once and then once an
// interval, until it succeeds or a time-out has passed. The wait for the
// application to quit and the bundle stage's wait for the lock on the install
// folder both poll so.
#pragma once

#include <chrono>
#include <functional>

#include "sysops/process.hpp"

namespace velto {

/// A reading of std::chrono::steady_clock, as time since its fixed origin.
std::chrono::nanoseconds monotonic_now();

/// The clock and the sleep a poll runs on; each defaults to the real one.
struct PollClock {
  /// A monotonic clock reading, as time since an arbitrary fixed origin.
  std::function<std::chrono::nanoseconds()> now = monotonic_now;
  /// Sleeps for the whole `interval`.
  std::function<void(std::chrono::nanoseconds interval)> sleep = sleep_whole;
};

enum class PollEnd { Done, TimedOut };

/// Calls `attempt` at once, then again after each `interval` slept through
/// `clock.sleep`, until it returns true: Done. After an attempt that returned
/// false, the time elapsed on `clock.now` since the start instant, read once
/// just before the first attempt, is checked (a negative difference counts as
/// zero); more than `timeout`, strictly, ends the polling with TimedOut
/// before any further sleep. So an attempt that succeeds after the last
/// sleep is still Done.
PollEnd poll_until(const std::function<bool()>& attempt, std::chrono::nanoseconds interval,
                   std::chrono::nanoseconds timeout, const PollClock& clock);

}  // namespace velto
