// Single directory entries, examined by lstat and opened without following or
// blocking where that matters.
#include "sysops/entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velto {

Result<bool, SystemError> entry_exists(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_path, to_c_path(path));
  struct stat st;
  if (::lstat(c_path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return Err(last_system_error());
}

bool is_directory_itself(std::string_view path) {
  const Result<std::string, SystemError> c_path = to_c_path(path);
  if (!c_path.ok()) return false;
  struct stat st;
  return ::lstat(c_path.value().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void, SystemError> create_private_dir(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(const std::string c_path, to_c_path(path));
  if (::mkdir(c_path.c_str(), 0700) != 0) return Err(last_system_error());
  // A umask such as 0700 leaves the owner without access; the mode is set
  // on what was opened, so an entry put in the directory's place is refused
  // rather than changed.
  VELTO_ASSIGN_OR_RETURN(const UniqueFd dir,
                         open_path(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (::fchmod(dir.get(), 0700) != 0) return Err(last_system_error());
  return {};
}

Result<std::optional<UniqueFd>, SystemError> open_regular_file(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(UniqueFd file, open_path(path, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Err(last_system_error());
  if (!S_ISREG(st.st_mode)) return std::optional<UniqueFd>();
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Err(last_system_error());
  }
  return std::optional<UniqueFd>(std::move(file));
}

}  // namespace velto
