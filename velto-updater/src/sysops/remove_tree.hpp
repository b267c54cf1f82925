// Removing whatever stands at a path, a whole tree included, without ever
// following a symbolic link below it.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// Removes whatever is at `path`, never following a symbolic link at any
/// level below it. A path holding a NUL byte is refused with kind Io and
/// SystemError::nul_in_path() before the system is called; relative paths
/// refer to the working directory.
///   - absent (lstat fails with ENOENT): success, nothing done;
///   - lstat fails otherwise (ENOTDIR for a path below a file, EACCES, ...):
///     kind Io with that errno;
///   - a symbolic link (dangling or not), regular file or other entry:
///     unlinked; the target of a link is untouched;
///   - a directory: it and everything below it are removed. A link inside
///     is unlinked, never entered, also one swapped in for a directory of the
///     tree while the removal runs; what someone moves out of the tree
///     meanwhile is left alone, and a link or file put in the place of a
///     directory of the tree (the top one included) is unlinked instead;
///   - a symbolic link named with a trailing "/" or "/." ("link/") is not
///     taken as the directory it leads to: unlink is handed the path as it
///     is and refuses it (ENOTDIR or EISDIR on Linux), the target untouched.
/// Permissions inside the tree: a directory of the tree (the top one
/// included, the one holding the top never) that lacks read, write or search
/// permission for its owner, where the removal needs it, gets the missing
/// ones and the step is tried once more; an empty directory that cannot be
/// read is removed without. Nothing behind a link and nothing outside the
/// tree is changed. Where no mode needed or allowed the change (another
/// user's directory), the original EACCES or EPERM is the error.
/// Entries that vanish meanwhile (ENOENT) are no error. The first other
/// failure ends the removal as kind Io with the failing call's errno
/// (ENOTEMPTY if entries keep appearing); what was removed stays removed.
/// Limits: any depth, in time linear in the number of entries; at most 10
/// directories open at once, and three free descriptors do at any depth (a
/// full table, EMFILE or ENFILE, is no error). Every descriptor is
/// close-on-exec and closed on return. No call is repeated after EINTR: no
/// signal handler of the helper's is active while it runs.
Result<void> remove_path_if_present(std::string_view path);

}  // namespace velto
