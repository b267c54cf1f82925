// What the spawn adds to keep a tool's descriptors to 0, 1 and 2 and the one
// it is handed, one file per platform: run_tool_linux.cpp clears
// close-on-exec for the one handed over, in the child only, since every
// other descriptor of the helper is close-on-exec (file_descriptor_linux.cpp);
// run_tool_macos.cpp has the spawn close all others
// (POSIX_SPAWN_CLOEXEC_DEFAULT).
// The build links the platform's one into the helper; the tests build the
// macOS one here too, over the spawn stand-in in tests/stand_ins. Used by
// run_tool.cpp only.
#pragma once

#include <spawn.h>

namespace velto::run_tool_backend {

/// Flags added to the tool's spawn attributes (0 where none are needed).
int spawn_flags();

/// Adds to `actions` what the tool must be given under spawn_flags():
/// descriptors 0, 1 and 2, and `inherited` unless it is negative, open in the
/// tool at the same numbers. 0, or the error number of the call that failed.
int add_file_actions(posix_spawn_file_actions_t* actions, int inherited);

}  // namespace velto::run_tool_backend
