// Matchers for Result values that print the error's display text on failure.
#pragma once

#include <gmock/gmock.h>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto::test {

template <typename E>
std::string describe_error(const E& e) {
  return e.display();
}

MATCHER(IsOk, "succeeded") {
  if (arg.ok()) return true;
  *result_listener << "failed with: " << describe_error(arg.error());
  return false;
}

/// The result failed and its error displays exactly as `text`.
MATCHER_P(HasError, text, std::string("failed with \"") + std::string(text) + "\"") {
  if (arg.ok()) {
    *result_listener << "succeeded";
    return false;
  }
  const std::string shown = describe_error(arg.error());
  *result_listener << "failed with: " << shown;
  return shown == std::string(text);
}

/// The outcome a table row expects: an empty `text` means the result
/// succeeded; any other text, that it failed and displays exactly as `text`.
MATCHER_P(HasOutcome, text,
          std::string(text).empty() ? std::string("succeeded")
                                    : std::string("failed with \"") + std::string(text) + "\"") {
  const std::string expected(text);
  if (arg.ok()) {
    if (expected.empty()) return true;
    *result_listener << "succeeded";
    return false;
  }
  const std::string shown = describe_error(arg.error());
  *result_listener << "failed with: " << shown;
  return !expected.empty() && shown == expected;
}

}  // namespace velto::test
