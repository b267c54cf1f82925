// What tests of the installer need around the helper: the stand-in tools on
// PATH and their call log, sample bundles and zip packages, runs without
// root's power over permissions, and child processes to wait for.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace velto::test {

/// A PATH with the stand-in ditto and open first: "<tools_dir>:/usr/bin:/bin".
std::string tool_search_path();

/// Makes the directory `dir` holding links to only the named stand-ins, for a
/// PATH on which the other tools are missing; returns `dir`.
std::string tools_subset(const std::string& dir, const std::vector<std::string>& names);

/// The calls recorded in the tool log at `path`: one per line, each split at
/// tabs into the tool's name and its arguments. Empty when there is no log.
std::vector<std::vector<std::string>> read_tool_log(const std::string& path);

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

/// A child process started from `argv` (looked up in PATH) with standard
/// input on /dev/null, reaped by a thread as soon as it exits, so that its pid
/// stops naming a process then. The destructor kills it if it has not been
/// reaped yet (so never a later process that reuses the pid) and waits for the
/// thread.
class ReapedChild {
 public:
  explicit ReapedChild(const std::vector<std::string>& argv);
  ~ReapedChild();
  ReapedChild(const ReapedChild&) = delete;
  ReapedChild& operator=(const ReapedChild&) = delete;

  pid_t pid() const { return pid_; }
  /// Waits for the child's end; its raw wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  std::mutex mutex_;  // guards status_ and reaped_, and the reaping itself
  int status_ = 0;
  bool reaped_ = false;
  std::thread reaper_;
};

}  // namespace velto::test
