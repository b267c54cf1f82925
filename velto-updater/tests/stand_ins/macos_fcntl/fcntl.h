/* Stand-in for what macOS adds to <fcntl.h>, so that the macOS side of the
 * durability room compiles and runs here: the command F_FULLFSYNC, over the
 * C library's fcntl (full_fsync_stand_in.c). fcntl is renamed to the
 * stand-in's for whatever includes this header; the rest of <fcntl.h> is the
 * C library's. What F_FULLFSYNC does is the test's to choose:
 * velto_stand_in_full_fsync_error 0 (the default) makes it an fsync that
 * succeeds, any other value makes it fail with that errno and sync nothing.
 * velto_stand_in_full_fsync_calls counts the calls, and
 * velto_stand_in_full_fsync_last holds the identity (device, inode) of the
 * last descriptor it was called on. */
#ifndef VELTO_STAND_IN_FCNTL_H
#define VELTO_STAND_IN_FCNTL_H

#include_next <fcntl.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define F_FULLFSYNC 51

extern int velto_stand_in_full_fsync_error;
extern int velto_stand_in_full_fsync_calls;
extern dev_t velto_stand_in_full_fsync_last_device;
extern ino_t velto_stand_in_full_fsync_last_inode;

int velto_stand_in_fcntl(int fd, int command, ...);

#ifndef VELTO_FCNTL_STAND_IN_IMPLEMENTATION
#define fcntl velto_stand_in_fcntl
#endif

#ifdef __cplusplus
}
#endif

#endif
