// Sha256 over CommonCrypto, the digest library of macOS (part of its system
// library). Built on other systems too, against a stand-in of the three calls
// in the test tree, so that this file runs under the digest tests everywhere.
#include <CommonCrypto/CommonDigest.h>

#include <new>

#include "security/sha256_backend.hpp"

namespace velto::sha256_backend {

static_assert(CC_SHA256_DIGEST_LENGTH == std::tuple_size_v<Sha256Digest>);

struct Context {
  CC_SHA256_CTX cc;
};

Context* start() noexcept {
  Context* context = new (std::nothrow) Context;
  if (context != nullptr && CC_SHA256_Init(&context->cc) != 1) {
    delete context;
    return nullptr;
  }
  return context;
}

bool update(Context& context, const unsigned char* data, std::size_t size) noexcept {
  // CC_LONG is 32 bits wide; larger inputs go in pieces.
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  while (size > 0) {
    const std::size_t piece = size < kMaxPiece ? size : kMaxPiece;
    if (CC_SHA256_Update(&context.cc, data, static_cast<CC_LONG>(piece)) != 1) return false;
    data += piece;
    size -= piece;
  }
  return true;
}

bool finish(Context& context, Sha256Digest& digest) noexcept {
  return CC_SHA256_Final(digest.data(), &context.cc) == 1;
}

void release(Context* context) noexcept { delete context; }

}  // namespace velto::sha256_backend
