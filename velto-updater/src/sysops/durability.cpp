// Making trees and entries durable; the walk both backends share. How the
// walk goes:
//   - Each directory is opened with O_NOFOLLOW relative to its parent, so a
//     symbolic link is never entered; each regular file is opened read-only
//     with O_NOFOLLOW and O_NONBLOCK, and checked to be one by fstat before it
//     is synced, so that nothing the walk opens can make it wait. Links,
//     FIFOs, sockets and devices are left alone.
//   - A directory is listed whole when it is entered: its files are synced
//     then, and the names of its subdirectories kept for later; it is synced
//     itself once the last of them is done. So every entry is listed once,
//     and the time grows linearly with the number of entries at any width.
//   - The walk is iterative and keeps a window of the deepest directories
//     open (8 below the top one); a level that fell out of it is opened again
//     through ".." of the level below, checked by device and inode, or from
//     the top by name when a directory was moved meanwhile. So neither the
//     stack nor the descriptor table limits the depth. A full descriptor
//     table (EMFILE, ENFILE) narrows the window down to the deepest level.
#include "sysops/durability.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "sysops/durability_backend.hpp"
#include "sysops/durability_detail.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {

Result<UniqueFd, SystemError> open_directory(std::string_view path) {
  return open_path(path.empty() ? std::string_view(".") : path,
                   O_RDONLY | O_DIRECTORY | O_NONBLOCK);
}

namespace durability_detail {

bool sync_not_offered(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

Result<void, SystemError> sync_outcome(int error) {
  if (error == 0 || sync_not_offered(error)) return {};
  return Err(SystemError::from_errno(error));
}

int fsync_entry(int fd) noexcept {
  if (::fsync(fd) != 0) return errno;
  return 0;
}

namespace {

// Directories kept open below the top one while the descriptor table has room
// for them; with the listing and one file, at most 10 descriptors.
constexpr std::size_t kOpenLevelWindow = 8;

// O_CLOEXEC is added by open_path_at.
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
constexpr int kFileOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return Identity{st.st_dev, st.st_ino}; }

bool out_of_descriptors(const SystemError& error) {
  return error.code() == EMFILE || error.code() == ENFILE;
}

// The entry is gone, or is no longer what the walk took it for (a link or
// something else put in its place): it is left alone.
bool not_there_any_more(const SystemError& error) {
  return error.code() == ENOENT || error.code() == ELOOP || error.code() == ENOTDIR;
}

// Owns a DIR* (and the descriptor it reads); closedir on destruction.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() { ::closedir(dir_); }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// One walk; single use. Level 0 is the top, borrowed from the caller; level
// i+1 is a subdirectory of level i, known by its name there and its identity.
class TreeSyncer {
 public:
  TreeSyncer(int top_fd, const WalkHooks& hooks) : hooks_(hooks) {
    levels_.push_back(Level{{}, {}, UniqueFd(), {}});
    top_fd_ = top_fd;
  }

  Result<void, SystemError> run() {
    VELTO_TRY(list_deepest());
    for (;;) {
      Level& deepest = levels_.back();
      if (!deepest.subdirectories.empty()) {
        const std::string name = std::move(deepest.subdirectories.back());
        deepest.subdirectories.pop_back();
        VELTO_TRY(enter(name.c_str()));
        continue;
      }
      VELTO_TRY(sync(current_fd()));
      if (levels_.size() == 1) return {};
      VELTO_TRY(leave());
    }
  }

 private:
  struct Level {
    std::string name;
    Identity identity;
    UniqueFd fd;  // closed while the level is outside the window; unused for level 0
    std::vector<std::string> subdirectories;  // still to walk
  };

  int fd_of(std::size_t level) const { return level == 0 ? top_fd_ : levels_[level].fd.get(); }
  int current_fd() const { return fd_of(levels_.size() - 1); }
  std::size_t open_count() const { return levels_.size() - first_open_; }

  Result<void, SystemError> sync(int fd) const { return sync_outcome(hooks_.sync_one(fd)); }

  // Closes the shallowest open level but the deepest; false when there is none.
  bool narrow_window() {
    if (open_count() < 2) return false;
    window_ = std::min(window_, open_count() - 1);
    levels_[first_open_].fd.reset();
    ++first_open_;
    return true;
  }

  // `name` of the deepest level opened, narrowing the window while the
  // descriptor table is full.
  Result<UniqueFd, SystemError> open_in_current(const char* name, int flags) {
    for (;;) {
      Result<UniqueFd, SystemError> opened = open_path_at(current_fd(), name, flags);
      if (opened.ok() || !out_of_descriptors(opened.error()) || !narrow_window()) return opened;
    }
  }

  Result<void, SystemError> sync_file(const char* name) {
    Result<UniqueFd, SystemError> opened = open_in_current(name, kFileOpenFlags);
    if (!opened.ok()) {
      if (not_there_any_more(opened.error())) return {};
      return Err(std::move(opened).error());
    }
    struct stat st;
    if (::fstat(opened.value().get(), &st) != 0) return Err(last_system_error());
    if (!S_ISREG(st.st_mode)) return {};
    return sync(opened.value().get());
  }

  // Lists the deepest level: its files are synced, its subdirectories kept.
  Result<void, SystemError> list_deepest() {
    VELTO_ASSIGN_OR_RETURN(UniqueFd listing, open_in_current(".", kDirectoryOpenFlags));
    DIR* const dir = ::fdopendir(listing.get());
    if (dir == nullptr) return Err(last_system_error());
    listing.release();  // now owned by the stream
    const DirStream stream(dir);
    std::vector<std::string> subdirectories;
    for (;;) {
      errno = 0;
      const dirent* const entry = ::readdir(stream.get());
      if (entry == nullptr) {
        if (errno != 0) return Err(last_system_error());
        break;
      }
      const char* const name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      mode_t type = DTTOIF(entry->d_type);
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(current_fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          return Err(last_system_error());
        }
        type = st.st_mode & S_IFMT;
      }
      if (S_ISDIR(type)) {
        subdirectories.emplace_back(name);
      } else if (S_ISREG(type)) {
        VELTO_TRY(sync_file(name));
      }
    }
    levels_.back().subdirectories = std::move(subdirectories);
    return {};
  }

  Result<void, SystemError> enter(const char* name) {
    Result<UniqueFd, SystemError> opened = open_in_current(name, kDirectoryOpenFlags);
    if (!opened.ok()) {
      if (not_there_any_more(opened.error())) return {};
      return Err(std::move(opened).error());
    }
    struct stat st;
    if (::fstat(opened.value().get(), &st) != 0) return Err(last_system_error());
    levels_.push_back(Level{name, identity_of(st), std::move(opened).value(), {}});
    if (open_count() > window_) {
      levels_[first_open_].fd.reset();
      ++first_open_;
    }
    return list_deepest();
  }

  // The deepest level is done and synced: back to its parent.
  Result<void, SystemError> leave() {
    Level left = std::move(levels_.back());
    levels_.pop_back();
    const std::size_t parent = levels_.size() - 1;
    if (parent == 0 || parent >= first_open_) return {};
    {
      Result<UniqueFd, SystemError> up = open_path_at(left.fd.get(), "..", kDirectoryOpenFlags);
      struct stat st;
      if (up.ok() && ::fstat(up.value().get(), &st) == 0 &&
          identity_of(st) == levels_[parent].identity) {
        levels_[parent].fd = std::move(up).value();
        first_open_ = parent;
        return {};
      }
    }
    left.fd.reset();
    return reopen_from_top();
  }

  // Opens levels 1 to the deepest again from the top by their names, keeping
  // the deepest open. A level that is no longer a directory at its name was
  // moved out of the tree, with what is left of it below: the walk carries on
  // from the level above it.
  Result<void, SystemError> reopen_from_top() {
    const std::size_t deepest = levels_.size() - 1;
    UniqueFd passing;  // the level reached last, open only to reach the next
    int parent_fd = top_fd_;
    for (std::size_t i = 1; i <= deepest; ++i) {
      Result<UniqueFd, SystemError> opened =
          open_path_at(parent_fd, levels_[i].name.c_str(), kDirectoryOpenFlags);
      if (!opened.ok()) {
        if (!not_there_any_more(opened.error())) return Err(std::move(opened).error());
        levels_.resize(i);
        if (i > 1) levels_[i - 1].fd = std::move(passing);
        first_open_ = std::max<std::size_t>(i - 1, 1);
        return {};
      }
      passing = std::move(opened).value();
      parent_fd = passing.get();
    }
    levels_[deepest].fd = std::move(passing);
    first_open_ = deepest;
    return {};
  }

  const WalkHooks& hooks_;
  int top_fd_ = -1;
  std::vector<Level> levels_;
  // Levels 1 to first_open_ - 1 are closed, the rest open; first_open_ is
  // levels_.size() when only the top is.
  std::size_t first_open_ = 1;
  std::size_t window_ = kOpenLevelWindow;
};

}  // namespace

Result<void, SystemError> walk_and_sync(int top_fd, const WalkHooks& hooks) {
  TreeSyncer syncer(top_fd, hooks);
  return syncer.run();
}

}  // namespace durability_detail

Result<void, SystemError> sync_tree(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const CPath c_path, to_c_path(path));
  VELTO_ASSIGN_OR_RETURN(const UniqueFd fd, open_path(c_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Err(last_system_error());
  if (S_ISDIR(st.st_mode)) return durability_backend::sync_directory_tree(fd.get());
  if (S_ISREG(st.st_mode)) return sync_entry(fd.get());
  return {};
}

Result<void, SystemError> sync_entry(int fd) {
  if (const int error = durability_backend::sync_one_entry(fd); error != 0) {
    return durability_detail::sync_outcome(error);
  }
  return {};
}

}  // namespace velto
