// sync_tree and sync_entry on Linux: syncfs(2) writes out the whole file
// system of a descriptor in one call, however large the tree (Linux 2.6.39,
// glibc 2.14; it reports write-back errors from Linux 5.8 on). A kernel
// without it fails it with ENOSYS, and the tree is then walked with fsync(2).
#include <unistd.h>

#include <cerrno>

#include "sysops/durability_backend.hpp"
#include "sysops/durability_detail.hpp"

namespace velto::durability_backend {

Result<void, SystemError> sync_directory_tree(int fd) {
  if (::syncfs(fd) == 0) return {};
  const int error = errno;
  if (error != ENOSYS) return durability_detail::sync_outcome(error);
  return durability_detail::walk_and_sync(fd, {});
}

int sync_one_entry(int fd) noexcept { return durability_detail::fsync_entry(fd); }

}  // namespace velto::durability_backend
