// Running a system tool: its argument vector, the PATH lookup, posix_spawn,
// the wait, and the texts describing how the tool ended. What keeps the
// tool's descriptors to 0-2 is the platform's (run_tool_linux.cpp,
// run_tool_macos.cpp); the signals passed on meanwhile are signals.cpp's.
#include "sysops/run_tool.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "errors/install_messages.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/paths.hpp"
#include "sysops/process.hpp"
#include "sysops/run_tool_backend.hpp"
#include "sysops/signals.hpp"
#include "text/concat.hpp"

extern char** environ;

namespace velto {

namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/bin:/bin";

// Owns a posix_spawn object of type T, set up by `Init` and, once that has
// succeeded, torn down by `Destroy`. Not movable: the object may not be
// relocated once initialised.
template <typename T, auto Init, auto Destroy>
class SpawnObject {
 public:
  SpawnObject() : init_error_(Init(&object_)) {}
  ~SpawnObject() {
    if (init_error_ == 0) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;

  /// 0, or the error of `Init` (nothing else may then be used).
  int init_error() const { return init_error_; }
  T* get() { return &object_; }

 private:
  T object_;
  int init_error_;
};

using SpawnAttributes =
    SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;
using SpawnFileActions = SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init,
                                     ::posix_spawn_file_actions_destroy>;

// The tool starts with an empty mask and every signal at its default: an
// ignored signal stays ignored across exec, and the helper ignores SIGPIPE
// and SIGXFSZ and blocks signals around the spawn, besides what it inherited.
// The platform adds its own flags for the descriptors (run_tool_backend).
Result<void, SystemError> give_tool_clean_state(SpawnAttributes& attributes,
                                                SpawnFileActions& actions, int inherited) {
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
  if (const int error = run_tool_backend::add_file_actions(actions.get(), inherited)) {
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

// The tool's argument vector as posix_spawn takes it, {program, args...,
// null}, each a C string owned here. Not movable: the vector points into the
// strings, which a move may relocate.
class ToolArgv {
 public:
  ToolArgv() = default;
  ToolArgv(const ToolArgv&) = delete;
  ToolArgv& operator=(const ToolArgv&) = delete;

  /// The NUL-byte error when `program` or an argument holds a NUL byte.
  Result<void, SystemError> build(std::string_view program, const std::vector<std::string>& args) {
    VELTO_ASSIGN_OR_RETURN(CPath c_program, to_c_path(program));
    program_ = std::move(c_program).release();
    args_.reserve(args.size());
    for (const std::string& arg : args) {
      VELTO_ASSIGN_OR_RETURN(CPath c_arg, to_c_path(arg));
      args_.push_back(std::move(c_arg).release());
    }
    pointers_.reserve(args_.size() + 2);
    pointers_.push_back(const_cast<char*>(program_.c_str()));
    for (std::string& arg : args_) pointers_.push_back(arg.data());
    pointers_.push_back(nullptr);
    return {};
  }

  const std::string& program() const { return program_; }
  char* const* get() const { return pointers_.data(); }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

// The lookup of run_tool's contract: `program` itself when it holds a "/",
// else each absolute entry of PATH in turn. `spawn_at(path, pid)` starts the
// tool from `path` and returns 0 or posix_spawn's error number. A template,
// rather than a std::function, which could take heap memory for the lambda.
template <typename SpawnAt>
Result<pid_t, SystemError> spawn_searching_path(std::string_view program,
                                                const std::string& c_program,
                                                const SpawnAt& spawn_at) {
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

Result<pid_t, SystemError> spawn(std::string_view program, const std::vector<std::string>& args,
                                 int inherited) {
  ToolArgv argv;
  VELTO_TRY(argv.build(program, args));
  SpawnAttributes attributes;
  SpawnFileActions actions;
  VELTO_TRY(give_tool_clean_state(attributes, actions, inherited));
  return spawn_searching_path(program, argv.program(), [&](const std::string& path, pid_t& pid) {
    return ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), argv.get(), environ);
  });
}

}  // namespace

Result<void> run_tool(std::string_view program, const std::vector<std::string>& args,
                      int inherited) {
  ToolRunSignals signals;
  Result<pid_t, SystemError> spawned = spawn(program, args, inherited);
  if (!spawned.ok()) return Err(install_error::tool_launch_failed(program, spawned.error()));
  const pid_t pid = spawned.value();
  signals.forward_to(pid);
  int status = 0;
  for (;;) {
    signals.wait_for_change();
    const pid_t reaped = wait_for_process(pid, status, WNOHANG);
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
  if (signal == 0) return concat({"exit status: ", std::to_string((bits >> 8) & 0xffu)});
  const bool core_dumped = (bits & 0x80u) != 0;
  return concat({"signal: ", std::to_string(signal), signal_name_suffix(static_cast<int>(signal)),
                 core_dumped ? " (core dumped)" : ""});
}

}  // namespace velto
