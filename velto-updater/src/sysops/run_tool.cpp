// Running a system tool: PATH lookup, posix_spawn, the wait, and the texts
// describing how the tool ended.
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

// The helper ignores SIGPIPE, and an ignored signal stays ignored across exec.
Result<void, SystemError> reset_sigpipe_in_child(SpawnAttributes& attributes) {
  if (attributes.init_error() != 0) return Err(SystemError::from_errno(attributes.init_error()));
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (const int error = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults)) {
    return Err(SystemError::from_errno(error));
  }
  if (const int error =
          ::posix_spawnattr_setflags(attributes.get(), static_cast<short>(POSIX_SPAWN_SETSIGDEF))) {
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
      return true;
    default:
      return false;
  }
}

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
  VELTO_TRY(reset_sigpipe_in_child(attributes));

  const auto spawn_at = [&](const std::string& path, pid_t& pid) {
    return ::posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), argv.data(), environ);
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
  Result<pid_t, SystemError> spawned = spawn(program, args);
  if (!spawned.ok()) return Err(install_error::tool_launch_failed(program, spawned.error()));
  int status = 0;
  while (::waitpid(spawned.value(), &status, 0) < 0) {
    if (errno != EINTR) return Err(install_error::tool_launch_failed(program, last_system_error()));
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
