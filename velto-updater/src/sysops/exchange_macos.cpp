// exchange_paths on macOS: renamex_np with RENAME_SWAP (macOS 10.12), which
// fails with ENOTSUP on a volume without the swap (one that does not report
// VOL_CAP_INT_RENAME_SWAP). Built on other systems too, against a stand-in
// of the call in the test tree, so that this file runs under the tests here.
#include <sys/stdio.h>

#include <cerrno>

#include "sysops/exchange_backend.hpp"

namespace velto::exchange_backend {

int exchange_entries(const char* a, const char* b) noexcept {
  if (::renamex_np(a, b, RENAME_SWAP) != 0) return errno;
  return 0;
}

}  // namespace velto::exchange_backend
