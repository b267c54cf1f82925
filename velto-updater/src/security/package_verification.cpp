// Placeholder until verification lands.
#include "security/package_verification.hpp"

namespace velto {

Result<std::string, SystemError> digest_file(std::string_view) { return std::string(); }
Result<void> verify_package(std::string_view, std::string_view) { return {}; }

}  // namespace velto
