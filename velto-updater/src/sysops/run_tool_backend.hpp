// What the spawn adds to keep a tool's descriptors to 0, 1 and 2, one file
// per platform: run_tool_linux.cpp adds nothing, since every other
// descriptor of the helper is close-on-exec (file_descriptor_linux.cpp);
// run_tool_macos.cpp has the spawn close them (POSIX_SPAWN_CLOEXEC_DEFAULT).
// The build links the platform's one into the helper; the tests build the
// macOS one here too, over the spawn stand-in in tests/stand_ins. Used by
// run_tool.cpp only.
#pragma once

#include <spawn.h>

namespace velto::run_tool_backend {

/// Flags added to the tool's spawn attributes (0 where none are needed).
int spawn_flags();

/// Adds to `actions` what the tool must be given under spawn_flags(): nothing,
/// or descriptors 0, 1 and 2 handed over. 0, or the error number of the call
/// that failed.
int add_file_actions(posix_spawn_file_actions_t* actions);

}  // namespace velto::run_tool_backend
