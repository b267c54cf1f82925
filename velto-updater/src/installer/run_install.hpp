// The install run: from the plan file to the result file, stage by stage.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// Reads the plan (a failure is returned at once, with no result file), waits
/// for the parent, validates, verifies the package, installs by kind,
/// relaunches when asked and after success, then writes the result file. The
/// outcome is returned, or the result file's own error when writing it failed.
///
/// Memory running out (std::bad_alloc) after the plan is read ends the run
/// with Io ENOMEM: in a stage, as that stage's failure; while the result
/// document is built, the ENOMEM outcome is written instead of the real one
/// and returned. Nothing else is thrown; reading the plan reports ENOMEM
/// itself.
Result<void> run_install(std::string_view plan_path);

}  // namespace velto
