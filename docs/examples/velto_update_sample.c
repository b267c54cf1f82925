/*
 * The application's side of an update with velto-update-helper, as a small
 * program: what the application does on its way out, and on its next start.
 * Plain C and POSIX; it compiles as C++ too, for Objective-C++ callers.
 *
 *   velto_update_sample install <helper> <update-dir> <package> <sha256>
 *                               <install-root> <from-version> <to-version>
 *       On the way out: refuses while the helper of an earlier update is still
 *       at work (looking and claiming the start in one lock on
 *       <update-dir>/helper.lock); removes the result file of an earlier
 *       update, writes <update-dir>/install-plan.json atomically, starts the
 *       helper detached (a new session, standard streams on /dev/null, this
 *       process's pid as parentPid, a lock on <update-dir>/helper.lock held by
 *       the helper's process until it ends) and exits without waiting for it,
 *       once the helper's exec has succeeded.
 *
 *   velto_update_sample next-start <update-dir>
 *       On the next start: when a plan is pending, waits for
 *       <update-dir>/update-result.json (every 100 ms, up to 10 s from the
 *       start, and no longer once no helper for the plan can be at work),
 *       prints what it says on standard output, and removes the result file,
 *       the plan and the package. Without a result, it removes them only when
 *       no helper for them can be at work any more (see helper_may_be_at_work);
 *       otherwise it leaves them for a later start: the update is still
 *       pending, or was interrupted.
 *
 * Every path must be absolute: the helper uses the plan's paths as written.
 * Exit status: 0 done (next-start: an outcome read, or nothing pending), 1
 * failed (the reason on standard error; next-start: no outcome to read yet,
 * none left to come, or a result of another update), 2 usage.
 *
 * Build: cc -std=c11 -Wall -Wextra -Wpedantic -Werror velto_update_sample.c
 *    or: c++ -x c++ -std=c++20 -Wall -Wextra -Wpedantic -Werror velto_update_sample.c
 */

/* Feature macros, once, before any header. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum {
  kTextCapacity = 65536,      /* the plan, and the result file read back */
  kPollMilliseconds = 100,    /* how often the next start looks for the result */
  kWaitMilliseconds = 10000,  /* how long, from the start, it looks at most */
  kStaleSeconds = 3600        /* a plan with no lock file beside it and older
                                 than this has no helper at work for it: far
                                 beyond the helper's 120 s wait for the
                                 application and any extraction */
};

/* A bounded text buffer; `overflow` is set once anything did not fit. */
typedef struct {
  char data[kTextCapacity];
  size_t len;
  int overflow;
} Text;

static void text_append(Text *t, const char *bytes, size_t n) {
  if (t->overflow || n >= sizeof t->data - t->len) {
    t->overflow = 1;
    return;
  }
  memcpy(t->data + t->len, bytes, n);
  t->len += n;
  t->data[t->len] = '\0';
}

static void text_add(Text *t, const char *s) { text_append(t, s, strlen(s)); }

/* Appends `s` as a JSON string: quote, backslash and control bytes escaped,
 * every other byte copied (paths on macOS are UTF-8 already). */
static void text_add_json_string(Text *t, const char *s) {
  text_add(t, "\"");
  for (const unsigned char *p = (const unsigned char *)s; *p != '\0'; ++p) {
    char escaped[8];
    switch (*p) {
      case '"': text_add(t, "\\\""); break;
      case '\\': text_add(t, "\\\\"); break;
      case '\b': text_add(t, "\\b"); break;
      case '\f': text_add(t, "\\f"); break;
      case '\n': text_add(t, "\\n"); break;
      case '\r': text_add(t, "\\r"); break;
      case '\t': text_add(t, "\\t"); break;
      default:
        if (*p < 0x20) {
          snprintf(escaped, sizeof escaped, "\\u%04x", (unsigned)*p);
          text_add(t, escaped);
        } else {
          text_append(t, (const char *)p, 1);
        }
    }
  }
  text_add(t, "\"");
}

/* `dir` + "/" + `name` into `out`; -1 (ENAMETOOLONG) when it does not fit. */
static int join(char *out, size_t size, const char *dir, const char *name) {
  int n = snprintf(out, size, "%s/%s", dir, name);
  if (n < 0 || (size_t)n >= size) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

/* The files of the update directory: the plan, the helper's result and the
 * lock that keeps two updates apart. */
typedef struct {
  char plan[4096];
  char result[4096];
  char lock[4096];
} UpdateFiles;

/* Fills `files` for `update_dir`; says why and returns -1 when a path does
 * not fit. */
static int update_files(const char *update_dir, UpdateFiles *files) {
  if (join(files->plan, sizeof files->plan, update_dir, "install-plan.json") != 0 ||
      join(files->result, sizeof files->result, update_dir, "update-result.json") != 0 ||
      join(files->lock, sizeof files->lock, update_dir, "helper.lock") != 0) {
    perror("velto_update_sample: update directory");
    return -1;
  }
  return 0;
}

/* ------------------------------------------------------------------------ */
/* On the way out                                                            */

/* Builds the install plan: all fourteen members, paths escaped for JSON, this
 * process's pid as parentPid. Returns -1 when it does not fit. */
static int build_plan(Text *plan, const char *package, const char *sha256,
                      const char *install_root, const char *from_version,
                      const char *to_version, const char *result_path) {
  char executable[4096];
  if (join(executable, sizeof executable, install_root, "Contents/MacOS/velto") != 0) return -1;
  char pid[32];
  snprintf(pid, sizeof pid, "%ld", (long)getpid());

  plan->len = 0;
  plan->overflow = 0;
  text_add(plan, "{\n  \"schemaVersion\": 1,\n  \"appId\": \"Velto\",\n  \"fromVersion\": ");
  text_add_json_string(plan, from_version);
  text_add(plan, ",\n  \"toVersion\": ");
  text_add_json_string(plan, to_version);
  text_add(plan, ",\n  \"channel\": \"stable\",\n  \"assetKind\": \"macos_app_zip\",\n"
                 "  \"packagePath\": ");
  text_add_json_string(plan, package);
  text_add(plan, ",\n  \"packageSha256\": ");
  text_add_json_string(plan, sha256);
  text_add(plan, ",\n  \"installRoot\": ");
  text_add_json_string(plan, install_root);
  text_add(plan, ",\n  \"executablePath\": ");
  text_add_json_string(plan, executable);
  text_add(plan, ",\n  \"parentPid\": ");
  text_add(plan, pid);
  text_add(plan, ",\n  \"relaunch\": true,\n  \"installerArgs\": [],\n  \"resultPath\": ");
  text_add_json_string(plan, result_path);
  text_add(plan, "\n}\n");
  if (plan->overflow) {
    errno = ENAMETOOLONG;
    return -1;
  }
  return 0;
}

/* Writes `len` bytes to `fd`, repeating short and interrupted writes. */
static int write_all(int fd, const char *bytes, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, bytes, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    bytes += n;
    len -= (size_t)n;
  }
  return 0;
}

/* Writes `json` to `path` so that a reader sees the old file or the whole new
 * one, never a part: a temporary file beside it, fsync, rename, then fsync of
 * the directory so that the rename itself is on disk. */
static int write_plan_atomically(const char *dir, const char *path, const char *json, size_t len) {
  char tmp[4096];
  int n = snprintf(tmp, sizeof tmp, "%s.tmp-%ld", path, (long)getpid());
  if (n < 0 || (size_t)n >= sizeof tmp) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (write_all(fd, json, len) != 0 || fsync(fd) != 0) {
    int saved = errno;
    close(fd);
    unlink(tmp);
    errno = saved;
    return -1;
  }
  if (close(fd) != 0 || rename(tmp, path) != 0) {
    int saved = errno;
    unlink(tmp);
    errno = saved;
    return -1;
  }
  int dir_fd = open(dir, O_RDONLY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)fsync(dir_fd); /* best effort: not every file system syncs a directory */
    close(dir_fd);
  }
  return 0;
}

/* The bytes of `helper.lock` that the sample locks: the helper's own process
 * holds kHelperByte from before its exec to its end; a start of the helper
 * holds kStartByte from its check for a helper at work until the helper's
 * exec (its process ends soon after). A process that holds either is at work
 * on the update folder. */
enum { kHelperByte = 0, kStartByte = 1, kLockedBytes = 2 };

/* A lock of `type` (F_WRLCK, or F_UNLCK for its release) on `len` bytes from
 * `start`. */
static struct flock byte_range(short type, off_t start, off_t len) {
  struct flock range;
  memset(&range, 0, sizeof range);
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = start;
  range.l_len = len;
  return range;
}

/* fcntl lock command `cmd` (F_SETLK) on that range of `fd`. */
static int lock_bytes(int fd, int cmd, short type, off_t start, off_t len) {
  struct flock range = byte_range(type, start, len);
  return fcntl(fd, cmd, &range);
}

/* Whether a failed F_SETLK means that another process holds the lock; any
 * other error (ENOLCK on a file system without fcntl locks, EINVAL,
 * EOPNOTSUPP) means that the lock cannot be had there at all. */
static int lock_taken_by_another(int err) { return err == EAGAIN || err == EACCES; }

/* Starts `helper --plan plan_path` detached: a double fork, so that the helper
 * is neither the application's child nor in its session (a signal to the
 * application's process group or a terminal's hang-up does not reach it);
 * standard streams on /dev/null; descriptors above 2 closed; signal mask and
 * dispositions back to the defaults. Just before the exec, the helper's own
 * process locks kHelperByte of `lock_fd` (the lock file, opened by the caller)
 * and keeps that descriptor: the lock lasts exactly as long as the helper's
 * process, however that ends, and no tool the helper starts inherits it. Where
 * the file system has no fcntl locks, the helper starts without it.
 * Only async-signal-safe calls run between fork and exec. The intermediate
 * child waits for the helper's process to exec or end: a failure of a step is
 * passed back through a close-on-exec pipe, which the exec closes, and an end
 * before the exec is told from the exec by setpgid, which refuses (EACCES) a
 * child that has run an exec. Returns 0 once the helper's exec has succeeded;
 * -1 with errno when a step failed; -1 with `*killed_by` set to the signal
 * that ended the helper's process before its exec. */
static int start_helper_detached(char *helper, char *plan_path, int lock_fd, int *killed_by) {
  char plan_flag[] = "--plan";
  char *argv[] = {helper, plan_flag, plan_path, NULL};
  *killed_by = 0;
  int report[2];
  if (pipe(report) != 0) return -1;
  if (fcntl(report[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(report[1], F_SETFD, FD_CLOEXEC) != 0) {
    int saved = errno;
    close(report[0]);
    close(report[1]);
    errno = saved;
    return -1;
  }
  long open_max = sysconf(_SC_OPEN_MAX); /* descriptors above 2 are closed up to here */
  if (open_max < 0 || open_max > 65536) open_max = 65536;

  pid_t first = fork();
  if (first < 0) {
    int saved = errno;
    close(report[0]);
    close(report[1]);
    errno = saved;
    return -1;
  }
  if (first == 0) {
    /* The intermediate child: a new session, then the helper's fork. What
     * it reports is {errno, 0} for a failed step, {0, signal} for a helper's
     * process ended by that signal before its exec. */
    int failure[2] = {0, 0};
    int exec_seen[2] = {-1, -1};
    pid_t second = -1;
    if (setsid() < 0 || pipe(exec_seen) != 0 || fcntl(exec_seen[1], F_SETFD, FD_CLOEXEC) != 0 ||
        (second = fork()) < 0) {
      failure[0] = errno;
    }
    if (second == 0) {
      int err = 0;
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd < 0) {
        err = errno;
      } else {
        for (int fd = 0; fd <= 2 && err == 0; ++fd) {
          if (null_fd != fd && dup2(null_fd, fd) < 0) err = errno;
        }
        for (long fd = 3; fd < open_max; ++fd) {
          if (fd != report[1] && fd != exec_seen[1] && fd != lock_fd) close((int)fd);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, NULL);
        struct sigaction deflt;
        memset(&deflt, 0, sizeof deflt);
        deflt.sa_handler = SIG_DFL;
        sigemptyset(&deflt.sa_mask);
        /* EINVAL for SIGKILL, SIGSTOP and numbers that are no signal here. */
        for (int sig = 1; sig < 65; ++sig) (void)sigaction(sig, &deflt, NULL);
        /* Not close-on-exec: the helper keeps it open until it ends. */
        if (err == 0 && fcntl(lock_fd, F_SETFD, 0) != 0) err = errno;
        if (err == 0 && lock_bytes(lock_fd, F_SETLK, F_WRLCK, kHelperByte, 1) != 0 &&
            lock_taken_by_another(errno)) {
          err = errno;
        }
        if (err == 0) {
          execve(helper, argv, environ);
          err = errno;
        }
      }
      int message[2] = {err, 0};
      (void)write(report[1], message, sizeof message);
      _exit(1);
    }
    if (second > 0) {
      /* End of file once the helper's process has run its exec or ended. */
      close(exec_seen[1]);
      char byte;
      while (read(exec_seen[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (setpgid(second, getpgrp()) != 0 && errno == EACCES) _exit(0); /* it ran its exec */
      int status = 0;
      while (waitpid(second, &status, 0) < 0 && errno == EINTR) {
      }
      /* An exit status: the helper's process reported its failure itself. */
      if (WIFSIGNALED(status)) failure[1] = WTERMSIG(status);
    }
    if (failure[0] != 0 || failure[1] != 0) (void)write(report[1], failure, sizeof failure);
    _exit(1);
  }

  close(report[1]);
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  int message[2] = {0, 0};
  ssize_t n;
  do {
    n = read(report[0], message, sizeof message);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == (ssize_t)sizeof message) { /* a step failed, or the helper's process ended */
    *killed_by = message[1];
    errno = message[0];
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) { /* the intermediate child ended early */
    errno = ECHILD;
    return -1;
  }
  return 0; /* the helper's exec succeeded */
}

/* Whether a process is at work on the update folder: 1 when one holds a lock
 * on the file `lock_path`; 0 when nobody does, and this process then holds
 * both bytes itself, on `*lock_fd`, until it closes that; -1 when that cannot
 * be told: there is no such file, or it cannot be opened or locked (a file
 * system without fcntl locks). The look and the lock are one F_SETLK, so that
 * no start claims the folder between them. */
static int lock_is_held(const char *lock_path, int *lock_fd) {
  int fd = open(lock_path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  if (lock_bytes(fd, F_SETLK, F_WRLCK, kHelperByte, kLockedBytes) == 0) {
    *lock_fd = fd;
    return 0;
  }
  int held = lock_taken_by_another(errno);
  close(fd);
  return held ? 1 : -1;
}

static int install(char *helper, const char *update_dir, const char *package, const char *sha256,
                   const char *install_root, const char *from_version, const char *to_version) {
  static Text plan;
  UpdateFiles files;
  if (update_files(update_dir, &files) != 0) return 1;
  char *const plan_path = files.plan;
  char *const result_path = files.result;
  char *const lock_path = files.lock;
  if (mkdir(update_dir, 0700) != 0 && errno != EEXIST) {
    perror("velto_update_sample: creating the update directory");
    return 1;
  }
  /* Two helpers must never work on one bundle at once; the earlier one's
   * plan, package and result are left alone. Looking for a helper at work and
   * claiming the start are one step: a lock on both bytes, which fails while
   * a helper holds its byte or another start holds its own. */
  int lock_fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) {
    perror("velto_update_sample: opening the lock file");
    return 1;
  }
  if (lock_bytes(lock_fd, F_SETLK, F_WRLCK, kHelperByte, kLockedBytes) == 0) {
    /* Kept: kStartByte, until this process ends; given up: the helper's. */
    (void)lock_bytes(lock_fd, F_SETLK, F_UNLCK, kHelperByte, 1);
  } else if (lock_taken_by_another(errno)) {
    fprintf(stderr, "velto_update_sample: the helper of an earlier update is still at work\n");
    close(lock_fd);
    return 1;
  } /* else no fcntl locks here: as without a lock file, nothing to wait for */
  /* An old result must not be taken for the outcome of this update. */
  if (unlink(result_path) != 0 && errno != ENOENT) {
    perror("velto_update_sample: removing the old result file");
    close(lock_fd);
    return 1;
  }
  if (build_plan(&plan, package, sha256, install_root, from_version, to_version, result_path) !=
      0) {
    perror("velto_update_sample: building the plan");
    close(lock_fd);
    return 1;
  }
  if (write_plan_atomically(update_dir, plan_path, plan.data, plan.len) != 0) {
    perror("velto_update_sample: writing the plan");
    close(lock_fd);
    return 1;
  }
  int killed_by = 0;
  if (start_helper_detached(helper, plan_path, lock_fd, &killed_by) != 0) {
    if (killed_by != 0) {
      fprintf(stderr,
              "velto_update_sample: starting the helper: ended by signal %d before its exec\n",
              killed_by);
    } else {
      perror("velto_update_sample: starting the helper");
    }
    /* No update is pending after all: this start still holds its claim, so
     * the plan is its own. The lock file stays. */
    unlink(plan_path);
    close(lock_fd);
    return 1;
  }
  close(lock_fd);
  /* Quit now: the helper waits for this process to exit before it installs. */
  return 0;
}

/* ------------------------------------------------------------------------ */
/* On the next start                                                         */

/* Reads the whole file at `path` into `t`; -1 with errno when it cannot. */
static int read_file(const char *path, Text *t) {
  t->len = 0;
  t->overflow = 0;
  t->data[0] = '\0';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (;;) {
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    if (n == 0) break;
    text_append(t, chunk, (size_t)n);
  }
  close(fd);
  if (t->overflow) {
    errno = EFBIG;
    return -1;
  }
  return 0;
}

/* Appends the UTF-8 form of code point `cp` (below 0x10000) to `out`. */
static void add_code_point(Text *out, unsigned cp) {
  char b[3];
  if (cp < 0x80) {
    b[0] = (char)cp;
    text_append(out, b, 1);
  } else if (cp < 0x800) {
    b[0] = (char)(0xC0 | (cp >> 6));
    b[1] = (char)(0x80 | (cp & 0x3F));
    text_append(out, b, 2);
  } else {
    b[0] = (char)(0xE0 | (cp >> 12));
    b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    b[2] = (char)(0x80 | (cp & 0x3F));
    text_append(out, b, 3);
  }
}

/* The value of member `name` in a document laid out one member per line with
 * two spaces of indentation (the result file; the plan this program writes):
 * 1 and the decoded text in `out` for a string, 0 for null, -1 when the
 * member is missing or malformed. A raw line feed never occurs inside a JSON
 * string, so "\n  \"name\": " can only be the start of that member. */
static int member_value(const Text *doc, const char *name, Text *out) {
  char key[128];
  snprintf(key, sizeof key, "\n  \"%s\": ", name);
  const char *p = strstr(doc->data, key);
  out->len = 0;
  out->overflow = 0;
  out->data[0] = '\0';
  if (p == NULL) return -1;
  p += strlen(key);
  if (strncmp(p, "null", 4) == 0) return 0;
  if (strncmp(p, "true", 4) == 0 || strncmp(p, "false", 5) == 0) {
    text_append(out, p, p[0] == 't' ? 4 : 5);
    return 1;
  }
  if (*p != '"') return -1;
  for (++p; *p != '"'; ++p) {
    if (*p == '\0') return -1;
    if (*p != '\\') {
      text_append(out, p, 1);
      continue;
    }
    ++p;
    switch (*p) {
      case '"': text_add(out, "\""); break;
      case '\\': text_add(out, "\\"); break;
      case '/': text_add(out, "/"); break;
      case 'b': text_add(out, "\b"); break;
      case 'f': text_add(out, "\f"); break;
      case 'n': text_add(out, "\n"); break;
      case 'r': text_add(out, "\r"); break;
      case 't': text_add(out, "\t"); break;
      case 'u': {
        unsigned cp = 0;
        for (int i = 1; i <= 4; ++i) {
          char c = p[i];
          unsigned digit;
          if (c >= '0' && c <= '9') digit = (unsigned)(c - '0');
          else if (c >= 'a' && c <= 'f') digit = (unsigned)(c - 'a' + 10);
          else if (c >= 'A' && c <= 'F') digit = (unsigned)(c - 'A' + 10);
          else return -1;
          cp = cp * 16 + digit;
        }
        p += 4;
        add_code_point(out, cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : cp);
        break;
      }
      default: return -1;
    }
  }
  return out->overflow ? -1 : 1;
}

static long milliseconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)(now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

/* The helper writes the result file in place, after the relaunch, so the
 * relaunched application may look before it exists or while it is written.
 * A complete result file has exactly eight lines and ends with "}". */
static int read_complete_result(const char *path, Text *doc) {
  if (read_file(path, doc) != 0) return -1;
  size_t lines = 1;
  for (size_t i = 0; i < doc->len; ++i) lines += doc->data[i] == '\n';
  return lines == 8 && doc->len > 0 && doc->data[doc->len - 1] == '}' ? 0 : -1;
}

/* Whether a helper for the pending plan at `plan_path` may still be at work.
 * The helper's process holds the lock on `lock_path` from before its exec to
 * its end, so a lock file that nobody holds means that no helper is at work
 * (a helper that has ended has written its result, if it writes one); this
 * process then keeps the lock in `*lock_fd` until it has removed the update's
 * files, so that no start begins an update meanwhile. With no lock file (a
 * plan whose helper never got as far, or one that an earlier version of the
 * application wrote), or on a file system whose fcntl locks cannot be taken
 * or tested, only the plan's age tells: one older than kStaleSeconds has no
 * helper at work. Returns 0 when none can be at work; 1 when one may be. */
static int helper_may_be_at_work(const char *lock_path, const char *plan_path, int *lock_fd) {
  int held = lock_is_held(lock_path, lock_fd);
  if (held >= 0) return held;
  struct stat st;
  time_t now = time(NULL);
  if (stat(plan_path, &st) != 0 || now == (time_t)-1) return 1;
  /* A plan dated in the future (a clock set back) counts as new. */
  return !(now > st.st_mtime && now - st.st_mtime > kStaleSeconds);
}

static int next_start(const char *update_dir, const struct timespec *started) {
  static Text plan, doc, from, to, package;
  UpdateFiles files;
  if (update_files(update_dir, &files) != 0) return 1;
  char *const plan_path = files.plan;
  char *const result_path = files.result;
  char *const lock_path = files.lock;
  if (read_file(plan_path, &plan) != 0) {
    if (errno != ENOENT) {
      perror("velto_update_sample: reading the plan");
      return 1;
    }
    printf("no update pending\n");
    return 0;
  }
  if (member_value(&plan, "fromVersion", &from) != 1 ||
      member_value(&plan, "toVersion", &to) != 1 ||
      member_value(&plan, "packagePath", &package) != 1) {
    fprintf(stderr, "velto_update_sample: %s is not a plan this program wrote\n", plan_path);
    return 1;
  }

  int complete = -1;
  int at_work = 1;
  int lock_fd = -1;
  for (;;) {
    complete = read_complete_result(result_path, &doc);
    if (complete == 0) break;
    if (!helper_may_be_at_work(lock_path, plan_path, &lock_fd)) {
      /* A helper writes its result before it ends: one last look. */
      complete = read_complete_result(result_path, &doc);
      at_work = 0;
      break;
    }
    if (milliseconds_since(started) >= kWaitMilliseconds) break;
    struct timespec pause = {0, kPollMilliseconds * 1000000L};
    nanosleep(&pause, NULL);
  }

  int status = 0;
  if (complete != 0 && at_work) {
    /* A helper still at work (a slow extraction), or one that cannot be told
     * apart from it: the plan and the package are still in use, or will be
     * wanted again. A later start looks again. */
    printf("update from %s to %s: no result within %d s: still pending or interrupted\n",
           from.data, to.data, kWaitMilliseconds / 1000);
    return 1;
  }
  if (complete != 0) {
    /* Refused command line or plan, a result file that could not be written,
     * or a helper that was killed: its log (standard error) would say which.
     * The update may be installed all the same; the running version tells. */
    printf("update from %s to %s: ended without a result\n", from.data, to.data);
    status = 1;
  } else {
    static Text app, got_from, got_to, success, error;
    int has_error = member_value(&doc, "error", &error);
    if (member_value(&doc, "appId", &app) != 1 || strcmp(app.data, "Velto") != 0 ||
        member_value(&doc, "fromVersion", &got_from) != 1 || strcmp(got_from.data, from.data) != 0 ||
        member_value(&doc, "toVersion", &got_to) != 1 || strcmp(got_to.data, to.data) != 0 ||
        member_value(&doc, "success", &success) != 1 || has_error < 0) {
      printf("update from %s to %s: the result file answers another update\n", from.data,
             to.data);
      status = 1;
    } else if (strcmp(success.data, "true") == 0) {
      printf("update from %s to %s: installed\n", from.data, to.data);
    } else {
      printf("update from %s to %s: failed: %s\n", from.data, to.data,
             has_error == 1 ? error.data : "(no error text)");
    }
  }
  /* Read once, or no helper left to write it: remove the result, the plan,
   * the package and the lock file; the helper's working paths beside the
   * bundle are cleared by its next run. */
  if (unlink(result_path) != 0 && errno != ENOENT) perror("velto_update_sample: result file");
  if (unlink(plan_path) != 0 && errno != ENOENT) perror("velto_update_sample: plan");
  if (unlink(package.data) != 0 && errno != ENOENT) perror("velto_update_sample: package");
  if (unlink(lock_path) != 0 && errno != ENOENT) perror("velto_update_sample: lock file");
  if (lock_fd >= 0) close(lock_fd);
  return status;
}

/* ------------------------------------------------------------------------ */

static int all_absolute(char **paths, int count) {
  for (int i = 0; i < count; ++i) {
    if (paths[i][0] != '/') {
      fprintf(stderr, "velto_update_sample: not an absolute path: %s\n", paths[i]);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char **argv) {
  struct timespec started;
  clock_gettime(CLOCK_MONOTONIC, &started);
  if (argc == 9 && strcmp(argv[1], "install") == 0) {
    char *paths[] = {argv[2], argv[3], argv[4], argv[6]};
    if (!all_absolute(paths, 4)) return 2;
    return install(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]);
  }
  if (argc == 3 && strcmp(argv[1], "next-start") == 0) {
    if (!all_absolute(argv + 2, 1)) return 2;
    int status = next_start(argv[2], &started);
    return fflush(stdout) == 0 ? status : 1;
  }
  fprintf(stderr,
          "usage: velto_update_sample install <helper> <update-dir> <package> <sha256>"
          " <install-root> <from-version> <to-version>\n"
          "       velto_update_sample next-start <update-dir>\n");
  return 2;
}
