// The pieces of durability.cpp that tests drive on their own: which errors
// mean a sync is not offered, and the walk that both backends share (macOS
// always, Linux where the kernel has no syncfs). Used by durability*.cpp and
// their tests only.
#pragma once

#include <functional>

#include "errors/result.hpp"
#include "errors/system_error.hpp"

namespace velto::durability_detail {

/// Whether a sync that failed with `error` is one the file or its file
/// system does not offer (EINVAL, ENOTSUP, EOPNOTSUPP), and so is skipped.
bool sync_not_offered(int error);

/// The outcome of a sync call that left `error` (0: it succeeded): success
/// for 0 and for a sync not offered, else the error.
Result<void, SystemError> sync_outcome(int error);

/// fsync(2) on `fd`: 0, or its errno. Uses no heap and never retries.
int fsync_entry(int fd) noexcept;

/// Places where tests step into the walk; each defaults to the real call.
struct WalkHooks {
  /// Syncs one open file or directory; returns 0 or the call's errno. The
  /// walk's own is fsync on every platform.
  std::function<int(int fd)> sync_one = fsync_entry;
};

/// Walks the directory open at `top_fd` (not closed) without following a
/// link, calling `hooks.sync_one` on every regular file and every directory
/// below it and then on `top_fd`, each directory after everything in it. A call
/// that fails with a sync not offered is skipped; the first other failure of
/// a call, or of the walk itself (opening, listing), ends the walk with that
/// error. Linear in the number of entries; at most 10 descriptors open
/// besides `top_fd`, fewer when the table is full (EMFILE, ENFILE).
Result<void, SystemError> walk_and_sync(int top_fd, const WalkHooks& hooks);

}  // namespace velto::durability_detail
