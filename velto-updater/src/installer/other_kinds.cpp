// Placeholder until the refusals land.
#include "installer/other_kinds.hpp"

#include "errors/install_messages.hpp"

namespace velto {

Result<void> refuse_unsupported_kind(AssetKind) {
  return Err(install_error::windows_inno_unsupported());
}

}  // namespace velto
