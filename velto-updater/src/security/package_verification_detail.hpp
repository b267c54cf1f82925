// Package verification with a place for tests to step in: between the check
// of the package's path and its opening, where another entry can be put in
// the package's place. Used by package_verification.cpp and its tests only.
#pragma once

#include <functional>
#include <string_view>

#include "errors/result.hpp"
#include "errors/update_error.hpp"

namespace velto::package_verification_detail {

/// Places where tests step into the verification; each defaults to what the
/// helper does there, here nothing.
struct VerifyHooks {
  /// Called after the path was found to be a regular file, just before it is
  /// opened.
  std::function<void()> after_check = [] {};
};

/// verify_package with `hooks`: the same contract, whatever the hooks do to
/// the entry at `package_path`.
Result<void> verify_package_with(std::string_view package_path, std::string_view expected_sha256,
                                 const VerifyHooks& hooks);

}  // namespace velto::package_verification_detail
