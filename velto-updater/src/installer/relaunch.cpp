// Placeholder until the relaunch lands.
#include "installer/relaunch.hpp"

namespace velto {

Result<void> relaunch_app(std::string_view) { return {}; }

}  // namespace velto
