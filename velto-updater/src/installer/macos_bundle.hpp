// Replacing the installed .app bundle with the one in a zip package.
#pragma once

#include <chrono>
#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

inline constexpr std::string_view kUnpackDirName = ".velto-update-unpack";
inline constexpr std::string_view kStagedBundleName = "Velto.app.update-tmp";
inline constexpr std::string_view kBackupBundleName = "Velto.app.previous";
inline constexpr std::string_view kArchiveBundleName = "Velto.app";
inline constexpr std::string_view kExecutableName = "velto";  // in Contents/MacOS

/// The working names are shared by every bundle in one folder, so one update
/// per folder runs at a time; the next one polls for the folder's lock this
/// often, for at most this long.
inline constexpr std::chrono::milliseconds kFolderLockPollInterval{250};
inline constexpr std::chrono::seconds kFolderLockTimeout{120};

/// Extracts `package_path` with ditto beside `install_root`, checks the new
/// bundle and swaps it in by renames, keeping the old bundle at the backup
/// path until the new one stands and moving it back if the swap fails.
///
/// With P the parent of `install_root`, the working paths are U = P/
/// .velto-update-unpack, S = P/Velto.app.update-tmp, B = P/Velto.app.previous
/// (whatever the name of `install_root`), E = U/Velto.app and X =
/// E/Contents/MacOS/velto. In order, the first failure ending the stage:
///  1. the last name of `install_root` must have the extension "app" exactly,
///     else Install "macOS install root is not an app bundle: {install_root}";
///     then P is locked (flock, exclusive) for the rest of the stage, so that
///     another helper updating a bundle in the same folder waits: tried at
///     once and every 250 ms on the monotonic clock, and when P is still
///     locked more than 120 s after the first try, Install "timed out waiting
///     for another update in the folder of {install_root}", nothing touched.
///     A folder that cannot be opened for it or locked (a file system without
///     advisory locks) is updated without the lock, as if none existed; a
///     missing P fails in the steps below as it would have. The lock is
///     released when the stage returns, before any relaunch; other programs
///     that use the working names without taking it are not kept out;
///  2. a B left by an earlier run is settled before anything else: when lstat
///     of `install_root` fails with anything but ENOENT, the stage ends with
///     that Io error and B untouched; when nothing is at `install_root` and
///     something is at B, B is the only copy of the installed bundle, left by
///     a run that ended mid-swap, and is renamed back (Io if that fails; B
///     then stays); when something is at `install_root`, B is removed (Io);
///  3. stale U and S are removed (Io);
///  4. U is created anew with mode 0700 whatever the umask, its missing
///     parents with the umask (Io; EEXIST for any entry found at U by then,
///     which is never reused); `ditto -xk <package> <U>` is run: Install
///     "failed to run ditto: {error}" or "ditto exited with status {status}";
///  5. E, E/Contents and E/Contents/MacOS must each be a directory by lstat,
///     not a link, and X a regular file once links are followed, else
///     Install "updated macOS bundle is missing executable: {X}"; U is left
///     as ditto filled it;
///  6. E is renamed to S, then U is removed (Io);
///  7. a B that has appeared since step 2 is removed (Io);
///  8. with SIGTERM, SIGINT and SIGHUP blocked, `install_root` is renamed to
///     B (Io; ENOENT when no bundle is installed, S then stays), and S to
///     `install_root`. If that fails, B is renamed back once, its outcome
///     ignored, and the stage fails with Install "failed to move update into
///     place: {error of the first rename}". The signals are then unblocked,
///     so one that arrived during the swap ends the helper only now, with
///     the bundle in place (and B not yet removed). Otherwise B is removed,
///     a failure of that being ignored.
/// Paths beginning with "-" reach ditto as "./" followed by the path; messages
/// show every path as given. Nothing else about the new bundle is changed.
Result<void> install_macos_bundle(std::string_view install_root, std::string_view package_path);

}  // namespace velto
