/* Faults of the sample's own process, preloaded (LD_PRELOAD) by the round
 * trip: VELTO_SAMPLE_FAULT chooses one.
 *
 *   no-locks          every fcntl lock command (F_SETLK, F_SETLKW, F_GETLK)
 *                     fails with ENOLCK, as on a file system without fcntl
 *                     locks.
 *   kill-before-exec  execve ends the calling process by SIGKILL instead: the
 *                     helper's process dies just before its exec.
 *   hold-first-lock   the first F_SETLK or F_SETLKW of the process (a forked
 *                     child counts on from its parent) creates the file
 *                     VELTO_SAMPLE_HELD, then waits until the file
 *                     VELTO_SAMPLE_RELEASE exists (60 s at most) before it
 *                     runs: the start held just before it first locks.
 *
 * The library takes itself out of LD_PRELOAD as it loads, so that the helper
 * the sample starts runs without it. */
#define _GNU_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static enum { kNone, kNoLocks, kKillBeforeExec, kHoldFirstLock } mode = kNone;
static int locks_seen = 0;

__attribute__((constructor)) static void on_load(void) {
  const char *fault = getenv("VELTO_SAMPLE_FAULT");
  if (fault != NULL && strcmp(fault, "no-locks") == 0) mode = kNoLocks;
  if (fault != NULL && strcmp(fault, "kill-before-exec") == 0) mode = kKillBeforeExec;
  if (fault != NULL && strcmp(fault, "hold-first-lock") == 0) mode = kHoldFirstLock;
  unsetenv("LD_PRELOAD");
}

static void *next_definition(const char *name) {
  void *symbol = dlsym(RTLD_NEXT, name);
  if (symbol == NULL) {
    static const char message[] = "sample_faults: a definition is missing\n";
    (void)write(2, message, sizeof message - 1);
    _exit(127);
  }
  return symbol;
}

static void hold(void) {
  const char *held = getenv("VELTO_SAMPLE_HELD");
  const char *release = getenv("VELTO_SAMPLE_RELEASE");
  if (held == NULL || release == NULL) return;
  int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
  for (int i = 0; i < 1200 && access(release, F_OK) != 0; ++i) {
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
}

/* The fault for lock command `cmd`: -1 with errno set when the call fails
 * here, 0 when it goes on to the real definition. */
static int lock_fault(int cmd) {
  int is_lock = cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK;
  if (!is_lock) return 0;
  if (mode == kNoLocks) {
    errno = ENOLCK;
    return -1;
  }
  if (mode == kHoldFirstLock && cmd != F_GETLK && locks_seen++ == 0) hold();
  return 0;
}

typedef int (*fcntl_fn)(int, int, ...);

static int forward_fcntl(const char *name, int fd, int cmd, void *arg) {
  if (lock_fault(cmd) != 0) return -1;
  fcntl_fn real;
  void *symbol = next_definition(name);
  memcpy(&real, &symbol, sizeof real);
  return real(fd, cmd, arg);
}

/* Every command the sample passes takes a pointer or an int, both passed in
 * a register of pointer width on the platforms the tests run on. */
int fcntl(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void *arg = va_arg(args, void *);
  va_end(args);
  return forward_fcntl("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list args;
  va_start(args, cmd);
  void *arg = va_arg(args, void *);
  va_end(args);
  return forward_fcntl("fcntl64", fd, cmd, arg);
}

typedef int (*execve_fn)(const char *, char *const[], char *const[]);

int execve(const char *path, char *const argv[], char *const envp[]) {
  if (mode == kKillBeforeExec) kill(getpid(), SIGKILL);
  execve_fn real;
  void *symbol = next_definition("execve");
  memcpy(&real, &symbol, sizeof real);
  return real(path, argv, envp);
}
