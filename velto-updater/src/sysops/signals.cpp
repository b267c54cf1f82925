// Blocking every blockable signal for the length of a scope.
#include "sysops/signals.hpp"

namespace velto {

ScopedTerminationBlock::ScopedTerminationBlock() {
  // A full set: the system leaves out what cannot be blocked (SIGKILL,
  // SIGSTOP) by itself.
  sigset_t block;
  sigfillset(&block);
  sigprocmask(SIG_BLOCK, &block, &previous_);
}

ScopedTerminationBlock::~ScopedTerminationBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace velto
