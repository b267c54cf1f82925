// Owned file descriptors, the one place where a path becomes a C string (on
// the stack: c_path_buffer.hpp), and the descriptors the helper starts with.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "errors/result.hpp"
#include "errors/system_error.hpp"

namespace velto {

/// Owns a file descriptor; closes it (ignoring the close's error) on
/// destruction. -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  /// Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  /// Closes the owned descriptor (if any) and takes `fd`.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// A path the system can be handed as it is: NUL-terminated, and holding no
/// NUL byte of its own. Made only by the to_c_path functions, which check
/// that; a function that takes a CPath does not check it again.
class CPath {
 public:
  const char* c_str() const { return path_.c_str(); }
  std::string_view view() const { return path_; }
  /// The path as a plain string, given up without a copy.
  std::string release() && { return std::move(path_); }

 private:
  explicit CPath(std::string path) : path_(std::move(path)) {}
  friend Result<CPath, SystemError> to_c_path(std::string_view path);
  friend Result<CPath, SystemError> to_c_path(std::string&& path);
  friend Result<CPath, SystemError> to_c_path_from(const CPath& start, std::string_view path);

  std::string path_;
};

/// `path` copied as a CPath; the NUL-byte error when the path itself holds a
/// NUL (nothing is copied, and the system is then not called).
Result<CPath, SystemError> to_c_path(std::string_view path);

/// to_c_path for a string of the caller's own, taken rather than copied.
Result<CPath, SystemError> to_c_path(std::string&& path);

/// `path`, which begins with the checked `start` (its parent_path, say), copied
/// as a CPath: only the bytes after `start` are looked at, and one of them
/// that is NUL is the NUL-byte error.
Result<CPath, SystemError> to_c_path_from(const CPath& start, std::string_view path);

/// open(2) with O_CLOEXEC added to `flags`; repeated after EINTR.
Result<UniqueFd, SystemError> open_path(const CPath& path, int flags, int mode = 0);

/// open_path of to_c_path(path): the NUL-byte error first.
Result<UniqueFd, SystemError> open_path(std::string_view path, int flags, int mode = 0);

/// open_path with O_NONBLOCK for the opening only, so that nothing at `path`
/// can make it wait: a FIFO opened for writing with no reader fails with
/// ENXIO at once, one opened for reading with no writer opens, and a device
/// that would wait for a carrier opens. Once opened, O_NONBLOCK is cleared,
/// so reads and writes on the descriptor block as they would without it (on
/// a regular file and on /dev/null the flag changes nothing either way). The
/// open's errors, or the fcntl's (the descriptor is then closed).
Result<UniqueFd, SystemError> open_path_without_waiting(const CPath& path, int flags, int mode = 0);

/// open_path_without_waiting of to_c_path(path): the NUL-byte error first.
Result<UniqueFd, SystemError> open_path_without_waiting(std::string_view path, int flags,
                                                        int mode = 0);

/// open_path relative to the directory open at `dir_fd` (AT_FDCWD: the working
/// directory), by openat(2), for a `name` that is a C string already.
Result<UniqueFd, SystemError> open_path_at(int dir_fd, const char* name, int flags, int mode = 0);

/// Opens /dev/null in the place of each of 0, 1 and 2 that is closed (fcntl
/// F_GETFD failing with EBADF), so that no file the helper opens later takes
/// that number and no tool or error line writes into it. The descriptor opened
/// is inheritable: tools get it as their standard stream. Called first thing
/// at the helper's start; a failure leaves the number closed, and is not
/// reported (there may be nowhere to report it).
void reopen_closed_standard_descriptors();

/// Makes every open descriptor from 3 up close-on-exec, leaving it open in the
/// helper, so that no tool gets a descriptor the helper inherited. Also one
/// above the soft RLIMIT_NOFILE, which a parent that lowered the limit after
/// opening it leaves behind: on Linux by close_range(2), else by the listing
/// of /proc/self/fd, else by trying every number below 2^20; on macOS there
/// is nothing to do, since the spawn hands the tool 0 to 2 only. Called once
/// at the helper's start; cannot fail.
void mark_inherited_descriptors_close_on_exec();

}  // namespace velto
