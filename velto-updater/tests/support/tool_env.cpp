/*
 * Sets up what a helper run works on and judges what it leaves behind. make_bundle writes one
 * version into the plist, the executable and the framework file; bundle_state takes the version
 * from the plist and requires the other two to match it, so a half-replaced bundle does not pass
 * for a whole one. make_package sends such a tree through make_zip. As root, helper runs first
 * hand the tree to another user, then start under that user. ReapedChild pairs a spawned process
 * with a thread, and a mutex keeps its kill and its reaping apart.
 */
#include "support/tool_env.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.hpp"
#include "support/helper_run_dump.hpp"
#include "support/unprivileged.hpp"

extern char** environ;

namespace velto::test {

namespace {

constexpr const char* kFramework = "Contents/Frameworks/VeltoCore.framework/Versions";

std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleIdentifier</key><string>app.velto.desktop</string>\n"
         "  <key>CFBundleShortVersionString</key><string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

// Searches plain text instead of parsing XML, so key and value must stand side by side as
// info_plist writes them. A missing key or an unclosed string gives an empty result, which
// bundle_state reports as no version.
std::string plist_version(const std::string& plist) {
  const std::string key = "<key>CFBundleShortVersionString</key><string>";
  const auto start = plist.find(key);
  if (start == std::string::npos) return {};
  const auto from = start + key.size();
  const auto end = plist.find("</string>", from);
  return end == std::string::npos ? std::string() : plist.substr(from, end - from);
}

}  // namespace

std::string tool_search_path() { return tools_dir() + ":/usr/bin:/bin"; }

std::string tools_subset(const std::string& dir, const std::vector<std::string>& names) {
  make_dirs(dir);
  for (const auto& name : names) make_symlink(tools_dir() + "/" + name, dir + "/" + name);
  return dir;
}

std::vector<std::vector<std::string>> read_tool_log(const std::string& path) {
  std::vector<std::vector<std::string>> calls;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> call;
    std::size_t from = 0;
    // Empty fields are kept: "open\t\tx" gives "open", "" and "x", and an empty line gives a call
    // of one empty string.
    for (;;) {
      const auto tab = line.find('\t', from);
      call.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    calls.push_back(call);
  }
  return calls;
}

void make_bundle(const std::string& path, const std::string& version) {
  make_dirs(path + "/Contents/MacOS");
  make_dirs(path + "/" + kFramework + "/A");
  write_file(path + "/Contents/Info.plist", info_plist(version));
  // bundle_state compares this text byte for byte, so a change here must be made there too.
  write_file(path + "/Contents/MacOS/velto", "#!/bin/sh\necho 'Velto " + version + "'\n", 0755);
  write_file(path + "/" + kFramework + "/A/VeltoCore", "core " + version + "\n");
  // The relative target keeps the link valid when the bundle is moved or renamed.
  make_symlink("A", path + "/" + kFramework + "/Current");
}

std::string bundle_state(const std::string& path) {
  if (!path_exists(path)) return "absent";
  if (!is_directory(path)) return "incomplete: not a directory";
  const std::string version = plist_version(read_file(path + "/Contents/Info.plist"));
  if (version.empty()) return "incomplete: no version in Contents/Info.plist";
  struct stat st;
  const std::string exe = path + "/Contents/MacOS/velto";
  // lstat does not follow links, so a link in the executable's place counts as no executable.
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return "incomplete: no executable";
  }
  // The mask keeps the setuid, setgid and sticky bits, so 04755 fails as well as 0644.
  if ((st.st_mode & 07777) != 0755) return "incomplete: executable mode changed";
  // With 2.0.0 in the plist and the script of 1.0.0 here, the texts differ and the bundle is
  // incomplete.
  if (read_file(exe) != "#!/bin/sh\necho 'Velto " + version + "'\n") {
    return "incomplete: executable of another version";
  }
  if (read_file(path + "/" + kFramework + "/A/VeltoCore") != "core " + version + "\n") {
    return "incomplete: framework of another version";
  }
  const std::string link = path + "/" + kFramework + "/Current";
  char target[16] = {};
  // readlink adds no terminator; the zeroed buffer, filled to at most 15 bytes, supplies it. A
  // length of 1 rules out longer targets such as "A/".
  if (!is_symlink(link) || ::readlink(link.c_str(), target, sizeof target - 1) != 1 ||
      std::string(target) != "A") {
    return "incomplete: Versions/Current is not the link to A";
  }
  return version;
}

void make_zip(const std::string& dir, const std::vector<std::string>& entries,
              const std::string& zip_path) {
  // Without -y the Current link would be followed and its content packed instead. A relative
  // zip_path counts from `dir`, the working directory of the run.
  std::vector<std::string> argv = {"zip", "-q", "-y", "-r", zip_path};
  argv.insert(argv.end(), entries.begin(), entries.end());
  const ProcessResult r = run_process(argv, {.cwd = dir});
  // A failed ASSERT_EQ returns from this function alone, so make_package still removes its tree.
  ASSERT_EQ(r.exit_code, 0) << "zip failed: " << r.err;
}

void make_package(const std::string& zip_path, const std::string& version,
                  const std::string& bundle_name) {
  const std::string tree = zip_path + ".tree";
  make_bundle(tree + "/" + bundle_name, version);
  make_zip(tree, {bundle_name}, zip_path);
  std::filesystem::remove_all(tree);
}

bool can_run_unprivileged() {
  if (::geteuid() != 0) return true;
  // The helper's path arrives as $0, outside the script text, so it needs no quoting.
  const ProcessResult r =
      run_process_unprivileged({"/bin/sh", "-c", "test -x \"$0\" && test ! -w /", helper_binary()});
  return r.exit_code == 0;
}

ProcessResult run_helper_unprivileged(const std::string& tree, const std::vector<std::string>& args,
                                      const ProcessOptions& options) {
  if (::geteuid() != 0) return run_helper(args, options);
  // An entry that keeps its owner shows in the helper's run, which the test judges.
  give_to_unprivileged_user(tree);
  std::vector<std::string> argv = {helper_binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return dump_helper_run(args, options, run_process_unprivileged(argv, options));
}

ReapedChild::ReapedChild(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself. After a failure no thread exists, so wait()
  // returns 0 at once and the destructor has nothing to kill.
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    pid_ = -1;
    return;
  }
  reaper_ = std::thread([this] {
    // Wait for the end without reaping, so that the pid stays ours until the
    // reaping below, which the destructor's kill cannot overlap.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    // The child has already ended here, so the lock is not held for as long as it runs and the
    // destructor can still get in to kill it.
    const std::lock_guard<std::mutex> lock(mutex_);
    while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  });
}

ReapedChild::~ReapedChild() {
  if (!reaper_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }
  // Joined after the lock is released, because the thread needs the mutex to reap; holding it here
  // would deadlock.
  reaper_.join();
}

// The join makes the thread's write to status_ visible, so no lock is needed. A second call
// returns the same status.
int ReapedChild::wait() {
  if (reaper_.joinable()) reaper_.join();
  return status_;
}

}  // namespace velto::test
