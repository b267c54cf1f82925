// Reading and decoding the install plan (strict JSON, exact messages and
// positions).
#pragma once

#include <string_view>

#include "errors/json_error.hpp"
#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "plan/install_plan.hpp"

namespace velto {

/// Decodes the bytes of a plan file, object or array form. Pure; stops at the
/// first error, which always carries a line and column within `bytes`.
Result<InstallPlan, JsonError> decode_install_plan(std::string_view bytes);

/// Opens `path`, reads it whole (EINTR repeated, to its real end), closes it
/// and decodes it. Open/read failures: kind Io; decoding failures: kind Json.
Result<InstallPlan> read_install_plan(std::string_view path);

}  // namespace velto
