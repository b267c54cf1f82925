// What a table-driven file-system test makes in its fresh temporary folder
// before the call under test, written in each row as a list of steps rather
// than as a lambda of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace velto::test {

/// One step, made in the temporary folder `t`.
using TreeStep = std::function<void(const TempDir& t)>;

/// A row's steps, made in their order; none when empty. A TreeSetup is itself
/// a step, so a setup a table uses often can be named once and built on.
class TreeSetup {
 public:
  TreeSetup() = default;
  TreeSetup(std::initializer_list<TreeStep> steps) : steps_(steps) {}

  void operator()(const TempDir& t) const {
    for (const TreeStep& step : steps_) step(t);
  }

 private:
  std::vector<TreeStep> steps_;
};

/// The steps; every `path` is relative to the temporary folder.
namespace tree {

/// The directory `path` and its missing parents.
TreeStep dir(std::string path);
/// A regular file at `path` holding `content`, its mode set to `mode`.
TreeStep file(std::string path, std::string content = "x", int mode = 0644);
/// A symbolic link at `path` holding `target` as it is (a relative target is
/// taken from the link's folder).
TreeStep link(std::string target, std::string path);
/// A symbolic link at `path` to the absolute path of `target` in the folder,
/// whether anything is there or not.
TreeStep absolute_link(std::string target, std::string path);
/// A FIFO at `path`, mode 0644 (less the umask).
TreeStep fifo(std::string path);
/// The permission bits of `path` (which must exist) set to `mode`.
TreeStep mode(std::string path, mode_t mode);

}  // namespace tree

}  // namespace velto::test
