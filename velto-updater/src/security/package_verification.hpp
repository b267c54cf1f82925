// Checking the downloaded package against the plan's SHA-256 digest.
#pragma once

#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"
#include "errors/update_error.hpp"

namespace velto {

inline constexpr std::size_t kDigestBufferSize = 65536;

/// The SHA-256 of the file's content as 64 lower-case hex characters. One
/// heap buffer of 65,536 bytes, one read per turn, no retry of a failed read.
Result<std::string, SystemError> digest_file(std::string_view path);

/// The package must be a regular file (stat, links followed), else Install
/// "update package does not exist: {path}"; a failed open or read is Io; a
/// digest that differs by any byte from `expected_sha256` is HashMismatch.
Result<void> verify_package(std::string_view package_path, std::string_view expected_sha256);

}  // namespace velto
