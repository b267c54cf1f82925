// Advisory locks on directories.
#include "sysops/advisory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "sysops/retry_on_eintr.hpp"

namespace velto {

Result<UniqueFd, SystemError> open_directory(std::string_view path) {
  // An empty path stands for the current directory, since open itself rejects an empty name.
  return open_path(path.empty() ? std::string_view(".") : path,
                   O_RDONLY | O_DIRECTORY | O_NONBLOCK);
}

Result<LockAttempt, SystemError> try_lock_exclusive(int fd) {
  if (retry_on_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
    return LockAttempt::Acquired;
  }
  // LOCK_NB makes a lock held through another open description an ordinary answer here, not an
  // error.
  if (errno == EWOULDBLOCK) return LockAttempt::HeldElsewhere;
  return Err(last_system_error());
}

}  // namespace velto
