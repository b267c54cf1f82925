// Making what the helper and its tools wrote durable: on stable storage, so
// that a power cut or a panic cannot take it back. A write, a new name, a
// rename all sit in the page cache until the system writes them back; these
// calls wait until they have been written out. Errors carry the failing
// call's errno unchanged.
//
// A sync that the file or its file system does not offer (EINVAL, ENOTSUP,
// EOPNOTSUPP: a FIFO, a socket, /dev/null, a file system without the call)
// counts as done: there is nothing more to be had there. Any other failure
// (EIO, ENOSPC, EDQUOT, ...) means the data may not be on the disk, and is
// returned.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {

/// Every regular file and directory at and under `path` is on stable storage
/// when this returns. `path` is opened without following a final link (ELOOP
/// for a link there); a path that is neither a directory nor a regular file
/// is a sync not offered. By platform, chosen when the helper is built:
///   - Linux: one syncfs(2) on a descriptor of `path`, which writes out the
///     whole file system in one call; where the kernel has no syncfs
///     (ENOSYS), the walk below with fsync(2).
///   - macOS: a walk of the tree that calls fsync(2) on each regular file
///     and each directory, a directory after everything in it, then
///     fcntl(F_FULLFSYNC) once on `path`, which makes the drive write out
///     its own cache (fsync alone only hands the data to the drive); where
///     F_FULLFSYNC is refused (ENOTSUP, EINVAL, EOPNOTSUPP), the fsyncs
///     stand.
/// The walk never follows a symbolic link (links, FIFOs, sockets and devices
/// are left alone; a FIFO is never opened), runs in time linear in the number
/// of entries at any depth and width, and holds at most 11 descriptors at
/// once; entries that vanish meanwhile are no error. The NUL-byte error for
/// a path holding one.
Result<void, SystemError> sync_tree(std::string_view path);

/// The file or directory open at `fd` is on stable storage, its data and its
/// own entries (for a directory: the names in it): fsync(2) on Linux,
/// fcntl(F_FULLFSYNC) on macOS, fsync where that is refused (ENOTSUP,
/// EINVAL, EOPNOTSUPP). Uses no heap, so it can run when memory has run out. A
/// descriptor of a FIFO, a socket or /dev/null is a sync not offered:
/// success.
Result<void, SystemError> sync_entry(int fd);

/// Opens the directory `path` read-only, for sync_entry (O_RDONLY |
/// O_DIRECTORY | O_NONBLOCK, close-on-exec, so that no tool the helper starts
/// inherits it), symbolic links followed. The empty path is the working
/// directory, opened as ".". Fails with the open's error: ENOENT for a missing
/// path, ENOTDIR for one that is no directory (a FIFO there cannot block the
/// call), EACCES, EMFILE, ...; the NUL-byte error for a path holding one.
Result<UniqueFd, SystemError> open_directory(std::string_view path);

}  // namespace velto
