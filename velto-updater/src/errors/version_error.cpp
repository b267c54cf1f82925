// Display texts of version parse errors.
#include "errors/version_error.hpp"

#include <string_view>

#include "text/char_literal.hpp"
#include "text/concat.hpp"

namespace velto {

// Returns string literals, so callers may keep the pointer without owning or freeing anything.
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

std::string VersionParseError::display() const {
  // Looked up before the switch even for Empty, which ignores it; that works because part defaults
  // to Major. The view points at a literal and stays valid throughout.
  const std::string_view part_text = part_name(part);
  switch (kind) {
    case VersionErrorKind::Empty:
      return "empty string, expected a semver version";
    case VersionErrorKind::UnexpectedEnd:
      return concat({"unexpected end of input while parsing ", part_text});
    case VersionErrorKind::UnexpectedChar:
      // Differs from the next case only in "while parsing" against "after", so the kind alone
      // decides how the part relates to the character.
      return concat({"unexpected character ", quote_char(character), " while parsing ", part_text});
    case VersionErrorKind::UnexpectedCharAfter:
      return concat({"unexpected character ", quote_char(character), " after ", part_text});
    case VersionErrorKind::LeadingZero:
      return concat({"invalid leading zero in ", part_text});
    case VersionErrorKind::Overflow:
      // The limit is 2^64 - 1, the largest unsigned 64-bit value, written out as fixed text.
      return concat({"value of ", part_text, " exceeds 18446744073709551615"});
    case VersionErrorKind::EmptySegment:
      return concat({"empty identifier segment in ", part_text});
  }
  return "";  // not reached
}

}  // namespace velto
