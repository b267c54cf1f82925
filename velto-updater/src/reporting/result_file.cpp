// The result file: building the record, encoding it, writing it in place.
#include "reporting/result_file.hpp"

#include <fcntl.h>

#include <optional>
#include <string>
#include <utility>

#include "sysops/durability.hpp"
#include "sysops/file_descriptor.hpp"
#include "sysops/file_io.hpp"
#include "sysops/filesystem.hpp"
#include "sysops/paths.hpp"
#include "text/json_string.hpp"

namespace velto {

InstallResult make_install_result(const ResultFile& file, const Result<void>& outcome) {
  InstallResult result;
  result.app_id = file.app_id;
  result.from_version = file.from_version;
  result.to_version = file.to_version;
  result.success = outcome.ok();
  if (!outcome.ok()) result.error = outcome.error().display();
  return result;
}

std::string encode_install_result(const InstallResult& result) {
  std::string out;
  out.reserve(128);
  out += "{\n  \"schemaVersion\": ";
  out += std::to_string(result.schema_version);
  out += ",\n  \"appId\": ";
  append_json_string(out, result.app_id);
  out += ",\n  \"fromVersion\": ";
  append_json_string(out, result.from_version);
  out += ",\n  \"toVersion\": ";
  append_json_string(out, result.to_version);
  out += ",\n  \"success\": ";
  out += result.success ? "true" : "false";
  out += ",\n  \"error\": ";
  if (result.error) {
    append_json_string(out, *result.error);
  } else {
    out += "null";
  }
  out += "\n}";
  return out;
}

Result<void> write_result(const ResultFile& file, const Result<void>& outcome) {
  // The path is checked for NUL bytes once, a part at a time where the system
  // would meet them: the folder's before the folder is made, so that its
  // error makes nothing, and the rest at the open.
  std::optional<CPath> c_folder;
  if (std::optional<std::string> parent = parent_path(file.path)) {
    VELTO_ASSIGN_OR_RETURN(c_folder, to_c_path(std::move(*parent)));
    VELTO_TRY(create_dir_tree(*c_folder));
  }
  // The whole document exists before the file is truncated, so nothing can
  // fail between emptying the old file and writing the new one but the write.
  const std::string document = encode_install_result(make_install_result(file, outcome));
  VELTO_ASSIGN_OR_RETURN(const CPath c_path,
                         c_folder ? to_c_path_from(*c_folder, file.path) : to_c_path(file.path));
  // Without waiting: a FIFO with no reader fails at once (ENXIO) instead of
  // holding the helper forever; the write then blocks as before.
  VELTO_ASSIGN_OR_RETURN(const UniqueFd fd,
                         open_path_without_waiting(c_path, O_WRONLY | O_CREAT | O_TRUNC, 0666));
  VELTO_TRY(write_all(fd.get(), document));
  // On the disk before the helper exits, so that the application's next
  // start finds it whole even after a power cut. A FIFO or a device has no
  // sync to offer, and is written as before.
  if (Result<void, SystemError> synced = sync_entry(fd.get()); !synced.ok()) {
    return Err(UpdateError::io(synced.error()));
  }
  return {};
}

}  // namespace velto
