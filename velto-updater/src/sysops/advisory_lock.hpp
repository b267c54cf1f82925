// Advisory locks: a directory opened to be locked, and flock(2) on it. The
// lock belongs to the open file description, so it is released when the last
// descriptor for it closes, the process's end included (SIGKILL too).
// EINTR: both calls are repeated after it; the lock is only ever tried
// without blocking, so a signal cannot keep either waiting.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {

/// Opens the directory `path` read-only (O_RDONLY | O_DIRECTORY |
/// O_NONBLOCK, close-on-exec, so that no tool the helper starts inherits it
/// or the lock on it), symbolic links followed. The empty path is the working
/// directory, opened as ".". Fails with the open's error: ENOENT for a missing
/// path, ENOTDIR for one that is no directory (a FIFO there cannot block the
/// call), EACCES, EMFILE, ...; the NUL-byte error for a path holding one.
Result<UniqueFd, SystemError> open_directory(std::string_view path);

enum class LockAttempt {
  Acquired,       // the exclusive lock is now held through `fd`
  HeldElsewhere,  // another open file description holds a lock on the file
};

/// flock(fd, LOCK_EX | LOCK_NB): never blocks. HeldElsewhere when the call
/// fails with EWOULDBLOCK (another process, or another opening of the file
/// in this one, holds a lock); any other failure is returned, among them
/// ENOTSUP or EOPNOTSUPP from a file system without advisory locks, ENOLCK
/// when the system has no lock left to give, EBADF for a descriptor not open.
Result<LockAttempt, SystemError> try_lock_exclusive(int fd);

}  // namespace velto
