// Placeholder until the file-system operations land.
#include "sysops/filesystem.hpp"

#include <cerrno>

namespace velto {

Result<void> remove_path_if_present(std::string_view) { return {}; }
Result<void, SystemError> create_dir_tree(std::string_view) { return {}; }
Result<void, SystemError> rename_path(std::string_view, std::string_view) {
  return Err(SystemError::from_errno(ENOSYS));
}
bool is_regular_file(std::string_view) { return false; }

}  // namespace velto
