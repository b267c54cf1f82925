/* The macOS spawn additions over the C library's posix_spawn. Which
 * attributes carry POSIX_SPAWN_CLOEXEC_DEFAULT, and which descriptors each
 * file actions object hands over, is kept in small tables of the stand-in's,
 * by the objects' addresses (the C library refuses the flag, and its objects
 * have no room for the list). Without the flag, posix_spawn is the C
 * library's. With it, the child is made by fork: the signal state the
 * attributes ask for (POSIX_SPAWN_SETSIGDEF, POSIX_SPAWN_SETSIGMASK, the only
 * other flags honoured) is set, every descriptor below 65536 but those handed
 * over is closed, and the program is executed; an exec that fails reports its
 * error number through a close-on-exec pipe, so that posix_spawn returns it
 * as the system's does. Other file actions than addinherit_np are not
 * carried out under the flag. Not for use by several threads at once. */
#define _POSIX_C_SOURCE 200809L
#define VELTO_SPAWN_STAND_IN_IMPLEMENTATION

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kTableSize = 16, kMaxInherited = 16, kDescriptorBound = 65536, kMaxSignal = 128 };

static struct {
  const posix_spawnattr_t *attributes;
  short flags;
} attribute_table[kTableSize];

static struct {
  const posix_spawn_file_actions_t *actions;
  int fds[kMaxInherited];
  int count;
} action_table[kTableSize];

static int attribute_slot(const posix_spawnattr_t *attributes, int create) {
  for (int i = 0; i < kTableSize; ++i) {
    if (attribute_table[i].attributes == attributes) return i;
  }
  if (!create) return -1;
  for (int i = 0; i < kTableSize; ++i) {
    if (attribute_table[i].attributes == NULL) {
      attribute_table[i].attributes = attributes;
      attribute_table[i].flags = 0;
      return i;
    }
  }
  return -1;
}

static int action_slot(const posix_spawn_file_actions_t *actions, int create) {
  for (int i = 0; i < kTableSize; ++i) {
    if (action_table[i].actions == actions) return i;
  }
  if (!create) return -1;
  for (int i = 0; i < kTableSize; ++i) {
    if (action_table[i].actions == NULL) {
      action_table[i].actions = actions;
      action_table[i].count = 0;
      return i;
    }
  }
  return -1;
}

static void forget_attributes(const posix_spawnattr_t *attributes) {
  const int slot = attribute_slot(attributes, 0);
  if (slot >= 0) attribute_table[slot].attributes = NULL;
}

static void forget_actions(const posix_spawn_file_actions_t *actions) {
  const int slot = action_slot(actions, 0);
  if (slot >= 0) action_table[slot].actions = NULL;
}

int velto_stand_in_posix_spawnattr_init(posix_spawnattr_t *attributes) {
  forget_attributes(attributes);
  return posix_spawnattr_init(attributes);
}

int velto_stand_in_posix_spawnattr_destroy(posix_spawnattr_t *attributes) {
  forget_attributes(attributes);
  return posix_spawnattr_destroy(attributes);
}

int velto_stand_in_posix_spawnattr_setflags(posix_spawnattr_t *attributes, short flags) {
  const int error =
      posix_spawnattr_setflags(attributes, (short)(flags & ~POSIX_SPAWN_CLOEXEC_DEFAULT));
  if (error != 0) return error;
  const int slot = attribute_slot(attributes, 1);
  if (slot < 0) return ENOMEM;
  attribute_table[slot].flags = flags;
  return 0;
}

int velto_stand_in_posix_spawn_file_actions_init(posix_spawn_file_actions_t *actions) {
  forget_actions(actions);
  return posix_spawn_file_actions_init(actions);
}

int velto_stand_in_posix_spawn_file_actions_destroy(posix_spawn_file_actions_t *actions) {
  forget_actions(actions);
  return posix_spawn_file_actions_destroy(actions);
}

int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t *actions, int fd) {
  if (fd < 0) return EBADF;
  const int slot = action_slot(actions, 1);
  if (slot < 0 || action_table[slot].count == kMaxInherited) return ENOMEM;
  action_table[slot].fds[action_table[slot].count++] = fd;
  return 0;
}

/* What the child is to get, read in the parent: after fork only calls that
 * are safe there are made. */
struct child_state {
  short flags;
  sigset_t defaults;
  sigset_t mask;
  const int *inherited;
  int inherited_count;
  int report_fd;
};

static int handed_over(const struct child_state *state, int fd) {
  for (int i = 0; i < state->inherited_count; ++i) {
    if (state->inherited[i] == fd) return 1;
  }
  return 0;
}

static void run_child(const struct child_state *state, const char *path, char *const argv[],
                      char *const envp[]) {
  if (state->flags & POSIX_SPAWN_SETSIGDEF) {
    struct sigaction action;
    action.sa_handler = SIG_DFL;
    action.sa_flags = 0;
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < kMaxSignal; ++number) {
      if (sigismember(&state->defaults, number) == 1) sigaction(number, &action, NULL);
    }
  }
  if (state->flags & POSIX_SPAWN_SETSIGMASK) sigprocmask(SIG_SETMASK, &state->mask, NULL);
  for (int fd = 0; fd < kDescriptorBound; ++fd) {
    if (fd == state->report_fd) continue;
    if (handed_over(state, fd)) {
      const int flags = fcntl(fd, F_GETFD);
      if (flags >= 0 && (flags & FD_CLOEXEC) != 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    } else {
      close(fd);
    }
  }
  execve(path, argv, envp);
  const int error = errno;
  (void)!write(state->report_fd, &error, sizeof error);
  _exit(127);
}

int velto_stand_in_posix_spawn(pid_t *pid, const char *path,
                               const posix_spawn_file_actions_t *actions,
                               const posix_spawnattr_t *attributes, char *const argv[],
                               char *const envp[]) {
  const int attribute_index = attributes != NULL ? attribute_slot(attributes, 0) : -1;
  const short flags = attribute_index >= 0 ? attribute_table[attribute_index].flags : 0;
  if ((flags & POSIX_SPAWN_CLOEXEC_DEFAULT) == 0) {
    return posix_spawn(pid, path, actions, attributes, argv, envp);
  }
  struct child_state state = {.flags = flags, .inherited = NULL, .inherited_count = 0};
  sigemptyset(&state.defaults);
  sigemptyset(&state.mask);
  if ((flags & POSIX_SPAWN_SETSIGDEF) != 0)
    posix_spawnattr_getsigdefault(attributes, &state.defaults);
  if ((flags & POSIX_SPAWN_SETSIGMASK) != 0) posix_spawnattr_getsigmask(attributes, &state.mask);
  const int action_index = actions != NULL ? action_slot(actions, 0) : -1;
  if (action_index >= 0) {
    state.inherited = action_table[action_index].fds;
    state.inherited_count = action_table[action_index].count;
  }
  int report[2];
  if (pipe(report) != 0) return errno;
  fcntl(report[0], F_SETFD, FD_CLOEXEC);
  fcntl(report[1], F_SETFD, FD_CLOEXEC);
  state.report_fd = report[1];
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return error;
  }
  if (child == 0) run_child(&state, path, argv, envp);
  close(report[1]);
  int child_error = 0;
  ssize_t got;
  do {
    got = read(report[0], &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == (ssize_t)sizeof child_error) {
    while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
    }
    return child_error;
  }
  if (pid != NULL) *pid = child;
  return 0;
}
