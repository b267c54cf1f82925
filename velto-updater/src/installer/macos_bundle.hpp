// Replacing the installed .app bundle with the one in a zip package.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

inline constexpr std::string_view kUnpackDirName = ".velto-update-unpack";
inline constexpr std::string_view kFolderLockName = ".velto-update.lock";
/// The staged and the backup bundle are named after the installed one: its
/// last name followed by these.
inline constexpr std::string_view kStagedBundleSuffix = ".update-tmp";
inline constexpr std::string_view kBackupBundleSuffix = ".previous";
inline constexpr std::string_view kArchiveBundleName = "Velto.app";
inline constexpr std::string_view kExecutableName = "velto";  // in Contents/MacOS
/// The longest name of a directory entry, in bytes, on the file systems of
/// macOS and Linux (NAME_MAX).
inline constexpr std::size_t kMaxNameBytes = 255;

/// The unpack directory is shared by every bundle in one folder, so one
/// update per folder runs at a time; the next one polls for the folder's lock
/// this often, for at most this long.
inline constexpr std::chrono::milliseconds kFolderLockPollInterval{250};
inline constexpr std::chrono::seconds kFolderLockTimeout{120};

/// Replaces the bundle at `install_root` with the Velto.app of the zip
/// package at `package_path`, extracted by ditto beside it; the steps it
/// takes are listed, in order, beside the code in macos_bundle.cpp. With P
/// the parent of `install_root` and N its last name (whatever they are), the
/// working paths are U = P/.velto-update-unpack (the extraction), S =
/// P/N.update-tmp (the new bundle before the swap), B = P/N.previous (the old
/// bundle during the swap) and L = P/.velto-update.lock (the folder's lock);
/// X is U/Velto.app/Contents/MacOS/velto. The first failure ends the stage:
///  - Install "macOS install root is not an app bundle: {install_root}" when
///    N does not have the extension "app" exactly; nothing is touched and no
///    lock waited for;
///  - Io with ENAMETOOLONG when N followed by ".update-tmp" is longer than a
///    name may be (255 bytes); nothing is touched and no lock waited for;
///  - Install "timed out waiting for another update in the folder of
///    {install_root}" when another helper holds L's lock for more than 120 s
///    (polled every 250 ms on the monotonic clock); nothing is touched but L,
///    created if missing. L is opened read-only without following a link and
///    created with mode 0640 whatever the umask, so that only the owner and
///    the group of the file (on macOS, the folder's) can take the lock. An L
///    that cannot be opened or created (EACCES, a missing P, ...), that is no
///    regular file (a link, a FIFO, a directory) or cannot be locked (a file
///    system without advisory locks) leaves the folder updated without the
///    lock; a missing P fails in a later step as it would have. L is never
///    removed. Programs that use the working names without the lock are not
///    kept out;
///  - Io with the system error of a step on the disk: lstat of
///    `install_root` failing otherwise than with ENOENT (B untouched),
///    moving B back or removing it, clearing U or S, creating U (EEXIST for
///    an entry found at U once it was cleared: U is never reused), moving
///    the extracted bundle to S, making S and its name in P durable (a
///    sync the file or file system does not offer is skipped; the installed
///    bundle is untouched and S stays), or renaming the installed bundle to
///    B (ENOENT when none is installed, S then stays);
///  - Install "failed to run ditto: {error}" or "ditto exited with status
///    {status}"; ditto is handed L's descriptor, so that the lock holds until
///    ditto has ended even when the helper is killed first;
///  - Install "updated macOS bundle is missing executable: {X}" when the
///    extracted Velto.app, its Contents or Contents/MacOS is no directory by
///    lstat (a symbolic link is refused, wherever it points) or X is no
///    regular file once links are followed inside the bundle; U is left as
///    ditto filled it;
///  - Install "failed to move update into place: {error of the rename}"
///    when the new bundle cannot be renamed to `install_root`; the old one
///    has been moved back once from B, and stays there if that failed too,
///    for the next run to move back.
/// On every other failure the installed bundle stands complete at
/// `install_root`. On success the new bundle stands there, and once P has
/// been synced again B is removed, a failure of that (memory running out
/// included) being ignored; when that sync fails (memory running out in it
/// included), B is kept for the next run to clear, the update succeeding all
/// the same.
/// Edge cases:
///  - a B with nothing at `install_root` is the only copy of the installed
///    bundle, left by a run that ended mid-swap, and is moved back before
///    anything else; a B beside an installed bundle is stale and removed.
///    Another bundle's B and S in the same folder bear its own name and are
///    never touched;
///  - U is made with mode 0700 whatever the umask, its missing parents with
///    the umask;
///  - where the file system exchanges two entries in one call, the swap is
///    that exchange, so the install root is never without a complete bundle.
///    An exchange that reports a failure but finds S's entry (device and
///    inode, taken before it) at the install root has happened, and the
///    stage goes on as after a successful one; otherwise it has moved
///    nothing and the two renames run instead;
///  - what the swap relies on is on stable storage before it is needed: the
///    new bundle and its name in P before the swap, the swap itself before B
///    is removed; so a power cut at any instant leaves a complete bundle at
///    `install_root`, or the old one at B for the next run to move back;
///  - a signal that can be blocked and arrives during the swap takes effect
///    only once the swap has ended, with a bundle at the install root;
///  - the lock on L is released when the stage returns, before any
///    relaunch.
/// Paths beginning with "-" reach ditto as "./" followed by the path; messages
/// show every path as given. Nothing else about the new bundle is changed.
Result<void> install_macos_bundle(std::string_view install_root, std::string_view package_path);

}  // namespace velto
