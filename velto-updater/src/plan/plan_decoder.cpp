// Placeholder until the decoder lands.
#include "plan/plan_decoder.hpp"

namespace velto {

Result<InstallPlan, JsonError> decode_install_plan(std::string_view) {
  return Err(JsonError{"decoder not built yet", 1, 0});
}

Result<InstallPlan> read_install_plan(std::string_view path) {
  (void)path;
  return Err(UpdateError::json(JsonError{"decoder not built yet", 1, 0}));
}

}  // namespace velto
