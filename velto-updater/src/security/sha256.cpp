// SHA-256 over the crypto library that sha256_backend.hpp stands for: the
// checks on the computation's state, shared by every library.
#include "security/sha256.hpp"

#include <utility>

#include "security/sha256_backend.hpp"
#include "text/hex.hpp"

namespace velto {

struct Sha256::State {
  sha256_backend::Context* context = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { sha256_backend::release(context); }
};

namespace {

SystemError sha256_failed() { return SystemError::custom(std::string(kSha256Failed)); }

}  // namespace

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256, SystemError> Sha256::start() {
  auto state = std::make_unique<State>();
  state->context = sha256_backend::start();
  if (state->context == nullptr) return Err(sha256_failed());
  return Sha256(std::move(state));
}

Result<void, SystemError> Sha256::update(const void* data, std::size_t size) {
  if (!state_) return Err(sha256_failed());
  if (size == 0) return {};
  if (!sha256_backend::update(*state_->context, static_cast<const unsigned char*>(data), size)) {
    // A context the library refused is in no known state; never finish it.
    state_.reset();
    return Err(sha256_failed());
  }
  return {};
}

Result<Sha256Digest, SystemError> Sha256::finish() {
  if (!state_) return Err(sha256_failed());
  Sha256Digest digest{};
  const bool finished = sha256_backend::finish(*state_->context, digest);
  state_.reset();
  if (!finished) return Err(sha256_failed());
  return digest;
}

std::string to_hex(const Sha256Digest& digest) {
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) append_hex(text, byte, 2);
  return text;
}

}  // namespace velto
