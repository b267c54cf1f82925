// Path arguments for the system tools the installer runs.
#include "installer/tool_arguments.hpp"

namespace velto {

std::string tool_path_argument(std::string_view path) {
  if (path.starts_with('-')) return "./" + std::string(path);
  return std::string(path);
}

}  // namespace velto
