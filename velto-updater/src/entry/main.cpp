// Process entry: the standard descriptors, what the tools must not inherit,
// SIGPIPE and SIGXFSZ, the command line, one install run, and the exit
// status. Only this file knows about the exit status and standard error.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <string>
#include <string_view>

#include "entry/arguments.hpp"
#include "errors/out_of_memory.hpp"
#include "errors/update_error.hpp"
#include "installer/run_install.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/file_io.hpp"

namespace {

// If standard error cannot take the text there is nowhere else to report; the
// exit status still says that the run failed. So does memory running out: the
// error of a write that stored nothing is made on the heap, and may be what
// fails here.
void write_to_stderr(std::string_view text) {
  (void)velto::or_out_of_memory([&] { return velto::write_all(STDERR_FILENO, text); });
}

velto::Result<void> run(int argc, const char* const* argv) {
  VELTO_ASSIGN_OR_RETURN(const auto args, velto::arguments_as_text(argc, argv));
  VELTO_ASSIGN_OR_RETURN(const auto plan_path, velto::parse_arguments(args));
  return velto::run_install(plan_path);
}

}  // namespace

int main(int argc, char** argv) {
  velto::reopen_closed_standard_descriptors();
  // The tools get 0, 1 and 2 only; the helper keeps what it inherited.
  velto::mark_inherited_descriptors_close_on_exec();
  std::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit a write then fails with EFBIG, which is reported,
  // instead of ending the helper half-way through the result file.
  std::signal(SIGXFSZ, SIG_IGN);
  // An ignored SIGCHLD, inherited from the application, would make the system
  // reap the tools itself, and waiting for ditto or open would fail.
  std::signal(SIGCHLD, SIG_DFL);
  // Made before the run, so that reporting memory running out needs none.
  const std::string out_of_memory_line = velto::UpdateError::out_of_memory().display() + "\n";
  // Not or_out_of_memory: memory running out here is reported with the line
  // made above, in one write and without displaying an error, where an
  // error the run returns, ENOMEM too, is displayed and written in two.
  try {
    const velto::Result<void> result = run(argc, argv);
    if (result.ok()) return 0;
    // Two writes rather than a copy with the line feed: the text may be
    // large, and memory short.
    write_to_stderr(result.error().display());
    write_to_stderr("\n");
  } catch (const std::bad_alloc&) {
    write_to_stderr(out_of_memory_line);
  }
  return 1;
}
