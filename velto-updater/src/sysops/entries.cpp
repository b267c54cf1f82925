// Single directory entries, examined by lstat and opened without following or
// blocking where that matters.
#include "sysops/entries.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "sysops/c_path_buffer.hpp"
#include "sysops/paths.hpp"

namespace velto {

Result<bool, SystemError> entry_exists(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const CPath c_path, to_c_path(path));
  struct stat st;
  if (::lstat(c_path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Err(last_system_error());
}

Result<EntryIdentity, SystemError> entry_identity(std::string_view path) {
  CPathBuffer c_path;
  VELTO_TRY(to_c_path(path, c_path));
  struct stat st;
  if (::lstat(c_path, &st) != 0) return Err(last_system_error());
  return EntryIdentity{.device = static_cast<unsigned long long>(st.st_dev),
                       .inode = static_cast<unsigned long long>(st.st_ino)};
}

bool is_directory_itself(std::string_view path) {
  const Result<CPath, SystemError> c_path = to_c_path(path);
  if (!c_path.ok()) return false;
  struct stat st;
  return ::lstat(c_path.value().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Pushes the components of `path` onto `pending` so that the first comes off
// the back first. "." components are kept: one that follows a name demands a
// directory there, as the system does, and a trailing "/" counts as one.
void push_components(std::string_view path, std::vector<std::string>& pending) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (!path.empty() && path.back() == '/') parts.emplace_back(".");
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

}  // namespace

bool is_regular_file_inside(std::string_view root, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::vector<std::string> walked;  // below `root`: each a directory by lstat
  std::vector<std::string> pending;
  push_components(relative, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      if (walked.empty()) return false;
      walked.pop_back();
      continue;
    }
    std::string path(root);
    for (const std::string& component : walked) path = join_path(path, component);
    path = join_path(path, name);
    const Result<CPath, SystemError> c_path = to_c_path(path);
    if (!c_path.ok()) return false;
    struct stat st;
    if (::lstat(c_path.value().c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinksFollowed) return false;
      char target[PATH_MAX];
      const ssize_t length = ::readlink(c_path.value().c_str(), target, sizeof target);
      // A target that fills the buffer may have been cut short.
      if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
      const std::string_view text(target, static_cast<std::size_t>(length));
      // An absolute target names `root` by where it stands now, if at all.
      if (text.front() == '/') return false;
      push_components(text, pending);
      continue;
    }
    if (pending.empty()) return S_ISREG(st.st_mode);
    if (!S_ISDIR(st.st_mode)) return false;
    walked.push_back(name);
  }
  return false;  // the walk ended at `root` or at a directory
}

Result<std::optional<UniqueFd>, SystemError> open_regular_file(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(UniqueFd file, open_path_without_waiting(path, O_RDONLY));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Err(last_system_error());
  if (!S_ISREG(st.st_mode)) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(file));
}

bool is_regular_file(std::string_view path) {
  const Result<CPath, SystemError> c_path = to_c_path(path);
  if (!c_path.ok()) return false;
  struct stat st;
  return ::stat(c_path.value().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace velto
