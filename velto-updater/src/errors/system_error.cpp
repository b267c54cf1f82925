// Texts of system errors.
#include "errors/system_error.hpp"

#include <cerrno>
#include <cstring>

#include "text/concat.hpp"

namespace velto {

SystemError SystemError::from_errno(int code) {
  SystemError e;
  e.code_ = code;
  return e;
}

SystemError SystemError::custom(std::string description) {
  SystemError e;
  e.description_ = std::move(description);
  return e;
}

SystemError SystemError::nul_in_path() {
  return custom("file name contained an unexpected NUL byte");
}

SystemError SystemError::write_zero() { return custom("failed to write whole buffer"); }

std::string SystemError::display() const {
  if (!code_) return description_;
  // strerror is not thread-safe, but the helper has one thread. Unknown numbers
  // get the C library's own "Unknown error N" text.
  return concat({std::strerror(*code_), " (os error ", std::to_string(*code_), ")"});
}

SystemError last_system_error() { return SystemError::from_errno(errno); }

}  // namespace velto
