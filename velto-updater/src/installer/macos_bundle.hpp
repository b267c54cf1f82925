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
///
/// With P the parent of `install_root`, the working paths are U = P/
/// .velto-update-unpack, S = P/Velto.app.update-tmp, B = P/Velto.app.previous
/// (whatever the name of `install_root`), E = U/Velto.app and X =
/// E/Contents/MacOS/velto. In order, the first failure ending the stage:
///  1. the last name of `install_root` must have the extension "app" exactly,
///     else Install "macOS install root is not an app bundle: {install_root}";
///  2. stale U and S are removed (Io);
///  3. U is created (Io), and `ditto -xk <package> <U>` is run: Install
///     "failed to run ditto: {error}" or "ditto exited with status {status}";
///  4. X must be a regular file once links are followed, else Install
///     "updated macOS bundle is missing executable: {X}"; U is left as ditto
///     filled it;
///  5. E is renamed to S, then U is removed (Io);
///  6. a stale B is removed (Io), except when nothing is at `install_root`
///     (lstat ENOENT) and something is at B: that B is the only copy of the
///     installed bundle, left by a run that ended mid-swap, and is renamed
///     back to `install_root` instead (Io if that fails; B then stays). When
///     lstat of `install_root` fails otherwise, the stage ends with that Io
///     error before B is touched;
///  7. `install_root` is renamed to B (Io; ENOENT when no bundle is
///     installed, S then stays);
///  8. S is renamed to `install_root`. If that fails, B is renamed back to
///     `install_root` once, its outcome ignored, and the stage fails with
///     Install "failed to move update into place: {error of the first
///     rename}". Otherwise B is removed, a failure of that being ignored.
/// Paths beginning with "-" reach ditto as "./" followed by the path; messages
/// show every path as given. Nothing else about the new bundle is changed.
Result<void> install_macos_bundle(std::string_view install_root, std::string_view package_path);

}  // namespace velto
