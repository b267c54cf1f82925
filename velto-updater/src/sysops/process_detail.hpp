// sleep_whole over an injectable nanosleep, so that tests can interrupt a
// sleep without a signal. Used by process.cpp and its tests only.
#pragma once

#include <time.h>

#include <chrono>
#include <functional>

namespace velto::process_detail {

/// Places where tests step into the sleep; each defaults to the real call.
struct SleepHooks {
  /// Sleeps, as nanosleep(2) does.
  std::function<int(const timespec* request, timespec* remaining)> nanosleep = ::nanosleep;
};

/// sleep_whole(interval) with `hooks.nanosleep` in place of nanosleep(2).
void sleep_whole_with(std::chrono::nanoseconds interval, const SleepHooks& hooks);

}  // namespace velto::process_detail
