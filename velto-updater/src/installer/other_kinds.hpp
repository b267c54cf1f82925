// The package kinds this build does not install.
#pragma once

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "plan/install_plan.hpp"

namespace velto {

/// The refusal of a kind other than macos_app_zip: its Install error. Touches
/// nothing and starts nothing.
Result<void> refuse_unsupported_kind(AssetKind kind);

}  // namespace velto
