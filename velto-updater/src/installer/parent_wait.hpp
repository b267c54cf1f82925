// Waiting for the application that started the helper to quit.
#pragma once

#include <chrono>
#include <cstdint>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

inline constexpr std::chrono::milliseconds kParentPollInterval{250};
inline constexpr std::chrono::seconds kParentWaitTimeout{120};

/// Success at once for pid 0; otherwise probes with kill(pid, 0) every 250 ms
/// (EPERM counts as running) until the process is gone. Fails with Install
/// "timed out waiting for parent process {pid} to exit" once more than 120 s
/// have passed on the monotonic clock.
Result<void> wait_for_parent_exit(std::uint32_t pid);

}  // namespace velto
