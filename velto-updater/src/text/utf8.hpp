// UTF-8 validation and decoding (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

struct DecodedChar {
  char32_t value;
  std::size_t length;  // bytes taken, 1 to 4
};

/// Decodes the character at the start of `text`; none when `text` is empty or
/// does not start with a well-formed UTF-8 sequence.
std::optional<DecodedChar> decode_utf8_char(std::string_view text);

/// True when all of `text` is well-formed UTF-8 (the empty text included).
bool is_valid_utf8(std::string_view text);

/// `text` with every byte that is not part of a well-formed sequence written as
/// \xHH (upper-case hex); well-formed characters are kept as they are.
std::string escape_invalid_utf8(std::string_view text);

/// Appends the UTF-8 encoding of the scalar value `c` to `out`.
void append_utf8(std::string& out, char32_t c);

}  // namespace velto
