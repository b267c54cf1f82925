// The macOS side of the descriptor marking: nothing to mark, since the spawn
// hands a tool 0, 1 and 2 only, whatever the helper holds
// (POSIX_SPAWN_CLOEXEC_DEFAULT, run_tool_macos.cpp).
#include "sysops/file_descriptor.hpp"

namespace velto {

void mark_inherited_descriptors_close_on_exec() {}

}  // namespace velto
