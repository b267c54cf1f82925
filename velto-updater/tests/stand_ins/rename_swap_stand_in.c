/* The renamex_np stand-in over Linux's renameat2: no flag is a plain rename,
 * RENAME_SWAP becomes RENAME_EXCHANGE, and any other flag is refused with
 * EINVAL. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "sys/stdio.h"

int renamex_np(const char *from, const char *to, unsigned int flags) {
  unsigned int linux_flags = 0;
  if (flags == RENAME_SWAP) {
    linux_flags = RENAME_EXCHANGE;
  } else if (flags != 0) {
    errno = EINVAL;
    return -1;
  }
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, linux_flags);
}
