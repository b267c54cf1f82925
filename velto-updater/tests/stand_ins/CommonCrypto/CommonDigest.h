/* A stand-in for the SHA-256 part of macOS's <CommonCrypto/CommonDigest.h>,
 * so that the helper's CommonCrypto code builds and runs under the tests on
 * other systems. Only what that code uses, as the calls are documented: each
 * returns 1; a context needs no clean-up after CC_SHA256_Final or instead of
 * it. Backed by libcrypto in ../commoncrypto_stand_in.c. */
#ifndef VELTO_TESTS_COMMONCRYPTO_STAND_IN_H
#define VELTO_TESTS_COMMONCRYPTO_STAND_IN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t CC_LONG;

#define CC_SHA256_DIGEST_LENGTH 32

/* Room for the state of a computation; nothing in it to free. */
typedef struct CC_SHA256state_st {
  CC_LONG opaque[32];
} CC_SHA256_CTX;

int CC_SHA256_Init(CC_SHA256_CTX *c);
int CC_SHA256_Update(CC_SHA256_CTX *c, const void *data, CC_LONG len);
int CC_SHA256_Final(unsigned char *md, CC_SHA256_CTX *c);

#ifdef __cplusplus
}
#endif

#endif
