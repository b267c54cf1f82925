// The system calls under sync_tree and sync_entry, one file per platform:
// durability_linux.cpp (syncfs, fsync) and durability_macos.cpp (a walk with
// fsync, F_FULLFSYNC). The build links the platform's one into the helper;
// the tests build the macOS one here too, over a stand-in of F_FULLFSYNC.
#pragma once

#include "errors/result.hpp"
#include "errors/system_error.hpp"

namespace velto::durability_backend {

/// Makes the directory open at `fd` and everything under it durable, as
/// sync_tree describes for the platform. A sync not offered is success.
Result<void, SystemError> sync_directory_tree(int fd);

/// Makes the file or directory open at `fd` durable, as sync_entry describes
/// for the platform. Returns 0 or the call's errno, a sync not offered
/// included. Uses no heap and never retries.
int sync_one_entry(int fd) noexcept;

}  // namespace velto::durability_backend
