/*
 * Lists the descriptors this process holds and works out, from such a set, a limit that leaves a
 * chosen number free.
 */
#include "support/descriptors.hpp"

#include <dirent.h>

#include <cstdlib>

namespace velto::test {

std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR* dir = ::opendir("/dev/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != own) fds.insert(fd);
  }
  ::closedir(dir);
  return fds;
}

rlim_t limit_leaving_free(const std::set<int>& open, rlim_t free) {
  rlim_t number = 0;
  for (rlim_t found = 0;; ++number) {
    // With 0, 1, 2 and 5 open and `free` 3, the free numbers are 3, 4 and 6, so the limit is 7.
    if (open.count(static_cast<int>(number)) == 0 && ++found == free) return number + 1;
  }
}

}  // namespace velto::test
