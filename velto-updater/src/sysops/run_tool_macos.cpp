// The macOS side of run_tool: the spawn itself closes every descriptor of the
// tool's but 0, 1 and 2 and the one handed over (POSIX_SPAWN_CLOEXEC_DEFAULT),
// at any number and whatever the helper's descriptors are marked, so nothing
// needs marking at the helper's start (file_descriptor_macos.cpp).
#include <spawn.h>

#include "sysops/run_tool_backend.hpp"

namespace velto {

namespace run_tool_backend {

int spawn_flags() { return POSIX_SPAWN_CLOEXEC_DEFAULT; }

int add_file_actions(posix_spawn_file_actions_t* actions, int inherited) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (const int error = ::posix_spawn_file_actions_addinherit_np(actions, fd)) return error;
  }
  if (inherited < 0) return 0;
  return ::posix_spawn_file_actions_addinherit_np(actions, inherited);
}

}  // namespace run_tool_backend

}  // namespace velto
