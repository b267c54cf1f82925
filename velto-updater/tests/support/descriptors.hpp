// The descriptors a test's process holds, and a descriptor limit that leaves
// a given number free: for the tests of code that must hold few descriptors.
#pragma once

#include <sys/resource.h>

#include <set>

namespace velto::test {

/// The descriptors open in this process, by number (as /dev/fd lists them,
/// less the listing's own).
std::set<int> open_descriptors();

/// The descriptor limit under which exactly `free` new descriptors can be
/// opened, given those `open`: new descriptors take the lowest free numbers,
/// and each must be below the limit.
rlim_t limit_leaving_free(const std::set<int>& open, rlim_t free);

}  // namespace velto::test
