// Blocking the terminating signals for the length of a scope.
#include "sysops/signals.hpp"

namespace velto {

ScopedTerminationBlock::ScopedTerminationBlock() {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &previous_);
}

ScopedTerminationBlock::~ScopedTerminationBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

}  // namespace velto
