// The package kinds this build does not install.
#include "installer/unsupported_kind.hpp"

#include "errors/install_messages.hpp"

namespace velto {

Result<void> refuse_windows_inno() { return Err(install_error::windows_inno_unsupported()); }

Result<void> refuse_linux_managed_tar() { return Err(install_error::linux_tar_unsupported()); }

}  // namespace velto
