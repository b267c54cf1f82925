// The Linux side of the descriptor marking: at the helper's start every
// descriptor above 2 is marked close-on-exec, found by close_range, else by
// /proc/self/fd, else by trying each number, so that one above the soft limit
// is not missed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "sysops/file_descriptor.hpp"
#include "sysops/file_descriptor_backend.hpp"

namespace velto {

namespace file_descriptor_backend {

namespace {

// The flag of close_range(2), as Linux 5.11 defines it; kernel headers older
// than that lack it.
constexpr unsigned kCloseRangeCloexec = 1U << 2;

// The highest descriptor number Linux allows by default (fs.nr_open), the
// bound of the last resort, which cannot see past what the limit allowed.
constexpr int kMaxDescriptorNumber = 1 << 20;

void mark(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

bool mark_by_range() {
#ifdef SYS_close_range
  // The raw call: the C library's wrapper came later than the kernel's call.
  return ::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) == 0;
#else
  return false;
#endif
}

bool mark_listed() {
  DIR* const listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return false;
  const int own = dirfd(listing);
  bool complete = true;
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(listing);
    if (entry == nullptr) {
      complete = errno == 0;
      break;
    }
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;  // "." and ".."
    if (fd > 2 && fd != own && fd <= INT_MAX) mark(static_cast<int>(fd));
  }
  ::closedir(listing);
  return complete;
}

void mark_up_to(int end) {
  for (int fd = 3; fd < end; ++fd) mark(fd);
}

}  // namespace file_descriptor_backend

void mark_inherited_descriptors_close_on_exec() {
  if (file_descriptor_backend::mark_by_range()) return;
  if (file_descriptor_backend::mark_listed()) return;
  file_descriptor_backend::mark_up_to(file_descriptor_backend::kMaxDescriptorNumber);
}

}  // namespace velto
