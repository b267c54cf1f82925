// The crypto library under Sha256, one file per library: sha256_openssl.cpp
// (libcrypto) and sha256_commoncrypto.cpp (CommonCrypto). The build links the
// platform's one into the helper; the tests build the other one too.
#pragma once

#include <cstddef>

#include "security/sha256.hpp"

namespace velto::sha256_backend {

/// One computation in the library's own state.
struct Context;

/// A fresh computation, or null when the library cannot set one up.
Context* start() noexcept;
/// Feeds `size` bytes (at least one). False when the library refuses them:
/// the context is then in no known state and must only be released.
bool update(Context& context, const unsigned char* data, std::size_t size) noexcept;
/// The digest of everything fed; false when the library cannot give it. The
/// context must only be released afterwards.
bool finish(Context& context, Sha256Digest& digest) noexcept;
/// Frees `context` (null: nothing), finished or not.
void release(Context* context) noexcept;

}  // namespace velto::sha256_backend
