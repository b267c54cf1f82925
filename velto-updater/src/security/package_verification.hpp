// Checking the downloaded package against the plan's SHA-256 digest. Only
// reads: the package is never changed, moved or removed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// The size of the one read buffer of a digest, and the most one read asks for.
inline constexpr std::size_t kDigestBufferSize = 65536;

/// The SHA-256 of the content of the file at `path`, as 64 lower-case hex
/// characters. Opens `path` read-only (symbolic links followed), then reads it
/// to its end through one zero-filled heap buffer of kDigestBufferSize bytes
/// allocated once, with one read_chunk per turn. Errors: the failed open's
/// errno (ENOENT for a missing or dangling path, EACCES, ...), the NUL-byte
/// error for a path holding a NUL; the first failed read's errno (EISDIR for a
/// directory on Linux), EINTR included; or kSha256Failed from the crypto
/// library. The file is closed and the buffer
/// freed before it returns, on every path.
Result<std::string, SystemError> digest_file(std::string_view path);

/// Success when `package_path` is a regular file (stat, links followed) whose
/// digest equals `expected_sha256` byte for byte: no case folding, trimming
/// or prefix stripping, so an upper-case or padded digest fails. The package
/// is then opened without blocking and digested through that descriptor only
/// once fstat on it finds a regular file, so that a FIFO or device swapped in
/// after the check can neither block the helper nor be digested.
/// Errors: Install "update package does not exist: {package_path}" when it is
/// missing, a dangling link, a directory or any other non-regular file, or
/// cannot be examined, by the check or on the opened descriptor; Io with the
/// error of the opening, of fstat or of a read (as digest_file); HashMismatch
/// carrying `expected_sha256` unchanged and the computed digest.
Result<void> verify_package(std::string_view package_path, std::string_view expected_sha256);

}  // namespace velto
