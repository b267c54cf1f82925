// Replacing the installed .app bundle with the one in a zip package.
#pragma once

#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

inline constexpr std::string_view kUnpackDirName = ".velto-update-unpack";
inline constexpr std::string_view kStagedBundleName = "Velto.app.update-tmp";
inline constexpr std::string_view kBackupBundleName = "Velto.app.previous";
inline constexpr std::string_view kArchiveBundleName = "Velto.app";

/// Extracts `package_path` with ditto beside `install_root`, checks the new
/// bundle's executable and swaps it in by renames, keeping the old bundle at
/// the backup path until the new one stands and moving it back if the swap
/// fails.
Result<void> install_macos_bundle(std::string_view install_root, std::string_view package_path);

}  // namespace velto
