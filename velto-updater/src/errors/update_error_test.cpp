/*
 * Pins the message texts of UpdateError and the numeric places of two of its kinds. One test
 * builds errors through the factories and compares kind and text with a table; the other covers
 * system errors with a number, whose wording comes from the C library and so can't be written out
 * as a literal.
 */
#include "errors/update_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace velto {
namespace {

TEST(UpdateErrorTest, EveryKindDisplaysItsTemplate) {
  struct Case {
    UpdateError error;
    ErrorKind kind;
    std::string text;
  };
  // One row for each of the thirteen kinds, with a second for Io, so that both descriptions
  // without a number are seen behind the same prefix. The Overflow row leaves the character at 0
  // because that message doesn't use it, and the hash row shows that an empty expected digest is
  // printed as it is.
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
    // Names the failing row by its expected text, as all rows share the same assertions.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.display(), c.text);
  }
  // Install is the last of thirteen kinds counted from 0. A kind inserted before Io shifts both
  // numbers; one inserted between Io and Install shifts only this one.
  EXPECT_EQ(static_cast<int>(ErrorKind::Install), 12);
  EXPECT_EQ(static_cast<int>(ErrorKind::Io), 7);
}

TEST(UpdateErrorTest, NumberedSystemErrorShowsLibraryTextAndNumber) {
  // The expected text calls strerror at run time because its wording varies between platforms,
  // while the number is spelled out: ENOENT is 2.
  EXPECT_EQ(UpdateError::io(SystemError::from_errno(ENOENT)).display(),
            std::string("failed to read or write update files: ") + std::strerror(ENOENT) +
                " (os error 2)");
  // Called on the SystemError itself, this shows the text without the prefix that UpdateError
  // adds.
  EXPECT_EQ(SystemError::from_errno(EACCES).display(),
            std::string(std::strerror(EACCES)) + " (os error 13)");
}

}  // namespace
}  // namespace velto
