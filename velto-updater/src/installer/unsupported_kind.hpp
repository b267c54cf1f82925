// The package kinds this build does not install.
#pragma once

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "plan/install_plan.hpp"

namespace velto {

/// The refusal of a kind other than macos_app_zip: Install "Windows Inno
/// installation is only supported on Windows" for windows_inno, "Linux managed
/// tar installation is only supported on Linux" for linux_managed_tar.
/// macos_app_zip is not refused: success. Touches nothing and starts nothing.
Result<void> refuse_unsupported_kind(AssetKind kind);

}  // namespace velto
