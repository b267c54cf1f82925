// SHA-256 (FIPS 180-4) from the platform's crypto library: libcrypto on
// Linux, CommonCrypto on macOS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/system_error.hpp"

namespace velto {

using Sha256Digest = std::array<std::uint8_t, 32>;

/// Description of the error returned when the crypto library cannot set up,
/// take or finish a computation (no memory for its state, no SHA-256 provider).
/// It carries no error number.
inline constexpr std::string_view kSha256Failed = "SHA-256 computation failed";

/// One incremental SHA-256 computation. The digest of the bytes fed in any
/// split equals the digest of them in one piece.
class Sha256 {
 public:
  /// A fresh computation, or the kSha256Failed error.
  static Result<Sha256, SystemError> start();

  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  /// Feeds `size` bytes at `data` (none when `size` is 0). The kSha256Failed
  /// error leaves the computation unusable.
  Result<void, SystemError> update(const void* data, std::size_t size);

  /// The digest of everything fed so far, or the kSha256Failed error. The
  /// computation is spent afterwards: further calls fail with kSha256Failed.
  Result<Sha256Digest, SystemError> finish();

 private:
  struct State;
  explicit Sha256(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;  // null once finished or moved from
};

/// 64 lower-case hex characters ("0123456789abcdef"), two per byte, high
/// nibble first, in digest byte order; no prefix or line end.
std::string to_hex(const Sha256Digest& digest);

}  // namespace velto
