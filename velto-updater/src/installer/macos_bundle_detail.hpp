// The parts of the bundle installation that tests drive on their own: the
// working paths, the settling of a backup left by an earlier run, the check
// of the extracted bundle, and the swap over an injectable rename so that a
// failure of any of its renames can be produced. Used by macos_bundle.cpp and
// its tests only.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "errors/update_error.hpp"
#include "installer/macos_bundle.hpp"
#include "sysops/advisory_lock.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto::macos_bundle_detail {

struct BundleWorkPaths {
  std::string folder;      // P: the parent of the install root ("" for a bare name)
  std::string lock;        // L: P joined with ".velto-update.lock"
  std::string unpack;      // U: P joined with ".velto-update-unpack"
  std::string staged;      // S: P joined with N + ".update-tmp", N the root's last name
  std::string backup;      // B: P joined with N + ".previous"
  std::string extracted;   // E: U joined with "Velto.app"
  std::string executable;  // X: E joined with "Contents", "MacOS", "velto"
};

/// The working paths beside `install_root`, worked out once per run and
/// handed to every step. Install "macOS install root is not an app bundle:
/// {install_root}" when its last name is missing or its extension is not
/// exactly "app"; Io with ENAMETOOLONG when the last name followed by
/// ".update-tmp", the longest working name, would be longer than
/// kMaxNameBytes.
Result<BundleWorkPaths> bundle_work_paths(std::string_view install_root);

using RenameFn =
    std::function<Result<void, SystemError>(std::string_view from, std::string_view to)>;

/// What a backup left at `backup` by an earlier run means, dealt with before
/// anything is extracted. By lstat of `install_root`:
///   - it fails with anything but ENOENT: Io with that error, `backup`
///     untouched (it may be the only copy of the installed bundle);
///   - nothing there, and an entry at `backup` (or lstat of `backup` failing
///     otherwise than with ENOENT): a run ended between the two renames of
///     the swap, and `backup` is renamed back to `install_root` (Io if that
///     fails; `backup` then stays);
///   - nothing at either: nothing is done;
///   - an entry there (a dangling link too): `backup` is stale and removed
///     (Io if that fails).
Result<void> settle_backup(std::string_view install_root, std::string_view backup,
                           const RenameFn& rename);

/// Whether what was extracted is a bundle to install: E, E/Contents and
/// E/Contents/MacOS each a directory by lstat (a symbolic link in any of these
/// places is refused, wherever it points), and X a regular file once links
/// are followed, the links staying inside E (is_regular_file_inside): X may
/// be a relative link to another file of the bundle, but not one that leaves
/// E on the way, nor an absolute one, which would name E by the path it is
/// about to leave.
bool extracted_bundle_is_complete(const BundleWorkPaths& paths);

/// Makes the swap durable: sync_entry of the folder holding the bundles.
using SyncFolderFn = std::function<Result<void, SystemError>()>;

/// Steps 7 and 8 of the stage (see macos_bundle.cpp): the new bundle at
/// `staged` swapped in for the one at `install_root`, `exchange` making the
/// exchange and `rename` every rename. An exchange that fails but leaves at
/// `install_root` the entry that stood at `staged` before it (by device and
/// inode) has happened all the same, and counts as a successful one; where
/// that entry could not be examined, the exchange counts as failed. Outcomes:
///   - Io when a `backup` that appeared since the settling cannot be
///     removed; nothing has moved;
///   - after a failed exchange, Io when the installed bundle cannot be
///     renamed to `backup` (ENOENT when none is installed; `staged` stays);
///   - Install "failed to move update into place: {error}" when `staged`
///     cannot be renamed to `install_root`; `backup` has been renamed back
///     once, its outcome ignored;
///   - success: the new bundle at `install_root`, and the old one removed,
///     or left at `staged` when the rename after a successful exchange
///     failed, or at `backup` when its removal failed.
/// Once the new bundle stands, `sync_folder` (when set) is called, with the
/// signals still held off; if it fails, or memory runs out in it, the update
/// still succeeds, but `backup` is kept, not removed.
/// A signal that can be blocked takes effect only once the outcome is
/// settled and the bundle in place. Memory running out in the exchange
/// counts as its failing with ENOMEM, in a rename after it as that rename
/// failing with ENOMEM, and in the removal of `backup` as nothing.
Result<void> swap_in_staged_bundle(std::string_view install_root, std::string_view staged,
                                   std::string_view backup, const RenameFn& rename,
                                   const RenameFn& exchange, const SyncFolderFn& sync_folder = {});

using TryLockFn = std::function<Result<LockAttempt, SystemError>(int fd)>;
using SyncTreeFn = std::function<Result<void, SystemError>(std::string_view path)>;
using SyncEntryFn = std::function<Result<void, SystemError>(int fd)>;

/// Waits for the exclusive lock on the lock file `paths.lock`, opened (and
/// created if missing) by open_lock_file, `try_lock` making each attempt: at
/// once, then every kFolderLockPollInterval on the monotonic clock as the
/// parent wait polls. Returns the descriptor through which the lock is held
/// (closing it releases the lock, unless a running tool holds it too); none,
/// at once and silently, when the file cannot be opened or created (a missing
/// folder, no access, no descriptor left), is no regular file, or an attempt
/// fails otherwise than with HeldElsewhere (ENOTSUP, EOPNOTSUPP, ENOLCK,
/// ...): the stage then goes on without the lock. Install "timed out waiting
/// for another update in the folder of {install_root}" when an attempt finds
/// the lock held elsewhere more than `timeout` after the first one.
Result<std::optional<UniqueFd>> lock_install_folder(std::string_view install_root,
                                                    const BundleWorkPaths& paths,
                                                    std::chrono::nanoseconds timeout,
                                                    const TryLockFn& try_lock);

/// Places where tests step into the whole stage.
struct StageHooks {
  /// Every rename of the settling and of the swap; rename_path when empty.
  RenameFn rename;
  /// Every attempt at the install folder's lock; try_lock_exclusive when empty.
  TryLockFn try_lock;
  /// How long the stage waits for another update's lock on the folder.
  std::chrono::nanoseconds lock_timeout = kFolderLockTimeout;
  /// The exchange of the swap; exchange_paths when empty.
  RenameFn exchange;
  /// Called after the stale unpack directory and staged bundle are removed,
  /// just before the unpack directory is created.
  std::function<void()> before_unpack_dir;
  /// The sync of the staged bundle; sync_tree when empty.
  SyncTreeFn sync_tree;
  /// Every sync of the install folder, before the swap and after it;
  /// sync_entry when empty.
  SyncEntryFn sync_entry;
};

/// install_macos_bundle with `hooks`.
Result<void> install_macos_bundle_with(std::string_view install_root, std::string_view package_path,
                                       const StageHooks& hooks);

}  // namespace velto::macos_bundle_detail
