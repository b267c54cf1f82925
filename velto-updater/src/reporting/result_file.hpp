// The result file: an eight-line JSON document that tells the application how
// the update ended.
#pragma once

#include <optional>
#include <string>

#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "plan/install_plan.hpp"

namespace velto {

struct InstallResult {
  std::uint32_t schema_version = 1;
  std::string app_id;
  std::string from_version;
  std::string to_version;
  bool success = false;
  std::optional<std::string> error;  // the outcome's display text on failure
};

/// The record for `plan` and the run's `outcome`.
InstallResult make_install_result(const InstallPlan& plan, const Result<void>& outcome);

/// The document's exact bytes: eight lines, the last without a line feed.
std::string encode_install_result(const InstallResult& result);

/// Creates the parent directories of `plan.result_path`, then creates or
/// truncates the file (0666 less the umask) and writes the document. Every
/// failure is kind Io; a write that stores nothing is "failed to write whole
/// buffer".
Result<void> write_result(const InstallPlan& plan, const Result<void>& outcome);

}  // namespace velto
