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

/// Places where tests step into the removal; each defaults to what the helper
/// does there, here nothing.
struct RemoveHooks {
  /// Called before each directory the walk has emptied is removed, with the
  /// directory holding it and its name there; for the top of the tree with
  /// AT_FDCWD and the path as given.
  std::function<void(int parent_fd, const char* name)> before_removing_directory =
      [](int, const char*) {};
};

/// remove_path_if_present(path) with `hooks`.
Result<void> remove_path_if_present_with(std::string_view path, const RemoveHooks& hooks);

}  // namespace velto::remove_tree_detail
