// Owned file descriptors, paths as C strings, and the standard descriptors.
#include "sysops/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sysops/c_path_buffer.hpp"
#include "sysops/retry_on_eintr.hpp"

namespace velto {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // close errors are not actionable here
  fd_ = fd;
}

namespace {

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

Result<CPath, SystemError> to_c_path(std::string_view path) {
  if (holds_nul(path)) return Err(SystemError::nul_in_path());
  return CPath(std::string(path));
}

Result<CPath, SystemError> to_c_path(std::string&& path) {
  if (holds_nul(path)) return Err(SystemError::nul_in_path());
  return CPath(std::move(path));
}

Result<CPath, SystemError> to_c_path_from(const CPath& start, std::string_view path) {
  // A path that does not begin with `start` is looked at whole.
  const std::size_t checked = path.starts_with(start.view()) ? start.view().size() : 0;
  if (holds_nul(path.substr(checked))) return Err(SystemError::nul_in_path());
  return CPath(std::string(path));
}

namespace {

// Copies `path` NUL-terminated into `buffer`, which its length was checked to
// fit.
void copy_c_path(std::string_view path, CPathBuffer& buffer) {
  path.copy(buffer, path.size());
  buffer[path.size()] = '\0';
}

}  // namespace

Result<void, SystemError> to_c_path(std::string_view path, CPathBuffer& buffer) {
  if (holds_nul(path)) return Err(SystemError::nul_in_path());
  if (path.size() >= PATH_MAX) return Err(SystemError::from_errno(ENAMETOOLONG));
  copy_c_path(path, buffer);
  return {};
}

Result<void, SystemError> to_c_paths(std::string_view first, CPathBuffer& first_buffer,
                                     std::string_view second, CPathBuffer& second_buffer) {
  if (holds_nul(first) || holds_nul(second)) return Err(SystemError::nul_in_path());
  if (first.size() >= PATH_MAX || second.size() >= PATH_MAX) {
    return Err(SystemError::from_errno(ENAMETOOLONG));
  }
  copy_c_path(first, first_buffer);
  copy_c_path(second, second_buffer);
  return {};
}

namespace {

// `open_call` (an open or openat) repeated while it fails with EINTR.
template <typename OpenCall>
Result<UniqueFd, SystemError> open_repeating(const OpenCall& open_call) {
  const int fd = retry_on_eintr(open_call);
  if (fd < 0) return Err(last_system_error());
  return UniqueFd(fd);
}

}  // namespace

Result<UniqueFd, SystemError> open_path(const CPath& path, int flags, int mode) {
  return open_repeating([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

Result<UniqueFd, SystemError> open_path(std::string_view path, int flags, int mode) {
  VELTO_ASSIGN_OR_RETURN(const CPath c_path, to_c_path(path));
  return open_path(c_path, flags, mode);
}

Result<UniqueFd, SystemError> open_path_without_waiting(std::string_view path, int flags,
                                                        int mode) {
  VELTO_ASSIGN_OR_RETURN(const CPath c_path, to_c_path(path));
  return open_path_without_waiting(c_path, flags, mode);
}

Result<UniqueFd, SystemError> open_path_without_waiting(const CPath& path, int flags, int mode) {
  VELTO_ASSIGN_OR_RETURN(UniqueFd fd, open_path(path, flags | O_NONBLOCK, mode));
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return Err(last_system_error());
  }
  return fd;
}

Result<UniqueFd, SystemError> open_path_at(int dir_fd, const char* name, int flags, int mode) {
  return open_repeating([&] { return ::openat(dir_fd, name, flags | O_CLOEXEC, mode); });
}

void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is `fd`, since those below it are open.
      // Deliberately inheritable and not through open_path: tools get it as
      // their standard stream.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

}  // namespace velto
