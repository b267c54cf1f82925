/* A stand-in for the rename calls of macOS's <sys/stdio.h>, so that the
 * helper's macOS swap builds and runs under the tests on other systems. Only
 * what that code uses, as the calls are documented: renamex_np returns 0, or
 * -1 with errno set; RENAME_SWAP swaps the two entries, which must both
 * exist. Backed by the Linux call in ../rename_swap_stand_in.c. */
#ifndef VELTO_TESTS_SYS_STDIO_STAND_IN_H
#define VELTO_TESTS_SYS_STDIO_STAND_IN_H

#ifdef __cplusplus
extern "C" {
#endif

#define RENAME_SWAP 0x00000002

int renamex_np(const char *from, const char *to, unsigned int flags);

#ifdef __cplusplus
}
#endif

#endif
