#include "sysops/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace velto {
namespace {

std::string blocked_of_interest() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string shown;
  for (const auto& [signal, name] : {std::pair{SIGTERM, "TERM"}, std::pair{SIGINT, "INT"},
                                     std::pair{SIGHUP, "HUP"}, std::pair{SIGUSR1, "USR1"}}) {
    if (sigismember(&mask, signal)) shown += std::string(shown.empty() ? "" : " ") + name;
  }
  return shown;
}

// Signals whose default action ends the process: from the terminal, from
// other processes, from a timer and from the processor-time limit.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT, SIGUSR1,
                                  SIGUSR2, SIGALRM, SIGXCPU, SIGPIPE};

// Runs `body` in a child process with an empty signal mask and default
// dispositions; returns its raw wait status.
template <typename F>
int in_child(const F& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : kEndingSignals) ::signal(s, SIG_DFL);
    // SIGQUIT and SIGXCPU dump core by default: none is wanted here.
    const struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(ScopedTerminationBlockTest, BlocksTheThreeAndPutsBackTheMaskItFound) {
  const int status = in_child([] {
    // An inherited blocked signal stays blocked; nesting restores each level.
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigaddset(&usr1, SIGHUP);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    if (blocked_of_interest() != "HUP USR1") return 10;
    {
      const ScopedTerminationBlock outer;
      if (blocked_of_interest() != "TERM INT HUP USR1") return 11;
      {
        const ScopedTerminationBlock inner;
        if (blocked_of_interest() != "TERM INT HUP USR1") return 12;
      }
      if (blocked_of_interest() != "TERM INT HUP USR1") return 13;
    }
    if (blocked_of_interest() != "HUP USR1") return 14;
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ScopedTerminationBlockTest, BlocksEverySignalThatCanBeBlocked) {
  const int status = in_child([] {
    sigset_t before;
    sigprocmask(SIG_BLOCK, nullptr, &before);
    {
      const ScopedTerminationBlock block;
      sigset_t inside;
      sigprocmask(SIG_BLOCK, nullptr, &inside);
      // The signals below 32, which every system numbers alike (the C
      // library may keep real-time ones above for itself); only SIGKILL and
      // SIGSTOP can never be blocked.
      for (int signal = 1; signal < 32; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        if (!sigismember(&inside, signal)) return 100 + signal;
      }
    }
    sigset_t after;
    sigprocmask(SIG_BLOCK, nullptr, &after);
    for (int signal = 1; signal < 32; ++signal) {
      if (sigismember(&after, signal) != sigismember(&before, signal)) return 50;
    }
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a signal left unblocked, by its number + 100";
}

TEST(ScopedTerminationBlockTest, ASignalThatArrivedTakesEffectWhenTheBlockEnds) {
  for (const int signal : kEndingSignals) {
    SCOPED_TRACE(signal);
    const int status = in_child([signal] {
      {
        const ScopedTerminationBlock block;
        ::raise(signal);
        // Still here: the signal waits.
        if (::write(STDOUT_FILENO, "", 0) != 0) return 20;
      }
      return 21;  // not reached: the signal ends the process first
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  }
}

TEST(ScopedTerminationBlockTest, InheritedBlockedSignalStaysPendingAfterTheBlock) {
  const int status = in_child([] {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    {
      const ScopedTerminationBlock block;
      ::raise(SIGTERM);
    }
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGTERM) ? 0 : 30;
  });
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velto
