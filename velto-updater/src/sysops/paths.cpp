// Placeholder until the path operations land.
#include "sysops/paths.hpp"

namespace velto {

std::optional<std::string_view> last_name(std::string_view) { return std::nullopt; }
std::optional<std::string_view> name_extension(std::string_view) { return std::nullopt; }
std::optional<std::string> parent_path(std::string_view) { return std::nullopt; }
std::string join_path(std::string_view base, std::string_view name) {
  return std::string(base) + "/" + std::string(name);
}

}  // namespace velto
