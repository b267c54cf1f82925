// The helper's signal handling around the steps that need it: every signal
// that can be held off held off while a step must not be split, and the
// signals passed on to a tool while it runs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <iterator>

namespace velto {

/// While it lives, every signal that can be blocked is (a full set added to
/// the signal mask, which the helper's single thread owns): SIGTERM, SIGINT,
/// SIGHUP and SIGQUIT as much as SIGUSR1, SIGALRM, SIGXCPU or SIGXFSZ, so
/// that no signal a user, a terminal, a timer or a limit sends can end the
/// helper inside the scope. SIGKILL and SIGSTOP cannot be blocked. One that
/// arrives meanwhile stays pending and takes effect as it would have, its
/// disposition unchanged, when the destructor puts back the mask found at
/// construction: with the default action the process then ends by that
/// signal, before the destructor returns. A signal blocked already in the
/// inherited mask stays blocked. Nesting is allowed; each restores what it
/// found. sigprocmask cannot fail with these arguments and is never
/// interrupted (no EINTR).
class ScopedTerminationBlock {
 public:
  ScopedTerminationBlock();
  ~ScopedTerminationBlock();
  ScopedTerminationBlock(const ScopedTerminationBlock&) = delete;
  ScopedTerminationBlock& operator=(const ScopedTerminationBlock&) = delete;

 private:
  sigset_t previous_;
};

/// The signals passed on to a running tool: every one whose default action
/// ends the process and that another process, a terminal, a timer or a limit
/// sends, so that none of them ends the helper and leaves the tool running
/// without it (SIGKILL, which cannot be caught, still does). Not the ones the system raises for a
/// fault of the helper's own (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGEMT): caught,
/// the faulting instruction would run again; blocked, the fault's outcome is undefined. Nor the
/// real-time signals.
inline constexpr int kForwardedSignals[] = {
    SIGTERM,
    SIGINT,
    SIGHUP,
    SIGQUIT,
    SIGABRT,
    SIGUSR1,
    SIGUSR2,
    SIGALRM,
    SIGPIPE,
    SIGVTALRM,
    SIGPROF,
    SIGXCPU,
    SIGXFSZ,
#if defined(__linux__)
    // Linux's own, whose default action ends the process (SIGIO is SIGPOLL).
    SIGPOLL,
    SIGPWR,
    SIGSTKFLT,
#endif
};

/// For the life of one tool run (run_tool): kForwardedSignals and SIGCHLD
/// blocked except inside wait_for_change(); each of the former passed on to
/// the process named by forward_to() unless the helper ignores them (an
/// ignored or blocked one is left so, and not passed on); SIGCHLD caught so
/// that a child's end wakes the wait. A signal is passed on only between
/// forward_to() and tool_reaped(), so never to a reaped process or a later
/// one that reuses its pid. Every signal passed on that did not end the tool
/// (it had ended already, or ignored or caught the signal) is raised again
/// on the helper by the destructor, and so is still pending one that arrived
/// after the last wake: the destructor puts back the actions, then the mask
/// found at construction, so such a signal then takes its usual effect (with
/// the default action the helper ends there, before the destructor returns).
/// sigaction and sigprocmask cannot fail with the arguments used.
class ToolRunSignals {
 public:
  ToolRunSignals();
  ~ToolRunSignals();
  ToolRunSignals(const ToolRunSignals&) = delete;
  ToolRunSignals& operator=(const ToolRunSignals&) = delete;

  /// From now on signals are passed on to `pid`.
  void forward_to(pid_t pid);

  /// The tool has been reaped with the raw wait `status`: no signal is passed
  /// on any more, and one that ended the tool has had its effect.
  void tool_reaped(int status);

  /// Returns once a SIGCHLD has come since the last call (or since the start).
  void wait_for_change();

 private:
  sigset_t previous_mask_;
  sigset_t wait_mask_;
  struct sigaction previous_forwarded_[std::size(kForwardedSignals)];
  struct sigaction previous_chld_;
  // The signal that ended the tool, 0 when none did.
  int ended_by_ = 0;
};

}  // namespace velto
