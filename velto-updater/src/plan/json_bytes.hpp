// Byte classes of the JSON grammar, shared by the reader and the
// well-formedness scan. Internal to the JSON reader.
#pragma once

namespace velto::json {

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The same test on a char, in one comparison.
inline bool is_digit_byte(char c) { return static_cast<unsigned char>(c - '0') < 10; }

inline bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// The value of a hex digit (either case), or -1.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velto::json
