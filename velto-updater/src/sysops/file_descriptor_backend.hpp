// What keeps the helper's inherited descriptors from the tools, one file per
// platform: file_descriptor_linux.cpp marks every descriptor above 2
// close-on-exec at the helper's start, whatever the descriptor limit;
// file_descriptor_macos.cpp has nothing to do, since the spawn hands a tool
// 0, 1 and 2 only (run_tool_macos.cpp). The build links the platform's one.
// Used by file_descriptor_linux.cpp and its tests only.
#pragma once

namespace velto::file_descriptor_backend {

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

}  // namespace velto::file_descriptor_backend
