// Polling on the monotonic clock.
#include "installer/polling.hpp"

namespace velto {

std::chrono::nanoseconds monotonic_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

PollEnd poll_until(const std::function<bool()>& attempt, std::chrono::nanoseconds interval,
                   std::chrono::nanoseconds timeout, const PollClock& clock) {
  const std::chrono::nanoseconds start = clock.now();
  for (;;) {
    if (attempt()) return PollEnd::Done;
    // The clock is read after the attempt, so time spent inside a slow attempt counts towards the
    // time-out as well.
    std::chrono::nanoseconds elapsed = clock.now() - start;
    if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
    if (elapsed > timeout) return PollEnd::TimedOut;
    // The sleep is not cut to the time left, so the last attempt can start after the time-out has
    // passed.
    clock.sleep(interval);
  }
}

}  // namespace velto
