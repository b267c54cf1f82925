// Version texts the parser refuses, each with the error it gives: one table
// for the tests of the version errors' texts, of the parser, of plan
// validation and of the helper run end to end, each using the columns it
// needs.
#pragma once

#include <string>

#include "errors/version_error.hpp"

namespace velto::test {

/// The head of every line for a version that does not parse.
inline const std::string kVersion = "failed to parse semantic version: ";

struct VersionErrorRow {
  const char* name;
  std::string text;         // the refused version text
  VersionParseError error;  // what parsing it gives
  std::string message;      // the error's text, shown after kVersion
};

/// Every kind of error, each part, and characters shown as in a character
/// literal (a short escape, a combining mark as '\u{hex}').
inline const VersionErrorRow kVersionErrorRows[] = {
    {.name = "v prefix",
     .text = "v1.2.3",
     .error = {VersionErrorKind::UnexpectedChar, VersionPart::Major, U'v'},
     .message = "unexpected character 'v' while parsing major version number"},
    {.name = "letter in minor",
     .text = "1.x.0",
     .error = {VersionErrorKind::UnexpectedChar, VersionPart::Minor, U'x'},
     .message = "unexpected character 'x' while parsing minor version number"},
    {.name = "two numbers",
     .text = "1.2",
     .error = {VersionErrorKind::UnexpectedEnd, VersionPart::Minor, 0},
     .message = "unexpected end of input while parsing minor version number"},
    {.name = "trailing space",
     .text = "1.2.3 ",
     .error = {VersionErrorKind::UnexpectedCharAfter, VersionPart::Patch, U' '},
     .message = "unexpected character ' ' after patch version number"},
    {.name = "empty",
     .text = "",
     .error = {VersionErrorKind::Empty, VersionPart::Major, 0},
     .message = "empty string, expected a semver version"},
    {.name = "leading zero minor",
     .text = "1.02.3",
     .error = {VersionErrorKind::LeadingZero, VersionPart::Minor, 0},
     .message = "invalid leading zero in minor version number"},
    {.name = "leading zero pre-release",
     .text = "1.2.3-01",
     .error = {VersionErrorKind::LeadingZero, VersionPart::PreRelease, 0},
     .message = "invalid leading zero in pre-release identifier"},
    {.name = "empty pre-release",
     .text = "1.2.3-",
     .error = {VersionErrorKind::EmptySegment, VersionPart::PreRelease, 0},
     .message = "empty identifier segment in pre-release identifier"},
    {.name = "empty build",
     .text = "1.2.3+",
     .error = {VersionErrorKind::EmptySegment, VersionPart::Build, 0},
     .message = "empty identifier segment in build metadata"},
    {.name = "empty segment",
     .text = "1.2.3-a..b",
     .error = {VersionErrorKind::EmptySegment, VersionPart::PreRelease, 0},
     .message = "empty identifier segment in pre-release identifier"},
    {.name = "bang",
     .text = "1.2.3-beta!",
     .error = {VersionErrorKind::UnexpectedCharAfter, VersionPart::PreRelease, U'!'},
     .message = "unexpected character '!' after pre-release identifier"},
    {.name = "overflow",
     .text = "18446744073709551616.0.0",
     .error = {VersionErrorKind::Overflow, VersionPart::Major, 0},
     .message = "value of major version number exceeds 18446744073709551615"},
    {.name = "tab",
     .text = "1.2.3\t",
     .error = {VersionErrorKind::UnexpectedCharAfter, VersionPart::Patch, U'\t'},
     .message = "unexpected character '\\t' after patch version number"},
    {.name = "nul",
     .text = std::string("1.2.3\0", 6),
     .error = {VersionErrorKind::UnexpectedCharAfter, VersionPart::Patch, U'\0'},
     .message = "unexpected character '\\0' after patch version number"},
    {.name = "combining mark",
     .text = "1.2.3-a\xcc\x81",
     .error = {VersionErrorKind::UnexpectedCharAfter, VersionPart::PreRelease, 0x301},
     .message = "unexpected character '\\u{301}' after pre-release identifier"},
};

}  // namespace velto::test
