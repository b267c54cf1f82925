/* A test tool that reports what it inherited, then becomes the tool it
 * stands in front of. Started under a tool's name (a link named ditto or open
 * pointing here), it writes the file $VELTO_PROBE_DIR/<name>:
 *   descriptors: 0 1 2      the open descriptors below 65536, also those
 *                           at or above the soft limit
 *   blocked: none           the signals in its mask, by number
 *   ignored: none           the signals whose action is SIG_IGN, by number
 * and then, when VELTO_PROBE_THEN names a directory, executes <dir>/<name>
 * with its own arguments; otherwise it exits with status 0.
 * Plain POSIX, and free of sanitizers in every build: it reports the state
 * as the system hands it over. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Past the highest signal number of the systems the tests run on, and past
 * any descriptor the tests open. */
enum { kMaxSignal = 128, kDescriptorBound = 65536 };

static void list_signals(FILE *out, const char *label, int (*has)(int)) {
  int any = 0;
  fprintf(out, "%s:", label);
  for (int number = 1; number < kMaxSignal; ++number) {
    if (has(number)) {
      fprintf(out, " %d", number);
      any = 1;
    }
  }
  fprintf(out, any ? "\n" : " none\n");
}

static sigset_t mask;

static int is_blocked(int number) { return sigismember(&mask, number) == 1; }

static int is_ignored(int number) {
  struct sigaction action;
  return sigaction(number, NULL, &action) == 0 && action.sa_handler == SIG_IGN;
}

int main(int argc, char **argv) {
  (void)argc;
  const char *name = strrchr(argv[0], '/') != NULL ? strrchr(argv[0], '/') + 1 : argv[0];
  /* Taken before anything here can open a descriptor. Past the soft limit
   * too: a descriptor opened before the limit was lowered stays open. */
  char descriptors[4096] = "";
  size_t used = 0;
  for (long fd = 0; fd < kDescriptorBound && used + 24 < sizeof descriptors; ++fd) {
    if (fcntl((int)fd, F_GETFD) != -1) {
      used += (size_t)snprintf(descriptors + used, sizeof descriptors - used, " %ld", fd);
    }
  }
  sigprocmask(SIG_BLOCK, NULL, &mask);

  const char *dir = getenv("VELTO_PROBE_DIR");
  if (dir == NULL) return 70;
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *out = fopen(path, "w");
  if (out == NULL) return 71;
  fprintf(out, "descriptors:%s\n", descriptors);
  list_signals(out, "blocked", is_blocked);
  list_signals(out, "ignored", is_ignored);
  if (fclose(out) != 0) return 72;

  const char *then = getenv("VELTO_PROBE_THEN");
  if (then == NULL) return 0;
  snprintf(path, sizeof path, "%s/%s", then, name);
  execv(path, argv);
  return 73;
}
