// Running a piece of a test as a user other than root, so that file
// permissions apply even when the tests run as root.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace velto::test {

/// Runs `body` directly when not root; as root, in a forked child switched to
/// user and group 65534, after `dir` and everything below it has been handed
/// to that user. Returns what `body` returned, or none when no such user could
/// be taken on (the test should then skip). `body` runs in the child: it must
/// report through its return value, not through test assertions.
std::optional<std::string> run_unprivileged(const TempDir& dir,
                                            const std::function<std::string()>& body);

}  // namespace velto::test
