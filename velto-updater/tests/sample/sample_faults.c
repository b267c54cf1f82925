/* Faults of the sample's own process, preloaded (LD_PRELOAD) by the round
 * trip: VELTO_SAMPLE_FAULT chooses one. Each reaches both samples: the C
 * sample locks with fcntl and starts the helper with fork and execve, the
 * Objective-C one locks with flock and starts it with posix_spawn.
 *
 *   no-locks          every fcntl lock command (F_SETLK, F_SETLKW, F_GETLK)
 *                     and every flock fails with ENOLCK, as on a file system
 *                     without locks.
 *   kill-before-exec  the helper's process dies by SIGKILL before its exec:
 *                     execve ends the calling process instead; posix_spawn
 *                     holds its child before the exec and kills it there (see
 *                     posix_spawn below).
 *   hold-first-lock   the first F_SETLK, F_SETLKW or flock taking a lock of
 *                     the process (a forked child counts on from its parent)
 *                     creates the file VELTO_SAMPLE_HELD, then waits until
 *                     the file VELTO_SAMPLE_RELEASE exists (60 s at most)
 *                     before it runs: the start held just before it first
 *                     locks.
 *   hold-after-first-lock  the same hold, once the first such call has taken
 *                     its lock: the process held with the lock just taken.
 *
 * Each fault that fires creates the file VELTO_SAMPLE_INJECTED, when that is
 * set, so that a test can tell that the sample met it. The library takes
 * itself out of LD_PRELOAD as it loads, so that the helper the sample starts
 * runs without it. */
#define _GNU_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static enum { kNone, kNoLocks, kKillBeforeExec, kHoldFirstLock, kHoldAfterFirstLock } mode = kNone;
static int locks_seen = 0;

__attribute__((constructor)) static void on_load(void) {
  const char *fault = getenv("VELTO_SAMPLE_FAULT");
  if (fault != NULL && strcmp(fault, "no-locks") == 0) mode = kNoLocks;
  if (fault != NULL && strcmp(fault, "kill-before-exec") == 0) mode = kKillBeforeExec;
  if (fault != NULL && strcmp(fault, "hold-first-lock") == 0) mode = kHoldFirstLock;
  if (fault != NULL && strcmp(fault, "hold-after-first-lock") == 0) mode = kHoldAfterFirstLock;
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

static void injected(void) {
  const char *path = getenv("VELTO_SAMPLE_INJECTED");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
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

/* The fault for a lock call, `takes` when it takes a lock rather than tests
 * one: -1 with errno set when the call fails here, 0 when it goes on to the
 * real definition. */
static int lock_fault(int takes) {
  if (mode == kNoLocks) {
    injected();
    errno = ENOLCK;
    return -1;
  }
  if (mode == kHoldFirstLock && takes && locks_seen++ == 0) {
    injected();
    hold();
  }
  return 0;
}

/* The fault once a lock call has returned `result`: `taken` when it took a
 * lock. Returns `result`. */
static int after_lock(int taken, int result) {
  if (mode == kHoldAfterFirstLock && taken && result == 0 && locks_seen++ == 0) {
    injected();
    hold();
  }
  return result;
}

typedef int (*fcntl_fn)(int, int, ...);

static int forward_fcntl(const char *name, int fd, int cmd, void *arg) {
  int is_lock = cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK;
  if (is_lock && lock_fault(cmd != F_GETLK) != 0) return -1;
  fcntl_fn real;
  void *symbol = next_definition(name);
  memcpy(&real, &symbol, sizeof real);
  int result = real(fd, cmd, arg);
  if (!is_lock || cmd == F_GETLK) return result;
  return after_lock(((const struct flock *)arg)->l_type != F_UNLCK, result);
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

typedef int (*flock_fn)(int, int);

int flock(int fd, int operation) {
  if (lock_fault((operation & LOCK_UN) == 0) != 0) return -1;
  flock_fn real;
  void *symbol = next_definition("flock");
  memcpy(&real, &symbol, sizeof real);
  return after_lock((operation & LOCK_UN) == 0, real(fd, operation));
}

typedef int (*execve_fn)(const char *, char *const[], char *const[]);

int execve(const char *path, char *const argv[], char *const envp[]) {
  if (mode == kKillBeforeExec) {
    injected();
    kill(getpid(), SIGKILL);
  }
  execve_fn real;
  void *symbol = next_definition("execve");
  memcpy(&real, &symbol, sizeof real);
  return real(path, argv, envp);
}

/* glibc's posix_spawn runs its child's steps and its own execve inside the
 * library, out of reach of the execve above. So the child is held where it
 * really can die: a file action of its own, last, opens a FIFO that nobody
 * opens for reading, and the child blocks there, before its exec; a thread of
 * this process meanwhile finds it in the kernel's lists of its threads'
 * children and kills it. posix_spawn then returns as it does for any child
 * that ended before its exec: 0, with the child's pid. */

typedef int (*posix_spawn_fn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                              const posix_spawnattr_t *, char *const[], char *const[]);

enum { kHeldDescriptor = 100 };

/* A child of one of this process's threads; 0 while there is none. */
static pid_t spawned_child(void) {
  pid_t child = 0;
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == NULL) return 0;
  struct dirent *task;
  while (child == 0 && (task = readdir(tasks)) != NULL) {
    if (task->d_name[0] == '.') continue;
    char path[sizeof task->d_name + 32];
    snprintf(path, sizeof path, "/proc/self/task/%s/children", task->d_name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n > 0) {
      text[n] = '\0';
      child = (pid_t)strtol(text, NULL, 10);
    }
  }
  closedir(tasks);
  return child;
}

/* Kills the held child, once it is found (10 s at most); a child not found is
 * let go, through the FIFO `arg`, so that the test fails instead of hanging. */
static void *kill_held_child(void *arg) {
  const char *fifo = arg;
  for (int i = 0; i < 10000; ++i) {
    pid_t child = spawned_child();
    if (child > 0) {
      injected();
      kill(child, SIGKILL);
      return NULL;
    }
    struct timespec pause = {0, 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  static const char message[] = "sample_faults: the spawned child was not found\n";
  (void)write(2, message, sizeof message - 1);
  int fd = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return NULL;
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attributes, char *const argv[], char *const envp[]) {
  posix_spawn_fn real;
  void *symbol = next_definition("posix_spawn");
  memcpy(&real, &symbol, sizeof real);
  if (mode != kKillBeforeExec || actions == NULL)
    return real(pid, path, actions, attributes, argv, envp);
  char dir[] = "/tmp/velto-sample-held-XXXXXX";
  char fifo[sizeof dir + 8];
  if (mkdtemp(dir) == NULL) return errno;
  snprintf(fifo, sizeof fifo, "%s/fifo", dir);
  /* The caller's own file actions, which it destroys after the call. */
  posix_spawn_file_actions_t *held;
  memcpy(&held, &actions, sizeof held);
  int err = mkfifo(fifo, 0600) != 0 ? errno : 0;
  if (err == 0) err = posix_spawn_file_actions_addopen(held, kHeldDescriptor, fifo, O_WRONLY, 0);
  pthread_t killer;
  if (err == 0) err = pthread_create(&killer, NULL, kill_held_child, fifo);
  if (err == 0) {
    err = real(pid, path, actions, attributes, argv, envp);
    pthread_join(killer, NULL);
  }
  unlink(fifo);
  rmdir(dir);
  return err;
}
