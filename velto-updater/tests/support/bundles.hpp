// Sample app bundles and the zip packages that carry them, and what a test
// finds of a bundle on disk afterwards.
#pragma once

#include <string>
#include <vector>

namespace velto::test {

/// Makes a bundle tree at `path` (its parents too): Contents/Info.plist naming
/// `version`; the executable Contents/MacOS/velto (0755, a script printing the
/// version); Contents/Frameworks/VeltoCore.framework/Versions/A/VeltoCore and
/// the symbolic link Versions/Current -> A beside it.
void make_bundle(const std::string& path, const std::string& version);

/// What stands at `path`: the version of a complete bundle as make_bundle
/// makes it (every entry there, the executable with mode 0755, the link a
/// link to A); "absent" when lstat finds nothing; else "incomplete: " and the
/// first thing missing or wrong.
std::string bundle_state(const std::string& path);

/// Runs `zip -q -y -r <zip_path> <entries...>` in `dir` (links stored as
/// links); the test fails when zip fails.
void make_zip(const std::string& dir, const std::vector<std::string>& entries,
              const std::string& zip_path);

/// A zip package at `zip_path` holding a make_bundle bundle of `version` at
/// its top level under the name `bundle_name`. The tree it is made from is
/// built beside the zip and removed again.
void make_package(const std::string& zip_path, const std::string& version,
                  const std::string& bundle_name = "Velto.app");

}  // namespace velto::test
