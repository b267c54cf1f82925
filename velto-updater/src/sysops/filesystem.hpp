// Changes to what stands at paths, one call each: directories made, entries
// renamed and swapped. (Questions about one entry, and opening one to read,
// are entries.hpp's; removing a tree is remove_tree.hpp's.) Every call refuses
// a path holding a NUL byte with SystemError::nul_in_path() before the system
// is called (one given as a CPath has been checked already). Errors carry the failing call's errno
// unchanged. Paths are used as given: relative ones refer to the working directory, nothing is
// normalised. None of these calls retries after EINTR: no signal handler of
// the helper's is active while they run, so they cannot see it on a local
// disk.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {

/// Creates the directory `path` anew with mode 0700 exactly, whatever the
/// umask: mkdir with 0700 while the umask is 077 (so that the mode is set as
/// the directory comes into being, also when the inherited umask would take
/// the owner's own bits away), the inherited umask put back before returning.
/// Any existing entry at `path` fails with EEXIST (a directory too: it is
/// never reused, nor changed); a missing parent fails with ENOENT, nothing
/// being created. Not for use while another thread creates files.
Result<void, SystemError> create_private_dir(std::string_view path);

/// Creates the directory `path` with mode 0777 less the umask. When mkdir
/// fails with ENOENT, the missing ancestors (parent_path, repeatedly) are
/// created first, outermost first, then `path` again. A mkdir that fails while
/// its path is by then a directory (stat, following links) counts as success,
/// so an existing directory, or a link to one, is success. The empty path is
/// success with nothing created. An existing non-directory (a file, a dangling
/// link) fails with EEXIST; a file among the ancestors with ENOTDIR. Created
/// ancestors stay when a later step fails.
Result<void, SystemError> create_dir_tree(CPath path);

/// create_dir_tree of to_c_path(path), the empty path being success before
/// any check.
Result<void, SystemError> create_dir_tree(std::string_view path);

/// One rename(2) call from `from` to `to`; no copying fallback. Replaces a
/// file, or an empty directory when `from` is a directory; a missing source
/// fails with ENOENT, a non-empty target directory with ENOTEMPTY or EEXIST,
/// different file systems with EXDEV. A symbolic link is moved as a link.
/// Uses no heap (the paths are copied to the stack), so it can run when memory
/// has run out; a path of PATH_MAX bytes or more fails with ENAMETOOLONG, as
/// the system itself would refuse it.
Result<void, SystemError> rename_path(std::string_view from, std::string_view to);

/// Swaps the entries at `a` and `b` in one step: what was at `a` is at `b`
/// and the other way round, and at no instant is either path without an
/// entry. Both must exist (else ENOENT) and lie on one file system (EXDEV);
/// symbolic links are swapped as links. The system call decides whether the
/// file system offers the swap; where it does not, the call fails with its
/// errno (ENOTSUP, EINVAL or ENOSYS, by system and file system) and nothing
/// is moved. Nothing is ever copied. The call is the platform's own, chosen
/// when the helper is built: renamex_np with RENAME_SWAP on macOS, renameat2
/// with RENAME_EXCHANGE on Linux. Like rename_path it uses no heap, and a
/// path of PATH_MAX bytes or more fails with ENAMETOOLONG.
Result<void, SystemError> exchange_paths(std::string_view a, std::string_view b);

}  // namespace velto
