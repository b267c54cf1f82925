// Starting the updated application again.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// Runs `open` with the one argument `install_root` ("./" followed by it when
/// it begins with "-") and waits for `open` itself, not for the application.
/// Status 0: success. Otherwise Install "failed to run open: {error}" when it
/// cannot be started, or "open exited with status {status text}".
Result<void> relaunch_app(std::string_view install_root);

}  // namespace velto
