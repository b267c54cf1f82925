// Placeholder until validation lands.
#include "plan/plan_validation.hpp"

namespace velto {

Result<void> validate_install_plan(const InstallPlan&) { return {}; }

}  // namespace velto
