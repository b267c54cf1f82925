// Running a system tool: PATH lookup, posix_spawn, the wait, and the texts
// describing how the tool ended. What keeps the tool's descriptors to 0-2 is
// the platform's (run_tool_linux.cpp, run_tool_macos.cpp).
#include "sysops/run_tool.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "errors/install_messages.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/paths.hpp"
#include "sysops/run_tool_backend.hpp"

extern char** environ;

namespace velto {

namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/bin:/bin";

// Owns an initialised posix_spawnattr_t. Not movable: the object may not be
// relocated once initialised.
class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(::posix_spawnattr_init(&attributes_)) {}
  ~SpawnAttributes() {
    if (init_error_ == 0) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  /// 0, or the error of posix_spawnattr_init (nothing else may then be used).
  int init_error() const { return init_error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int init_error_;
};

// Owns an initialised posix_spawn_file_actions_t; not movable, as above.
class SpawnFileActions {
 public:
  SpawnFileActions() : init_error_(::posix_spawn_file_actions_init(&actions_)) {}
  ~SpawnFileActions() {
    if (init_error_ == 0) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  /// 0, or the error of posix_spawn_file_actions_init.
  int init_error() const { return init_error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  int init_error_;
};

// The tool starts with an empty mask and every signal at its default: an
// ignored signal stays ignored across exec, and the helper ignores SIGPIPE
// and SIGXFSZ and blocks signals around the spawn, besides what it inherited.
// The platform adds its own flags for the descriptors (run_tool_backend).
Result<void, SystemError> give_tool_clean_state(SpawnAttributes& attributes,
                                                SpawnFileActions& actions) {
  if (attributes.init_error() != 0) return Err(SystemError::from_errno(attributes.init_error()));
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  if (const int error = ::posix_spawnattr_setsigmask(attributes.get(), &empty)) {
    return Err(SystemError::from_errno(error));
  }
  if (const int error = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults)) {
    return Err(SystemError::from_errno(error));
  }
  const int flags =
      POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | run_tool_backend::spawn_flags();
  if (const int error = ::posix_spawnattr_setflags(attributes.get(), static_cast<short>(flags))) {
    return Err(SystemError::from_errno(error));
  }
  if (actions.init_error() != 0) return Err(SystemError::from_errno(actions.init_error()));
  if (const int error = run_tool_backend::add_file_actions(actions.get())) {
    return Err(SystemError::from_errno(error));
  }
  return {};
}

// Launch errors after which the next PATH entry is tried, as execvp does.
bool try_next_entry(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ESTALE:
    case ENODEV:
    case ETIMEDOUT:
    case EACCES:
    case ENAMETOOLONG:
    case ELOOP:
      return true;
    default:
      return false;
  }
}

// The tool being waited for, 0 outside a wait: the one process the
// forwarding handler may signal.
volatile std::sig_atomic_t g_tool_pid = 0;
// Set by SIGCHLD: the tool may have ended.
volatile std::sig_atomic_t g_child_changed = 0;

constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kForwardedCount = std::size(kForwardedSignals);

// Set by the forwarding handler, one per entry of kForwardedSignals: that
// signal was passed on during this run.
volatile std::sig_atomic_t g_passed_on[kForwardedCount] = {};

extern "C" void forward_to_tool(int signal) {
  const int saved = errno;
  const pid_t pid = static_cast<pid_t>(g_tool_pid);
  if (pid > 0) {
    for (std::size_t i = 0; i < kForwardedCount; ++i) {
      if (kForwardedSignals[i] == signal) g_passed_on[i] = 1;
    }
    ::kill(pid, signal);
  }
  errno = saved;
}

extern "C" void note_child_changed(int) { g_child_changed = 1; }

// For the life of one tool run: SIGTERM, SIGINT, SIGHUP and SIGCHLD blocked,
// except inside wait_for_change(); the three forwarded to the tool unless
// the helper ignores them; SIGCHLD caught so that a child's end wakes the
// wait. Handlers run only inside sigsuspend and the tool is reaped only
// outside it, so the pid they signal is never that of a reaped process.
// A signal passed on may still reach no running tool: the tool can end in
// the moment before, and a zombie takes no signal. So every signal passed on
// that did not end the tool (ended_by) is raised again on the helper when
// the run is over, and takes its usual effect there.
// sigaction and sigprocmask cannot fail with these arguments.
class ToolRunSignals {
 public:
  ToolRunSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : kForwardedSignals) sigaddset(&blocked, signal);
    sigaddset(&blocked, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous_mask_);
    // Those the helper blocked stay blocked while it waits; SIGCHLD cannot.
    wait_mask_ = previous_mask_;
    sigdelset(&wait_mask_, SIGCHLD);

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = forward_to_tool;
    for (std::size_t i = 0; i < std::size(kForwardedSignals); ++i) {
      ::sigaction(kForwardedSignals[i], nullptr, &previous_forwarded_[i]);
      // An ignored signal was meant not to end the helper; the tool, where
      // it gets the signal by other means, has it at its default.
      if (previous_forwarded_[i].sa_handler != SIG_IGN) {
        ::sigaction(kForwardedSignals[i], &action, nullptr);
      }
    }
    action.sa_handler = note_child_changed;
    action.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, &previous_chld_);
    g_child_changed = 0;
    for (auto& passed_on : g_passed_on) passed_on = 0;
  }

  // Actions first, then the mask: a signal that arrived after the last wake
  // is still pending and then acts on the helper as it would have anyway,
  // and so does one passed on in vain, raised again while it is blocked.
  // With the default action the helper ends here, before the caller has
  // done anything with the tool's outcome.
  ~ToolRunSignals() {
    g_tool_pid = 0;
    for (std::size_t i = 0; i < std::size(kForwardedSignals); ++i) {
      ::sigaction(kForwardedSignals[i], &previous_forwarded_[i], nullptr);
    }
    ::sigaction(SIGCHLD, &previous_chld_, nullptr);
    for (std::size_t i = 0; i < kForwardedCount; ++i) {
      if (g_passed_on[i] != 0 && kForwardedSignals[i] != ended_by_) ::raise(kForwardedSignals[i]);
    }
    ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  ToolRunSignals(const ToolRunSignals&) = delete;
  ToolRunSignals& operator=(const ToolRunSignals&) = delete;

  void forward_to(pid_t pid) { g_tool_pid = static_cast<std::sig_atomic_t>(pid); }

  /// The tool has been reaped with the raw wait `status`: no signal is passed
  /// on any more, and one that ended the tool has had its effect.
  void tool_reaped(int status) {
    g_tool_pid = 0;
    if (WIFSIGNALED(status)) ended_by_ = WTERMSIG(status);
  }

  /// Returns once a SIGCHLD has come since the last call (or since the start).
  void wait_for_change() {
    while (g_child_changed == 0) ::sigsuspend(&wait_mask_);
    g_child_changed = 0;
  }

 private:
  sigset_t previous_mask_;
  sigset_t wait_mask_;
  struct sigaction previous_forwarded_[std::size(kForwardedSignals)];
  struct sigaction previous_chld_;
  // The signal that ended the tool, 0 when none did.
  int ended_by_ = 0;
};

Result<pid_t, SystemError> spawn(std::string_view program, const std::vector<std::string>& args) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_program, to_c_path(program));
  std::vector<std::string> c_args;
  c_args.reserve(args.size());
  for (const std::string& arg : args) {
    VELTO_ASSIGN_OR_RETURN(std::string c_arg, to_c_path(arg));
    c_args.push_back(std::move(c_arg));
  }
  std::vector<char*> argv;
  argv.reserve(c_args.size() + 2);
  argv.push_back(const_cast<char*>(c_program.c_str()));
  for (std::string& arg : c_args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  SpawnFileActions actions;
  VELTO_TRY(give_tool_clean_state(attributes, actions));

  const auto spawn_at = [&](const std::string& path, pid_t& pid) {
    return ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  };
  pid_t pid = 0;
  if (program.find('/') != std::string_view::npos) {
    if (const int error = spawn_at(c_program, pid)) return Err(SystemError::from_errno(error));
    return pid;
  }
  if (program.empty()) return Err(SystemError::from_errno(ENOENT));

  const char* const path_variable = std::getenv("PATH");
  std::string_view search = path_variable != nullptr ? path_variable : kDefaultSearchPath;
  bool refused = false;
  for (;;) {
    const std::size_t colon = search.find(':');
    const std::string_view entry = search.substr(0, colon);
    if (entry.starts_with('/')) {
      const int error = spawn_at(join_path(entry, program), pid);
      if (error == 0) return pid;
      if (!try_next_entry(error)) return Err(SystemError::from_errno(error));
      refused = refused || error == EACCES;
    }
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  return Err(SystemError::from_errno(refused ? EACCES : ENOENT));
}

}  // namespace

Result<void> run_tool(std::string_view program, const std::vector<std::string>& args) {
  ToolRunSignals signals;
  Result<pid_t, SystemError> spawned = spawn(program, args);
  if (!spawned.ok()) return Err(install_error::tool_launch_failed(program, spawned.error()));
  const pid_t pid = spawned.value();
  signals.forward_to(pid);
  int status = 0;
  for (;;) {
    signals.wait_for_change();
    pid_t reaped;
    do {
      reaped = ::waitpid(pid, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == pid) {
      signals.tool_reaped(status);
      break;
    }
    // 0: another child of the helper's process changed state.
    if (reaped < 0) return Err(install_error::tool_launch_failed(program, last_system_error()));
  }
  if (status == 0) return {};
  return Err(install_error::tool_exited(program, wait_status_text(status)));
}

std::string wait_status_text(int status) {
  const unsigned bits = static_cast<unsigned>(status);
  const unsigned signal = bits & 0x7fu;
  if (signal == 0) return "exit status: " + std::to_string((bits >> 8) & 0xffu);
  std::string text = "signal: " + std::to_string(signal);
  text += signal_name_suffix(static_cast<int>(signal));
  if ((bits & 0x80u) != 0) text += " (core dumped)";
  return text;
}

}  // namespace velto
