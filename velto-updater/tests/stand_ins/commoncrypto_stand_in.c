/* The CommonCrypto stand-in over libcrypto's SHA-256. The libcrypto state is
 * copied in and out of the caller's context on every call, so the context
 * needs nothing freed and is never read through a pointer of another type. */
#define OPENSSL_SUPPRESS_DEPRECATED /* the plain state API: no heap, no clean-up */

#include <openssl/sha.h>
#include <string.h>

#include "CommonCrypto/CommonDigest.h"

_Static_assert(sizeof(SHA256_CTX) <= sizeof(CC_SHA256_CTX), "CC_SHA256_CTX too small");
_Static_assert(CC_SHA256_DIGEST_LENGTH == SHA256_DIGEST_LENGTH, "digest length");

static void load(SHA256_CTX *state, const CC_SHA256_CTX *c) { memcpy(state, c, sizeof *state); }
static void store(CC_SHA256_CTX *c, const SHA256_CTX *state) { memcpy(c, state, sizeof *state); }

int CC_SHA256_Init(CC_SHA256_CTX *c) {
  SHA256_CTX state;
  const int ok = SHA256_Init(&state);
  store(c, &state);
  return ok;
}

int CC_SHA256_Update(CC_SHA256_CTX *c, const void *data, CC_LONG len) {
  SHA256_CTX state;
  load(&state, c);
  const int ok = SHA256_Update(&state, data, len);
  store(c, &state);
  return ok;
}

int CC_SHA256_Final(unsigned char *md, CC_SHA256_CTX *c) {
  SHA256_CTX state;
  load(&state, c);
  return SHA256_Final(md, &state);
}
