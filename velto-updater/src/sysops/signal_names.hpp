// Names of the signals that can end a tool, for its status text. The macOS
// table is compiled on every system so that its numbering is tested
// everywhere; the host decides only which table names its signals.
#pragma once

#include <string>
#include <string_view>

namespace velto {

/// " (SIGKILL)" and the like for the host's signal numbers 1 to 31 (the macOS
/// numbering on macOS, the system's own names elsewhere, e.g. 10 is SIGUSR1 on
/// Linux); "" for any other number and for a number the host does not name.
std::string signal_name_suffix(int signal);

/// The name macOS gives signal number `signal` ("SIGEMT" for 7, "SIGINFO" for
/// 29), whatever the host; "" outside 1 to 31.
std::string_view macos_signal_name(int signal);

/// The name the host's <signal.h> gives signal number `signal`: where two
/// names share a number (SIGIO and SIGPOLL, SIGABRT and SIGIOT, SIGCHLD and
/// SIGCLD), the usual one. "" for a number the host does not name.
std::string_view host_signal_name(int signal);

}  // namespace velto
