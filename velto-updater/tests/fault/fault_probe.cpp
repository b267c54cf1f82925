// A small program that makes the system calls the fault-injection library
// stands in front of, one operation per argument, so that the library can be
// tested on calls whose number and order are known. Each operation prints one
// line: "<op> ok", "<op> err <errno>", or a result of its own.
//
// Operations: rename:A:B exchange:A:B (renameat2 with RENAME_EXCHANGE)
// alloc (one malloc of 64 bytes, freed) mkdir:P unlink:P unlinkat:P rmdir:P open:P openat:P
// read:P (open, then one read) write:P (open, then one write of "x") stat:P
// lstat:P fstatat:P list:P (open, fdopendir, readdir to the end) kill:PID
// spawn:CMD (posix_spawnp of /bin/sh -c CMD, then waitpid, repeated on EINTR)
// flock:P (open read-only, then flock with LOCK_EX | LOCK_NB)
// fsync:P fdatasync:P syncfs:P (open read-only, then that sync)
// forkmkdir:P (fork; the child makes P and exits; the parent waits)
// block (every signal that can be blocked) unblock (the mask cleared).
// Memory running out while an operation is read prints "bad_alloc" in its
// place.
//
// Output goes through stdio, whose writes stay inside the C library and are
// not counted.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon - start));
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

void report(const std::string& op, int result) {
  if (result < 0) {
    std::printf("%s err %d\n", op.c_str(), errno);
  } else {
    std::printf("%s ok\n", op.c_str());
  }
}

void list_directory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return report("list", -1);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    report("list", -1);
    ::close(fd);
    return;
  }
  int entries = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    ++entries;
  }
  if (errno != 0) {
    std::printf("list err %d after %d\n", errno, entries);
  } else {
    std::printf("list ok %d\n", entries);
  }
  ::closedir(dir);
}

void spawn_shell(const std::string& command) {
  char sh[] = "sh";
  char dash_c[] = "-c";
  std::string text = command;
  char* argv[] = {sh, dash_c, text.data(), nullptr};
  pid_t pid = 0;
  std::fflush(stdout);
  const int spawned = ::posix_spawnp(&pid, "/bin/sh", nullptr, nullptr, argv, environ);
  if (spawned != 0) {
    std::printf("spawn err %d\n", spawned);
    return;
  }
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    std::printf("waitpid err %d\n", errno);
    if (errno != EINTR) return;
  }
  std::printf("spawn ok status %d\n", status);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::vector<std::string> op;
    try {
      op = split(argv[i]);
    } catch (const std::bad_alloc&) {
      std::printf("bad_alloc\n");
      std::fflush(stdout);
      continue;
    }
    const std::string& name = op[0];
    const char* a = op.size() > 1 ? op[1].c_str() : "";
    struct stat st;
    if (name == "rename") {
      report(name, ::rename(a, op.at(2).c_str()));
    } else if (name == "exchange") {
      report(name, ::renameat2(AT_FDCWD, a, AT_FDCWD, op.at(2).c_str(), RENAME_EXCHANGE));
    } else if (name == "alloc") {
      // Through a volatile pointer, so that the call cannot be left out.
      void* volatile block = std::malloc(64);
      report(name, block != nullptr ? 0 : -1);
      std::free(block);
    } else if (name == "mkdir") {
      report(name, ::mkdir(a, 0777));
    } else if (name == "unlink") {
      report(name, ::unlink(a));
    } else if (name == "unlinkat") {
      report(name, ::unlinkat(AT_FDCWD, a, 0));
    } else if (name == "rmdir") {
      report(name, ::rmdir(a));
    } else if (name == "open" || name == "openat") {
      const int fd = name == "open" ? ::open(a, O_RDONLY) : ::openat(AT_FDCWD, a, O_RDONLY);
      report(name, fd);
      if (fd >= 0) ::close(fd);
    } else if (name == "read") {
      const int fd = ::open(a, O_RDONLY);
      if (fd < 0) {
        report("open", fd);
        continue;
      }
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      report(name, static_cast<int>(n));
      ::close(fd);
    } else if (name == "write") {
      const int fd = ::open(a, O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (fd < 0) {
        report("open", fd);
        continue;
      }
      report(name, static_cast<int>(::write(fd, "x", 1)));
      ::close(fd);
    } else if (name == "stat") {
      report(name, ::stat(a, &st));
    } else if (name == "lstat") {
      report(name, ::lstat(a, &st));
    } else if (name == "fstatat") {
      report(name, ::fstatat(AT_FDCWD, a, &st, AT_SYMLINK_NOFOLLOW));
    } else if (name == "list") {
      list_directory(a);
    } else if (name == "kill") {
      report(name, ::kill(static_cast<pid_t>(std::atoi(a)), 0));
    } else if (name == "flock") {
      const int fd = ::open(a, O_RDONLY);
      if (fd < 0) {
        report("open", fd);
        continue;
      }
      report(name, ::flock(fd, LOCK_EX | LOCK_NB));
      ::close(fd);
    } else if (name == "fsync" || name == "fdatasync" || name == "syncfs") {
      const int fd = ::open(a, O_RDONLY);
      if (fd < 0) {
        report("open", fd);
        continue;
      }
      report(name, name == "fsync"       ? ::fsync(fd)
                   : name == "fdatasync" ? ::fdatasync(fd)
                                         : ::syncfs(fd));
      ::close(fd);
    } else if (name == "forkmkdir") {
      std::fflush(stdout);
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(::mkdir(a, 0777) == 0 ? 0 : 1);
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::printf("forkmkdir status %d\n", status);
    } else if (name == "block" || name == "unblock") {
      sigset_t set;
      sigfillset(&set);
      std::printf("%s\n", name.c_str());
      std::fflush(stdout);
      sigprocmask(name == "block" ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
    } else if (name == "spawn") {
      spawn_shell(op.size() > 1 ? std::string(argv[i]).substr(6) : "");
    } else {
      std::printf("unknown %s\n", name.c_str());
      return 2;
    }
    std::fflush(stdout);
  }
  return 0;
}
