// The package kinds this build does not install.
#pragma once

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// The refusal of kind windows_inno: Install "Windows Inno installation is
/// only supported on Windows". Touches nothing and starts nothing.
Result<void> refuse_windows_inno();

/// The refusal of kind linux_managed_tar: Install "Linux managed tar
/// installation is only supported on Linux". Touches nothing and starts
/// nothing.
Result<void> refuse_linux_managed_tar();

}  // namespace velto
