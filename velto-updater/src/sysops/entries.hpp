// Questions about single directory entries, and opening one to read: nothing
// here changes what stands at a path (making, moving and removing are
// filesystem.hpp's and remove_tree.hpp's). Asked without trusting what the
// entry turns out to be: whether something stands at a path, whether a path
// is a directory itself rather than a link to one, or leads to a regular file
// (anywhere, or without leaving a given directory), and a file opened for
// reading only once it is known to be a regular file. Every call refuses a
// path holding a NUL byte with SystemError::nul_in_path() before the system
// is called (the boolean ones answer false); errors carry the failing call's
// errno unchanged. EINTR: lstat, stat, readlink and fstat are not repeated
// (the helper catches no signal where these run, so they cannot be
// interrupted); the opens are repeated after EINTR, as open_path does.
#pragma once

#include <optional>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {

/// Whether an entry stands at `path` itself, by lstat: true for any entry, a
/// dangling symbolic link included; false only when lstat fails with ENOENT.
/// Any other failure (EACCES, ENOTDIR for a path below a file, ELOOP, ...) is
/// returned, since the answer is then unknown.
Result<bool, SystemError> entry_exists(std::string_view path);

/// What an entry is, apart from where it stands: its device and inode.
struct EntryIdentity {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

/// The identity of the entry at `path` itself, by lstat (a symbolic link's
/// own); the error of lstat, ENAMETOOLONG for a path of PATH_MAX bytes or
/// more, or the NUL-byte error. Uses no heap.
Result<EntryIdentity, SystemError> entry_identity(std::string_view path);

/// True only if lstat succeeds and finds a directory: a symbolic link is
/// false whatever it points to, and so are a missing or unreachable path and
/// a path holding a NUL byte. A trailing "/" makes lstat follow a link at the
/// last component, so callers pass paths without one.
bool is_directory_itself(std::string_view path);

/// Whether `relative`, taken below the directory `root`, leads to a regular
/// file that lies inside `root`, every symbolic link on the way followed, and
/// would lead to the same file wherever `root` were renamed to: the walk goes
/// component by component, by lstat, and is false as soon as it would leave
/// `root`, i.e. for
///   - a ".." above `root` (in `relative` or in a link's target);
///   - a link whose target is absolute, even one naming a place inside `root`
///     (it names `root` by its present path);
///   - a link whose target is empty, or longer than the system allows;
///   - more than kMaxLinksFollowed links (a loop, or a chain the system would
///     refuse), a missing or unreachable entry on the way, a component below
///     something that is no directory, and an end that is no regular file;
///   - an absolute `relative`, and a NUL byte in either path.
/// `root` itself is used as given (a link in its own path is followed by the
/// system). Components already walked are real directories, so the system
/// follows no link when it is handed a path built from them; an entry that is
/// changed meanwhile by someone else can of course change the answer.
bool is_regular_file_inside(std::string_view root, std::string_view relative);

/// The most links is_regular_file_inside follows in one walk: the fewest that
/// any of the helper's platforms follows when resolving a path (macOS's
/// MAXSYMLINKS), so that a chain the system would refuse is refused here too.
inline constexpr int kMaxLinksFollowed = 32;

/// True only if stat(2) (following links) succeeds and finds a regular file:
/// a link to a regular file is true; a directory, a dangling link, a missing
/// or unreachable path and a path holding a NUL byte are false.
bool is_regular_file(std::string_view path);

/// Opens `path` for reading (symbolic links followed) with O_NONBLOCK, so
/// that a FIFO or a device cannot block the opening, then checks by fstat on
/// the opened descriptor that it is a regular file; O_NONBLOCK is then
/// cleared again. Returns the close-on-exec descriptor; none, with the
/// descriptor closed, for anything but a regular file (FIFO, directory,
/// device, socket); or the error of the open (ENOENT, EACCES, ...), the fstat
/// or the fcntl.
Result<std::optional<UniqueFd>, SystemError> open_regular_file(std::string_view path);

}  // namespace velto
