#include "text/char_literal.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

namespace velto {
namespace {

// The generated table, read directly so that the lookup can be checked
// against it.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
#include "text/unicode_escape_table.inc"

std::string hex(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

TEST(CharLiteralTest, QuotedForms) {
  struct Case {
    char32_t c;
    std::string quoted;
  };
  const Case cases[] = {
      // The six short escapes.
      {U'\0', "'\\0'"},
      {U'\t', "'\\t'"},
      {U'\r', "'\\r'"},
      {U'\n', "'\\n'"},
      {U'\'', "'\\''"},
      {U'\\', "'\\\\'"},
      // Printing ASCII, the space and the double quote included.
      {U'v', "'v'"},
      {U' ', "' '"},
      {U'"', "'\"'"},
      {U'!', "'!'"},
      {U'~', "'~'"},
      // Other controls (Cc).
      {0x01, "'\\u{1}'"},
      {0x0B, "'\\u{b}'"},
      {0x1F, "'\\u{1f}'"},
      {0x7F, "'\\u{7f}'"},
      {0x85, "'\\u{85}'"},
      {0x9F, "'\\u{9f}'"},
      // Separators other than the ASCII space (Zs, Zl, Zp).
      {0xA0, "'\\u{a0}'"},
      {0x2007, "'\\u{2007}'"},
      {0x3000, "'\\u{3000}'"},
      {0x2028, "'\\u{2028}'"},
      {0x2029, "'\\u{2029}'"},
      // Format characters (Cf).
      {0xAD, "'\\u{ad}'"},
      {0x600, "'\\u{600}'"},
      {0x200B, "'\\u{200b}'"},
      {0x200D, "'\\u{200d}'"},
      {0xFEFF, "'\\u{feff}'"},
      {0xE0001, "'\\u{e0001}'"},
      // Combining marks (Mn, Mc, Me).
      {0x301, "'\\u{301}'"},
      {0x903, "'\\u{903}'"},
      {0x20DD, "'\\u{20dd}'"},
      {0x1D165, "'\\u{1d165}'"},
      {0xE0100, "'\\u{e0100}'"},
      // Surrogates (Cs) and private use (Co).
      {0xD800, "'\\u{d800}'"},
      {0xDFFF, "'\\u{dfff}'"},
      {0xE000, "'\\u{e000}'"},
      {0xF8FF, "'\\u{f8ff}'"},
      {0xF0000, "'\\u{f0000}'"},
      {0x10FFFD, "'\\u{10fffd}'"},
      // Unassigned and noncharacters (Cn).
      {0x378, "'\\u{378}'"},
      {0xFDD0, "'\\u{fdd0}'"},
      {0xFFFE, "'\\u{fffe}'"},
      {0xFFFF, "'\\u{ffff}'"},
      {0x10FFFF, "'\\u{10ffff}'"},
      // Beyond Unicode: no UTF-8 form.
      {0x110000, "'\\u{110000}'"},
      {0xFFFFFFFF, "'\\u{ffffffff}'"},
      // Everything else as itself: letters of any script, symbols, emoji.
      {0xA1, "'\xc2\xa1'"},             // ¡
      {0xE9, "'\xc3\xa9'"},             // é
      {0x3A9, "'\xce\xa9'"},            // Ω
      {0x663, "'\xd9\xa3'"},            // Arabic-Indic digit three
      {0x20AC, "'\xe2\x82\xac'"},       // €
      {0x4E2D, "'\xe4\xb8\xad'"},       // 中
      {0xFF11, "'\xef\xbc\x91'"},       // fullwidth digit one
      {0xFFFD, "'\xef\xbf\xbd'"},       // the replacement character
      {0x1F600, "'\xf0\x9f\x98\x80'"},  // 😀
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.c));
    EXPECT_EQ(quote_char(c.c), c.quoted);
  }
}

TEST(CharLiteralTest, TableIsSortedDisjointAndMerged) {
  EXPECT_STREQ(unicode_escape_table_version(), kUnicodeEscapeTableVersion);
  const CodePointRange* previous = nullptr;
  for (const auto& r : kUnicodeEscapeRanges) {
    SCOPED_TRACE(hex(r.first));
    EXPECT_LE(r.first, r.last);
    EXPECT_LE(r.last, char32_t{0x10FFFF});
    // Adjacent ranges would have been merged by the generator.
    if (previous != nullptr) {
      EXPECT_GT(r.first, previous->last + 1);
    }
    previous = &r;
  }
}

// The binary search agrees with a plain walk of the table at every code point.
TEST(CharLiteralTest, LookupMatchesTableForEveryCodePoint) {
  const auto* range = std::begin(kUnicodeEscapeRanges);
  const auto* end = std::end(kUnicodeEscapeRanges);
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    while (range != end && range->last < c) ++range;
    const bool in_table = range != end && range->first <= c;
    if (needs_unicode_escape(c) != in_table && ++mismatches <= 10) {
      ADD_FAILURE() << hex(c) << " in table: " << in_table;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace velto
