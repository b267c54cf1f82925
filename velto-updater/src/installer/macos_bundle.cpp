// The bundle installation: settle leftovers, extract beside the installed
// bundle, check, swap.
#include "installer/macos_bundle.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "errors/install_messages.hpp"
#include "errors/out_of_memory.hpp"
#include "installer/macos_bundle_detail.hpp"
#include "installer/parent_wait_detail.hpp"
#include "installer/tool_arguments.hpp"
#include "sysops/advisory_lock.hpp"
#include "sysops/durability.hpp"
#include "sysops/entries.hpp"
#include "sysops/filesystem.hpp"
#include "sysops/paths.hpp"
#include "sysops/remove_tree.hpp"
#include "sysops/run_tool.hpp"
#include "sysops/signals.hpp"
#include "text/concat.hpp"

namespace velto {

namespace macos_bundle_detail {

namespace {

// U is made anew and private: ditto fills it with the bundle about to be
// installed, so nobody else may add to it, and an entry that turned up
// after the clearing is never reused. Missing parents are made as any
// directory of the helper's, with the umask.
Result<void> create_unpack_dir(const BundleWorkPaths& paths) {
  Result<void, SystemError> made = create_private_dir(paths.unpack);
  if (!made.ok() && made.error().code() == ENOENT) {
    VELTO_TRY(create_dir_tree(paths.folder));
    made = create_private_dir(paths.unpack);
  }
  if (!made.ok()) return Err(UpdateError::io(made.error()));
  return {};
}

}  // namespace

Result<BundleWorkPaths> bundle_work_paths(std::string_view install_root) {
  const std::optional<std::string_view> name = last_name(install_root);
  const std::optional<std::string_view> extension =
      name ? name_extension(*name) : std::optional<std::string_view>();
  // A path with a last name always has a parent; checked all the same.
  const std::optional<std::string> parent = parent_path(install_root);
  if (!extension || *extension != "app" || !parent) {
    return Err(install_error::not_app_bundle(install_root));
  }
  // Refused here rather than by the first rename that forms the name, which
  // would come after the clearing and the extraction.
  if (name->size() + kStagedBundleSuffix.size() > kMaxNameBytes) {
    return Err(UpdateError::io(SystemError::from_errno(ENAMETOOLONG)));
  }

  BundleWorkPaths paths;
  paths.folder = *parent;
  paths.lock = join_path(paths.folder, kFolderLockName);
  paths.unpack = join_path(paths.folder, kUnpackDirName);
  paths.staged = join_path(paths.folder, concat({*name, kStagedBundleSuffix}));
  paths.backup = join_path(paths.folder, concat({*name, kBackupBundleSuffix}));
  paths.extracted = join_path(paths.unpack, kArchiveBundleName);
  paths.executable =
      join_path(join_path(join_path(paths.extracted, "Contents"), "MacOS"), kExecutableName);
  return paths;
}

Result<void> settle_backup(std::string_view install_root, std::string_view backup,
                           const RenameFn& rename) {
  // A run that ended between the two renames of the swap left the installed
  // bundle only at the backup path: removing it as stale would lose the
  // application, and so would leaving it while a later step fails. So it goes
  // back first; and a backup is removed only once something is known to stand
  // at the install root. When that cannot be told, nothing is touched.
  const Result<bool, SystemError> root_present = entry_exists(install_root);
  if (!root_present.ok()) return Err(UpdateError::io(root_present.error()));
  if (root_present.value()) return remove_path_if_present(backup);
  // Only a definite ENOENT means no backup is there; a backup that cannot be
  // seen is moved back all the same, never taken for a missing one.
  const Result<bool, SystemError> backup_present = entry_exists(backup);
  if (!backup_present.ok() || backup_present.value()) VELTO_TRY(rename(backup, install_root));
  return {};
}

bool extracted_bundle_is_complete(const BundleWorkPaths& paths) {
  // A link in place of the bundle or of a folder on the way to its
  // executable would be installed as a link: into the installed bundle,
  // which the swap then turns into a link to itself, or into the unpack
  // directory, which is removed before the swap.
  const std::string contents = join_path(paths.extracted, "Contents");
  if (!is_directory_itself(paths.extracted) || !is_directory_itself(contents) ||
      !is_directory_itself(join_path(contents, "MacOS"))) {
    return false;
  }
  // The executable must hold for the bundle once installed, not only here:
  // a link out of E (beside it in the archive, into the installed bundle),
  // or an absolute one into E, would dangle or loop once E has moved to the
  // install root and the unpack directory and the backup are gone. A walk
  // that stays inside E ends at the same file wherever E stands. The system's
  // own resolution of X must agree.
  return is_regular_file_inside(paths.extracted,
                                join_path(join_path("Contents", "MacOS"), kExecutableName)) &&
         is_regular_file(paths.executable);
}

namespace {

// Once the installed bundle has become the backup, memory running out must not
// unwind past the rename that puts a bundle back at the install root: it
// counts as that rename failing, so that the move back is still tried. Nor
// past the exchange and the rename after it, once the new bundle stands.
Result<void, SystemError> rename_holding_memory(const RenameFn& rename, std::string_view from,
                                                std::string_view to) {
  return or_out_of_memory([&] { return rename(from, to); });
}

// Whether the install root holds the entry that stood at the staged path
// before an exchange that reported a failure. No heap is used, so memory
// cannot run out here; an entry that cannot be examined tells nothing.
bool exchanged_all_the_same(const Result<EntryIdentity, SystemError>& staged_entry,
                            std::string_view install_root) {
  if (!staged_entry.ok()) return false;
  const Result<EntryIdentity, SystemError> at_root = entry_identity(install_root);
  return at_root.ok() && at_root.value() == staged_entry.value();
}

}  // namespace

Result<void> swap_in_staged_bundle(std::string_view install_root, std::string_view staged,
                                   std::string_view backup, const RenameFn& rename,
                                   const RenameFn& exchange, const SyncFolderFn& sync_folder) {
  VELTO_TRY(remove_path_if_present(backup));
  // Taken before the exchange: a file system that loses the reply of a call
  // that took effect (over a network, say) reports a failure for a swap that
  // happened, and only what stands at the install root tells.
  const Result<EntryIdentity, SystemError> staged_entry = entry_identity(staged);
  Result<void, SystemError> placed;
  // Whether the swap is known to be on the disk: until it is, the old bundle
  // at the backup path may be the only complete one there.
  bool swap_durable = true;
  {
    // No signal that can be blocked may end the helper in here: between the
    // two renames nothing stands at the install root, and the application
    // would start no later run to move the backup back. Held through the
    // exchange path too, so that either way a signal takes effect with the
    // new bundle in place and the old one at the backup path.
    const ScopedTerminationBlock hold_off;
    if (rename_holding_memory(exchange, staged, install_root).ok() ||
        exchanged_all_the_same(staged_entry, install_root)) {
      // The new bundle stands, the old one is at the staged path: nothing
      // that fails from here on changes the outcome. An old bundle left at
      // the staged path is cleared by the next run like any stale one.
      (void)rename_holding_memory(rename, staged, backup);
    } else {
      // The exchange failed, for whatever reason: no support on this file
      // system, nothing installed, or any other error, and the new bundle is
      // not at the install root. It moved nothing, so the two renames run
      // exactly as without it, with their own errors, their move back and
      // their disk states. Telling which of their steps the exchange's error
      // stands for would be a guess.
      VELTO_TRY(rename(install_root, backup));
      placed = rename_holding_memory(rename, staged, install_root);
      // Best effort: the error worth reporting is the one that stopped the swap.
      if (!placed.ok()) (void)rename_holding_memory(rename, backup, install_root);
    }
    // The swap onto the disk before the old bundle goes, still held against
    // signals. Memory running out here counts as the sync failing.
    if (placed.ok() && sync_folder) {
      swap_durable = or_out_of_memory([&] { return sync_folder(); }).ok();
    }
  }
  if (!placed.ok()) return Err(install_error::move_into_place_failed(placed.error()));
  // The new bundle stands, and counts as installed either way. Not known to
  // be on the disk, it keeps the old one beside it, which the next run clears
  // as it clears any stale backup.
  if (!swap_durable) return {};
  // A backup that cannot be removed, for want of memory too, is only clutter,
  // and the next run clears it.
  (void)or_out_of_memory([&] { return remove_path_if_present(backup); });
  return {};
}

Result<std::optional<UniqueFd>> lock_install_folder(std::string_view install_root,
                                                    const BundleWorkPaths& paths,
                                                    std::chrono::nanoseconds timeout,
                                                    const TryLockFn& try_lock) {
  // Locking only keeps two helpers apart; where it cannot be had, the stage
  // runs as it would without it, and a folder that is missing or out of
  // reach fails in the steps that need it, with their own errors. Not the
  // folder itself but a file in it is locked: flock needs no more than a
  // descriptor opened for reading, and anybody who may list the folder may
  // open that, while the lock file is open to its owner and group only.
  Result<std::optional<UniqueFd>, SystemError> opened = open_lock_file(paths.lock);
  if (!opened.ok() || !opened.value()) return std::optional<UniqueFd>();
  const int fd = opened.value()->get();
  bool lockable = true;
  const auto attempt = [&] {
    const Result<LockAttempt, SystemError> tried = try_lock(fd);
    if (!tried.ok()) lockable = false;
    return !tried.ok() || tried.value() == LockAttempt::Acquired;
  };
  const parent_wait_detail::WaitHooks clock = parent_wait_detail::system_hooks();
  if (parent_wait_detail::poll_until(attempt, kFolderLockPollInterval, timeout, clock.now,
                                     clock.sleep) == parent_wait_detail::PollEnd::TimedOut) {
    return Err(install_error::folder_lock_timeout(install_root));
  }
  if (!lockable) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(*opened.value()));
}

namespace {

// sync_tree of S, then sync_entry of P, opened for it; returns P's descriptor
// for the sync after the swap. Every failure of a sync is Io: a sync not
// offered is none. A P that cannot be opened (no read permission, as for its
// lock) gets no sync of its own, before the swap or after it; S's stands.
Result<UniqueFd> sync_staged_bundle(const BundleWorkPaths& paths, const SyncTreeFn& sync_tree_fn,
                                    const SyncEntryFn& sync_entry_fn) {
  if (Result<void, SystemError> synced = sync_tree_fn(paths.staged); !synced.ok()) {
    return Err(UpdateError::io(synced.error()));
  }
  Result<UniqueFd, SystemError> folder = open_directory(paths.folder);
  if (!folder.ok()) return UniqueFd();
  if (Result<void, SystemError> synced = sync_entry_fn(folder.value().get()); !synced.ok()) {
    return Err(UpdateError::io(synced.error()));
  }
  return std::move(folder).value();
}

// The steps of the stage. With P the parent of the install root and N its
// last name, L = P/.velto-update.lock, U = P/.velto-update-unpack, S =
// P/N.update-tmp, B = P/N.previous, E = U/Velto.app and X =
// E/Contents/MacOS/velto; the first failure ends the stage:
//  1. N must have the extension "app" exactly, and N.update-tmp must be a
//     name the file system takes (bundle_work_paths); then L is locked
//     (flock, exclusive) for the rest of the stage: tried at once and every
//     250 ms on the monotonic clock, and given up with a time-out once L is
//     still locked more than 120 s after the first try. An L that cannot be
//     opened, is no regular file or cannot be locked leaves P updated
//     without the lock (install_macos_bundle_with, lock_install_folder);
//  2. a B left by an earlier run is settled before anything else: when lstat
//     of the install root fails with anything but ENOENT, the stage ends
//     with that error and B untouched; when nothing is at the install root
//     and something is at B, B is renamed back; when something is at the
//     install root, B is removed (settle_backup);
//  3. stale U and S are removed;
//  4. U is created anew with mode 0700 whatever the umask, its missing
//     parents with the umask (EEXIST for any entry found at U by then,
//     which is never reused); `ditto -xk <package> <U>` is run with L's
//     descriptor, so that a ditto the helper leaves behind keeps others out
//     of U until it ends;
//  5. E, E/Contents and E/Contents/MacOS must each be a directory by lstat,
//     not a link, and X a regular file once links are followed inside E
//     (extracted_bundle_is_complete); U is left as ditto filled it;
//  6. E is renamed to S, then U is removed; S is made durable (sync_tree)
//     and so is its name in P (sync_entry of P, opened read-only; a P that
//     cannot be opened gets no sync of its own, here or after the swap);
//  7. a B that has appeared since step 2 is removed (swap_in_staged_bundle,
//     as is step 8);
//  8. with every signal that can be blocked held off, S and the install
//     root are exchanged in one call, and S, now the old bundle, is renamed
//     to B, a failure of that being ignored. An exchange that fails with S's
//     entry at the install root has happened, and goes on so. Otherwise it
//     has moved nothing, and the two renames run instead: the install root
//     to B, and S to the install root; if that fails, B is renamed back
//     once, its outcome ignored. The signals are then unblocked, so one that
//     arrived during the swap ends the helper only now, with the bundle in
//     place. Before they are, once the new bundle stands, P is synced again
//     (sync_entry): the swap is on the disk before the old bundle goes. If
//     that sync fails (memory running out included), B is kept for the next
//     run to clear; otherwise B is removed, a failure of that (memory
//     running out included) being ignored.
Result<void> install_steps(std::string_view install_root, std::string_view package_path,
                           const BundleWorkPaths& paths, int lock_fd, const StageHooks& hooks) {
  const RenameFn rename = hooks.rename ? hooks.rename : RenameFn(rename_path);
  const RenameFn exchange = hooks.exchange ? hooks.exchange : RenameFn(exchange_paths);
  const SyncTreeFn sync_tree_fn = hooks.sync_tree ? hooks.sync_tree : SyncTreeFn(sync_tree);
  const SyncEntryFn sync_entry_fn = hooks.sync_entry ? hooks.sync_entry : SyncEntryFn(sync_entry);

  VELTO_TRY(settle_backup(install_root, paths.backup, rename));
  VELTO_TRY(remove_path_if_present(paths.unpack));
  VELTO_TRY(remove_path_if_present(paths.staged));
  if (hooks.before_unpack_dir) hooks.before_unpack_dir();
  VELTO_TRY(create_unpack_dir(paths));
  VELTO_TRY(run_tool("ditto",
                     {"-xk", tool_path_argument(package_path), tool_path_argument(paths.unpack)},
                     lock_fd));
  if (!extracted_bundle_is_complete(paths)) {
    return Err(install_error::missing_executable(paths.executable));
  }
  VELTO_TRY(rename_path(paths.extracted, paths.staged));
  VELTO_TRY(remove_path_if_present(paths.unpack));
  // The new bundle's data and its name onto the disk before it can stand at
  // the install root (neither ditto nor the renames make anything durable).
  VELTO_ASSIGN_OR_RETURN(const UniqueFd folder,
                         sync_staged_bundle(paths, sync_tree_fn, sync_entry_fn));
  const int folder_fd = folder.get();
  return swap_in_staged_bundle(install_root, paths.staged, paths.backup, rename, exchange,
                               [&]() -> Result<void, SystemError> {
                                 if (folder_fd < 0) return {};
                                 return sync_entry_fn(folder_fd);
                               });
}

}  // namespace

Result<void> install_macos_bundle_with(std::string_view install_root, std::string_view package_path,
                                       const StageHooks& hooks) {
  // A root that is no bundle, or whose working names would be too long, is
  // refused before anything is touched, with no lock to wait for.
  VELTO_ASSIGN_OR_RETURN(const BundleWorkPaths paths, bundle_work_paths(install_root));
  const TryLockFn try_lock = hooks.try_lock ? hooks.try_lock : TryLockFn(try_lock_exclusive);
  VELTO_ASSIGN_OR_RETURN(const std::optional<UniqueFd> folder_lock,
                         lock_install_folder(install_root, paths, hooks.lock_timeout, try_lock));
  // The lock is held until the stage has ended, the removal of the backup
  // included, and released (folder_lock closed) before the run goes on; a
  // ditto left running holds it until it ends.
  return install_steps(install_root, package_path, paths, folder_lock ? folder_lock->get() : -1,
                       hooks);
}

}  // namespace macos_bundle_detail

Result<void> install_macos_bundle(std::string_view install_root, std::string_view package_path) {
  return macos_bundle_detail::install_macos_bundle_with(install_root, package_path, {});
}

}  // namespace velto
