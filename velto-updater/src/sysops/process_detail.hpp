// sleep_whole over an injectable nanosleep, so that tests can interrupt a
// sleep without a signal. Used by process.cpp and its tests only.
#pragma once

#include <time.h>

#include <chrono>
#include <functional>

namespace velto::process_detail {

/// The signature of nanosleep(2).
using NanosleepFn = std::function<int(const timespec* request, timespec* remaining)>;

/// sleep_whole(interval) with `nanosleep` in place of nanosleep(2).
void sleep_whole(std::chrono::nanoseconds interval, const NanosleepFn& nanosleep);

}  // namespace velto::process_detail
