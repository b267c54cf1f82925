// Process entry: the standard descriptors, SIGPIPE, the command line, one
// install run, and the exit status. Only this file knows about the exit status
// and standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "entry/arguments.hpp"
#include "installer/run_install.hpp"

namespace {

// A closed 0, 1 or 2 would otherwise be reused by the first file the helper
// opens, and a tool or the error line would write into it.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is `fd`, since those below it are open.
      // Deliberately inheritable: tools get it as their standard stream.
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened != fd && opened >= 0) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

// Writes the whole line, repeating after EINTR and short writes. If standard
// error cannot take it there is nowhere else to report; the exit status still
// says that the run failed.
void write_error_line(const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

velto::Result<void> run(int argc, const char* const* argv) {
  VELTO_ASSIGN_OR_RETURN(const auto args, velto::arguments_as_text(argc, argv));
  VELTO_ASSIGN_OR_RETURN(const auto plan_path, velto::parse_arguments(args));
  return velto::run_install(plan_path);
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // An ignored SIGCHLD, inherited from the application, would make the system
  // reap the tools itself, and waiting for ditto or open would fail.
  std::signal(SIGCHLD, SIG_DFL);
  const velto::Result<void> result = run(argc, argv);
  if (result.ok()) return 0;
  write_error_line(result.error().display() + "\n");
  return 1;
}
