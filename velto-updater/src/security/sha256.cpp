// Placeholder until the digest lands.
#include "security/sha256.hpp"

namespace velto {

struct Sha256::State {};
Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
void Sha256::update(const void*, std::size_t) {}
std::array<std::uint8_t, 32> Sha256::finish() { return {}; }
std::string to_hex(const std::array<std::uint8_t, 32>&) { return {}; }

}  // namespace velto
