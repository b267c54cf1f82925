// The one loop that repeats a system call interrupted by a signal.
#pragma once

#include <cerrno>

namespace velto {

/// Calls `call` (a system call returning -1 and setting errno on failure)
/// until it does anything but fail with EINTR, and returns what that last
/// call returned, errno as it left it. A call that needs fresh arguments
/// for the next try (nanosleep's remaining time) sets them itself.
template <typename Call>
auto retry_on_eintr(const Call& call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace velto
