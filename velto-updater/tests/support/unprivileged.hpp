// Running a piece of a test, a program or the built helper as a user other
// than root, so that file permissions apply even when the tests run as root.
// Every test that needs this goes through the steps declared here: the same
// user, the same hand-over of the test's tree, the same switch in the child.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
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

/// True when file permissions bind the helper: the test does not run as root,
/// or it does and a child switched to user and group 65534 can run the built
/// helper and cannot write to "/".
bool can_run_unprivileged();

/// run_helper, but never as root: as root, `tree` and everything below it is
/// given to user and group 65534 (modes unchanged) and the helper is started
/// as that user, with no supplementary groups. Not as root, the same as
/// run_helper.
ProcessResult run_helper_unprivileged(const std::string& tree, const std::vector<std::string>& args,
                                      const ProcessOptions& options = {});

}  // namespace velto::test
