// The package kinds this build does not install.
#include "installer/unsupported_kind.hpp"

#include "errors/install_messages.hpp"

namespace velto {

Result<void> refuse_unsupported_kind(AssetKind kind) {
  switch (kind) {
    case AssetKind::MacosAppZip:
      return {};
    case AssetKind::WindowsInno:
      return Err(install_error::windows_inno_unsupported());
    case AssetKind::LinuxManagedTar:
      return Err(install_error::linux_tar_unsupported());
  }
  return {};  // not reached: every kind is handled above
}

}  // namespace velto
