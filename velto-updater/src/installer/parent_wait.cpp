// Placeholder until the parent wait lands.
#include "installer/parent_wait.hpp"

namespace velto {

Result<void> wait_for_parent_exit(std::uint32_t) { return {}; }

}  // namespace velto
