// Removing a tree without following links. How the walk goes:
//   - Each directory is opened with O_NOFOLLOW relative to its parent, so a
//     symbolic link swapped in for it is unlinked, never entered. If the top
//     directory is replaced by a link or file between the lstat and its
//     opening, that entry is unlinked instead; so is a link or file found at
//     the name of a directory the walk has emptied (it was moved away, and
//     what was moved is left alone), at any level.
//   - The walk is iterative and keeps a window of the deepest directories
//     open (8 below the top one); it climbs back through "..", checked by
//     device and inode against the directory it left there, or from the top
//     by name when a directory was moved meanwhile. So neither the stack nor
//     the descriptor table limits the depth, and the time grows linearly with
//     the number of entries. A full descriptor table (EMFILE, ENFILE) narrows
//     the window down to the deepest level alone.
//   - Permissions: a directory that cannot be opened (EACCES) is first
//     removed with rmdir, which succeeds if it is empty. Otherwise, and when
//     removing or examining an entry fails with EACCES or EPERM, owner access
//     is granted where it is missing and the call tried once more: through
//     the directory's own descriptor, or for one that cannot be opened by
//     fchmodat(AT_SYMLINK_NOFOLLOW) on a directory checked by lstat, which
//     must then be the one opened (same device and inode).
#include "sysops/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sysops/file_descriptor.hpp"
#include "sysops/paths.hpp"
#include "sysops/remove_tree_detail.hpp"

namespace velto {

namespace {

// Directories kept open below the top one during a tree removal while the
// descriptor table has room for them. Bundles rarely go deeper, so they are
// removed without re-opening a level; deeper levels are re-opened on the way
// back up.
constexpr std::size_t kOpenLevelWindow = 8;

// O_CLOEXEC is added by open_path and open_path_at.
constexpr int kDirectoryOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;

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
  bool is_open() const { return dir_ != nullptr; }
  // Unqualified: some C libraries define dirfd as a macro.
  int fd() const { return dirfd(dir_); }
  void reset() {
    if (dir_ != nullptr) ::closedir(dir_);  // close errors are not actionable here
    dir_ = nullptr;
  }

 private:
  DIR* dir_ = nullptr;
};

// Which directory a descriptor or entry is, whatever its name now.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& st) { return Identity{st.st_dev, st.st_ino}; }

bool vanished(const SystemError& error) { return error.code() == ENOENT; }

// O_NOFOLLOW refused a symbolic link, or O_DIRECTORY something else: the entry
// is not a directory (any more).
bool not_a_directory(const SystemError& error) {
  return error.code() == ELOOP || error.code() == ENOTDIR;
}

// Listing a directory needs read permission; removing it once it is empty
// does not, so an empty directory that cannot be read is still removed.
bool unreadable(const SystemError& error) { return error.code() == EACCES; }

bool out_of_descriptors(const SystemError& error) {
  return error.code() == EMFILE || error.code() == ENFILE;
}

// What a directory's missing permission bits give (EPERM where the system
// reports it so, e.g. for unlink on some systems).
bool refused(int code) { return code == EACCES || code == EPERM; }
bool refused(const SystemError& error) { return refused(error.code().value_or(0)); }

// The outcome of an unlinkat, unlink or rmdir that returned `result`: an entry
// already gone is no error.
Result<void, SystemError> removal_outcome(int result) {
  if (result == 0 || errno == ENOENT) return {};
  return Err(last_system_error());
}

Result<DirStream, SystemError> to_stream(UniqueFd fd) {
  DIR* const dir = ::fdopendir(fd.get());
  if (dir == nullptr) return Err(last_system_error());
  fd.release();  // now owned by the stream
  return DirStream(dir);
}

// Adds read, write and search permission for its owner to the directory open
// at `fd`, when it lacks one of them. True only if the mode was changed: false
// when nothing was missing (another cause, an ACL say, refused the caller) or
// when the system refused the change (the helper's user is not the owner, a
// read-only file system); the caller's own error then stands.
bool grant_owner_access(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
  return ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

// The same for the entry `name` of `parent_fd` (AT_FDCWD with a path), which
// cannot be opened. Only a directory is changed, and a symbolic link is never
// followed. `seen` receives the directory's identity, so that the caller can
// check that what it opens next is this directory.
bool grant_owner_access_at(int parent_fd, const char* name, std::optional<Identity>& seen) {
  struct stat st;
  if (::fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  seen = identity_of(st);
  if ((st.st_mode & S_IRWXU) == S_IRWXU) return false;
  return ::fchmodat(parent_fd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0;
}

// Opens the directory `name` of `parent_fd` again after `refusal` (EACCES),
// once owner access has been added where it was missing: to the directory
// itself, and to `parent_fd` when that lies inside the tree being removed.
// When nothing could be changed, or something else than the directory just
// changed answers the open, `refusal` stands.
Result<UniqueFd, SystemError> open_after_granting_access(int parent_fd, const char* name,
                                                         bool parent_in_tree, SystemError refusal) {
  const bool parent_granted = parent_in_tree && grant_owner_access(parent_fd);
  std::optional<Identity> seen;
  const bool granted = grant_owner_access_at(parent_fd, name, seen);
  if (!parent_granted && !granted) return Err(std::move(refusal));
  VELTO_ASSIGN_OR_RETURN(UniqueFd fd, open_path_at(parent_fd, name, kDirectoryOpenFlags));
  struct stat st;
  if (seen && (::fstat(fd.get(), &st) != 0 || identity_of(st) != *seen)) {
    return Err(std::move(refusal));
  }
  return fd;
}

// unlinkat(2); an entry already gone is no error. Refused for want of
// permission on `parent_fd`, a directory inside the tree, it is tried once
// more after granting that directory owner access.
Result<void, SystemError> remove_entry_at(int parent_fd, const char* name, int flags) {
  Result<void, SystemError> removed = removal_outcome(::unlinkat(parent_fd, name, flags));
  if (removed.ok() || !refused(removed.error()) || !grant_owner_access(parent_fd)) return removed;
  return removal_outcome(::unlinkat(parent_fd, name, flags));
}

// Removes the directory `name` of `parent_fd`, a directory of the tree, once
// the walk has emptied it. ENOTDIR: it was moved away since, and a link or
// file put at its name; as for an entry replaced before it was entered, that
// entry goes instead, unlinked and never followed. What was moved away is no
// longer in the tree and is left as it is.
Result<void, SystemError> remove_emptied_directory(int parent_fd, const char* name) {
  Result<void, SystemError> removed = remove_entry_at(parent_fd, name, AT_REMOVEDIR);
  if (removed.ok() || removed.error().code() != ENOTDIR) return removed;
  return remove_entry_at(parent_fd, name, 0);
}

// Removes everything below one open directory, depth-first. Level 0 is that
// directory; level i+1 is a subdirectory of level i, known by its name there
// and by its identity. Level 0 and a window of the deepest levels are open.
// When the walk climbs back to a closed level, it opens ".." of the level it
// leaves and takes it if it is the directory remembered there; if it is not
// (a directory was moved meanwhile), the level is opened again from level 0
// by the names on the way down. Either way a re-opened level's listing starts
// over, which is correct since removed entries no longer show in it. A
// directory re-opened from the top at a level's name is not checked to be the
// one first seen there: it was reached without following a link, so it is
// inside the tree either way. When the descriptor table is full (EMFILE,
// ENFILE), the window narrows and the open is tried again, down to the
// deepest level alone; so three free descriptors do at any depth.
// Single use: after an error the object is only fit to be destroyed.
class TreeRemover {
 public:
  TreeRemover(DirStream top, const remove_tree_detail::RemoveHooks& hooks) : hooks_(hooks) {
    levels_.push_back(Level{{}, {}, std::move(top)});
  }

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
    Identity identity;
    DirStream dir;  // closed while the level is outside the window
  };

  int current_fd() const { return levels_.back().dir.fd(); }
  // Open levels other than level 0: first_open_ to the deepest.
  std::size_t open_count() const { return levels_.size() - first_open_; }

  // Closes the shallowest open level but level 0 and the deepest; false when
  // there is none.
  bool narrow_window() {
    if (open_count() < 2) return false;
    window_ = std::min(window_, open_count());
    levels_[first_open_].dir.reset();
    ++first_open_;
    return true;
  }

  // A directory opened below the deepest level, narrowing the window while the
  // descriptor table is full.
  Result<UniqueFd, SystemError> open_below_current(const char* name) {
    for (;;) {
      Result<UniqueFd, SystemError> opened = open_path_at(current_fd(), name, kDirectoryOpenFlags);
      if (opened.ok() || !out_of_descriptors(opened.error()) || !narrow_window()) return opened;
    }
  }

  // The type of the entry `name` of the deepest level, not following a link;
  // none when it has gone.
  Result<std::optional<mode_t>, SystemError> entry_type(const char* name) {
    struct stat st;
    if (::fstatat(current_fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return std::optional<mode_t>(st.st_mode & S_IFMT);
    }
    if (errno == ENOENT) return std::optional<mode_t>();
    const int error = errno;
    // Examining an entry needs search permission on the directory.
    if (!refused(error) || !grant_owner_access(current_fd())) {
      return Err(SystemError::from_errno(error));
    }
    if (::fstatat(current_fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return std::optional<mode_t>(st.st_mode & S_IFMT);
    }
    if (errno == ENOENT) return std::optional<mode_t>();
    return Err(last_system_error());
  }

  Result<void, SystemError> remove_entry(const char* name, unsigned char type) {
    bool is_directory = type == DT_DIR;
    if (type == DT_UNKNOWN) {
      VELTO_ASSIGN_OR_RETURN(const std::optional<mode_t> found, entry_type(name));
      if (!found) return {};
      is_directory = S_ISDIR(*found);
    }
    if (is_directory) return enter_level(name);
    Result<void, SystemError> unlinked = removal_outcome(::unlinkat(current_fd(), name, 0));
    if (unlinked.ok()) return unlinked;
    // A directory put in the entry's place since the listing: unlink refuses
    // it with EISDIR (Linux) or EPERM (POSIX, macOS).
    if (unlinked.error().code() == EISDIR || unlinked.error().code() == EPERM) {
      struct stat st;
      if (::fstatat(current_fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
      } else if (S_ISDIR(st.st_mode)) {
        return enter_level(name);
      }
    }
    if (!refused(unlinked.error()) || !grant_owner_access(current_fd())) return unlinked;
    return removal_outcome(::unlinkat(current_fd(), name, 0));
  }

  Result<void, SystemError> enter_level(const char* name) {
    Result<UniqueFd, SystemError> opened = open_below_current(name);
    if (!opened.ok() && unreadable(opened.error())) {
      if (removal_outcome(::unlinkat(current_fd(), name, AT_REMOVEDIR)).ok()) return {};
      opened = open_after_granting_access(current_fd(), name, /*parent_in_tree=*/true,
                                          std::move(opened).error());
    }
    if (!opened.ok()) {
      if (vanished(opened.error())) return {};
      if (!not_a_directory(opened.error())) return Err(std::move(opened).error());
      // Replaced by a link or file since the listing: that entry goes instead.
      return remove_entry_at(current_fd(), name, 0);
    }
    struct stat st;
    if (::fstat(opened.value().get(), &st) != 0) return Err(last_system_error());
    VELTO_ASSIGN_OR_RETURN(DirStream dir, to_stream(std::move(opened).value()));
    levels_.push_back(Level{name, identity_of(st), std::move(dir)});
    if (open_count() > window_) {
      levels_[first_open_].dir.reset();
      ++first_open_;
    }
    return {};
  }

  // The deepest level is empty: climb to its parent and remove it there.
  Result<void, SystemError> leave_level() {
    Level left = std::move(levels_.back());
    levels_.pop_back();
    if (!levels_.back().dir.is_open()) {
      VELTO_ASSIGN_OR_RETURN(const bool still_there, reopen_parent(left));
      if (!still_there) return {};
    }
    left.dir.reset();
    hooks_.before_removing_directory(current_fd(), left.name.c_str());
    return remove_emptied_directory(current_fd(), left.name.c_str());
  }

  // Opens the closed deepest level again, the parent of `left`: through ".."
  // of `left` when that is the directory remembered, else from the top.
  Result<bool, SystemError> reopen_parent(Level& left) {
    {
      Result<UniqueFd, SystemError> up = open_path_at(left.dir.fd(), "..", kDirectoryOpenFlags);
      struct stat st;
      if (up.ok() && ::fstat(up.value().get(), &st) == 0 &&
          identity_of(st) == levels_.back().identity) {
        VELTO_ASSIGN_OR_RETURN(levels_.back().dir, to_stream(std::move(up).value()));
        first_open_ = levels_.size() - 1;
        return true;
      }
    }
    left.dir.reset();
    return reopen_from_top();
  }

  // Opens levels 1 to the deepest again from level 0, keeping the deepest of
  // them open. False when a level on the way is no longer a directory at its
  // name: someone moved it, so it and what was below it are out of the tree.
  // The walk then carries on from the level above it, whose fresh listing
  // shows whatever stands at that name now.
  Result<bool, SystemError> reopen_from_top() {
    const std::size_t deepest = levels_.size() - 1;
    UniqueFd passing;  // the level reached last, open only to reach the next
    int parent_fd = levels_[0].dir.fd();
    for (std::size_t i = 1; i <= deepest; ++i) {
      Result<UniqueFd, SystemError> opened =
          open_path_at(parent_fd, levels_[i].name.c_str(), kDirectoryOpenFlags);
      if (!opened.ok()) {
        if (!vanished(opened.error()) && !not_a_directory(opened.error())) {
          return Err(std::move(opened).error());
        }
        levels_.resize(i);
        if (i > 1) {
          VELTO_ASSIGN_OR_RETURN(levels_[i - 1].dir, to_stream(std::move(passing)));
        }
        first_open_ = i - 1 > 0 ? i - 1 : 1;
        return false;
      }
      struct stat st;
      if (::fstat(opened.value().get(), &st) != 0) return Err(last_system_error());
      levels_[i].identity = identity_of(st);
      passing = std::move(opened).value();
      parent_fd = passing.get();
    }
    VELTO_ASSIGN_OR_RETURN(levels_[deepest].dir, to_stream(std::move(passing)));
    first_open_ = deepest;
    return true;
  }

  const remove_tree_detail::RemoveHooks& hooks_;
  std::vector<Level> levels_;
  // Levels 1 to first_open_ - 1 are closed; level 0 and the levels from
  // first_open_ on are open. first_open_ is levels_.size() when only level 0 is.
  std::size_t first_open_ = 1;
  // How many levels below level 0 may be open at once.
  std::size_t window_ = kOpenLevelWindow;
};

Result<void, SystemError> unlink_path(const CPath& c_path) {
  return removal_outcome(::unlink(c_path.c_str()));
}

// The top of the tree, found to be no directory (`error`, ENOTDIR or ELOOP)
// where one stood: replaced by a link or file, which is unlinked instead.
Result<void, SystemError> remove_replaced_top(const CPath& c_path, SystemError error) {
  struct stat st;
  if (::lstat(c_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Err(last_system_error());
  }
  if (S_ISDIR(st.st_mode)) return Err(std::move(error));
  return unlink_path(c_path);
}

Result<void, SystemError> remove_directory_tree(const CPath& c_path,
                                                const remove_tree_detail::RemoveHooks& hooks) {
  Result<UniqueFd, SystemError> opened = open_path(c_path, kDirectoryOpenFlags);
  if (!opened.ok() && unreadable(opened.error())) {
    if (removal_outcome(::rmdir(c_path.c_str())).ok()) return {};
    // The top directory is part of the tree; the one holding it is not.
    opened = open_after_granting_access(AT_FDCWD, c_path.c_str(), /*parent_in_tree=*/false,
                                        std::move(opened).error());
  }
  if (!opened.ok()) {
    if (vanished(opened.error())) return {};
    if (!not_a_directory(opened.error())) return Err(std::move(opened).error());
    return remove_replaced_top(c_path, std::move(opened).error());
  }
  {
    VELTO_ASSIGN_OR_RETURN(DirStream top, to_stream(std::move(opened).value()));
    TreeRemover remover(std::move(top), hooks);
    VELTO_TRY(remover.remove_contents());
  }
  hooks.before_removing_directory(AT_FDCWD, c_path.c_str());
  // ENOTDIR: the emptied top was moved away and a link or file put in its
  // place, as inside the tree (remove_emptied_directory).
  Result<void, SystemError> removed = removal_outcome(::rmdir(c_path.c_str()));
  if (removed.ok() || removed.error().code() != ENOTDIR) return removed;
  return remove_replaced_top(c_path, std::move(removed).error());
}

// A trailing "/" (or "/.") makes the system resolve a final symbolic link, so
// lstat reports the link's target. Whether the entry itself is a link is
// asked without those.
bool names_link_through_trailing_separator(const CPath& c_path) {
  const std::string_view entry = without_trailing_separators(c_path.view());
  if (entry.size() == c_path.view().size()) return false;
  const Result<CPath, SystemError> c_entry = to_c_path(entry);
  struct stat st;
  return c_entry.ok() && ::lstat(c_entry.value().c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Result<void> remove_path_if_present(std::string_view path) {
  return remove_tree_detail::remove_path_if_present_with(path, {});
}

Result<void> remove_tree_detail::remove_path_if_present_with(std::string_view path,
                                                             const RemoveHooks& hooks) {
  VELTO_ASSIGN_OR_RETURN(const CPath c_path, to_c_path(path));
  struct stat st;
  if (::lstat(c_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Err(last_system_error());
  }
  if (S_ISDIR(st.st_mode) && !names_link_through_trailing_separator(c_path)) {
    VELTO_TRY(remove_directory_tree(c_path, hooks));
  } else {
    VELTO_TRY(unlink_path(c_path));
  }
  return {};
}

}  // namespace velto
