// Waiting for the application that started the helper to quit.
#pragma once

#include <chrono>
#include <cstdint>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

inline constexpr std::chrono::milliseconds kParentPollInterval{250};
inline constexpr std::chrono::seconds kParentWaitTimeout{120};

/// Blocks until process `pid` is gone. pid 0 means there is nothing to wait
/// for: success at once, without probing or reading the clock. A pid above
/// the largest process id (2147483647) names no process and is success at
/// once too, without probing: handed to kill(2) it would be negative and probe
/// a process group, or with -1 every process the helper may signal.
/// Otherwise probes with kill(pid, 0) right away and then every 250 ms
/// (sleeps cut short by a signal are resumed for the time left). A successful
/// probe or EPERM means running; any other error means gone (success). Fails
/// with Install "timed out waiting for parent process {pid} to exit" when a
/// probe finds the process running more than 120 s (strictly) after the start
/// instant taken on the monotonic clock just before the first probe. There is
/// no other failure.
Result<void> wait_for_parent_exit(std::uint32_t pid);

}  // namespace velto
