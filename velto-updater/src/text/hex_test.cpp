/*
 * Runs append_hex over a table of values, minimum widths and letter cases, from a zero that still
 * gives one digit to 32-bit values that fill all eight.
 */
#include "text/hex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

TEST(AppendHexTest, DigitsPaddingAndCase) {
  struct Case {
    std::uint32_t value;
    int min_digits;
    HexCase letters;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1, HexCase::Lower, "0"},
      {0, 2, HexCase::Lower, "00"},
      {0x7, 2, HexCase::Lower, "07"},
      {0x1f, 2, HexCase::Lower, "1f"},
      {0xab, 2, HexCase::Upper, "AB"},
      {0x1ab, 2, HexCase::Lower, "1ab"},  // never truncated to the width
      {0x301, 1, HexCase::Lower, "301"},
      {0x10ffff, 1, HexCase::Lower, "10ffff"},
      {0xffffffff, 1, HexCase::Lower, "ffffffff"},
      {0x80000000, 8, HexCase::Upper, "80000000"},
      {0x2a, 8, HexCase::Lower, "0000002a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Starts non-empty so that the comparison also catches a call that replaces the string instead
    // of appending to it.
    std::string out = "prefix:";
    append_hex(out, c.value, c.min_digits, c.letters);
    EXPECT_EQ(out, std::string("prefix:") + c.expected);
  }
}

}  // namespace
}  // namespace velto
