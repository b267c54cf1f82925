// The pieces of the bundle stage that tests drive on their own (the working
// paths, the lock on the install folder, the settling of a backup left by an
// earlier run, the check of the extracted bundle, the swap) and the hooks
// through which they step into it, so that a failure of any rename, lock
// attempt or sync can be produced. Each piece states only what it adds to
// install_macos_bundle's contract; the letters P, N, L, U, S, B and X are
// that contract's. Used by macos_bundle.cpp and its tests only.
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
#include "sysops/durability.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/filesystem.hpp"

namespace velto::macos_bundle_detail {

struct BundleWorkPaths {
  std::string folder;      // P ("" for a bare name: the working directory)
  std::string lock;        // L
  std::string unpack;      // U
  std::string staged;      // S
  std::string backup;      // B
  std::string extracted;   // E: U joined with "Velto.app", the bundle ditto unpacked
  std::string executable;  // X: E joined with "Contents", "MacOS", "velto"
};

/// The working paths of `install_root`, worked out once per run and handed
/// to every step; L, U, S and B are P joined with their names. Fails with the
/// stage's first two errors: a root without a last name is no app bundle
/// either, and the names are measured by N followed by ".update-tmp", the
/// longest of them, against kMaxNameBytes.
Result<BundleWorkPaths> bundle_work_paths(std::string_view install_root);

using RenameFn =
    std::function<Result<void, SystemError>(std::string_view from, std::string_view to)>;

/// Places where tests step into the stage; each defaults to what the stage
/// does there (the real call, or nothing), so that install_macos_bundle is
/// install_macos_bundle_with default hooks.
struct StageHooks {
  /// Every rename of the settling and of the swap.
  RenameFn rename = ::velto::rename_path;
  /// Every attempt at L's lock.
  std::function<Result<LockAttempt, SystemError>(int fd)> try_lock = ::velto::try_lock_exclusive;
  /// How long the stage waits for another update's lock on the folder.
  std::chrono::nanoseconds lock_timeout = kFolderLockTimeout;
  /// The exchange of the swap.
  RenameFn exchange = ::velto::exchange_paths;
  /// Called once stale U and S are removed, just before U is created.
  std::function<void()> before_unpack_dir = [] {};
  /// The sync of the staged bundle.
  std::function<Result<void, SystemError>(std::string_view path)> sync_tree = ::velto::sync_tree;
  /// Every sync of P, before the swap and after it.
  std::function<Result<void, SystemError>(int fd)> sync_entry = ::velto::sync_entry;
};

/// Settles what a B at `backup` means as install_macos_bundle states it,
/// `hooks.rename` moving it back. What stands at `install_root` is told by
/// lstat, so a dangling link there counts as an installed bundle; an lstat of
/// `backup` that fails otherwise than with ENOENT counts as a backup there,
/// and it is moved back. With nothing at either path nothing is done. Io with
/// the error of the first lstat, of the rename (`backup` then stays) or of the
/// removal.
Result<void> settle_backup(std::string_view install_root, std::string_view backup,
                           const StageHooks& hooks);

/// Whether what was extracted is a bundle to install, by the test of the
/// stage's missing-executable error. The links followed from X stay inside E
/// (is_regular_file_inside): X may be a relative link to another file of the
/// bundle, but not one that leaves E on the way, nor an absolute one, which
/// would name E by the path it is about to leave.
bool extracted_bundle_is_complete(const BundleWorkPaths& paths);

/// Steps 7 and 8 of the stage (see macos_bundle.cpp): the new bundle at
/// `staged` swapped in for the one at `install_root` by `hooks.exchange` and
/// `hooks.rename`, with the outcomes, disk states and signals that
/// install_macos_bundle states for the swap and for B, and besides:
///   - Io when a `backup` that appeared since the settling cannot be
///     removed; nothing has moved;
///   - an exchange counts as failed where the entry that stood at `staged`
///     could not be examined, before it or after it;
///   - on success the old bundle is removed, or left at `staged` when the
///     rename after a successful exchange failed, or at `backup` when its
///     removal or the sync failed;
///   - the sync of the swap is `hooks.sync_entry` on `folder_fd`, the folder
///     holding the bundles; a negative `folder_fd` is no sync, and the swap
///     then counts as durable;
///   - memory running out in the exchange counts as its failing with ENOMEM,
///     in a rename after it as that rename failing with ENOMEM, and in the
///     removal of `backup` as nothing.
Result<void> swap_in_staged_bundle(std::string_view install_root, std::string_view staged,
                                   std::string_view backup, int folder_fd, const StageHooks& hooks);

/// Takes L's exclusive lock (L = `paths.lock`, opened and made by
/// open_lock_file), each attempt made by `hooks.try_lock` and polled by
/// poll_until as install_macos_bundle states, `hooks.lock_timeout` in place
/// of its 120 s, counted from the first attempt. Returns the descriptor
/// through which the lock is held (closing it releases the lock, unless a
/// running tool holds it too), or none, at once and silently, for every L the
/// stage does without: besides those install_macos_bundle lists, when no
/// descriptor is left, and when an attempt fails otherwise than with
/// HeldElsewhere (ENOTSUP, EOPNOTSUPP, ENOLCK, ...). Its one error is the
/// stage's time-out.
Result<std::optional<UniqueFd>> lock_install_folder(std::string_view install_root,
                                                    const BundleWorkPaths& paths,
                                                    const StageHooks& hooks);

/// install_macos_bundle with `hooks`.
Result<void> install_macos_bundle_with(std::string_view install_root, std::string_view package_path,
                                       const StageHooks& hooks);

}  // namespace velto::macos_bundle_detail
