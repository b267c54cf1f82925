// Running a piece of a test, or a program, as a user other than root, so that
// file permissions apply even when the tests run as root. Every test that
// needs this goes through the three steps declared here: the same user, the
// same hand-over of the test's tree, the same switch in the child.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace velto::test {

/// The user and group that tests running as root switch to.
inline constexpr unsigned kUnprivilegedId = 65534;

/// Gives `tree` and everything below it to user and group kUnprivilegedId
/// (lchown: links themselves, not their targets; modes unchanged). Tries
/// every entry; false when one of them could not be given.
bool give_to_unprivileged_user(const std::string& tree);

/// For a forked child only, before it runs anything: drops the supplementary
/// groups, then switches group and user to kUnprivilegedId. False when a step
/// fails (the child should then _exit). Async-signal-safe.
bool become_unprivileged_user();

/// Runs `body` directly when not root; as root, in a forked child switched to
/// user and group 65534, after `dir` and everything below it has been handed
/// to that user. Returns what `body` returned, or none when no such user could
/// be taken on (the test should then skip). `body` runs in the child: it must
/// report through its return value, not through test assertions.
std::optional<std::string> run_unprivileged(const TempDir& dir,
                                            const std::function<std::string()>& body);

}  // namespace velto::test
