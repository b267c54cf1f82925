// Owned file descriptors.
#include "sysops/file_descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velto {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);  // close errors are not actionable here
  fd_ = fd;
}

Result<std::string, SystemError> to_c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Err(SystemError::nul_in_path());
  return std::string(path);
}

namespace {

// `open_call` (an open or openat) repeated while it fails with EINTR.
template <typename OpenCall>
Result<UniqueFd, SystemError> open_repeating(const OpenCall& open_call) {
  for (;;) {
    const int fd = open_call();
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return Err(last_system_error());
  }
}

}  // namespace

Result<UniqueFd, SystemError> open_path(std::string_view path, int flags, int mode) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_path, to_c_path(path));
  return open_repeating([&] { return ::open(c_path.c_str(), flags | O_CLOEXEC, mode); });
}

Result<UniqueFd, SystemError> open_path_without_waiting(std::string_view path, int flags,
                                                        int mode) {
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

}  // namespace velto
