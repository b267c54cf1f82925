/*
 * Checks json_unescaped_byte for all 256 byte values against two parallel strings.
 */
#include "text/json_string.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velto {
namespace {

TEST(JsonStringTest, ShortEscapesAreTheEightOfTheGrammar) {
  // Letter and byte share an index: 'n' and the newline are both at 5.
  const std::string_view letters = "\"\\/bfnrt";
  const std::string_view bytes = "\"\\/\b\f\n\r\t";
  for (int c = 0; c < 256; ++c) {
    const auto letter = static_cast<char>(c);
    SCOPED_TRACE(c);
    const std::size_t at = letters.find(letter);
    EXPECT_EQ(json_unescaped_byte(letter),
              at == std::string_view::npos ? -1 : static_cast<unsigned char>(bytes[at]));
  }
}

}  // namespace
}  // namespace velto
