// SystemError: what a failed system call reports. Either an error number
// (errno), displayed with the C library's text for it, or an error without a
// number that carries its own description.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

class SystemError {
 public:
  /// An error with the operating-system error number `code`.
  static SystemError from_errno(int code);
  /// An error without a number; `description` is its whole text.
  static SystemError custom(std::string description);
  /// A path handed to the system held a NUL byte; the system was not called.
  static SystemError nul_in_path();
  /// A write stored no bytes.
  static SystemError write_zero();

  /// The error number, or none for an error that carries its own description.
  std::optional<int> code() const { return code_; }

  /// "{strerror text} (os error {n})" for a numbered error, else the description.
  std::string display() const;

  friend bool operator==(const SystemError&, const SystemError&) = default;

 private:
  SystemError() = default;
  std::optional<int> code_;
  std::string description_;
};

/// The error of the last failed call: SystemError::from_errno(errno).
SystemError last_system_error();

}  // namespace velto
