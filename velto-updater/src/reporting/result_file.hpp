// The result file: an eight-line JSON document that tells the application how
// the update ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto {

/// What the result file is written from: where it goes, and the three fields
/// of the install plan that its document repeats. Views into strings the
/// caller keeps alive for the call (run_install's plan): nothing is copied
/// until the document is built.
struct ResultFile {
  std::string_view path;
  std::string_view app_id;
  std::string_view from_version;
  std::string_view to_version;
};

struct InstallResult {
  std::uint32_t schema_version = 1;
  std::string app_id;
  std::string from_version;
  std::string to_version;
  bool success = false;
  std::optional<std::string> error;  // the outcome's display text on failure

  friend bool operator==(const InstallResult&, const InstallResult&) = default;
};

/// The record for `file` and the run's `outcome`: schema version 1, the
/// plan's appId, fromVersion and toVersion copied unchanged (whatever
/// validation thought of them), success, and on failure the outcome's
/// display text.
InstallResult make_install_result(const ResultFile& file, const Result<void>& outcome);

/// The document's exact bytes: "{", the six members one per line indented
/// by two spaces (`"name": value`, a comma after all but the last), "}", with
/// a line feed after each line but the last. Strings escape '"' and '\\' with
/// a backslash, 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r, other bytes below
/// 0x20 as \u00xx (lower-case hex); every other byte, "/", 0x7F and non-ASCII
/// included, is copied unchanged.
std::string encode_install_result(const InstallResult& result);

/// Creates parent_path(file.path) and its missing ancestors (0777 less the
/// umask; nothing for a bare file name), then creates or truncates the file
/// (0666 less the umask; an existing file keeps its mode; symbolic links
/// followed), writes the document with write_all, makes it durable with
/// sync_entry (skipped where the file offers no sync: a FIFO, a device) and
/// closes it, ignoring the close's error. The open never waits
/// (open_path_without_waiting): a FIFO with no reader fails with ENXIO, one
/// with a reader, or a device such as /dev/null, is written like a file, the
/// writes blocking as usual. There is no temporary file: a failed write
/// leaves the file empty or holding a leading part of the document. Every
/// failure is kind Io and names no path: a directory that cannot be created
/// (no file is opened then), a NUL byte in the path (before anything is made
/// when it lies in the folder's part, else at the open, once the folder is
/// made), an open that fails (ENOENT for an empty path, EISDIR for a
/// directory, ENXIO for a FIFO nobody reads; an earlier file is left
/// unchanged), a failed write, a failed sync (EIO, ENOSPC, ...; the file then
/// holds the whole document, which may not be on the disk).
Result<void> write_result(const ResultFile& file, const Result<void>& outcome);

}  // namespace velto
