// Holding off the signals that end the helper by default while a step must
// not be split, and letting them take effect once it is done.
#pragma once

#include <signal.h>

namespace velto {

/// While it lives, SIGTERM, SIGINT and SIGHUP are blocked (added to the
/// signal mask, which the helper's single thread owns). One that arrives
/// meanwhile stays pending and takes effect as it would have, its disposition
/// unchanged, when the destructor puts back the mask found at construction:
/// with the default action the process then ends by that signal, before the
/// destructor returns. A signal blocked already in the inherited mask stays
/// blocked. Nesting is allowed; each restores what it found. sigprocmask
/// cannot fail with these arguments and is never interrupted (no EINTR).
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
