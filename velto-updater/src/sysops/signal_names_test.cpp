// The signal-name tables: the macOS numbering, checked on every system, and
// the table the host uses for its status texts.
#include "sysops/signal_names.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace velto {
namespace {

TEST(SignalNamesTest, MacosNumbering) {
  // The null entry at index 0 lets the signal number serve as the index directly. The loop starts
  // at 1, so it is never compared.
  const char* const kExpected[] = {
      nullptr,   "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGEMT",
      "SIGFPE",  "SIGKILL", "SIGBUS",    "SIGSEGV", "SIGSYS",   "SIGPIPE", "SIGALRM", "SIGTERM",
      "SIGURG",  "SIGSTOP", "SIGTSTP",   "SIGCONT", "SIGCHLD",  "SIGTTIN", "SIGTTOU", "SIGIO",
      "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGINFO", "SIGUSR1", "SIGUSR2",
  };
  for (int signal = 1; signal <= 31; ++signal) {
    EXPECT_EQ(macos_signal_name(signal), kExpected[signal]) << signal;
  }
  // The numbers where macOS and Linux differ, spelled out.
  struct Case {
    int signal;
    std::string_view name;
  };
  const Case differing[] = {
      {7, "SIGEMT"},   {10, "SIGBUS"}, {12, "SIGSYS"},  {16, "SIGURG"},  {17, "SIGSTOP"},
      {20, "SIGCHLD"}, {23, "SIGIO"},  {29, "SIGINFO"}, {30, "SIGUSR1"}, {31, "SIGUSR2"},
  };
  for (const Case& c : differing) EXPECT_EQ(macos_signal_name(c.signal), c.name) << c.signal;
  // Covers both edges of the table, 0 and 32, as well as a negative number, which must not reach
  // the array.
  for (const int outside : {-1, 0, 32, 64, 127}) EXPECT_EQ(macos_signal_name(outside), "");
}

TEST(SignalNamesTest, HostTableNamesItsOwnMacros) {
  EXPECT_EQ(host_signal_name(SIGKILL), "SIGKILL");
  EXPECT_EQ(host_signal_name(SIGUSR1), "SIGUSR1");
  EXPECT_EQ(host_signal_name(SIGCHLD), "SIGCHLD");
  // SIGPOLL can share this number, so the check fails if it is ever listed ahead of SIGIO in the
  // host table.
  EXPECT_EQ(host_signal_name(SIGIO), "SIGIO");
  EXPECT_EQ(host_signal_name(SIGSYS), "SIGSYS");
  EXPECT_EQ(host_signal_name(0), "");
}

// Also requires a name for each number from 1 to 31: for an unnamed one the expected text would be
// a pair of empty parentheses, while signal_name_suffix returns an empty string.
TEST(SignalNamesTest, StatusTextsUseTheHostsTable) {
  for (int signal = 1; signal <= 31; ++signal) {
#if defined(__APPLE__)
    const std::string_view name = macos_signal_name(signal);
#else
    const std::string_view name = host_signal_name(signal);
#endif
    EXPECT_EQ(signal_name_suffix(signal), " (" + std::string(name) + ")") << signal;
  }
}

}  // namespace
}  // namespace velto
