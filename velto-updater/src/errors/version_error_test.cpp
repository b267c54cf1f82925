#include "errors/version_error.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(VersionErrorTest, DisplayOfEveryKind) {
  using K = VersionErrorKind;
  using P = VersionPart;
  struct Case {
    VersionParseError error;
    std::string text;
  };
  const Case cases[] = {
      {{K::Empty, P::Major, 0}, "empty string, expected a semver version"},
      {{K::Empty, P::Build, U'x'}, "empty string, expected a semver version"},
      {{K::UnexpectedEnd, P::Major, 0},
       "unexpected end of input while parsing major version number"},
      {{K::UnexpectedEnd, P::Minor, 0},
       "unexpected end of input while parsing minor version number"},
      {{K::UnexpectedEnd, P::Patch, 0},
       "unexpected end of input while parsing patch version number"},
      {{K::UnexpectedChar, P::Major, U'v'},
       "unexpected character 'v' while parsing major version number"},
      {{K::UnexpectedChar, P::Minor, U'x'},
       "unexpected character 'x' while parsing minor version number"},
      {{K::UnexpectedChar, P::Patch, U'\0'},
       "unexpected character '\\0' while parsing patch version number"},
      {{K::UnexpectedCharAfter, P::Major, U'\''},
       "unexpected character '\\'' after major version number"},
      {{K::UnexpectedCharAfter, P::Patch, U' '},
       "unexpected character ' ' after patch version number"},
      {{K::UnexpectedCharAfter, P::PreRelease, U'!'},
       "unexpected character '!' after pre-release identifier"},
      {{K::UnexpectedCharAfter, P::Build, 0x301},
       "unexpected character '\\u{301}' after build metadata"},
      {{K::UnexpectedCharAfter, P::Build, 0xE9},
       "unexpected character '\xc3\xa9' after build metadata"},
      {{K::LeadingZero, P::Minor, 0}, "invalid leading zero in minor version number"},
      {{K::LeadingZero, P::PreRelease, 0}, "invalid leading zero in pre-release identifier"},
      {{K::Overflow, P::Major, 0}, "value of major version number exceeds 18446744073709551615"},
      {{K::Overflow, P::Patch, 0}, "value of patch version number exceeds 18446744073709551615"},
      {{K::EmptySegment, P::PreRelease, 0}, "empty identifier segment in pre-release identifier"},
      {{K::EmptySegment, P::Build, 0}, "empty identifier segment in build metadata"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

}  // namespace
}  // namespace velto
