// The system call under exchange_paths, one file per platform:
// exchange_linux.cpp (renameat2) and exchange_macos.cpp (renamex_np). The
// build links the platform's one into the helper; the tests build the macOS
// one here too, over a stand-in of renamex_np.
#pragma once

namespace velto::exchange_backend {

/// Swaps the entries at the NUL-terminated paths `a` and `b` in one system
/// call. Returns 0, or the call's errno with nothing moved. Uses no heap and
/// never retries.
int exchange_entries(const char* a, const char* b) noexcept;

}  // namespace velto::exchange_backend
