// File-system operations on POSIX paths. Every call that takes a path refuses
// one holding a NUL byte with SystemError::nul_in_path() before the system is
// called. Errors carry the failing call's errno unchanged. Paths are used as
// given: relative ones refer to the working directory, nothing is normalised.
// None of these calls retries after EINTR except the opens: no signal handler
// of the helper's is active while they run, so the others cannot see it on a
// local disk.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// Removes whatever is at `path` without following a symbolic link at any
/// level below it:
///   - absent (lstat fails with ENOENT): success, nothing done;
///   - lstat fails otherwise (ENOTDIR for a path below a file, EACCES, ...):
///     kind Io with that errno;
///   - a symbolic link (dangling or not), regular file or other entry: unlinked;
///     the target of a link is untouched;
///   - a directory: everything below it is removed depth-first, then the
///     directory itself. Each directory is opened with O_NOFOLLOW relative to
///     its parent, so a symbolic link swapped in for it is unlinked, never
///     entered. If the top directory is replaced by a link or file between the
///     lstat and its opening, that entry is unlinked instead; so is a link or
///     file found at the name of a directory the walk has emptied (it was
///     moved away, and what was moved is left alone), at any level.
/// Permissions inside the tree: a directory that cannot be opened (EACCES) is
/// first removed with rmdir, which succeeds if it is empty. Otherwise, and
/// when removing or examining an entry fails with EACCES or EPERM, the
/// directories concerned that lie inside the tree (the top one included, the
/// one holding the top never) get read, write and search permission for their
/// owner where they lack it, and the call is tried once more. The mode is
/// changed through the directory's own descriptor, or for one that cannot be
/// opened with fchmodat(AT_SYMLINK_NOFOLLOW) on a directory checked by lstat,
/// which must then be the one opened (same device and inode). Nothing behind a
/// link and nothing outside the tree is changed. Where no mode needed or
/// allowed the change (another user's directory), the original EACCES or
/// EPERM is the error.
/// Entries that vanish meanwhile (ENOENT) are no error. The first other
/// failure ends the removal as kind Io with the failing call's errno
/// (ENOTEMPTY if entries keep appearing); what was removed stays removed.
/// Time is linear in the number of entries at any depth: the walk climbs back
/// through "..", checked by device and inode against the directory it left
/// there (from the top by name when a directory was moved meanwhile).
/// Neither the stack nor the descriptors grow with the depth: at most 10
/// directories are open at once, fewer when the descriptor table is full
/// (EMFILE, ENFILE): the walk then keeps fewer open and goes on, and needs
/// only three free descriptors at any depth. Every descriptor is close-on-exec
/// and closed on return.
/// A path naming a symbolic link with a trailing "/" or "/." ("link/") is not
/// taken as the directory the link leads to: it is handed to unlink as it is,
/// which refuses it (ENOTDIR or EISDIR on Linux) and leaves the target alone.
Result<void> remove_path_if_present(std::string_view path);

/// Creates the directory `path` with mode 0777 less the umask. When mkdir
/// fails with ENOENT, the missing ancestors (parent_path, repeatedly) are
/// created first, outermost first, then `path` again. A mkdir that fails while
/// its path is by then a directory (stat, following links) counts as success,
/// so an existing directory, or a link to one, is success. The empty path is
/// success with nothing created. An existing non-directory (a file, a dangling
/// link) fails with EEXIST; a file among the ancestors with ENOTDIR. Created
/// ancestors stay when a later step fails.
Result<void, SystemError> create_dir_tree(std::string_view path);

/// One rename(2) call from `from` to `to`; no copying fallback. Replaces a
/// file, or an empty directory when `from` is a directory; a missing source
/// fails with ENOENT, a non-empty target directory with ENOTEMPTY or EEXIST,
/// different file systems with EXDEV. A symbolic link is moved as a link.
/// Uses no heap (the paths are copied to the stack), so it can run when memory
/// has run out; a path of PATH_MAX bytes or more fails with ENAMETOOLONG, as
/// the system itself would refuse it.
Result<void, SystemError> rename_path(std::string_view from, std::string_view to);

/// True only if stat(2) (following links) succeeds and finds a regular file:
/// a link to a regular file is true; a directory, a dangling link, a missing
/// or unreachable path and a path holding a NUL byte are false.
bool is_regular_file(std::string_view path);

}  // namespace velto
