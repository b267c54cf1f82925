// The bundle installation: extract beside the installed bundle, check, swap.
#include "installer/macos_bundle.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "errors/install_messages.hpp"
#include "installer/macos_bundle_steps.hpp"
#include "installer/tool_arguments.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/filesystem.hpp"
#include "sysops/paths.hpp"
#include "sysops/run_tool.hpp"

namespace velto {

namespace macos_bundle_detail {

namespace {

// Only a definite ENOENT means nothing is there; any other answer (a NUL in
// the path, EACCES, ENOTDIR) counts as present, so that an entry that cannot
// be seen is never taken for a missing one.
bool path_present(std::string_view path) {
  const auto c_path = to_c_path(path);
  if (!c_path.ok()) return true;
  struct stat st;
  return ::lstat(c_path.value().c_str(), &st) == 0 || errno != ENOENT;
}

// Whether an entry stands at `path`: ENOENT is absence; any other failure of
// lstat is returned, since the answer is then unknown.
Result<bool, SystemError> entry_present(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_path, to_c_path(path));
  struct stat st;
  if (::lstat(c_path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Err(SystemError::from_errno(errno));
}

}  // namespace

std::optional<BundleWorkPaths> bundle_work_paths(std::string_view install_root) {
  const std::optional<std::string_view> name = last_name(install_root);
  if (!name) return std::nullopt;
  const std::optional<std::string_view> extension = name_extension(*name);
  if (!extension || *extension != "app") return std::nullopt;
  // A path with a last name always has a parent; checked all the same.
  const std::optional<std::string> parent = parent_path(install_root);
  if (!parent) return std::nullopt;

  BundleWorkPaths paths;
  paths.unpack = join_path(*parent, kUnpackDirName);
  paths.staged = join_path(*parent, kStagedBundleName);
  paths.backup = join_path(*parent, kBackupBundleName);
  paths.extracted = join_path(paths.unpack, kArchiveBundleName);
  paths.executable = join_path(join_path(join_path(paths.extracted, "Contents"), "MacOS"), "velto");
  return paths;
}

Result<void> swap_in_staged_bundle(std::string_view install_root, std::string_view staged,
                                   std::string_view backup, const RenameFn& rename) {
  // A run that ended between the two renames below left the installed bundle
  // only at the backup path: removing it as stale would lose the application.
  // So the backup is removed only once something is known to stand at the
  // install root; when that cannot be told, the stage stops before touching it.
  const Result<bool, SystemError> root_present = entry_present(install_root);
  if (!root_present.ok()) return Err(UpdateError::io(root_present.error()));
  if (!root_present.value() && path_present(backup)) {
    VELTO_TRY(rename(backup, install_root));
  } else {
    VELTO_TRY(remove_path_if_present(backup));
  }
  VELTO_TRY(rename(install_root, backup));
  const Result<void, SystemError> placed = rename(staged, install_root);
  if (!placed.ok()) {
    // Best effort: the error worth reporting is the one that stopped the swap.
    (void)rename(backup, install_root);
    return Err(install_error::move_into_place_failed(placed.error()));
  }
  // The new bundle stands; a backup that cannot be removed is only clutter,
  // and the next run clears it.
  (void)remove_path_if_present(backup);
  return {};
}

}  // namespace macos_bundle_detail

Result<void> install_macos_bundle(std::string_view install_root, std::string_view package_path) {
  using namespace macos_bundle_detail;
  const std::optional<BundleWorkPaths> paths = bundle_work_paths(install_root);
  if (!paths) return Err(install_error::not_app_bundle(install_root));

  VELTO_TRY(remove_path_if_present(paths->unpack));
  VELTO_TRY(remove_path_if_present(paths->staged));
  VELTO_TRY(create_dir_tree(paths->unpack));
  VELTO_TRY(run_tool("ditto",
                     {"-xk", tool_path_argument(package_path), tool_path_argument(paths->unpack)}));
  if (!is_regular_file(paths->executable)) {
    return Err(install_error::missing_executable(paths->executable));
  }
  VELTO_TRY(rename_path(paths->extracted, paths->staged));
  VELTO_TRY(remove_path_if_present(paths->unpack));
  return swap_in_staged_bundle(install_root, paths->staged, paths->backup, rename_path);
}

}  // namespace velto
