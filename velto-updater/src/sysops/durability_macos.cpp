// sync_tree and sync_entry on macOS. fsync(2) there hands the data to the
// drive, which may keep it in its own cache through a power cut;
// fcntl(F_FULLFSYNC) also makes the drive write its cache out, so one of it
// after the walk's fsyncs covers them all. A file system without it refuses
// it (ENOTSUP, EINVAL or EOPNOTSUPP), and fsync stands. F_FULLFSYNC answers EBADF, not
// one of those, for a descriptor that is no file of a file system (a pipe, a
// socket), so sync_entry asks fstat first. Built on other systems too,
// against a stand-in of F_FULLFSYNC in the test tree, so that this file runs
// under the tests here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sysops/durability_backend.hpp"
#include "sysops/durability_detail.hpp"

namespace velto::durability_backend {

namespace {

// F_FULLFSYNC, with fsync where the file system refuses it (ENOTSUP, EINVAL,
// and EOPNOTSUPP, which some file systems answer for ENOTSUP).
int full_sync(int fd) noexcept {
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  const int error = errno;
  if (!durability_detail::sync_not_offered(error)) return error;
  return durability_detail::fsync_entry(fd);
}

}  // namespace

Result<void, SystemError> sync_directory_tree(int fd) {
  VELTO_TRY(durability_detail::walk_and_sync(fd, {}));
  return durability_detail::sync_outcome(full_sync(fd));
}

int sync_one_entry(int fd) noexcept {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return EINVAL;  // not offered
  return full_sync(fd);
}

}  // namespace velto::durability_backend
