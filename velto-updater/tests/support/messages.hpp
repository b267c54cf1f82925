// The texts the helper shows for failures, as the tests expect them byte for
// byte. A test spells a system error or an Io line through these, never by
// hand.
#pragma once

#include <cstring>
#include <string>

namespace velto::test {

/// The head of every line for a failed installation step.
inline const std::string kInstall = "update installation failed: ";
/// The head of every line for a failed read or write of the update's files.
inline const std::string kIo = "failed to read or write update files: ";

/// How a failed call's error number is shown: "No such file or directory
/// (os error 2)".
inline std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

/// The whole Io line for error number `code`, without its newline.
inline std::string io_error(int code) { return kIo + os_error(code); }

}  // namespace velto::test
