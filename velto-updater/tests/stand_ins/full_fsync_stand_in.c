/* F_FULLFSYNC over the C library's fcntl and fsync (see macos_fcntl/fcntl.h):
 * every other command goes to the C library's fcntl with its argument. */
#define _POSIX_C_SOURCE 200809L
#define VELTO_FCNTL_STAND_IN_IMPLEMENTATION

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

int velto_stand_in_full_fsync_error = 0;
int velto_stand_in_full_fsync_calls = 0;
dev_t velto_stand_in_full_fsync_last_device = 0;
ino_t velto_stand_in_full_fsync_last_inode = 0;

int velto_stand_in_fcntl(int fd, int command, ...) {
  if (command == F_FULLFSYNC) {
    ++velto_stand_in_full_fsync_calls;
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    velto_stand_in_full_fsync_last_device = st.st_dev;
    velto_stand_in_full_fsync_last_inode = st.st_ino;
    if (velto_stand_in_full_fsync_error != 0) {
      errno = velto_stand_in_full_fsync_error;
      return -1;
    }
    return fsync(fd);
  }
  /* Every command the tests use takes an int or a pointer, which both fit a
   * long on the systems this runs on. */
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  return fcntl(fd, command, argument);
}
