// Placeholder until the version parser lands.
#include "plan/semantic_version.hpp"

namespace velto {

Result<SemanticVersion, VersionParseError> parse_semantic_version(std::string_view) {
  return Err(VersionParseError{});
}

std::string display(const SemanticVersion&) { return {}; }

std::strong_ordering compare_semantic_versions(const SemanticVersion&, const SemanticVersion&) {
  return std::strong_ordering::equal;
}

}  // namespace velto
