// SHA-256 over the platform's crypto library. Only the State below differs by
// platform; everything after the #endif is shared.
#include "security/sha256.hpp"

#include <utility>

#if defined(__APPLE__)

#include <CommonCrypto/CommonDigest.h>

namespace velto {

struct Sha256::State {
  CC_SHA256_CTX context;

  bool init() { return CC_SHA256_Init(&context) == 1; }
  bool update(const unsigned char* data, std::size_t size) {
    // CC_LONG is 32 bits wide; larger inputs go in pieces.
    constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
    while (size > 0) {
      const std::size_t piece = size < kMaxPiece ? size : kMaxPiece;
      if (CC_SHA256_Update(&context, data, static_cast<CC_LONG>(piece)) != 1) return false;
      data += piece;
      size -= piece;
    }
    return true;
  }
  bool finish(Sha256Digest& digest) { return CC_SHA256_Final(digest.data(), &context) == 1; }
};

}  // namespace velto

#else

#include <openssl/evp.h>

namespace velto {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { EVP_MD_CTX_free(context); }

  bool init() {
    return context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
  }
  bool update(const unsigned char* data, std::size_t size) {
    return EVP_DigestUpdate(context, data, size) == 1;
  }
  bool finish(Sha256Digest& digest) {
    unsigned int length = 0;
    return EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size();
  }
};

}  // namespace velto

#endif

namespace velto {

namespace {

SystemError sha256_failed() { return SystemError::custom(std::string(kSha256Failed)); }

}  // namespace

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256, SystemError> Sha256::start() {
  auto state = std::make_unique<State>();
  if (!state->init()) return Err(sha256_failed());
  return Sha256(std::move(state));
}

Result<void, SystemError> Sha256::update(const void* data, std::size_t size) {
  if (!state_) return Err(sha256_failed());
  if (size == 0) return {};
  if (!state_->update(static_cast<const unsigned char*>(data), size)) {
    // A context the library refused is in no known state; never finish it.
    state_.reset();
    return Err(sha256_failed());
  }
  return {};
}

Result<Sha256Digest, SystemError> Sha256::finish() {
  if (!state_) return Err(sha256_failed());
  Sha256Digest digest{};
  const bool finished = state_->finish(digest);
  state_.reset();
  if (!finished) return Err(sha256_failed());
  return digest;
}

std::string to_hex(const Sha256Digest& digest) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0f];
  }
  return text;
}

}  // namespace velto
