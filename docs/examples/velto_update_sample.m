/*
 * The application's side of an update with velto-update-helper, in
 * Objective-C with Foundation: the same program as velto_update_sample.c,
 * with the same command line, behaviour, messages and exit statuses, for an
 * application written against Foundation. NSJSONSerialization writes the plan
 * and reads the plan and the result file back; posix_spawn starts the helper.
 *
 *   velto_update_sample install <helper> <update-dir> <package> <sha256>
 *                               <install-root> <from-version> <to-version>
 *       On the way out: refuses while the helper of an earlier update is still
 *       at work (looking and claiming the start in one lock on
 *       <update-dir>/helper.lock: of two starts at once, one wins and the
 *       other refuses); removes the result file of an earlier update, writes
 *       <update-dir>/install-plan.json atomically, starts the helper detached
 *       (a new session, standard streams on /dev/null, a clean signal mask and
 *       default dispositions, this process's pid as parentPid, the lock handed
 *       over on its descriptor 3, so that it lasts as long as the helper's
 *       process) and exits without waiting for it, once the helper's exec has
 *       succeeded.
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
 * The lock is a flock() lock, where the C sample locks bytes with fcntl: a
 * flock lock belongs to the open file, so the helper inherits the one this
 * process took (posix_spawn runs no code of the caller's in the child to take
 * one there), and it ends when the helper's process does, however that ends.
 * On a file system that offers no locks, a lock that cannot be taken or tested
 * counts as absent, as a missing lock file does.
 *
 * The files are read and written with POSIX calls, and their paths kept as
 * the bytes given, so that a failure names the system's own reason (errno), as
 * the C sample's messages do. What goes into the plan must be UTF-8, which a
 * JSON plan holds; anything else is refused ("building the plan").
 *
 * It is written in the subset that compiles unchanged with Apple's Foundation
 * and with GNUstep's, with and without ARC: no retain or release, no
 * Objective-C literals (GCC has none), booleans boxed with numberWithBool:
 * (a number such as [NSNumber numberWithInt:1] is written as 1, which the
 * helper refuses for a boolean), and one #if, for the autorelease pool.
 *
 * Build on macOS:
 *   clang -fobjc-arc -Wall -Wextra -Werror -o velto_update_sample velto_update_sample.m \
 *     -framework Foundation
 * with GNUstep (Debian: gobjc gnustep-make libgnustep-base-dev), its headers as
 * system headers so that their own warnings stay out of -Werror:
 *   gcc -x objective-c -Wall -Wextra -Werror -fconstant-string-class=NSConstantString \
 *     -isystem /usr/include/GNUstep -o velto_update_sample velto_update_sample.m \
 *     -lgnustep-base -lobjc
 */

/* POSIX_SPAWN_SETSID in glibc's <spawn.h>; Apple's headers offer it anyway. */
#define _GNU_SOURCE 1

#import <Foundation/Foundation.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

enum {
  kPathCapacity = 4096,       /* the longest path this program builds */
  kTextCapacity = 65536,      /* the plan, and the result file read back */
  kPollMilliseconds = 100,    /* how often the next start looks for the result */
  kWaitMilliseconds = 10000,  /* how long, from the start, it looks at most */
  kStaleSeconds = 3600,       /* a plan with no lock file beside it and older
                                 than this has no helper at work for it: far
                                 beyond the helper's 120 s wait for the
                                 application and any extraction */
  kHelperLockFd = 3,          /* the helper's descriptor of the lock */
  kEndChecks = 20,            /* how often, and how far apart, a start looks */
  kEndCheckMilliseconds = 5   /* for an end of the helper's process before its
                                 exec (see start_helper_detached) */
};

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
  char plan[kPathCapacity];
  char result[kPathCapacity];
  char lock[kPathCapacity];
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

/* The text of a command-line argument; nil (EILSEQ) when it is not UTF-8,
 * which a JSON plan cannot hold. */
static NSString *text_of(const char *bytes) {
  NSString *text = [NSString stringWithUTF8String:bytes];
  if (text == nil) errno = EILSEQ;
  return text;
}

/* ------------------------------------------------------------------------ */
/* On the way out                                                            */

/* The install plan: all fourteen members, this process's pid as parentPid,
 * serialised by NSJSONSerialization; nil with errno when it cannot be made. */
static NSData *build_plan(const char *package, const char *sha256, const char *install_root,
                          const char *from_version, const char *to_version,
                          const char *result_path) {
  char executable_path[kPathCapacity];
  if (join(executable_path, sizeof executable_path, install_root, "Contents/MacOS/velto") != 0) {
    return nil;
  }
  NSString *executable = text_of(executable_path);
  NSString *package_text = text_of(package);
  NSString *sha256_text = text_of(sha256);
  NSString *root_text = text_of(install_root);
  NSString *from_text = text_of(from_version);
  NSString *to_text = text_of(to_version);
  NSString *result_text = text_of(result_path);
  if (executable == nil || package_text == nil || sha256_text == nil || root_text == nil ||
      from_text == nil || to_text == nil || result_text == nil) {
    return nil;
  }
  /* Numbers as numbers, and the boolean boxed as one: numberWithBool:. */
  NSDictionary *plan = [NSDictionary dictionaryWithObjectsAndKeys:
      [NSNumber numberWithInt:1], @"schemaVersion",
      @"Velto", @"appId",
      from_text, @"fromVersion",
      to_text, @"toVersion",
      @"stable", @"channel",
      @"macos_app_zip", @"assetKind",
      package_text, @"packagePath",
      sha256_text, @"packageSha256",
      root_text, @"installRoot",
      executable, @"executablePath",
      [NSNumber numberWithLong:(long)getpid()], @"parentPid",
      [NSNumber numberWithBool:YES], @"relaunch",
      [NSArray array], @"installerArgs",
      result_text, @"resultPath",
      nil];
  NSData *json = [NSJSONSerialization dataWithJSONObject:plan
                                                 options:NSJSONWritingPrettyPrinted
                                                   error:NULL];
  if (json == nil) {
    errno = EINVAL;
    return nil;
  }
  if ([json length] >= kTextCapacity) {
    errno = ENAMETOOLONG;
    return nil;
  }
  return json;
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
static int write_plan_atomically(const char *dir, const char *path, NSData *json) {
  char tmp[kPathCapacity];
  int n = snprintf(tmp, sizeof tmp, "%s.tmp-%ld", path, (long)getpid());
  if (n < 0 || (size_t)n >= sizeof tmp) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (write_all(fd, (const char *)[json bytes], [json length]) != 0 || fsync(fd) != 0) {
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

/* Opens the lock file at `lock_path` with `flags` (O_CREAT creates it where
 * it is missing), close on exec and out of the way of the helper's descriptor
 * 3, which the spawn sets: the descriptor, or -1 with errno. */
static int open_lock_file(const char *lock_path, int flags) {
  int fd = open(lock_path, flags | O_CLOEXEC, 0600);
  if (fd != kHelperLockFd) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, kHelperLockFd + 1);
  int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

/* Takes the lock of `fd` without waiting: 0 once it is this process's, -1
 * with errno when not. */
static int lock_file(int fd) {
  int taken;
  do {
    taken = flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  return taken;
}

/* Whether a failed flock means that another process holds the lock; any
 * other error (ENOLCK on a file system without locks, EOPNOTSUPP, EINVAL)
 * means that the lock cannot be had there at all. */
static int lock_taken_by_another(int err) { return err == EWOULDBLOCK; }

/* Starts `helper --plan plan_path` detached with posix_spawn: a new session,
 * so that neither a signal to the application's process group nor a
 * terminal's hang-up reaches it; standard streams on /dev/null; an empty
 * signal mask and every disposition back to the default (what an application
 * blocks or ignores is not the helper's); `lock_fd` as its descriptor 3, which
 * the helper keeps open until it ends, so that the lock lasts exactly as long
 * as the helper's process. Every other descriptor of this process is marked
 * close on exec first: the application is on its way out, and the helper must
 * not keep its files and sockets open for as long as it works.
 * posix_spawn reports a failed exec itself. On macOS it is one system call,
 * with no step of the child's before the exec. glibc's child runs its steps
 * with every signal blocked, so SIGKILL (or a signal already pending when it
 * sets the helper's mask, just before the exec) can end it there, and then
 * posix_spawn returns 0 as for a started helper. It returns once the child
 * has let go of the memory it shares with this process, which the kernel may
 * let happen a moment before the child's end can be collected; so the start
 * looks for that end, kEndChecks times kEndCheckMilliseconds apart. A helper
 * that has run its exec waits for this process to exit, and ends by no signal
 * of its own meanwhile. Returns 0 once the helper's exec has succeeded; -1
 * with errno when a step failed; -1 with `*killed_by` set to the signal that
 * ended the helper's process before its exec. */
static int start_helper_detached(const char *helper, const char *plan_path, int lock_fd,
                                 int *killed_by) {
  char plan_flag[] = "--plan";
  char *argv[] = {(char *)helper, plan_flag, (char *)plan_path, NULL};
  *killed_by = 0;
  long open_max = sysconf(_SC_OPEN_MAX);
  if (open_max < 0 || open_max > 65536) open_max = 65536;
  int fd;
  for (fd = 3; fd < open_max; ++fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int err = posix_spawn_file_actions_init(&actions);
  if (err != 0) {
    errno = err;
    return -1;
  }
  err = posix_spawnattr_init(&attributes);
  if (err != 0) {
    posix_spawn_file_actions_destroy(&actions);
    errno = err;
    return -1;
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (err == 0) err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, 0, 1);
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, 0, 2);
  /* dup2 leaves the new descriptor open across the exec. */
  if (err == 0) err = posix_spawn_file_actions_adddup2(&actions, lock_fd, kHelperLockFd);
  if (err == 0) {
    err = posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (err == 0) err = posix_spawnattr_setsigmask(&attributes, &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(&attributes, &all);
  pid_t pid = 0;
  if (err == 0) err = posix_spawn(&pid, helper, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    errno = err;
    return -1;
  }
  int check;
  for (check = 0; check < kEndChecks; ++check) {
    int status = 0;
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid && WIFSIGNALED(status)) {
      *killed_by = WTERMSIG(status);
      return -1;
    }
    /* An exit status: the helper ran, and refused (its log says why). */
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    struct timespec pause = {0, kEndCheckMilliseconds * 1000000L};
    nanosleep(&pause, NULL);
  }
  return 0; /* the helper's exec succeeded */
}

static int install(const char *helper, const char *update_dir, const char *package,
                   const char *sha256, const char *install_root, const char *from_version,
                   const char *to_version) {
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
   * claiming the start are one step: the lock, which fails while a helper or
   * another start holds it. Held from here on, it passes to the helper. */
  int lock_fd = open_lock_file(lock_path, O_RDWR | O_CREAT);
  if (lock_fd < 0) {
    perror("velto_update_sample: opening the lock file");
    return 1;
  }
  if (lock_file(lock_fd) != 0 && lock_taken_by_another(errno)) {
    fprintf(stderr, "velto_update_sample: the helper of an earlier update is still at work\n");
    close(lock_fd);
    return 1;
  } /* else taken, or no locks here: as without a lock file, nothing to wait for */
  /* An old result must not be taken for the outcome of this update. */
  if (unlink(result_path) != 0 && errno != ENOENT) {
    perror("velto_update_sample: removing the old result file");
    close(lock_fd);
    return 1;
  }
  NSData *plan =
      build_plan(package, sha256, install_root, from_version, to_version, result_path);
  if (plan == nil) {
    perror("velto_update_sample: building the plan");
    close(lock_fd);
    return 1;
  }
  if (write_plan_atomically(update_dir, plan_path, plan) != 0) {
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
  /* The helper holds the lock now, on its own descriptor. */
  close(lock_fd);
  /* Quit now: the helper waits for this process to exit before it installs. */
  return 0;
}

/* ------------------------------------------------------------------------ */
/* On the next start                                                         */

/* The whole file at `path`; nil with errno when it cannot be read, EFBIG
 * when it is kTextCapacity bytes or longer. */
static NSData *read_file(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nil;
  NSMutableData *data = [NSMutableData data];
  for (;;) {
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      close(fd);
      errno = saved;
      return nil;
    }
    if (n == 0) break;
    [data appendBytes:chunk length:(NSUInteger)n];
    if ([data length] >= kTextCapacity) {
      close(fd);
      errno = EFBIG;
      return nil;
    }
  }
  close(fd);
  return data;
}

/* The JSON object in `data`; nil when it is no complete JSON object. */
static NSDictionary *json_object(NSData *data) {
  if (data == nil) return nil;
  id object = [NSJSONSerialization JSONObjectWithData:data options:0 error:NULL];
  return [object isKindOfClass:[NSDictionary class]] ? object : nil;
}

/* Member `name` of `object` when it is a string; nil otherwise. */
static NSString *string_member(NSDictionary *object, NSString *name) {
  id value = [object objectForKey:name];
  return [value isKindOfClass:[NSString class]] ? value : nil;
}

/* Whether `value` is a JSON boolean as NSJSONSerialization reads one: an
 * NSNumber of a char or BOOL type (Apple's "c", GNUstep's "C"), never the
 * number types it gives integers and decimals. */
static int is_boolean(id value) {
  if (![value isKindOfClass:[NSNumber class]]) return 0;
  const char *type = [value objCType];
  return strcmp(type, "c") == 0 || strcmp(type, "C") == 0 || strcmp(type, "B") == 0;
}

static long milliseconds_since(const struct timespec *start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)(now.tv_sec - start->tv_sec) * 1000 + (now.tv_nsec - start->tv_nsec) / 1000000;
}

/* The helper writes the result file in place, after the relaunch, so the
 * relaunched application may look before it exists or while it is written.
 * Its closing brace is written last, so a part of it is no JSON object. */
static NSDictionary *read_complete_result(const char *path) {
  return json_object(read_file(path));
}

/* Whether a helper for the pending plan at `plan_path` may still be at work.
 * The helper's process holds the lock on `lock_path` from its start to its
 * end, so a lock file that nobody holds means that no helper is at work (a
 * helper that has ended has written its result, if it writes one); this
 * process then keeps the lock in `*lock_fd` until it has removed the update's
 * files, so that no start begins an update meanwhile. With no lock file (a
 * plan whose helper never got as far, or one that an earlier version of the
 * application wrote), or a lock this file system cannot test, only the plan's
 * age tells: one older than kStaleSeconds has no helper at work. Returns 0
 * when none can be at work; 1 when one is, or when that cannot be told. */
static int helper_may_be_at_work(const char *lock_path, const char *plan_path, int *lock_fd) {
  int fd = open_lock_file(lock_path, O_RDWR);
  if (fd >= 0) {
    if (lock_file(fd) == 0) {
      *lock_fd = fd;
      return 0;
    }
    int held = lock_taken_by_another(errno);
    close(fd);
    if (held) return 1;
  }
  struct stat st;
  time_t now = time(NULL);
  if (stat(plan_path, &st) != 0 || now == (time_t)-1) return 1;
  /* A plan dated in the future (a clock set back) counts as new. */
  return !(now > st.st_mtime && now - st.st_mtime > kStaleSeconds);
}

static void remove_file(const char *path, const char *what) {
  if (unlink(path) != 0 && errno != ENOENT) {
    fprintf(stderr, "velto_update_sample: %s: %s\n", what, strerror(errno));
  }
}

static int next_start(const char *update_dir, const struct timespec *started) {
  UpdateFiles files;
  if (update_files(update_dir, &files) != 0) return 1;
  char *const plan_path = files.plan;
  char *const result_path = files.result;
  char *const lock_path = files.lock;
  NSData *plan_data = read_file(plan_path);
  if (plan_data == nil) {
    if (errno != ENOENT) {
      perror("velto_update_sample: reading the plan");
      return 1;
    }
    printf("no update pending\n");
    return 0;
  }
  NSDictionary *plan = json_object(plan_data);
  NSString *from = string_member(plan, @"fromVersion");
  NSString *to = string_member(plan, @"toVersion");
  NSString *package = string_member(plan, @"packagePath");
  if (from == nil || to == nil || package == nil) {
    fprintf(stderr, "velto_update_sample: %s is not a plan this program wrote\n", plan_path);
    return 1;
  }

  NSDictionary *result = nil;
  int at_work = 1;
  int lock_fd = -1;
  for (;;) {
    result = read_complete_result(result_path);
    if (result != nil) break;
    if (!helper_may_be_at_work(lock_path, plan_path, &lock_fd)) {
      /* A helper writes its result before it ends: one last look. */
      result = read_complete_result(result_path);
      at_work = 0;
      break;
    }
    if (milliseconds_since(started) >= kWaitMilliseconds) break;
    struct timespec pause = {0, kPollMilliseconds * 1000000L};
    nanosleep(&pause, NULL);
  }

  int status = 0;
  if (result == nil && at_work) {
    /* A helper still at work (a slow extraction), or one that cannot be told
     * apart from it: the plan and the package are still in use, or will be
     * wanted again. A later start looks again. */
    printf("update from %s to %s: no result within %d s: still pending or interrupted\n",
           [from UTF8String], [to UTF8String], kWaitMilliseconds / 1000);
    return 1;
  }
  if (result == nil) {
    /* Refused command line or plan, a result file that could not be written,
     * or a helper that was killed: its log (standard error) would say which.
     * The update may be installed all the same; the running version tells. */
    printf("update from %s to %s: ended without a result\n", [from UTF8String], [to UTF8String]);
    status = 1;
  } else {
    id success = [result objectForKey:@"success"];
    id error = [result objectForKey:@"error"];
    if (![@"Velto" isEqual:string_member(result, @"appId")] ||
        ![from isEqual:string_member(result, @"fromVersion")] ||
        ![to isEqual:string_member(result, @"toVersion")] || !is_boolean(success) ||
        !([error isKindOfClass:[NSString class]] || [error isKindOfClass:[NSNull class]])) {
      printf("update from %s to %s: the result file answers another update\n", [from UTF8String],
             [to UTF8String]);
      status = 1;
    } else if ([success boolValue]) {
      printf("update from %s to %s: installed\n", [from UTF8String], [to UTF8String]);
    } else {
      printf("update from %s to %s: failed: %s\n", [from UTF8String], [to UTF8String],
             [error isKindOfClass:[NSString class]] ? [error UTF8String] : "(no error text)");
    }
  }
  /* Read once, or no helper left to write it: remove the result, the plan,
   * the package and the lock file; the helper's working paths beside the
   * bundle are cleared by its next run. */
  remove_file(result_path, "result file");
  remove_file(plan_path, "plan");
  remove_file([package UTF8String], "package");
  remove_file(lock_path, "lock file");
  if (lock_fd >= 0) close(lock_fd);
  return status;
}

/* ------------------------------------------------------------------------ */

static int all_absolute(char **paths, int count) {
  int i;
  for (i = 0; i < count; ++i) {
    if (paths[i][0] != '/') {
      fprintf(stderr, "velto_update_sample: not an absolute path: %s\n", paths[i]);
      return 0;
    }
  }
  return 1;
}

static int run(int argc, char **argv, const struct timespec *started) {
  if (argc == 9 && strcmp(argv[1], "install") == 0) {
    char *paths[] = {argv[2], argv[3], argv[4], argv[6]};
    if (!all_absolute(paths, 4)) return 2;
    return install(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]);
  }
  if (argc == 3 && strcmp(argv[1], "next-start") == 0) {
    if (!all_absolute(argv + 2, 1)) return 2;
    int status = next_start(argv[2], started);
    return fflush(stdout) == 0 ? status : 1;
  }
  fprintf(stderr,
          "usage: velto_update_sample install <helper> <update-dir> <package> <sha256>"
          " <install-root> <from-version> <to-version>\n"
          "       velto_update_sample next-start <update-dir>\n");
  return 2;
}

int main(int argc, char **argv) {
  struct timespec started;
  clock_gettime(CLOCK_MONOTONIC, &started);
  int status;
  /* The one #if: @autoreleasepool where the compiler has it (clang, and ARC
   * needs it), the pool object where it does not (GCC). */
#if defined(__clang__)
  @autoreleasepool {
    status = run(argc, argv, &started);
  }
#else
  NSAutoreleasePool *pool = [NSAutoreleasePool new];
  status = run(argc, argv, &started);
  [pool drain];
#endif
  return status;
}
