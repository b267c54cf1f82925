// Semantic versions (Semantic Versioning 2.0.0, strict), ordered with build
// metadata taking part in the order.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "errors/version_error.hpp"

namespace velto {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // text after "-", empty when absent
  std::string build;        // text after "+", empty when absent

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

Result<SemanticVersion, VersionParseError> parse_semantic_version(std::string_view text);

/// major.minor.patch[-pre][+build]; for a parsed version, the text it came from.
std::string display(const SemanticVersion& version);

/// a compared with b: a total order.
std::strong_ordering compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velto
