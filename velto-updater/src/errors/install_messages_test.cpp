/*
 * Pins the exact wording of the install catalogue, with at least one row for each function in it.
 * The errors are built while the table is initialised, and a single loop then checks that each has
 * kind Install and displays as the common prefix followed by its message. A new catalogue function
 * needs a row here, since nothing else in this test would notice it.
 */
#include "errors/install_messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace velto {
namespace {

TEST(InstallMessagesTest, InstallCatalogue) {
  struct Case {
    UpdateError error;
    std::string message;
  };
  const SystemError enoent = SystemError::from_errno(ENOENT);
  // Taken from the error itself, so the rows using it hold whatever wording the platform gives
  // ENOENT; they check where that text is placed, not what it says.
  const std::string enoent_text = enoent.display();
  // The "a\xff" "b" literal is split because b is a hex digit and would otherwise be read as part
  // of the escape. 4294967295 is the largest 32-bit process id the parameter can take, and would
  // show up as -1 if it were ever converted as signed.
  const Case cases[] = {
      {install_error::missing_plan(), "missing --plan"},
      {install_error::missing_plan_value(), "missing value for --plan"},
      {install_error::usage(), "usage: velto-update-helper --plan <install-plan.json>"},
      {install_error::unknown_argument("--plan=x"), "unknown update helper argument `--plan=x`"},
      {install_error::unknown_argument(""), "unknown update helper argument ``"},
      {install_error::argument_not_utf8("a\xff"
                                        "b"),
       "argument is not valid UTF-8: `a\\xFFb`"},
      {install_error::parent_timeout(4242), "timed out waiting for parent process 4242 to exit"},
      {install_error::parent_timeout(4294967295u),
       "timed out waiting for parent process 4294967295 to exit"},
      {install_error::unsupported_schema(2), "unsupported install plan schema version 2"},
      {install_error::app_id_mismatch("Velto "),
       "install plan app_id `Velto ` does not match `Velto`"},
      {install_error::downgrade("1.2.3", "1.2.2"),
       "refusing downgrade or same-version install from 1.2.3 to 1.2.2"},
      {install_error::package_missing("/tmp/p.zip"), "update package does not exist: /tmp/p.zip"},
      {install_error::windows_inno_unsupported(),
       "Windows Inno installation is only supported on Windows"},
      {install_error::linux_tar_unsupported(),
       "Linux managed tar installation is only supported on Linux"},
      {install_error::not_app_bundle("/Applications/Velto"),
       "macOS install root is not an app bundle: /Applications/Velto"},
      {install_error::folder_lock_timeout("/Applications/Velto Beta.app"),
       "timed out waiting for another update in the folder of /Applications/Velto Beta.app"},
      {install_error::folder_lock_timeout("Velto.app/"),
       "timed out waiting for another update in the folder of Velto.app/"},
      {install_error::missing_executable("U/Velto.app/Contents/MacOS/velto"),
       "updated macOS bundle is missing executable: U/Velto.app/Contents/MacOS/velto"},
      {install_error::move_into_place_failed(enoent),
       "failed to move update into place: " + enoent_text},
      {install_error::tool_launch_failed("ditto", enoent), "failed to run ditto: " + enoent_text},
      {install_error::tool_exited("ditto", "exit status: 1"),
       "ditto exited with status exit status: 1"},
  };
  for (const auto& c : cases) {
    // The expected message names the failing row, as the rows differ in their messages.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.kind(), ErrorKind::Install);
    EXPECT_EQ(c.error.display(), "update installation failed: " + c.message);
  }
}

}  // namespace
}  // namespace velto
