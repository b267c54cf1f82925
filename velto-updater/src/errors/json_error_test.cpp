/*
 * Checks how a decoding error is put into words, including an empty message, which leaves a
 * leading space.
 */
#include "errors/json_error.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(JsonErrorTest, DisplayAppendsLineAndColumnInDecimal) {
  struct Case {
    JsonError error;
    std::string text;
  };
  // The last row uses the largest 64-bit value, which a signed or narrower conversion would print
  // wrongly.
  const Case cases[] = {
      {{"trailing characters", 17, 1}, "trailing characters at line 17 column 1"},
      {{"", 1, 0}, " at line 1 column 0"},
      {{"EOF while parsing a value", 18446744073709551615u, 18446744073709551615u},
       "EOF while parsing a value at line 18446744073709551615 column 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

}  // namespace
}  // namespace velto
