// Starting the updated application again, through `open`.
#include "installer/relaunch.hpp"

#include <string>
#include <vector>

#include "installer/tool_arguments.hpp"
#include "sysops/run_tool.hpp"

namespace velto {

Result<void> relaunch_app(std::string_view install_root) {
  return run_tool("open", {tool_path_argument(install_root)});
}

}  // namespace velto
