// The parent wait: poll with kill(pid, 0) on the monotonic clock.
#include "installer/parent_wait.hpp"

#include <limits>

#include "errors/install_messages.hpp"
#include "installer/parent_wait_detail.hpp"
#include "sysops/process.hpp"

namespace velto {

namespace parent_wait_detail {

WaitHooks system_hooks() {
  return WaitHooks{
      .probe = probe_process,
      .now =
          [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
          },
      .sleep = [](std::chrono::nanoseconds interval) { sleep_whole(interval); },
  };
}

PollEnd poll_until(const std::function<bool()>& attempt, std::chrono::nanoseconds interval,
                   std::chrono::nanoseconds timeout,
                   const std::function<std::chrono::nanoseconds()>& now,
                   const std::function<void(std::chrono::nanoseconds interval)>& sleep) {
  const std::chrono::nanoseconds start = now();
  for (;;) {
    if (attempt()) return PollEnd::Done;
    std::chrono::nanoseconds elapsed = now() - start;
    if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
    if (elapsed > timeout) return PollEnd::TimedOut;
    sleep(interval);
  }
}

Result<void> wait_with(std::uint32_t pid, const WaitHooks& hooks) {
  if (pid == 0) return {};
  // As pid_t such a value is negative, and kill() would probe a process group
  // (for 4294967295, i.e. -1, every process we may signal): the wait would
  // then last the full time-out for a process that cannot exist.
  static_assert(sizeof(pid_t) == sizeof(std::int32_t));
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return {};
  const auto process = static_cast<pid_t>(pid);

  const PollEnd end = poll_until([&] { return hooks.probe(process) == ProcessState::Gone; },
                                 kParentPollInterval, kParentWaitTimeout, hooks.now, hooks.sleep);
  if (end == PollEnd::TimedOut) return Err(install_error::parent_timeout(pid));
  return {};
}

}  // namespace parent_wait_detail

Result<void> wait_for_parent_exit(std::uint32_t pid) {
  return parent_wait_detail::wait_with(pid, parent_wait_detail::system_hooks());
}

}  // namespace velto
