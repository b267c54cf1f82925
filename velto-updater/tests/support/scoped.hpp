// Process state that a test changes for its own duration and puts back: the
// working directory, an environment variable, the umask, a resource limit,
// a signal disposition. Each test runs in a process of its own under ctest,
// but the binary can also run every test in one process, so all of these
// restore what they changed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <optional>
#include <string>

namespace velto::test {

/// chdir(path) now, back to the previous working directory on destruction.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& path);
  ~ScopedChdir();
  ScopedChdir(const ScopedChdir&) = delete;
  ScopedChdir& operator=(const ScopedChdir&) = delete;

 private:
  int previous_fd_ = -1;
};

/// Sets (or, with nullopt, unsets) an environment variable; restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// umask(mask) now, the previous mask on destruction.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

/// Lowers the soft limit of `resource` to `soft` (never above the hard
/// limit); restores the previous soft limit.
class ScopedSoftLimit {
 public:
  ScopedSoftLimit(int resource, rlim_t soft);
  ~ScopedSoftLimit();
  ScopedSoftLimit(const ScopedSoftLimit&) = delete;
  ScopedSoftLimit& operator=(const ScopedSoftLimit&) = delete;

 private:
  int resource_;
  struct rlimit previous_ {};
};

/// sigaction(signal) with `handler` (SIG_IGN, SIG_DFL); restores the old one.
class ScopedSignal {
 public:
  ScopedSignal(int signal, void (*handler)(int));
  ~ScopedSignal();
  ScopedSignal(const ScopedSignal&) = delete;
  ScopedSignal& operator=(const ScopedSignal&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

}  // namespace velto::test
