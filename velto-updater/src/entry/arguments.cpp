// Parsing of the command line.
#include "entry/arguments.hpp"

#include <optional>

#include "errors/install_messages.hpp"
#include "text/utf8.hpp"

namespace velto {

// With argc at 0 or 1 the loop never runs and the empty list succeeds; parse_arguments then
// reports the missing --plan.
Result<std::vector<std::string>> arguments_as_text(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!is_valid_utf8(arg)) return Err(install_error::argument_not_utf8(arg));
    args.emplace_back(arg);
  }
  return args;
}

Result<std::string> parse_arguments(const std::vector<std::string>& args) {
  std::optional<std::string> plan_path;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--plan") {
      if (i + 1 == args.size()) return Err(install_error::missing_plan_value());
      // Taking the value here steps over it, so it is never read as an option: `--plan --help`
      // names a file called `--help`.
      plan_path = args[++i];
    } else if (arg == "-h" || arg == "--help") {
      return Err(install_error::usage());
    } else {
      return Err(install_error::unknown_argument(arg));
    }
  }
  // Tests presence, not content: `--plan ""` passes with an empty path.
  if (!plan_path) return Err(install_error::missing_plan());
  return std::move(*plan_path);
}

}  // namespace velto
