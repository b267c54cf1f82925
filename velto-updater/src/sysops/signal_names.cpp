// The signal-name tables. Both are built on every system; only
// signal_name_suffix chooses between them.
#include "sysops/signal_names.hpp"

#include <signal.h>

#include "text/concat.hpp"

namespace velto {

std::string_view macos_signal_name(int signal) {
  // Ordered by signal number starting at 1, so an entry's position is its meaning: signal 7 reads
  // index 6, SIGEMT. Inserting or dropping a name shifts all that follow.
  static constexpr std::string_view kNames[] = {
      "SIGHUP",  "SIGINT",    "SIGQUIT", "SIGILL",   "SIGTRAP", "SIGABRT", "SIGEMT",  "SIGFPE",
      "SIGKILL", "SIGBUS",    "SIGSEGV", "SIGSYS",   "SIGPIPE", "SIGALRM", "SIGTERM", "SIGURG",
      "SIGSTOP", "SIGTSTP",   "SIGCONT", "SIGCHLD",  "SIGTTIN", "SIGTTOU", "SIGIO",   "SIGXCPU",
      "SIGXFSZ", "SIGVTALRM", "SIGPROF", "SIGWINCH", "SIGINFO", "SIGUSR1", "SIGUSR2",
  };
  // Must precede the lookup, since 0 or 32 would index outside the 31 entries.
  if (signal < 1 || signal > 31) return {};
  return kNames[signal - 1];
}

std::string_view host_signal_name(int signal) {
  // Pairs are used, not positions, because the macros have different values on different hosts and
  // some do not exist everywhere.
  struct Named {
    int number;
    std::string_view name;
  };
  // Canonical names first: the first listed for a number is shown.
  static constexpr Named kNames[] = {
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},
    {SIGUSR1, "SIGUSR1"},
    {SIGSEGV, "SIGSEGV"},
    {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"},
#if defined(SIGSTKFLT)
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
    {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},
    {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},
    {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},
    {SIGURG, "SIGURG"},
    {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGWINCH, "SIGWINCH"},
#if defined(SIGIO)
    {SIGIO, "SIGIO"},
#endif
#if defined(SIGPOLL)
    {SIGPOLL, "SIGPOLL"},
#endif
#if defined(SIGPWR)
    {SIGPWR, "SIGPWR"},
#endif
    {SIGSYS, "SIGSYS"},
#if defined(SIGEMT)
    {SIGEMT, "SIGEMT"},
#endif
#if defined(SIGINFO)
    {SIGINFO, "SIGINFO"},
#endif
  };
  // The first match wins, so order decides between names sharing a number: on Linux SIGIO and
  // SIGPOLL are both 29, and SIGIO is returned.
  for (const Named& named : kNames) {
    if (named.number == signal) return named.name;
  }
  return {};
}

std::string signal_name_suffix(int signal) {
  // Keeps both tables to the same range; host_signal_name has no range check of its own.
  if (signal < 1 || signal > 31) return {};
#if defined(__APPLE__)
  const std::string_view name = macos_signal_name(signal);
#else
  const std::string_view name = host_signal_name(signal);
#endif
  // A number without a name gives no suffix at all, not an empty pair of parentheses.
  if (name.empty()) return {};
  return concat({" (", name, ")"});
}

}  // namespace velto
