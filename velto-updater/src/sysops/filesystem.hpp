// File-system operations on POSIX paths. Every call that takes a path refuses
// one holding a NUL byte before the system is called. Errors carry the failing
// call's errno unchanged.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// Removes whatever is at `path` without ever following a symbolic link:
/// absent (lstat ENOENT) is success; a symbolic link, file or other entry is
/// unlinked; a directory is removed with everything below it, each directory
/// opened relative to its parent so that a link swapped in is not entered.
/// Entries that vanish meanwhile are no error. Depth is not limited by the
/// stack or by the number of open descriptors. Other failures (ENOTDIR from
/// lstat included): kind Io with the failing call's errno; what was removed
/// stays removed.
Result<void> remove_path_if_present(std::string_view path);

/// mkdir with 0777 (less the umask), creating missing ancestors first
/// (outermost inward). The empty path and an existing directory (also through
/// a link) are success; an existing non-directory fails with EEXIST.
Result<void, SystemError> create_dir_tree(std::string_view path);

/// One rename(2) call; no copying fallback.
Result<void, SystemError> rename_path(std::string_view from, std::string_view to);

/// stat(2) (following links) succeeds and finds a regular file. Every failure
/// gives false.
bool is_regular_file(std::string_view path);

}  // namespace velto
