// The parts of the bundle installation that tests drive on their own: the
// working paths, and the swap over an injectable rename so that a failure of
// the rename into place can be produced. Used by macos_bundle.cpp and its
// tests only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "errors/update_error.hpp"

namespace velto::macos_bundle_detail {

struct BundleWorkPaths {
  std::string unpack;      // U: P joined with ".velto-update-unpack"
  std::string staged;      // S: P joined with "Velto.app.update-tmp"
  std::string backup;      // B: P joined with "Velto.app.previous"
  std::string extracted;   // E: U joined with "Velto.app"
  std::string executable;  // X: E joined with "Contents", "MacOS", "velto"
};

/// The working paths beside `install_root`, P being its parent (the empty
/// path, i.e. the working directory, for a bare name). None when the last
/// name of `install_root` is missing or its extension is not exactly "app".
std::optional<BundleWorkPaths> bundle_work_paths(std::string_view install_root);

using RenameFn =
    std::function<Result<void, SystemError>(std::string_view from, std::string_view to)>;

/// Steps 6 to 8 of install_macos_bundle with `rename` for every rename: the
/// stale backup (or the move back of a backup that is the only copy, or the
/// Io error of an install root that lstat cannot examine), the
/// installed bundle to `backup`, `staged` into place with the one move back on
/// failure, and the ignored removal of `backup` on success.
Result<void> swap_in_staged_bundle(std::string_view install_root, std::string_view staged,
                                   std::string_view backup, const RenameFn& rename);

}  // namespace velto::macos_bundle_detail
