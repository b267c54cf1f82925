// exchange_paths on Linux: renameat2 with RENAME_EXCHANGE (Linux 3.15, glibc
// 2.28). The kernel refuses it with EINVAL on a file system without it; the
// caller then falls back on plain renames.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "sysops/exchange_backend.hpp"

namespace velto::exchange_backend {

int exchange_entries(const char* a, const char* b) noexcept {
  if (::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) != 0) return errno;
  return 0;
}

}  // namespace velto::exchange_backend
