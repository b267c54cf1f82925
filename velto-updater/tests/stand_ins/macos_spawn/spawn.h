/* Stand-in for what macOS adds to <spawn.h>, so that the macOS side of
 * run_tool compiles and runs here: the flag POSIX_SPAWN_CLOEXEC_DEFAULT and
 * posix_spawn_file_actions_addinherit_np, over the C library's own spawn
 * (spawn_stand_in.c). The C library's functions that must know of them are
 * renamed to the stand-in's for whatever includes this header; the rest of
 * <spawn.h> is the C library's. */
#ifndef VELTO_STAND_IN_SPAWN_H
#define VELTO_STAND_IN_SPAWN_H

#include_next <spawn.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every descriptor not handed over by posix_spawn_file_actions_addinherit_np
 * is closed in the child, close-on-exec or not, at any number. */
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

/* Hands `fd` over to the child under POSIX_SPAWN_CLOEXEC_DEFAULT (also when it
 * is close-on-exec). 0, EBADF for a negative `fd`, ENOMEM when the stand-in's
 * table is full. */
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t *actions, int fd);

int velto_stand_in_posix_spawnattr_init(posix_spawnattr_t *attributes);
int velto_stand_in_posix_spawnattr_destroy(posix_spawnattr_t *attributes);
int velto_stand_in_posix_spawnattr_setflags(posix_spawnattr_t *attributes, short flags);
int velto_stand_in_posix_spawn_file_actions_init(posix_spawn_file_actions_t *actions);
int velto_stand_in_posix_spawn_file_actions_destroy(posix_spawn_file_actions_t *actions);
int velto_stand_in_posix_spawn(pid_t *pid, const char *path,
                               const posix_spawn_file_actions_t *actions,
                               const posix_spawnattr_t *attributes, char *const argv[],
                               char *const envp[]);

#ifndef VELTO_SPAWN_STAND_IN_IMPLEMENTATION
#define posix_spawnattr_init velto_stand_in_posix_spawnattr_init
#define posix_spawnattr_destroy velto_stand_in_posix_spawnattr_destroy
#define posix_spawnattr_setflags velto_stand_in_posix_spawnattr_setflags
#define posix_spawn_file_actions_init velto_stand_in_posix_spawn_file_actions_init
#define posix_spawn_file_actions_destroy velto_stand_in_posix_spawn_file_actions_destroy
#define posix_spawn velto_stand_in_posix_spawn
#endif

#ifdef __cplusplus
}
#endif

#endif
