// Advisory locks on a lock file.
#include "sysops/advisory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "sysops/retry_on_eintr.hpp"

namespace velto {

namespace {

constexpr int kLockFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

// Opens what stands at `path`, creating the file when nothing does. Created
// here, it is the helper's own, and its mode is set exactly: open's mode
// goes through the umask.
Result<UniqueFd, SystemError> open_or_create(std::string_view path) {
  // Three rounds: a file removed between the two opens of one round is
  // made again by the next, and one made meanwhile is opened as found.
  for (int round = 0;; ++round) {
    Result<UniqueFd, SystemError> found = open_path(path, kLockFileFlags);
    if (found.ok() || found.error().code() != ENOENT) return found;
    Result<UniqueFd, SystemError> made =
        open_path(path, kLockFileFlags | O_CREAT | O_EXCL, static_cast<int>(kLockFileMode));
    if (made.ok()) {
      if (::fchmod(made.value().get(), static_cast<mode_t>(kLockFileMode)) != 0) {
        return Err(last_system_error());
      }
      return made;
    }
    if (made.error().code() != EEXIST || round == 2) return made;
  }
}

}  // namespace

Result<std::optional<UniqueFd>, SystemError> open_lock_file(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(UniqueFd file, open_or_create(path));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Err(last_system_error());
  if (!S_ISREG(st.st_mode)) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(file));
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
