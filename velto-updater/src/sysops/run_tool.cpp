// Placeholder until tool execution lands.
#include "sysops/run_tool.hpp"

#include <cerrno>

#include "errors/install_messages.hpp"

namespace velto {

Result<void> run_tool(std::string_view program, const std::vector<std::string>&) {
  return Err(install_error::tool_launch_failed(program, SystemError::from_errno(ENOSYS)));
}
std::string wait_status_text(int) { return {}; }
std::string signal_name_suffix(int) { return {}; }

}  // namespace velto
