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
  // The mode is fixed as the directory comes into being: nobody else can get
  // in between, and no umask can take the owner's own access away, which a
  // chmod after the fact could not make up for (the directory could not even
  // be opened to change it). The helper has one thread, and nothing else is
  // created while the mask is changed.
  const mode_t inherited = ::umask(077);
  const int made = ::mkdir(c_path.c_str(), 0700);
  const int error = errno;
  ::umask(inherited);
  if (made != 0) return Err(SystemError::from_errno(error));
  return {};
}

Result<std::optional<UniqueFd>, SystemError> open_regular_file(std::string_view path) {
  VELTO_ASSIGN_OR_RETURN(UniqueFd file, open_path_without_waiting(path, O_RDONLY));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return Err(last_system_error());
  if (!S_ISREG(st.st_mode)) return std::optional<UniqueFd>();
  return std::optional<UniqueFd>(std::move(file));
}

}  // namespace velto
