/* Fault injection for the helper binary: preloaded with LD_PRELOAD, it stands
 * in front of the C library for the system calls the helper relies on, counts
 * them per family and makes a chosen call fail or end the process.
 *
 * Configuration, read once from the environment:
 *   VELTO_FAULT_FAMILY      family to strike: rename, mkdir, unlink, open, read,
 *                           write, stat, dir, spawn, waitpid, kill, flock or
 *                           sync (fsync, fdatasync, syncfs)
 *   VELTO_FAULT_AT          1-based call number(s) within that family, e.g. "7"
 *                           or "7,8" (each listed call is struck)
 *   VELTO_FAULT_ERRNO       error number the struck call fails with
 *   VELTO_FAULT_MODE        "fail" (default); "kill": end the process with
 *                           SIGKILL in place of the struck call; "signal":
 *                           send the process VELTO_FAULT_SIGNAL just before
 *                           the struck call, which then goes ahead unchanged
 *                           if the process lives on (the signal blocked, or
 *                           caught); or "oom": the struck call goes ahead,
 *                           and the first memory allocation (malloc) after
 *                           it returns fails with ENOMEM, which C++ sees as
 *                           std::bad_alloc
 *   VELTO_FAULT_SIGNAL      the signal number of "signal" mode (default 15)
 *   VELTO_FAULT_COUNT_FILE  append one line per call of any family:
 *                           family TAB n TAB function TAB arguments TAB outcome
 *                           (and, in "oom" mode, the allocation that failed as
 *                           family "alloc")
 *   VELTO_FAULT_NO_EXCHANGE "1": the file system offers no exchange of two
 *                           entries: renameat2 with RENAME_EXCHANGE fails
 *                           with EINVAL, as Linux fails it there, and moves
 *                           nothing (counted and traced as any failed call)
 *   VELTO_FAULT_NO_SYNCFS   "1": the kernel has no syncfs: it fails with
 *                           ENOSYS (counted and traced as any failed call)
 *
 * Only the process the library was preloaded into counts: LD_PRELOAD is taken
 * out of its environment at load time and out of every environment handed to
 * posix_spawn(p), and a forked child stops counting. Calls the C library makes
 * internally do not pass through here; calls from the helper and from the
 * libraries it links (libstdc++, libcrypto) do.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

enum family {
  FAM_RENAME,
  FAM_MKDIR,
  FAM_UNLINK,
  FAM_OPEN,
  FAM_READ,
  FAM_WRITE,
  FAM_STAT,
  FAM_DIR,
  FAM_SPAWN,
  FAM_WAITPID,
  FAM_KILL,
  FAM_FLOCK,
  FAM_SYNC,
  FAM_NONE
};

/* FAM_NONE names only the failed allocation of "oom" mode in the trace. */
static const char *const family_names[FAM_NONE + 1] = {
    "rename", "mkdir", "unlink",  "open", "read",  "write", "stat",
    "dir",    "spawn", "waitpid", "kill", "flock", "sync",  "alloc",
};

#define MAX_STRIKES 16

static struct {
  int initialised;
  int disabled; /* set in a forked child */
  int busy;     /* inside a hook: calls made by the hook itself do not count */
  enum family family;
  unsigned long strikes[MAX_STRIKES];
  int strike_count;
  int error_number;
  int kill_mode;
  int signal_mode;
  int oom_mode;
  int oom_armed; /* the next allocation fails */
  int no_exchange;
  int no_syncfs;
  int signal_number;
  int trace_fd;
  unsigned long calls[FAM_NONE];
} state = {.trace_fd = -1, .family = FAM_NONE};

/* The next definition of `name`, resolved on first use. dlsym returns an
 * object pointer; memcpy turns it into the function pointer without a cast
 * that ISO C does not define. */
#define REAL(type, name)                                           \
  static __typeof__(type) real_fn = NULL;                          \
  if (real_fn == NULL) {                                           \
    void *symbol = dlsym(RTLD_NEXT, name);                         \
    memcpy(&real_fn, &symbol, sizeof real_fn);                     \
    if (real_fn == NULL) {                                         \
      static const char message[] = "fault_inject: no " name "\n"; \
      syscall(SYS_write, 2, message, sizeof message - 1);          \
      syscall(SYS_exit_group, 127);                                \
    }                                                              \
  }

static void child_after_fork(void) { state.disabled = 1; }

static void parse_strikes(const char *text) {
  while (text != NULL && *text != '\0' && state.strike_count < MAX_STRIKES) {
    char *end = NULL;
    const unsigned long k = strtoul(text, &end, 10);
    if (end == text) break;
    state.strikes[state.strike_count++] = k;
    text = (*end == ',') ? end + 1 : end;
    if (*end != ',') break;
  }
}

static void initialise(void) {
  if (state.initialised) return;
  state.initialised = 1;
  const char *family = getenv("VELTO_FAULT_FAMILY");
  if (family != NULL) {
    for (int f = 0; f < FAM_NONE; ++f) {
      if (strcmp(family, family_names[f]) == 0) state.family = (enum family)f;
    }
  }
  parse_strikes(getenv("VELTO_FAULT_AT"));
  const char *number = getenv("VELTO_FAULT_ERRNO");
  state.error_number = number != NULL ? atoi(number) : EIO;
  const char *mode = getenv("VELTO_FAULT_MODE");
  state.kill_mode = mode != NULL && strcmp(mode, "kill") == 0;
  state.signal_mode = mode != NULL && strcmp(mode, "signal") == 0;
  state.oom_mode = mode != NULL && strcmp(mode, "oom") == 0;
  const char *no_exchange = getenv("VELTO_FAULT_NO_EXCHANGE");
  state.no_exchange = no_exchange != NULL && strcmp(no_exchange, "1") == 0;
  const char *no_syncfs = getenv("VELTO_FAULT_NO_SYNCFS");
  state.no_syncfs = no_syncfs != NULL && strcmp(no_syncfs, "1") == 0;
  const char *signal_number = getenv("VELTO_FAULT_SIGNAL");
  state.signal_number = signal_number != NULL ? atoi(signal_number) : SIGTERM;
  const char *trace = getenv("VELTO_FAULT_COUNT_FILE");
  if (trace != NULL && *trace != '\0') {
    /* A raw system call, so that the trace's own descriptor is not counted.
     * Close-on-exec: tools never inherit it. */
    state.trace_fd =
        (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  pthread_atfork(NULL, NULL, child_after_fork);
}

__attribute__((constructor)) static void on_load(void) {
  initialise();
  /* The helper's tools must run without this library. */
  unsetenv("LD_PRELOAD");
}

/* ---- the trace ---------------------------------------------------------- */

struct text {
  char bytes[2 * PATH_MAX + 256];
  size_t length;
};

static void text_add(struct text *t, const char *s) {
  for (; s != NULL && *s != '\0' && t->length + 1 < sizeof t->bytes; ++s) {
    /* Tabs and line feeds would break the line format. */
    t->bytes[t->length++] = (*s == '\t' || *s == '\n') ? '?' : *s;
  }
  t->bytes[t->length] = '\0';
}

/* Separators of the line format, added as they are. */
static void text_separator(struct text *t, char c) {
  if (t->length + 1 < sizeof t->bytes) t->bytes[t->length++] = c;
  t->bytes[t->length] = '\0';
}

static void text_number(struct text *t, long long n) {
  char digits[32];
  snprintf(digits, sizeof digits, "%lld", n);
  text_add(t, digits);
}

/* What a descriptor refers to, as /proc shows it. */
static void text_fd(struct text *t, int fd) {
  if (fd == AT_FDCWD) {
    text_add(t, ".");
    return;
  }
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) {
    text_add(t, "fd:");
    text_number(t, fd);
    return;
  }
  target[n] = '\0';
  text_add(t, target);
}

/* A path relative to a directory descriptor, shown as one path. */
static void text_at(struct text *t, int dirfd, const char *path) {
  if (path != NULL && path[0] != '/' && dirfd != AT_FDCWD) {
    text_fd(t, dirfd);
    text_add(t, "/");
  }
  text_add(t, path != NULL ? path : "(null)");
}

static int tracing(void) { return state.trace_fd >= 0; }

static void trace_line(enum family f, unsigned long n, const char *function,
                       const struct text *arguments, const char *outcome) {
  struct text line = {.length = 0};
  text_add(&line, family_names[f]);
  text_separator(&line, '\t');
  text_number(&line, (long long)n);
  text_separator(&line, '\t');
  text_add(&line, function);
  text_separator(&line, '\t');
  text_add(&line, arguments->bytes);
  text_separator(&line, '\t');
  text_add(&line, outcome);
  text_separator(&line, '\n');
  syscall(SYS_write, state.trace_fd, line.bytes, line.length);
}

/* ---- the decision ------------------------------------------------------- */

enum verdict { PASS, STRIKE, UNCOUNTED };

struct call {
  enum family family;
  const char *function;
  unsigned long n;
  enum verdict verdict;
  int arm_oom;
  struct text arguments;
};

/* Counts the call and decides its fate. In kill mode the struck call never
 * returns; in signal mode the signal is sent, the trace line written before
 * (the process may end there), and the call then passes uncounted by the
 * trace. The caller fills `arguments` only when tracing. */
static enum verdict call_begin(struct call *c) {
  initialise();
  if (state.disabled || state.busy) {
    c->verdict = UNCOUNTED;
    return UNCOUNTED;
  }
  state.busy = 1;
  c->n = ++state.calls[c->family];
  c->verdict = PASS;
  if (c->family == state.family) {
    for (int i = 0; i < state.strike_count; ++i) {
      if (state.strikes[i] == c->n) c->verdict = STRIKE;
    }
  }
  if (c->verdict == STRIKE && state.kill_mode) {
    if (tracing()) trace_line(c->family, c->n, c->function, &c->arguments, "kill");
    syscall(SYS_kill, (pid_t)syscall(SYS_getpid), SIGKILL);
    for (;;) pause();
  }
  if (c->verdict == STRIKE && state.signal_mode) {
    if (tracing()) {
      char shown[32];
      snprintf(shown, sizeof shown, "signal=%d", state.signal_number);
      trace_line(c->family, c->n, c->function, &c->arguments, shown);
    }
    /* To this very thread, so that an unblocked signal is delivered before
     * the call is made. */
    syscall(SYS_tgkill, (pid_t)syscall(SYS_getpid), (pid_t)syscall(SYS_gettid),
            state.signal_number);
    c->verdict = UNCOUNTED;
    state.busy = 0;
    return PASS;
  }
  if (c->verdict == STRIKE && state.oom_mode) {
    /* Armed once the call has returned (call_end), so that the call itself
     * is made as usual. */
    c->verdict = PASS;
    c->arm_oom = 1;
  }
  return c->verdict;
}

/* Records the outcome; `result_text` may add what the call returned. */
static void call_end(struct call *c, int failed, int error_number, const char *result_text) {
  if (c->verdict == UNCOUNTED) return;
  if (tracing()) {
    struct text outcome = {.length = 0};
    if (c->verdict == STRIKE) {
      text_add(&outcome, "fault=");
      text_number(&outcome, error_number);
    } else if (failed) {
      text_add(&outcome, "err=");
      text_number(&outcome, error_number);
    } else {
      text_add(&outcome, "ok");
    }
    if (result_text != NULL) {
      text_add(&outcome, " ");
      text_add(&outcome, result_text);
    }
    trace_line(c->family, c->n, c->function, &c->arguments, outcome.bytes);
  }
  if (c->arm_oom) state.oom_armed = 1;
  state.busy = 0;
}

#define BEGIN(fam, name)                                 \
  initialise();                                          \
  struct call c = {.family = (fam), .function = (name)}; \
  c.arguments.length = 0;                                \
  c.arguments.bytes[0] = '\0';                           \
  const int want_text = !state.disabled && !state.busy && tracing()

/* Ends a call that returns an int: -1 and errno on failure. */
static int end_int(struct call *c, int result) {
  const int saved = errno;
  call_end(c, result < 0, saved, NULL);
  errno = saved;
  return result;
}

static int strike_int(struct call *c) {
  call_end(c, 1, state.error_number, NULL);
  errno = state.error_number;
  return -1;
}

/* ---- rename ------------------------------------------------------------- */

int rename(const char *from, const char *to) {
  REAL(int (*)(const char *, const char *), "rename");
  BEGIN(FAM_RENAME, "rename");
  if (want_text) {
    text_add(&c.arguments, from);
    text_add(&c.arguments, " -> ");
    text_add(&c.arguments, to);
  }
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(from, to));
}

int renameat(int fromfd, const char *from, int tofd, const char *to) {
  REAL(int (*)(int, const char *, int, const char *), "renameat");
  BEGIN(FAM_RENAME, "renameat");
  if (want_text) {
    text_at(&c.arguments, fromfd, from);
    text_add(&c.arguments, " -> ");
    text_at(&c.arguments, tofd, to);
  }
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(fromfd, from, tofd, to));
}

int renameat2(int fromfd, const char *from, int tofd, const char *to, unsigned int flags) {
  REAL(int (*)(int, const char *, int, const char *, unsigned int), "renameat2");
  BEGIN(FAM_RENAME, "renameat2");
  if (want_text) {
    text_at(&c.arguments, fromfd, from);
    text_add(&c.arguments, " -> ");
    text_at(&c.arguments, tofd, to);
    if (flags & RENAME_EXCHANGE) text_add(&c.arguments, " (exchange)");
  }
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  if ((flags & RENAME_EXCHANGE) && state.no_exchange) {
    errno = EINVAL;
    return end_int(&c, -1);
  }
  return end_int(&c, real_fn(fromfd, from, tofd, to, flags));
}

/* ---- malloc (oom mode) --------------------------------------------------- */

/* The C library's own allocator under its internal name, so that no lookup
 * (which may allocate itself) is needed. Only malloc is stood in front of:
 * operator new and the C++ library allocate through it, and calloc, realloc
 * and free stay the C library's, over the same heap. */
void *__libc_malloc(size_t size);

void *malloc(size_t size) {
  if (state.oom_armed && !state.disabled && !state.busy) {
    state.oom_armed = 0;
    if (tracing()) {
      struct text arguments = {.length = 0};
      text_number(&arguments, (long long)size);
      trace_line(FAM_NONE, 1, "malloc", &arguments, "fault=12");
    }
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

/* ---- mkdir -------------------------------------------------------------- */

int mkdir(const char *path, mode_t mode) {
  REAL(int (*)(const char *, mode_t), "mkdir");
  BEGIN(FAM_MKDIR, "mkdir");
  if (want_text) text_add(&c.arguments, path);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(path, mode));
}

int mkdirat(int dirfd, const char *path, mode_t mode) {
  REAL(int (*)(int, const char *, mode_t), "mkdirat");
  BEGIN(FAM_MKDIR, "mkdirat");
  if (want_text) text_at(&c.arguments, dirfd, path);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(dirfd, path, mode));
}

/* ---- unlink, unlinkat, rmdir -------------------------------------------- */

int unlink(const char *path) {
  REAL(int (*)(const char *), "unlink");
  BEGIN(FAM_UNLINK, "unlink");
  if (want_text) text_add(&c.arguments, path);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(path));
}

int unlinkat(int dirfd, const char *path, int flags) {
  REAL(int (*)(int, const char *, int), "unlinkat");
  BEGIN(FAM_UNLINK, "unlinkat");
  if (want_text) {
    text_at(&c.arguments, dirfd, path);
    if (flags & AT_REMOVEDIR) text_add(&c.arguments, " (dir)");
  }
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(dirfd, path, flags));
}

int rmdir(const char *path) {
  REAL(int (*)(const char *), "rmdir");
  BEGIN(FAM_UNLINK, "rmdir");
  if (want_text) text_add(&c.arguments, path);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(path));
}

/* ---- open --------------------------------------------------------------- */

static mode_t mode_argument(int flags, va_list arguments) {
  return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(arguments, unsigned int) : 0;
}

static int open_common(const char *function, int dirfd, const char *path, int flags, mode_t mode) {
  REAL(int (*)(int, const char *, int, ...), "openat");
  BEGIN(FAM_OPEN, function);
  if (want_text) text_at(&c.arguments, dirfd, path);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  const int fd = real_fn(dirfd, path, flags, mode);
  return end_int(&c, fd);
}

int open(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_common("open", AT_FDCWD, path, flags, mode);
}

int open64(const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_common("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_common("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  return open_common("openat64", dirfd, path, flags, mode);
}

/* The checked forms a fortified build calls. */
int __open_2(const char *path, int flags) {
  return open_common("__open_2", AT_FDCWD, path, flags, 0);
}
int __open64_2(const char *path, int flags) {
  return open_common("__open64_2", AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char *path, int flags) {
  return open_common("__openat_2", dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char *path, int flags) {
  return open_common("__openat64_2", dirfd, path, flags, 0);
}

/* ---- read, write -------------------------------------------------------- */

static ssize_t end_size(struct call *c, ssize_t result) {
  const int saved = errno;
  char bytes[32];
  snprintf(bytes, sizeof bytes, "%zd", result);
  call_end(c, result < 0, saved, result >= 0 ? bytes : NULL);
  errno = saved;
  return result;
}

static ssize_t strike_size(struct call *c) {
  call_end(c, 1, state.error_number, NULL);
  errno = state.error_number;
  return -1;
}

ssize_t read(int fd, void *buffer, size_t size) {
  REAL(ssize_t(*)(int, void *, size_t), "read");
  BEGIN(FAM_READ, "read");
  if (want_text) text_fd(&c.arguments, fd);
  if (call_begin(&c) == STRIKE) return strike_size(&c);
  return end_size(&c, real_fn(fd, buffer, size));
}

ssize_t __read_chk(int fd, void *buffer, size_t size, size_t buffer_size) {
  REAL(ssize_t(*)(int, void *, size_t, size_t), "__read_chk");
  BEGIN(FAM_READ, "__read_chk");
  if (want_text) text_fd(&c.arguments, fd);
  if (call_begin(&c) == STRIKE) return strike_size(&c);
  return end_size(&c, real_fn(fd, buffer, size, buffer_size));
}

ssize_t write(int fd, const void *buffer, size_t size) {
  REAL(ssize_t(*)(int, const void *, size_t), "write");
  BEGIN(FAM_WRITE, "write");
  if (want_text) text_fd(&c.arguments, fd);
  if (call_begin(&c) == STRIKE) return strike_size(&c);
  return end_size(&c, real_fn(fd, buffer, size));
}

ssize_t writev(int fd, const struct iovec *vector, int count) {
  REAL(ssize_t(*)(int, const struct iovec *, int), "writev");
  BEGIN(FAM_WRITE, "writev");
  if (want_text) text_fd(&c.arguments, fd);
  if (call_begin(&c) == STRIKE) return strike_size(&c);
  return end_size(&c, real_fn(fd, vector, count));
}

/* ---- stat, lstat, fstatat ----------------------------------------------- */

#define STAT_HOOK(name, type)                            \
  int name(const char *path, struct type *buffer) {      \
    REAL(int (*)(const char *, struct type *), #name);   \
    BEGIN(FAM_STAT, #name);                              \
    if (want_text) text_add(&c.arguments, path);         \
    if (call_begin(&c) == STRIKE) return strike_int(&c); \
    return end_int(&c, real_fn(path, buffer));           \
  }

STAT_HOOK(stat, stat)
STAT_HOOK(stat64, stat64)
STAT_HOOK(lstat, stat)
STAT_HOOK(lstat64, stat64)

#define FSTATAT_HOOK(name, type)                                              \
  int name(int dirfd, const char *path, struct type *buffer, int flags) {     \
    REAL(int (*)(int, const char *, struct type *, int), #name);              \
    BEGIN(FAM_STAT, #name);                                                   \
    if (want_text) {                                                          \
      text_at(&c.arguments, dirfd, path);                                     \
      if (flags & AT_SYMLINK_NOFOLLOW) text_add(&c.arguments, " (nofollow)"); \
    }                                                                         \
    if (call_begin(&c) == STRIKE) return strike_int(&c);                      \
    return end_int(&c, real_fn(dirfd, path, buffer, flags));                  \
  }

FSTATAT_HOOK(fstatat, stat)
FSTATAT_HOOK(fstatat64, stat64)

/* The versioned entry points that binaries built against older C libraries
 * call; the C library still exports them. */
#define XSTAT_HOOK(name, type)                                   \
  int name(int version, const char *path, struct type *buffer) { \
    REAL(int (*)(int, const char *, struct type *), #name);      \
    BEGIN(FAM_STAT, #name);                                      \
    if (want_text) text_add(&c.arguments, path);                 \
    if (call_begin(&c) == STRIKE) return strike_int(&c);         \
    return end_int(&c, real_fn(version, path, buffer));          \
  }

int __xstat(int, const char *, struct stat *);
int __xstat64(int, const char *, struct stat64 *);
int __lxstat(int, const char *, struct stat *);
int __lxstat64(int, const char *, struct stat64 *);
int __fxstatat(int, int, const char *, struct stat *, int);
int __fxstatat64(int, int, const char *, struct stat64 *, int);

XSTAT_HOOK(__xstat, stat)
XSTAT_HOOK(__xstat64, stat64)
XSTAT_HOOK(__lxstat, stat)
XSTAT_HOOK(__lxstat64, stat64)

#define FXSTATAT_HOOK(name, type)                                                      \
  int name(int version, int dirfd, const char *path, struct type *buffer, int flags) { \
    REAL(int (*)(int, int, const char *, struct type *, int), #name);                  \
    BEGIN(FAM_STAT, #name);                                                            \
    if (want_text) text_at(&c.arguments, dirfd, path);                                 \
    if (call_begin(&c) == STRIKE) return strike_int(&c);                               \
    return end_int(&c, real_fn(version, dirfd, path, buffer, flags));                  \
  }

FXSTATAT_HOOK(__fxstatat, stat)
FXSTATAT_HOOK(__fxstatat64, stat64)

/* ---- fdopendir, opendir, readdir ---------------------------------------- */

static DIR *end_dir(struct call *c, DIR *result) {
  const int saved = errno;
  call_end(c, result == NULL, saved, NULL);
  errno = saved;
  return result;
}

static void *strike_null(struct call *c) {
  call_end(c, 1, state.error_number, NULL);
  errno = state.error_number;
  return NULL;
}

DIR *fdopendir(int fd) {
  REAL(DIR * (*)(int), "fdopendir");
  BEGIN(FAM_DIR, "fdopendir");
  if (want_text) text_fd(&c.arguments, fd);
  if (call_begin(&c) == STRIKE) return strike_null(&c);
  return end_dir(&c, real_fn(fd));
}

DIR *opendir(const char *path) {
  REAL(DIR * (*)(const char *), "opendir");
  BEGIN(FAM_DIR, "opendir");
  if (want_text) text_add(&c.arguments, path);
  if (call_begin(&c) == STRIKE) return strike_null(&c);
  return end_dir(&c, real_fn(path));
}

/* readdir reports its end and its failure both as NULL; only errno, cleared
 * before the call, tells them apart. */
#define READDIR_HOOK(name, type)                                          \
  struct type *name(DIR *directory) {                                     \
    REAL(struct type *(*)(DIR *), #name);                                 \
    BEGIN(FAM_DIR, #name);                                                \
    if (want_text) text_fd(&c.arguments, dirfd(directory));               \
    if (call_begin(&c) == STRIKE) return strike_null(&c);                 \
    const int before = errno;                                             \
    errno = 0;                                                            \
    struct type *entry = real_fn(directory);                              \
    const int after = errno;                                              \
    const int failed = entry == NULL && after != 0;                       \
    call_end(&c, failed, after, entry != NULL ? entry->d_name : "(end)"); \
    errno = after != 0 ? after : before;                                  \
    return entry;                                                         \
  }

READDIR_HOOK(readdir, dirent)
READDIR_HOOK(readdir64, dirent64)

/* ---- posix_spawn, posix_spawnp ------------------------------------------ */

static int variable_named(const char *entry, const char *name) {
  const size_t length = strlen(name);
  return strncmp(entry, name, length) == 0 && entry[length] == '=';
}

/* The child's environment without LD_PRELOAD; NULL when nothing needs to go
 * (or memory runs out, in which case the original is used). */
static char **without_preload(char *const envp[]) {
  if (envp == NULL) return NULL;
  size_t count = 0;
  int found = 0;
  for (; envp[count] != NULL; ++count) found |= variable_named(envp[count], "LD_PRELOAD");
  if (!found) return NULL;
  char **copy = calloc(count + 1, sizeof *copy);
  if (copy == NULL) return NULL;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!variable_named(envp[i], "LD_PRELOAD")) copy[kept++] = envp[i];
  }
  copy[kept] = NULL;
  return copy;
}

static void text_argv(struct text *t, const char *file, char *const argv[]) {
  text_add(t, file);
  for (size_t i = 1; argv != NULL && argv[i] != NULL; ++i) {
    text_add(t, " ");
    text_add(t, argv[i]);
  }
}

typedef int (*spawn_fn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                        const posix_spawnattr_t *, char *const[], char *const[]);

static int spawn_common(struct call *c, spawn_fn real_fn, pid_t *pid, const char *file,
                        const posix_spawn_file_actions_t *actions,
                        const posix_spawnattr_t *attributes, char *const argv[],
                        char *const envp[]) {
  if (call_begin(c) == STRIKE) {
    call_end(c, 1, state.error_number, NULL);
    return state.error_number; /* posix_spawn reports through its result, not errno */
  }
  char **clean = without_preload(envp);
  pid_t child = 0;
  const int result = real_fn(&child, file, actions, attributes, argv, clean ? clean : envp);
  free(clean);
  if (pid != NULL) *pid = child;
  char shown[32];
  snprintf(shown, sizeof shown, "pid=%d", (int)child);
  call_end(c, result != 0, result, result == 0 ? shown : NULL);
  return result;
}

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                const posix_spawnattr_t *attributes, char *const argv[], char *const envp[]) {
  REAL(spawn_fn, "posix_spawn");
  BEGIN(FAM_SPAWN, "posix_spawn");
  if (want_text) text_argv(&c.arguments, path, argv);
  return spawn_common(&c, real_fn, pid, path, actions, attributes, argv, envp);
}

int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *actions,
                 const posix_spawnattr_t *attributes, char *const argv[], char *const envp[]) {
  REAL(spawn_fn, "posix_spawnp");
  BEGIN(FAM_SPAWN, "posix_spawnp");
  if (want_text) text_argv(&c.arguments, file, argv);
  return spawn_common(&c, real_fn, pid, file, actions, attributes, argv, envp);
}

/* ---- waitpid, kill ------------------------------------------------------ */

static pid_t end_wait(struct call *c, pid_t result, int status) {
  const int saved = errno;
  char shown[48];
  snprintf(shown, sizeof shown, "pid=%d status=%d", (int)result, status);
  call_end(c, result < 0, saved, result >= 0 ? shown : NULL);
  errno = saved;
  return result;
}

pid_t waitpid(pid_t pid, int *status, int options) {
  REAL(pid_t(*)(pid_t, int *, int), "waitpid");
  BEGIN(FAM_WAITPID, "waitpid");
  if (want_text) text_number(&c.arguments, pid);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  int local = 0;
  const pid_t result = real_fn(pid, status != NULL ? status : &local, options);
  return end_wait(&c, result, status != NULL ? *status : local);
}

pid_t wait4(pid_t pid, int *status, int options, struct rusage *usage) {
  REAL(pid_t(*)(pid_t, int *, int, struct rusage *), "wait4");
  BEGIN(FAM_WAITPID, "wait4");
  if (want_text) text_number(&c.arguments, pid);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  int local = 0;
  const pid_t result = real_fn(pid, status != NULL ? status : &local, options, usage);
  return end_wait(&c, result, status != NULL ? *status : local);
}

int kill(pid_t pid, int signal_number) {
  REAL(int (*)(pid_t, int), "kill");
  BEGIN(FAM_KILL, "kill");
  if (want_text) {
    text_number(&c.arguments, pid);
    text_add(&c.arguments, " signal ");
    text_number(&c.arguments, signal_number);
  }
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(pid, signal_number));
}

/* ---- flock -------------------------------------------------------------- */

int flock(int fd, int operation) {
  REAL(int (*)(int, int), "flock");
  BEGIN(FAM_FLOCK, "flock");
  if (want_text) text_fd(&c.arguments, fd);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  return end_int(&c, real_fn(fd, operation));
}

/* ---- fsync, fdatasync, syncfs ------------------------------------------- */

#define SYNC_HOOK(name)                                  \
  int name(int fd) {                                     \
    REAL(int (*)(int), #name);                           \
    BEGIN(FAM_SYNC, #name);                              \
    if (want_text) text_fd(&c.arguments, fd);            \
    if (call_begin(&c) == STRIKE) return strike_int(&c); \
    return end_int(&c, real_fn(fd));                     \
  }

SYNC_HOOK(fsync)
SYNC_HOOK(fdatasync)

int syncfs(int fd) {
  REAL(int (*)(int), "syncfs");
  BEGIN(FAM_SYNC, "syncfs");
  if (want_text) text_fd(&c.arguments, fd);
  if (call_begin(&c) == STRIKE) return strike_int(&c);
  if (state.no_syncfs) {
    errno = ENOSYS;
    return end_int(&c, -1);
  }
  return end_int(&c, real_fn(fd));
}
