// SHA-256 (FIPS 180-4) from the platform's crypto library: libcrypto on
// Linux, CommonCrypto on macOS.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velto {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  /// The digest of everything fed so far; the object is done after this.
  std::array<std::uint8_t, 32> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// 64 lower-case hex characters, high nibble first.
std::string to_hex(const std::array<std::uint8_t, 32>& digest);

}  // namespace velto
