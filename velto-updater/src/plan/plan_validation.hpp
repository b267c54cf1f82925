// Checks on a decoded plan: schema version, application id, version order.
#pragma once

#include <cstdint>
#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "plan/install_plan.hpp"

namespace velto {

inline constexpr std::uint32_t kSupportedSchemaVersion = 1;

/// Reads schema_version, app_id, from_version and to_version only; no side
/// effects. Checks in this order and reports the first failure:
///   schema_version other than 1: Install, "unsupported install plan schema version {n}";
///   app_id other than install_error::kExpectedAppId ("Velto") byte for byte (no case folding, no
///   trimming):
///     Install, "install plan app_id `{app_id}` does not match `Velto`";
///   from_version, then to_version, not a semantic version: Version, with the
///     parse error (the message does not say which of the two it was);
///   to_version not greater than from_version: Install, "refusing downgrade or
///     same-version install from {from} to {to}".
Result<void> validate_install_plan(const InstallPlan& plan);

}  // namespace velto
