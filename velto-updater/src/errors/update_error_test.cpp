#include "errors/update_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "errors/install_messages.hpp"

namespace velto {
namespace {

TEST(UpdateErrorTest, EveryKindDisplaysItsTemplate) {
  struct Case {
    UpdateError error;
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {UpdateError::updates_disabled("by policy"), ErrorKind::UpdatesDisabled,
       "update checks are disabled: by policy"},
      {UpdateError::config_dir_unavailable(), ErrorKind::ConfigDirUnavailable,
       "config directory is unavailable"},
      {UpdateError::network("timeout"), ErrorKind::Network, "network request failed: timeout"},
      {UpdateError::invalid_manifest("x"), ErrorKind::InvalidManifest,
       "invalid update manifest: x"},
      {UpdateError::manifest_signature(), ErrorKind::ManifestSignature,
       "update manifest signature verification failed"},
      {UpdateError::unsupported_platform("plan9"), ErrorKind::UnsupportedPlatform,
       "unsupported update platform: plan9"},
      {UpdateError::no_update_available(), ErrorKind::NoUpdateAvailable, "no update is available"},
      {UpdateError::io(SystemError::nul_in_path()), ErrorKind::Io,
       "failed to read or write update files: file name contained an unexpected NUL byte"},
      {UpdateError::io(SystemError::write_zero()), ErrorKind::Io,
       "failed to read or write update files: failed to write whole buffer"},
      {UpdateError::json(JsonError{"missing field `appId`", 1, 20}), ErrorKind::Json,
       "failed to parse update JSON: missing field `appId` at line 1 column 20"},
      {UpdateError::version(VersionParseError{VersionErrorKind::Overflow, VersionPart::Major, 0}),
       ErrorKind::Version,
       "failed to parse semantic version: value of major version number exceeds "
       "18446744073709551615"},
      {UpdateError::hash_mismatch("", "abc"), ErrorKind::HashMismatch,
       "downloaded package hash mismatch: expected , got abc"},
      {UpdateError::helper_launch("denied"), ErrorKind::HelperLaunch,
       "failed to start update helper: denied"},
      {UpdateError::install("missing --plan"), ErrorKind::Install,
       "update installation failed: missing --plan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.text);
  }
  EXPECT_EQ(static_cast<int>(ErrorKind::Install), 12);
  EXPECT_EQ(static_cast<int>(ErrorKind::Io), 7);
}

TEST(UpdateErrorTest, NumberedSystemErrorShowsLibraryTextAndNumber) {
  EXPECT_EQ(UpdateError::io(SystemError::from_errno(ENOENT)).display(),
            std::string("failed to read or write update files: ") + std::strerror(ENOENT) +
                " (os error 2)");
  EXPECT_EQ(SystemError::from_errno(EACCES).text(),
            std::string(std::strerror(EACCES)) + " (os error 13)");
}

TEST(UpdateErrorTest, InstallCatalogue) {
  struct Case {
    UpdateError error;
    std::string message;
  };
  const SystemError enoent = SystemError::from_errno(ENOENT);
  const std::string enoent_text = enoent.text();
  const Case cases[] = {
      {install_error::missing_plan(), "missing --plan"},
      {install_error::missing_plan_value(), "missing value for --plan"},
      {install_error::usage(), "usage: velto-update-helper --plan <install-plan.json>"},
      {install_error::unknown_argument("--plan=x"), "unknown update helper argument `--plan=x`"},
      {install_error::unknown_argument(""), "unknown update helper argument ``"},
      {install_error::argument_not_utf8("a\xff" "b"), "argument is not valid UTF-8: `a\\xFFb`"},
      {install_error::parent_timeout(4242), "timed out waiting for parent process 4242 to exit"},
      {install_error::parent_timeout(4294967295u),
       "timed out waiting for parent process 4294967295 to exit"},
      {install_error::unsupported_schema(2), "unsupported install plan schema version 2"},
      {install_error::app_id_mismatch("Velto "), "install plan app_id `Velto ` does not match `Velto`"},
      {install_error::downgrade("1.2.3", "1.2.2"),
       "refusing downgrade or same-version install from 1.2.3 to 1.2.2"},
      {install_error::package_missing("/tmp/p.zip"), "update package does not exist: /tmp/p.zip"},
      {install_error::windows_inno_unsupported(),
       "Windows Inno installation is only supported on Windows"},
      {install_error::linux_tar_unsupported(),
       "Linux managed tar installation is only supported on Linux"},
      {install_error::not_app_bundle("/Applications/Velto"),
       "macOS install root is not an app bundle: /Applications/Velto"},
      {install_error::missing_executable("U/Velto.app/Contents/MacOS/velto"),
       "updated macOS bundle is missing executable: U/Velto.app/Contents/MacOS/velto"},
      {install_error::move_into_place_failed(enoent),
       "failed to move update into place: " + enoent_text},
      {install_error::tool_launch_failed("ditto", enoent), "failed to run ditto: " + enoent_text},
      {install_error::tool_exited("ditto", "exit status: 1"),
       "ditto exited with status exit status: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.kind(), ErrorKind::Install);
    EXPECT_EQ(c.error.display(), "update installation failed: " + c.message);
  }
}

}  // namespace
}  // namespace velto
