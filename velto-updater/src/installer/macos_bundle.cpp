// Placeholder until the bundle installation lands.
#include "installer/macos_bundle.hpp"

#include "errors/install_messages.hpp"

namespace velto {

Result<void> install_macos_bundle(std::string_view install_root, std::string_view) {
  return Err(install_error::not_app_bundle(install_root));
}

}  // namespace velto
