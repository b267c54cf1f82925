// What keeps a tool's descriptors to 0, 1 and 2, one file per platform:
// run_tool_linux.cpp marks every other descriptor of the helper close-on-exec
// at its start, whatever the descriptor limit; run_tool_macos.cpp has the
// spawn close them (POSIX_SPAWN_CLOEXEC_DEFAULT). The build links the
// platform's one into the helper; the tests build the macOS one here too,
// over the spawn stand-in in tests/stand_ins. Used by run_tool.cpp and the
// tests only; mark_inherited_descriptors_close_on_exec (run_tool.hpp) is
// defined by the backend too.
#pragma once

#include <spawn.h>

namespace velto::run_tool_backend {

/// Flags added to the tool's spawn attributes (0 where none are needed).
int spawn_flags();

/// Adds to `actions` what the tool must be given under spawn_flags(): nothing,
/// or descriptors 0, 1 and 2 handed over. 0, or the error number of the call
/// that failed.
int add_file_actions(posix_spawn_file_actions_t* actions);

// Linux only: the three ways mark_inherited_descriptors_close_on_exec takes,
// each the fallback of the one before. Each marks every open descriptor from
// 3 up close-on-exec and leaves it open.

/// close_range(2) with CLOSE_RANGE_CLOEXEC over 3 to ~0U: every descriptor,
/// at any number. False when the system lacks the call or the flag (before
/// Linux 5.11), with nothing changed.
bool mark_by_range();

/// Each descriptor that /proc/self/fd lists (the listing's own aside, which
/// is close-on-exec anyway). False when the listing cannot be read (no /proc)
/// or its descriptor cannot be had; then some may already be marked.
bool mark_listed();

/// Every descriptor from 3 up to, not including, `end`, by fcntl.
void mark_up_to(int end);

}  // namespace velto::run_tool_backend
