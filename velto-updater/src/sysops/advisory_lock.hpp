// Advisory locks: a lock file opened to be locked, and flock(2) on it. The
// lock belongs to the open file description, so it is released when the last
// descriptor for it closes, the process's end included (SIGKILL too); a tool
// started with the descriptor holds it for as long as it runs.
// EINTR: the calls are repeated after it; the lock is only ever tried
// without blocking, so a signal cannot keep any of them waiting.
#pragma once

#include <optional>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {

/// The mode a lock file is created with, whatever the umask: the owner and
/// the file's group may open it, and so take the lock; others may not.
inline constexpr unsigned kLockFileMode = 0640;

/// Opens the lock file at `path` read-only, which is all flock needs:
/// O_RDONLY | O_NOFOLLOW | O_NONBLOCK, close-on-exec, so that a symbolic link
/// there is never followed and a FIFO cannot block the open. Missing, it is
/// created (O_CREAT | O_EXCL) and given kLockFileMode by fchmod, whatever the
/// umask; one that appears meanwhile is opened as found. The descriptor keeps
/// O_NONBLOCK, which changes nothing for flock. Returns it when fstat finds a
/// regular file; none, the descriptor closed, for anything else (a directory,
/// a FIFO, a device, a socket). Errors: the open's (ELOOP for a symbolic
/// link, EACCES, ENOENT for a missing folder, EMFILE, ...), the fstat's or
/// the fchmod's (the file then stays); EEXIST when the file keeps vanishing
/// and appearing between the opens; the NUL-byte error for a path holding
/// one. The file is never removed here.
Result<std::optional<UniqueFd>, SystemError> open_lock_file(std::string_view path);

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
