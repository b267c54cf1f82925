// Sha256 over OpenSSL's libcrypto (EVP), the library of the Linux builds.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>

#include "security/sha256_backend.hpp"

namespace velto::sha256_backend {

struct Context {
  EVP_MD_CTX* evp;
};

Context* start() noexcept {
  // The library would otherwise read the configuration file that OPENSSL_CONF
  // (inherited from the application) or its default names: a FIFO there
  // blocks the helper for good, and a configuration can load any module into
  // it. The built-in SHA-256 needs none, and the first initialisation is the
  // one that holds, so this runs before anything else of the library.
  if (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) != 1) return nullptr;
  EVP_MD_CTX* evp = EVP_MD_CTX_new();
  if (evp == nullptr) return nullptr;
  if (EVP_DigestInit_ex(evp, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(evp);
    return nullptr;
  }
  Context* context = new (std::nothrow) Context{evp};
  if (context == nullptr) EVP_MD_CTX_free(evp);
  return context;
}

bool update(Context& context, const unsigned char* data, std::size_t size) noexcept {
  return EVP_DigestUpdate(context.evp, data, size) == 1;
}

bool finish(Context& context, Sha256Digest& digest) noexcept {
  // Success also requires the reported length to be 32, so a digest of another size is never
  // passed on.
  unsigned int length = 0;
  return EVP_DigestFinal_ex(context.evp, digest.data(), &length) == 1 && length == digest.size();
}

void release(Context* context) noexcept {
  // Sha256::State releases its pointer even when start() gave null, and `context->evp` needs a
  // real object.
  if (context == nullptr) return;
  EVP_MD_CTX_free(context->evp);
  delete context;
}

}  // namespace velto::sha256_backend
