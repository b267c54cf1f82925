// The bundle installation: settle leftovers, extract beside the installed
// bundle, check, swap.
#include "installer/macos_bundle.hpp"

#include <cerrno>
#include <string>
#include <vector>

#include "errors/install_messages.hpp"
#include "errors/out_of_memory.hpp"
#include "installer/macos_bundle_detail.hpp"
#include "installer/polling.hpp"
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
                           const StageHooks& hooks) {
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
  if (!backup_present.ok() || backup_present.value()) {
    VELTO_TRY(hooks.rename(backup, install_root));
  }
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
                                   std::string_view backup, int folder_fd,
                                   const StageHooks& hooks) {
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
    if (rename_holding_memory(hooks.exchange, staged, install_root).ok() ||
        exchanged_all_the_same(staged_entry, install_root)) {
      // The new bundle stands, the old one is at the staged path: nothing
      // that fails from here on changes the outcome. An old bundle left at
      // the staged path is cleared by the next run like any stale one.
      (void)rename_holding_memory(hooks.rename, staged, backup);
    } else {
      // The exchange failed, for whatever reason: no support on this file
      // system, nothing installed, or any other error, and the new bundle is
      // not at the install root. It moved nothing, so the two renames run
      // exactly as without it, with their own errors, their move back and
      // their disk states. Telling which of their steps the exchange's error
      // stands for would be a guess.
      VELTO_TRY(hooks.rename(install_root, backup));
      placed = rename_holding_memory(hooks.rename, staged, install_root);
      // Best effort: the error worth reporting is the one that stopped the swap.
      if (!placed.ok()) (void)rename_holding_memory(hooks.rename, backup, install_root);
    }
    // The swap onto the disk before the old bundle goes, still held against
    // signals. Memory running out here counts as the sync failing.
    if (placed.ok() && folder_fd >= 0) {
      swap_durable = or_out_of_memory([&] { return hooks.sync_entry(folder_fd); }).ok();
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
                                                    const StageHooks& hooks) {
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
    const Result<LockAttempt, SystemError> tried = hooks.try_lock(fd);
    if (!tried.ok()) lockable = false;
    return !tried.ok() || tried.value() == LockAttempt::Acquired;
  };
  if (poll_until(attempt, kFolderLockPollInterval, hooks.lock_timeout, PollClock{}) ==
      PollEnd::TimedOut) {
    return Err(install_error::folder_lock_timeout(install_root));
  }
  if (!lockable) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(*opened.value()));
}

namespace {

// The syncs of step 6; returns P's descriptor, opened for them, for the sync
// after the swap. Every failure of a sync is Io. A P that cannot be opened (no
// read permission, as for its lock) gets no sync of its own, before the swap
// or after it; S's stands.
Result<UniqueFd> sync_staged_bundle(const BundleWorkPaths& paths, const StageHooks& hooks) {
  if (Result<void, SystemError> synced = hooks.sync_tree(paths.staged); !synced.ok()) {
    return Err(UpdateError::io(synced.error()));
  }
  Result<UniqueFd, SystemError> folder = open_directory(paths.folder);
  if (!folder.ok()) return UniqueFd();
  if (Result<void, SystemError> synced = hooks.sync_entry(folder.value().get()); !synced.ok()) {
    return Err(UpdateError::io(synced.error()));
  }
  return std::move(folder).value();
}

// The steps of the stage, in order, on the working paths of
// install_macos_bundle and E of BundleWorkPaths; what each leaves behind when
// it fails is stated there, and the first failure ends the stage:
//  1. the working paths are worked out (bundle_work_paths), and L is locked
//     for the rest of the stage (lock_install_folder), both by
//     install_macos_bundle_with;
//  2. a B left by an earlier run is settled (settle_backup);
//  3. stale U and S are removed;
//  4. U is created anew (create_unpack_dir), and `ditto -xk <package> <U>`
//     is run;
//  5. E is checked (extracted_bundle_is_complete);
//  6. E is renamed to S, then U is removed; S is made durable (sync_tree),
//     and so is its name in P (sync_entry of P) (sync_staged_bundle);
//  7. a B that has appeared since step 2 is removed (swap_in_staged_bundle,
//     as is step 8);
//  8. with every signal that can be blocked held off, S and the install
//     root are exchanged in one call, and S, now the old bundle, is renamed
//     to B; where the exchange moved nothing, the two renames run instead:
//     the install root to B, and S to the install root, and if that fails, B
//     back to the install root. Once the new bundle stands, P is synced again
//     (sync_entry); then the signals are let through, and B is removed.
Result<void> install_steps(std::string_view install_root, std::string_view package_path,
                           const BundleWorkPaths& paths, int lock_fd, const StageHooks& hooks) {
  VELTO_TRY(settle_backup(install_root, paths.backup, hooks));
  VELTO_TRY(remove_path_if_present(paths.unpack));
  VELTO_TRY(remove_path_if_present(paths.staged));
  hooks.before_unpack_dir();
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
  VELTO_ASSIGN_OR_RETURN(const UniqueFd folder, sync_staged_bundle(paths, hooks));
  return swap_in_staged_bundle(install_root, paths.staged, paths.backup, folder.get(), hooks);
}

}  // namespace

Result<void> install_macos_bundle_with(std::string_view install_root, std::string_view package_path,
                                       const StageHooks& hooks) {
  // A root that is no bundle, or whose working names would be too long, is
  // refused before anything is touched, with no lock to wait for.
  VELTO_ASSIGN_OR_RETURN(const BundleWorkPaths paths, bundle_work_paths(install_root));
  VELTO_ASSIGN_OR_RETURN(const std::optional<UniqueFd> folder_lock,
                         lock_install_folder(install_root, paths, hooks));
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
