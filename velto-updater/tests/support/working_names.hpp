// The names the helper works with beside the installed bundle, spelled once
// for every test: the unpack directory and the lock file of the folder, and
// the staged and backup bundles, named after the bundle they belong to.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace velto::test {

inline constexpr std::string_view kUnpackName = ".velto-update-unpack";
inline constexpr std::string_view kLockName = ".velto-update.lock";

/// The staged bundle of the bundle named `bundle`: "Velto.app.update-tmp".
inline std::string staged_name(std::string_view bundle = "Velto.app") {
  return std::string(bundle) + ".update-tmp";
}

/// The backup of the bundle named `bundle`: "Velto.app.previous".
inline std::string backup_name(std::string_view bundle = "Velto.app") {
  return std::string(bundle) + ".previous";
}

/// `folder` joined with `name` by a "/".
inline std::string beside(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

/// `names` and the lock file: what a folder holds once an update has run in
/// it (the lock file stays).
inline std::set<std::string> with_lock(std::set<std::string> names) {
  names.emplace(kLockName);
  return names;
}

}  // namespace velto::test
