// Checks on a decoded plan: schema version, application id, version order.
#pragma once

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "plan/install_plan.hpp"

namespace velto {

inline constexpr std::uint32_t kSupportedSchemaVersion = 1;
inline constexpr std::string_view kExpectedAppId = "Velto";

/// Reads schema_version, app_id, from_version and to_version only; no side
/// effects; the first failing check is reported (Install or Version kind).
Result<void> validate_install_plan(const InstallPlan& plan);

}  // namespace velto
