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

Result<UniqueFd, SystemError> open_path(std::string_view path, int flags, int mode) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_path, to_c_path(path));
  for (;;) {
    const int fd = ::open(c_path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return Err(last_system_error());
  }
}

}  // namespace velto
