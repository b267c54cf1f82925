// Package verification: existence, then one sequential pass over the file.
#include "security/package_verification.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "errors/install_messages.hpp"
#include "security/sha256.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/filesystem.hpp"

namespace velto {

Result<std::string, SystemError> digest_file(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const UniqueFd file, open_path(path, O_RDONLY));
  // Value-initialised, hence zero-filled: no byte of earlier heap use can
  // ever be fed to the digest.
  const auto buffer = std::make_unique<std::uint8_t[]>(kDigestBufferSize);
  VELTO_ASSIGN_OR_RETURN(Sha256 sha256, Sha256::start());
  for (;;) {
    // Every failed read ends the digest, EINTR included: the helper catches
    // no signal, so an interrupted read is no routine event to ride out.
    const ssize_t count = ::read(file.get(), buffer.get(), kDigestBufferSize);
    if (count == 0) break;
    if (count < 0) return Err(last_system_error());
    VELTO_TRY(sha256.update(buffer.get(), static_cast<std::size_t>(count)));
  }
  VELTO_ASSIGN_OR_RETURN(const Sha256Digest digest, sha256.finish());
  return to_hex(digest);
}

Result<void> verify_package(std::string_view package_path, std::string_view expected_sha256) {
  if (!is_regular_file(package_path)) return Err(install_error::package_missing(package_path));
  VELTO_ASSIGN_OR_RETURN(std::string actual, digest_file(package_path));
  if (actual != expected_sha256) {
    return Err(UpdateError::hash_mismatch(std::string(expected_sha256), std::move(actual)));
  }
  return {};
}

}  // namespace velto
