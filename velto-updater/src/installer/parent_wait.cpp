// The parent wait: poll with kill(pid, 0) on the monotonic clock.
#include "installer/parent_wait.hpp"

#include <limits>

#include "errors/install_messages.hpp"
#include "installer/parent_wait_detail.hpp"
#include "installer/polling.hpp"
#include "sysops/process.hpp"

namespace velto {

namespace parent_wait_detail {

Result<void> wait_for_parent_exit_with(std::uint32_t pid, const WaitHooks& hooks) {
  if (pid == 0) return {};
  // As pid_t such a value is negative, and kill() would probe a process group
  // (for 4294967295, i.e. -1, every process we may signal): the wait would
  // then last the full time-out for a process that cannot exist.
  static_assert(sizeof(pid_t) == sizeof(std::int32_t));
  if (pid > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) return {};
  const auto process = static_cast<pid_t>(pid);

  const PollEnd end = poll_until([&] { return hooks.probe(process) == ProcessState::Gone; },
                                 kParentPollInterval, kParentWaitTimeout, hooks.clock);
  if (end == PollEnd::TimedOut) return Err(install_error::parent_timeout(pid));
  return {};
}

}  // namespace parent_wait_detail

Result<void> wait_for_parent_exit(std::uint32_t pid) {
  return parent_wait_detail::wait_for_parent_exit_with(pid, {});
}

}  // namespace velto
