#include "errors/json_error.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace velto {
namespace {

TEST(JsonErrorTest, DisplayAppendsLineAndColumnInDecimal) {
  // Plain texts and numbers in the table, the JsonError made in the loop: a
  // table of JsonError values makes g++ 12 warn that their strings may be
  // used uninitialized (-Wmaybe-uninitialized, a false positive).
  struct Case {
    const char* message;
    std::uint64_t line;
    std::uint64_t column;
    const char* text;
  };
  const Case cases[] = {
      {"trailing characters", 17, 1, "trailing characters at line 17 column 1"},
      {"", 1, 0, " at line 1 column 0"},
      {"EOF while parsing a value", 18446744073709551615u, 18446744073709551615u,
       "EOF while parsing a value at line 18446744073709551615 column 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const JsonError error{c.message, c.line, c.column};
    EXPECT_EQ(error.display(), c.text);
  }
}

}  // namespace
}  // namespace velto
