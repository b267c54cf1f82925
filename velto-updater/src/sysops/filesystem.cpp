// Changes to what stands at paths: directories made, entries renamed and
// swapped.
#include "sysops/filesystem.hpp"

#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sysops/c_path_buffer.hpp"
#include "sysops/exchange_backend.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/paths.hpp"

namespace velto {

namespace {

bool is_directory_following_links(const std::string& c_path) {
  struct stat st;
  return ::stat(c_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void, SystemError> create_private_dir(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const CPath c_path, to_c_path(path));
  // The mode is fixed as the directory comes into being: nobody else can get
  // in between, and no umask can take the owner's own access away, which a
  // chmod after the fact could not make up for (the directory could not even
  // be opened to change it). The helper has one thread, and nothing else is
  // created while the mask is changed.
  const mode_t inherited = ::umask(077);
  const int made = ::mkdir(c_path.c_str(), 0700);
  const int error = errno;
  ::umask(inherited);
  if (made != 0) return Err(SystemError::from_errno(error));
  return {};
}

Result<void, SystemError> create_dir_tree(std::string_view path) {
  if (path.empty()) return {};
  VELTO_ASSIGN_OR_RETURN(CPath c_path, to_c_path(path));
  return create_dir_tree(std::move(c_path));
}

Result<void, SystemError> create_dir_tree(CPath path) {
  if (path.view().empty()) return {};
  struct Pending {
    std::string path;
    bool ancestors_tried;
  };
  // Innermost last: ancestors are pushed as mkdir reports them missing.
  std::vector<Pending> pending;
  pending.push_back(Pending{std::move(path).release(), false});
  while (!pending.empty()) {
    Pending& dir = pending.back();
    if (::mkdir(dir.path.c_str(), 0777) == 0) {
      pending.pop_back();
      continue;
    }
    const int mkdir_error = errno;
    if (is_directory_following_links(dir.path)) {
      pending.pop_back();
      continue;
    }
    if (mkdir_error == ENOENT && !dir.ancestors_tried) {
      dir.ancestors_tried = true;
      std::optional<std::string> parent = parent_path(dir.path);
      // The empty parent is the working directory, which mkdir cannot create.
      if (parent && !parent->empty()) {
        pending.push_back(Pending{std::move(*parent), false});
        continue;
      }
    }
    return Err(SystemError::from_errno(mkdir_error));
  }
  return {};
}

Result<void, SystemError> rename_path(std::string_view from, std::string_view to) {
  // On the stack: the swap renames with the installed bundle moved aside,
  // where running out of memory must not stop it.
  CPathBuffer c_from;
  CPathBuffer c_to;
  VELTO_TRY(to_c_paths(from, c_from, to, c_to));
  if (::rename(c_from, c_to) != 0) return Err(last_system_error());
  return {};
}

Result<void, SystemError> exchange_paths(std::string_view a, std::string_view b) {
  // On the stack, as for rename_path: the swap must not depend on memory.
  CPathBuffer c_a;
  CPathBuffer c_b;
  VELTO_TRY(to_c_paths(a, c_a, b, c_b));
  if (const int error = exchange_backend::exchange_entries(c_a, c_b); error != 0) {
    return Err(SystemError::from_errno(error));
  }
  return {};
}

}  // namespace velto
