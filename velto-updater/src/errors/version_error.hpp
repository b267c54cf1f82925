// VersionParseError: why a text is not a semantic version.
#pragma once

#include <string>

namespace velto {

/// The part of the version that was being read.
enum class VersionPart { Major, Minor, Patch, PreRelease, Build };

enum class VersionErrorKind {
  Empty,                // no `part`, no `character`
  UnexpectedEnd,        // `part`
  UnexpectedChar,       // `part`, `character`
  UnexpectedCharAfter,  // `part`, `character`
  LeadingZero,          // `part`
  Overflow,             // `part`
  EmptySegment,         // `part`
};

struct VersionParseError {
  VersionErrorKind kind = VersionErrorKind::Empty;
  VersionPart part = VersionPart::Major;
  /// The Unicode scalar value at which parsing stopped (only for the two
  /// UnexpectedChar kinds).
  char32_t character = 0;

  /// The message of the error, e.g. "unexpected character 'x' while parsing
  /// minor version number".
  std::string display() const;

  friend bool operator==(const VersionParseError&, const VersionParseError&) = default;
};

/// "major version number", "minor version number", "patch version number",
/// "pre-release identifier", "build metadata".
const char* part_name(VersionPart part);

}  // namespace velto
