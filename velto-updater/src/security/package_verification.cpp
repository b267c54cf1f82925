// Package verification: existence, then one sequential pass over the file.
#include "security/package_verification.hpp"

#include <fcntl.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "errors/install_messages.hpp"
#include "security/package_verification_detail.hpp"
#include "security/sha256.hpp"
#include "sysops/entries.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/file_io.hpp"

namespace velto {

namespace {

// One sequential pass over an open file; see digest_file.
Result<std::string, SystemError> digest_open_file(const UniqueFd& file) {
  // Value-initialised, hence zero-filled: no byte of earlier heap use can
  // ever be fed to the digest.
  const auto buffer = std::make_unique<std::uint8_t[]>(kDigestBufferSize);
  VELTO_ASSIGN_OR_RETURN(Sha256 sha256, Sha256::start());
  for (;;) {
    // Every failed read ends the digest, EINTR included: no signal is caught
    // while the package is read, so an interrupted read is no routine event
    // to ride out.
    VELTO_ASSIGN_OR_RETURN(const std::size_t count,
                           read_chunk(file.get(), buffer.get(), kDigestBufferSize));
    if (count == 0) break;
    VELTO_TRY(sha256.update(buffer.get(), count));
  }
  VELTO_ASSIGN_OR_RETURN(const Sha256Digest digest, sha256.finish());
  return to_hex(digest);
}

}  // namespace

Result<std::string, SystemError> digest_file(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const UniqueFd file, open_path(path, O_RDONLY));
  return digest_open_file(file);
}

Result<void> verify_package(std::string_view package_path, std::string_view expected_sha256) {
  return package_verification_detail::verify_package_with(package_path, expected_sha256, {});
}

namespace package_verification_detail {

Result<void> verify_package_with(std::string_view package_path, std::string_view expected_sha256,
                                 const VerifyHooks& hooks) {
  if (!is_regular_file(package_path)) return Err(install_error::package_missing(package_path));
  hooks.after_check();
  // The check above named whatever stood at the path then; only the opened
  // descriptor tells what is being read.
  VELTO_ASSIGN_OR_RETURN(const std::optional<UniqueFd> file, open_regular_file(package_path));
  if (!file) return Err(install_error::package_missing(package_path));
  VELTO_ASSIGN_OR_RETURN(std::string actual, digest_open_file(*file));
  if (actual != expected_sha256) {
    return Err(UpdateError::hash_mismatch(std::string(expected_sha256), std::move(actual)));
  }
  return {};
}

}  // namespace package_verification_detail

}  // namespace velto
