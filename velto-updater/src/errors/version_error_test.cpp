/*
 * Compares the display text of version parse errors with exact expected strings. A local table
 * covers combinations of kind, part and character, including characters that need escaping, and
 * then a table from the test support header runs through the same display() call.
 */
#include "errors/version_error.hpp"

#include <gtest/gtest.h>

#include "support/version_error_rows.hpp"

namespace velto {
namespace {

// The shared rows, and the kinds and parts they leave out; an Empty error
// shows no part or character, whatever it holds.
TEST(VersionErrorTest, DisplayOfEveryKind) {
  using K = VersionErrorKind;
  using P = VersionPart;
  struct Case {
    VersionParseError error;
    std::string text;
  };
  const Case cases[] = {
      {{K::Empty, P::Build, U'x'}, "empty string, expected a semver version"},
      {{K::UnexpectedEnd, P::Major, 0},
       "unexpected end of input while parsing major version number"},
      {{K::UnexpectedEnd, P::Patch, 0},
       "unexpected end of input while parsing patch version number"},
      {{K::UnexpectedChar, P::Patch, U'\0'},
       "unexpected character '\\0' while parsing patch version number"},
      {{K::UnexpectedCharAfter, P::Major, U'\''},
       "unexpected character '\\'' after major version number"},
      {{K::UnexpectedCharAfter, P::Build, 0x301},
       "unexpected character '\\u{301}' after build metadata"},
      {{K::UnexpectedCharAfter, P::Build, 0xE9},
       "unexpected character '\xc3\xa9' after build metadata"},
      {{K::Overflow, P::Patch, 0}, "value of patch version number exceeds 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
  for (const auto& row : test::kVersionErrorRows) {
    // These rows carry their own name, so the trace uses it instead of the message.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.display(), row.message);
  }
}

}  // namespace
}  // namespace velto
