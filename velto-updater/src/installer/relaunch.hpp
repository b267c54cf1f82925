// Starting the updated application again.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// Runs `open` with the one argument `install_root`.
Result<void> relaunch_app(std::string_view install_root);

}  // namespace velto
