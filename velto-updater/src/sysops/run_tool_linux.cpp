// The Linux side of run_tool: nothing to add to the spawn, since every
// descriptor above 2 is close-on-exec (file_descriptor_linux.cpp).
#include <spawn.h>

#include "sysops/run_tool_backend.hpp"

namespace velto::run_tool_backend {

int spawn_flags() { return 0; }

int add_file_actions(posix_spawn_file_actions_t*) { return 0; }

}  // namespace velto::run_tool_backend
