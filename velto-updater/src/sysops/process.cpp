// Probing, sleeping and waiting, each one system call repeated as needed.
#include "sysops/process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "sysops/process_detail.hpp"
#include "sysops/retry_on_eintr.hpp"

namespace velto {

ProcessState probe_process(pid_t pid) {
  if (::kill(pid, 0) == 0) return ProcessState::Running;
  return errno == EPERM ? ProcessState::Running : ProcessState::Gone;
}

void process_detail::sleep_whole_with(std::chrono::nanoseconds interval, const SleepHooks& hooks) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
  timespec request{};
  request.tv_sec = static_cast<time_t>(seconds.count());
  request.tv_nsec = static_cast<long>((interval - seconds).count());
  timespec remaining{};
  // The time left is what the next try asks for; after the last try it is
  // not used.
  retry_on_eintr([&] {
    const int slept = hooks.nanosleep(&request, &remaining);
    request = remaining;
    return slept;
  });
}

void sleep_whole(std::chrono::nanoseconds interval) {
  process_detail::sleep_whole_with(interval, {});
}

pid_t wait_for_process(pid_t pid, int& status, int options) {
  return retry_on_eintr([&] { return ::waitpid(pid, &status, options); });
}

}  // namespace velto
