// Display texts of version parse errors.
#include "errors/version_error.hpp"

#include "errors/char_literal.hpp"

namespace velto {

const char* part_name(VersionPart part) {
  switch (part) {
    case VersionPart::Major:
      return "major version number";
    case VersionPart::Minor:
      return "minor version number";
    case VersionPart::Patch:
      return "patch version number";
    case VersionPart::PreRelease:
      return "pre-release identifier";
    case VersionPart::Build:
      return "build metadata";
  }
  return "";  // not reached
}

std::string display(const VersionParseError& e) {
  const std::string part = part_name(e.part);
  switch (e.kind) {
    case VersionErrorKind::Empty:
      return "empty string, expected a semver version";
    case VersionErrorKind::UnexpectedEnd:
      return "unexpected end of input while parsing " + part;
    case VersionErrorKind::UnexpectedChar:
      return "unexpected character " + quote_char(e.character) + " while parsing " + part;
    case VersionErrorKind::UnexpectedCharAfter:
      return "unexpected character " + quote_char(e.character) + " after " + part;
    case VersionErrorKind::LeadingZero:
      return "invalid leading zero in " + part;
    case VersionErrorKind::Overflow:
      return "value of " + part + " exceeds 18446744073709551615";
    case VersionErrorKind::EmptySegment:
      return "empty identifier segment in " + part;
  }
  return "";  // not reached
}

}  // namespace velto
