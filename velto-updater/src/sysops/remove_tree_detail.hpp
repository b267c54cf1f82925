// The tree removal of remove_path_if_present with a hook at the moment a race
// with another process is hardest to bring about from outside: a directory
// the walk has emptied, just before it is removed. Used by remove_tree.cpp and
// its tests only.
#pragma once

#include <functional>
#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto::remove_tree_detail {

/// Called with the directory holding the emptied one and its name there; for
/// the top of the tree with AT_FDCWD and the path as given.
using BeforeRemovingDirectory = std::function<void(int parent_fd, const char* name)>;

/// remove_path_if_present(path), calling `hook` (if set) before each
/// directory it has emptied is removed.
Result<void> remove_path_with_hook(std::string_view path, const BeforeRemovingDirectory& hook);

}  // namespace velto::remove_tree_detail
