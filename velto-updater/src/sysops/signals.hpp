// Holding off every signal that can be held off while a step must not be
// split, and letting them take effect once it is done.
#pragma once

#include <signal.h>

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

}  // namespace velto
