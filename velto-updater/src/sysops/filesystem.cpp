// File-system operations. Tree removal walks iteratively and keeps a bounded
// window of directories open, so neither the stack nor the descriptor table
// limits the depth of a tree it can remove.
#include "sysops/filesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "sysops/file_descriptor.hpp"
#include "sysops/paths.hpp"

namespace velto {

namespace {

// Directories kept open below the top one during a tree removal. Real bundles
// are far shallower, so they are removed without ever re-opening a level.
constexpr std::size_t kOpenLevelWindow = 32;

constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns a DIR* (and with it the descriptor it reads); closedir on destruction.
class DirStream {
 public:
  DirStream() = default;
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirStream& operator=(DirStream&& other) noexcept {
    if (this != &other) {
      reset();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { reset(); }

  DIR* get() const { return dir_; }
  // Unqualified: some C libraries define dirfd as a macro.
  int fd() const { return dirfd(dir_); }
  void reset() {
    if (dir_ != nullptr) ::closedir(dir_);  // close errors are not actionable here
    dir_ = nullptr;
  }

 private:
  DIR* dir_ = nullptr;
};

bool vanished(const SystemError& error) { return error.code() == ENOENT; }

// O_NOFOLLOW refused a symbolic link, or O_DIRECTORY something else: the entry
// is not a directory (any more).
bool not_a_directory(const SystemError& error) {
  return error.code() == ELOOP || error.code() == ENOTDIR;
}

// Listing a directory needs read permission; removing it once it is empty
// does not, so an empty directory that cannot be read is still removed.
bool unreadable(const SystemError& error) { return error.code() == EACCES; }

Result<UniqueFd, SystemError> open_directory_at(int parent_fd, const char* name) {
  for (;;) {
    const int fd = ::openat(parent_fd, name, kDirectoryOpenFlags);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EINTR) return Err(last_system_error());
  }
}

Result<DirStream, SystemError> to_stream(UniqueFd fd) {
  DIR* const dir = ::fdopendir(fd.get());
  if (dir == nullptr) return Err(last_system_error());
  fd.release();  // now owned by the stream
  return DirStream(dir);
}

Result<void, SystemError> unlink_at(int parent_fd, const char* name, int flags) {
  if (::unlinkat(parent_fd, name, flags) == 0 || errno == ENOENT) return {};
  return Err(last_system_error());
}

// Removes everything below one open directory, depth-first. Level 0 is that
// directory; level i+1 is a subdirectory of level i, known by its name there.
// Level 0 and the deepest levels are open; when the walk climbs back to a
// closed level it is opened again from level 0 by the names on the way down.
// Entries removed meanwhile do not show in a fresh listing, so starting a
// re-opened level's listing over is correct. A directory re-opened at a
// level's name is not checked to be the one first seen there: it was reached
// from the top without following a link, so it is inside the tree either way.
// Single use: after an error the object is only fit to be destroyed.
class TreeRemover {
 public:
  explicit TreeRemover(DirStream top) { levels_.push_back(Level{{}, std::move(top)}); }

  Result<void, SystemError> remove_contents() {
    for (;;) {
      errno = 0;
      const dirent* const entry = ::readdir(levels_.back().dir.get());
      if (entry == nullptr) {
        if (errno != 0) return Err(last_system_error());
        if (levels_.size() == 1) return {};
        VELTO_TRY(leave_level());
        continue;
      }
      const char* const name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      VELTO_TRY(remove_entry(name, entry->d_type));
    }
  }

 private:
  struct Level {
    std::string name;
    DirStream dir;  // closed while the level is outside the window
  };

  int current_fd() const { return levels_.back().dir.fd(); }

  Result<void, SystemError> remove_entry(const char* name, unsigned char type) {
    bool is_directory = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(current_fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return Err(last_system_error());
      }
      is_directory = S_ISDIR(st.st_mode);
    }
    if (!is_directory) {
      if (::unlinkat(current_fd(), name, 0) == 0 || errno == ENOENT) return {};
      const int unlink_error = errno;
      // A directory put in the entry's place since the listing: unlink refuses
      // it with EISDIR (Linux) or EPERM (POSIX, macOS).
      if (unlink_error != EISDIR && unlink_error != EPERM) {
        return Err(SystemError::from_errno(unlink_error));
      }
      struct stat st;
      if (::fstatat(current_fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return Err(SystemError::from_errno(unlink_error));
      }
      if (!S_ISDIR(st.st_mode)) return Err(SystemError::from_errno(unlink_error));
    }
    return enter_level(name);
  }

  Result<void, SystemError> enter_level(const char* name) {
    Result<UniqueFd, SystemError> opened = open_directory_at(current_fd(), name);
    if (!opened.ok()) {
      if (vanished(opened.error())) return {};
      if (unreadable(opened.error())) {
        if (::unlinkat(current_fd(), name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
        return Err(std::move(opened).error());
      }
      if (!not_a_directory(opened.error())) return Err(std::move(opened).error());
      // Replaced by a link or file since the listing: that entry goes instead.
      return unlink_at(current_fd(), name, 0);
    }
    VELTO_ASSIGN_OR_RETURN(DirStream dir, to_stream(std::move(opened).value()));
    levels_.push_back(Level{name, std::move(dir)});
    if (levels_.size() - first_open_ > kOpenLevelWindow) {
      levels_[first_open_].dir.reset();
      ++first_open_;
    }
    return {};
  }

  // The deepest level is empty: climb to its parent and remove it there.
  Result<void, SystemError> leave_level() {
    const std::string name = std::move(levels_.back().name);
    levels_.pop_back();
    if (levels_.size() > 1 && levels_.size() - 1 < first_open_) {
      VELTO_ASSIGN_OR_RETURN(const bool still_there, reopen_levels());
      if (!still_there) return {};
    }
    return unlink_at(current_fd(), name.c_str(), AT_REMOVEDIR);
  }

  // Opens levels 1 to the deepest again from level 0, keeping the deepest
  // kOpenLevelWindow of them open. False when a level on the way is no longer
  // a directory at its name: someone moved it, so it and what was below it are
  // out of the tree. The walk then carries on from the level above it, whose
  // fresh listing shows whatever stands at that name now.
  Result<bool, SystemError> reopen_levels() {
    const std::size_t deepest = levels_.size() - 1;
    const std::size_t keep_from = deepest > kOpenLevelWindow ? deepest - kOpenLevelWindow + 1 : 1;
    UniqueFd passing;  // a level above the window, open only to reach the next
    int parent_fd = levels_[0].dir.fd();
    for (std::size_t i = 1; i <= deepest; ++i) {
      Result<UniqueFd, SystemError> opened = open_directory_at(parent_fd, levels_[i].name.c_str());
      if (!opened.ok()) {
        if (!vanished(opened.error()) && !not_a_directory(opened.error())) {
          return Err(std::move(opened).error());
        }
        levels_.resize(i);
        if (i - 1 >= keep_from) {
          first_open_ = keep_from;
        } else if (i - 1 >= 1) {
          VELTO_ASSIGN_OR_RETURN(levels_[i - 1].dir, to_stream(std::move(passing)));
          first_open_ = i - 1;
        } else {
          first_open_ = 1;
        }
        return false;
      }
      if (i >= keep_from) {
        VELTO_ASSIGN_OR_RETURN(levels_[i].dir, to_stream(std::move(opened).value()));
        parent_fd = levels_[i].dir.fd();
      } else {
        passing = std::move(opened).value();
        parent_fd = passing.get();
      }
    }
    first_open_ = keep_from;
    return true;
  }

  std::vector<Level> levels_;
  // Levels 1 to first_open_ - 1 are closed; level 0 and the levels from
  // first_open_ on are open.
  std::size_t first_open_ = 1;
};

Result<void, SystemError> unlink_path(const std::string& c_path) {
  if (::unlink(c_path.c_str()) == 0 || errno == ENOENT) return {};
  return Err(last_system_error());
}

Result<void, SystemError> remove_directory_tree(const std::string& c_path) {
  Result<UniqueFd, SystemError> opened = open_path(c_path, kDirectoryOpenFlags);
  if (!opened.ok()) {
    if (vanished(opened.error())) return {};
    if (unreadable(opened.error())) {
      if (::rmdir(c_path.c_str()) == 0 || errno == ENOENT) return {};
      return Err(std::move(opened).error());
    }
    if (!not_a_directory(opened.error())) return Err(std::move(opened).error());
    struct stat st;
    if (::lstat(c_path.c_str(), &st) != 0) {
      if (errno == ENOENT) return {};
      return Err(last_system_error());
    }
    if (S_ISDIR(st.st_mode)) return Err(std::move(opened).error());
    return unlink_path(c_path);
  }
  {
    VELTO_ASSIGN_OR_RETURN(DirStream top, to_stream(std::move(opened).value()));
    TreeRemover remover(std::move(top));
    VELTO_TRY(remover.remove_contents());
  }
  if (::rmdir(c_path.c_str()) == 0 || errno == ENOENT) return {};
  return Err(last_system_error());
}

// `path` without the separators and "." components that end it (the root and
// a leading "." stay): the name of the entry the path itself designates.
std::string_view without_trailing_separators(std::string_view path) {
  std::size_t end = path.size();
  for (;;) {
    while (end > 1 && path[end - 1] == '/') --end;
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      --end;
      continue;
    }
    return path.substr(0, end);
  }
}

// A trailing "/" (or "/.") makes the system resolve a final symbolic link, so
// lstat reports the link's target. Whether the entry itself is a link is
// asked without those.
bool names_link_through_trailing_separator(const std::string& c_path) {
  const std::string_view entry = without_trailing_separators(c_path);
  if (entry.size() == c_path.size()) return false;
  struct stat st;
  return ::lstat(std::string(entry).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_directory_following_links(const std::string& c_path) {
  struct stat st;
  return ::stat(c_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> remove_path_if_present(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_path, to_c_path(path));
  struct stat st;
  if (::lstat(c_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Err(last_system_error());
  }
  if (S_ISDIR(st.st_mode) && !names_link_through_trailing_separator(c_path)) {
    VELTO_TRY(remove_directory_tree(c_path));
  } else {
    VELTO_TRY(unlink_path(c_path));
  }
  return {};
}

Result<void, SystemError> create_dir_tree(std::string_view path) {
  if (path.empty()) return {};
  VELTO_ASSIGN_OR_RETURN(std::string c_path, to_c_path(path));
  struct Pending {
    std::string path;
    bool ancestors_tried;
  };
  // Innermost last: ancestors are pushed as mkdir reports them missing.
  std::vector<Pending> pending;
  pending.push_back(Pending{std::move(c_path), false});
  while (!pending.empty()) {
    Pending& dir = pending.back();
    if (::mkdir(dir.path.c_str(), 0777) == 0) {
      pending.pop_back();
      continue;
    }
    const int mkdir_error = errno;
    if (is_directory_following_links(dir.path)) {
      pending.pop_back();
      continue;
    }
    if (mkdir_error == ENOENT && !dir.ancestors_tried) {
      dir.ancestors_tried = true;
      std::optional<std::string> parent = parent_path(dir.path);
      // The empty parent is the working directory, which mkdir cannot create.
      if (parent && !parent->empty()) {
        pending.push_back(Pending{std::move(*parent), false});
        continue;
      }
    }
    return Err(SystemError::from_errno(mkdir_error));
  }
  return {};
}

Result<void, SystemError> rename_path(std::string_view from, std::string_view to) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_from, to_c_path(from));
  VELTO_ASSIGN_OR_RETURN(const std::string c_to, to_c_path(to));
  if (::rename(c_from.c_str(), c_to.c_str()) != 0) return Err(last_system_error());
  return {};
}

bool is_regular_file(std::string_view path) {
  const Result<std::string, SystemError> c_path = to_c_path(path);
  if (!c_path.ok()) return false;
  struct stat st;
  return ::stat(c_path.value().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velto
