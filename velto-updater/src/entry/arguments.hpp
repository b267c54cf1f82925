// The command line: `velto-update-helper --plan <install-plan.json>`.
#pragma once

#include <string>
#include <vector>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// The arguments after the program name (argv[0] is never examined), each as
/// text. The first one that is not valid UTF-8 fails with Install
/// "argument is not valid UTF-8: `{}`", its invalid bytes shown as \xHH.
Result<std::vector<std::string>> arguments_as_text(int argc, const char* const* argv);

/// The plan path: the value of the last `--plan`. Scans left to right and
/// stops at the first failure: `--plan` last ("missing value for --plan"),
/// `-h`/`--help` (the usage text), anything else ("unknown update helper
/// argument `{}`"); no `--plan` at all gives "missing --plan". All kind Install.
Result<std::string> parse_arguments(const std::vector<std::string>& args);

}  // namespace velto
