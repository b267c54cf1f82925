/*
 * Exercises the UTF-8 functions on well-formed, overlong, surrogate, out-of-range and truncated
 * input. Encoding and decoding are checked against each other, and the escaper on text that mixes
 * valid and invalid bytes.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(Utf8Test, Validity) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},              // é
      {"\xe2\x82\xac", true},          // €
      {"\xf0\x9f\x98\x80", true},      // U+1F600
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {std::string("a\0b", 3), true},  // NUL is a character
      {"\x80", false},                 // lone continuation
      {"\xc0\xaf", false},             // overlong "/"
      {"\xc1\xbf", false},             // overlong
      {"\xe0\x80\xaf", false},         // overlong
      {"\xf0\x80\x80\xaf", false},     // overlong
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xed\xbf\xbf", false},         // surrogate U+DFFF
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xc3", false},  // truncated
      {"\xe2\x82", false},
  };
  for (const auto& c : cases) {
    // Escaped because many of the texts are not valid UTF-8 themselves.
    SCOPED_TRACE(escape_invalid_utf8(c.text));
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
  }
}

TEST(Utf8Test, DecodeAndEncodeRoundTrip) {
  // Neighbours such as 0x7f and 0x80 sit on either side of each change in encoded length.
  for (char32_t c :
       {U'\0', U'a', U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xfffd', U'\x10000', U'\x10ffff'}) {
    std::string s;
    append_utf8(s, c);
    auto d = decode_utf8_char(s);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->value, c);
    EXPECT_EQ(d->length, s.size());
  }
}

TEST(Utf8Test, EscapeInvalidKeepsValidCharacters) {
  // FF can start no sequence and the final C3 lacks its continuation byte, so both are escaped,
  // while the C3 A9 between them stays whole.
  EXPECT_EQ(escape_invalid_utf8("a\xff\xc3\xa9\xc3"), "a\\xFF\xc3\xa9\\xC3");
}

}  // namespace
}  // namespace velto
