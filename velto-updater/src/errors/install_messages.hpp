// The catalogue of kind-Install errors: every message the helper's own checks
// produce, built in one place so that no stage spells a message itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/update_error.hpp"

namespace velto::install_error {

inline constexpr std::string_view kUsage = "usage: velto-update-helper --plan <install-plan.json>";

/// The application id a plan must name, byte for byte; app_id_mismatch names it.
inline constexpr std::string_view kExpectedAppId = "Velto";

// Command line.
UpdateError missing_plan();                               // "missing --plan"
UpdateError missing_plan_value();                         // "missing value for --plan"
UpdateError usage();                                      // kUsage
UpdateError unknown_argument(std::string_view argument);  // "unknown update helper argument `{}`"
/// "argument is not valid UTF-8: `{}`", the invalid bytes shown as \xHH.
UpdateError argument_not_utf8(std::string_view argument);

// Parent wait.
UpdateError parent_timeout(std::uint32_t pid);  // "timed out waiting for parent process {} to exit"

// Validation.
UpdateError unsupported_schema(std::uint32_t version);
UpdateError app_id_mismatch(std::string_view app_id);  // expected id is kExpectedAppId
UpdateError downgrade(std::string_view from, std::string_view to);

// Package verification.
UpdateError package_missing(std::string_view package_path);

// Package kinds and bundle installation.
UpdateError windows_inno_unsupported();
UpdateError linux_tar_unsupported();
UpdateError not_app_bundle(std::string_view install_root);
/// "timed out waiting for another update in the folder of {install_root}".
UpdateError folder_lock_timeout(std::string_view install_root);
UpdateError missing_executable(std::string_view executable_path);
UpdateError move_into_place_failed(const SystemError& error);

// External tools.
UpdateError tool_launch_failed(std::string_view tool, const SystemError& error);
UpdateError tool_exited(std::string_view tool, std::string_view status_text);

}  // namespace velto::install_error
