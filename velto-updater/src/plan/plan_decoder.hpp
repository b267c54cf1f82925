// Reading and decoding the install plan: strict JSON, in the object form or
// the array form, with exact messages and positions.
#pragma once

#include <string_view>

#include "errors/json_error.hpp"
#include "errors/result.hpp"
#include "errors/update_error.hpp"
#include "plan/install_plan.hpp"

namespace velto {

/// Decodes the bytes of a plan file: an object with the fourteen members
/// (`installerArgs` may be absent and is then the empty list; unknown members
/// are skipped at any depth, without recursion), or an array of the fourteen
/// values in plan order. Pure, one pass, linear in the size; stops at the first error, whose line
/// and column always lie within `bytes` (an empty input: line 1 column 0). A malformed skipped
/// value is read a second time, from its start, to name its failure. Keys and string values are
/// checked to be UTF-8; strings inside skipped values are not.
/// Only throws std::bad_alloc, when memory runs out.
Result<InstallPlan, JsonError> decode_install_plan(std::string_view bytes);

/// Reads the file at `path` whole (read_whole_file) and decodes it. Open or
/// read failures (missing file, a directory: EISDIR, a NUL in `path`) are kind
/// Io with the system error; a plan too large for memory is kind Io with
/// ENOMEM; decoding failures are kind Json.
Result<InstallPlan> read_install_plan(std::string_view path);

}  // namespace velto
