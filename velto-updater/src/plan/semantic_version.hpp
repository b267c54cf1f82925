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

/// A parsed version. The two identifier lists are kept as the text that was
/// parsed: dot-separated, non-empty identifiers of ASCII letters, digits and
/// "-"; pre-release numeric identifiers have no leading zeros.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // text after "-", empty when absent
  std::string build;        // text after "+", empty when absent

  /// major.minor.patch[-pre][+build], numbers in decimal; for a parsed version,
  /// exactly the text it was parsed from.
  std::string display() const;

  /// Field-wise, so it agrees with compare_semantic_versions: equal there
  /// exactly when equal here.
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

/// Parses exactly `text`: MAJOR.MINOR.PATCH, then optionally "-" and a
/// pre-release list, then optionally "+" and a build list. Nothing is trimmed.
/// Errors, with the part being read:
///   ""                      Empty;
///   "1.2", "1."             UnexpectedEnd (minor);
///   "v1.2.3", "1.x.0"       UnexpectedChar with the character where a digit belongs;
///   "1.2.3 ", "1.2.3-b!"    UnexpectedCharAfter with the first character left over,
///                           after the part read last (patch, pre-release or build);
///   "1.02.3", "1.2.3-01"    LeadingZero (build identifiers may start with 0);
///   "18446744073709551616.0.0"  Overflow (a number above 2^64 - 1);
///   "1.2.3-", "1.2.3+", "1.2.3-a..b"  EmptySegment.
/// The character of an UnexpectedChar kind is the whole UTF-8 character at the
/// error point, or U+FFFD when the bytes there are not well-formed UTF-8.
Result<SemanticVersion, VersionParseError> parse_semantic_version(std::string_view text);

/// a compared with b, a total order:
///   major, minor, patch as numbers;
///   then pre-release: a version without one is greater than one with one;
///   lists compare identifier by identifier, numeric ones by value and below
///   alphanumeric ones, which compare as ASCII bytes; a shorter list that is a
///   prefix of the other is less;
///   then build metadata, absent counting as one empty identifier: numeric
///   identifiers (the empty one included) by value, then fewer leading zeros
///   being less ("5" < "05"); otherwise as for pre-release.
/// So 1.0.0-rc.1 < 1.0.0 < 1.0.0+0 < 1.0.0+00 < 1.0.0+1 < 1.0.0+a.
/// Equal only for versions with the same display.
std::strong_ordering compare_semantic_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace velto
