// The Linux side of run_tool: every descriptor above 2 is close-on-exec
// (file_descriptor_linux.cpp), so only the one handed to the tool needs an
// action: a dup2 onto itself, which clears close-on-exec in the child alone.
#include <spawn.h>

#include "sysops/run_tool_backend.hpp"

namespace velto::run_tool_backend {

int spawn_flags() { return 0; }

int add_file_actions(posix_spawn_file_actions_t* actions, int inherited) {
  if (inherited < 0) return 0;
  return ::posix_spawn_file_actions_adddup2(actions, inherited, inherited);
}

}  // namespace velto::run_tool_backend
