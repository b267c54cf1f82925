// Blocking every blockable signal for the length of a scope, and passing the
// ending signals on to a tool while it runs.
#include "sysops/signals.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

namespace velto {

ScopedTerminationBlock::ScopedTerminationBlock() {
  // A full set: the system leaves out what cannot be blocked (SIGKILL,
  // SIGSTOP) by itself.
  sigset_t block;
  sigfillset(&block);
  sigprocmask(SIG_BLOCK, &block, &previous_);
}

ScopedTerminationBlock::~ScopedTerminationBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

namespace {

// The tool being waited for, 0 outside a wait: the one process the
// forwarding handler may signal.
volatile std::sig_atomic_t g_tool_pid = 0;
// Set by SIGCHLD: the tool may have ended.
volatile std::sig_atomic_t g_child_changed = 0;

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

}  // namespace

// Handlers run only inside sigsuspend and the tool is reaped only outside
// it, so the pid they signal is never that of a reaped process. A signal
// passed on may still reach no running tool: the tool can end in the moment
// before, and a zombie takes no signal; hence the raise in the destructor.
ToolRunSignals::ToolRunSignals() {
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
ToolRunSignals::~ToolRunSignals() {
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

void ToolRunSignals::forward_to(pid_t pid) { g_tool_pid = static_cast<std::sig_atomic_t>(pid); }

void ToolRunSignals::tool_reaped(int status) {
  g_tool_pid = 0;
  if (WIFSIGNALED(status)) ended_by_ = WTERMSIG(status);
}

void ToolRunSignals::wait_for_change() {
  while (g_child_changed == 0) ::sigsuspend(&wait_mask_);
  g_child_changed = 0;
}

}  // namespace velto
