// JSON strings (RFC 8259, section 7): the table of short escapes, which the
// plan reader decodes and the result file writes, and the writer of a string.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace velto {

/// The two-byte escapes `\letter` and the byte each stands for.
struct JsonShortEscape {
  char letter;
  char byte;
};
inline constexpr JsonShortEscape kJsonShortEscapes[] = {
    {'"', '"'},  {'\\', '\\'}, {'/', '/'},  {'b', '\b'},
    {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
};

namespace json_string_detail {

// Indexed by the letter after a backslash: the byte it stands for, or -1.
inline constexpr std::array<int, 256> kUnescaped = [] {
  std::array<int, 256> table{};
  for (int& entry : table) entry = -1;
  for (const JsonShortEscape e : kJsonShortEscapes) {
    table[static_cast<unsigned char>(e.letter)] = static_cast<unsigned char>(e.byte);
  }
  return table;
}();

}  // namespace json_string_detail

/// The byte that `\letter` stands for (0-255), or -1 when `letter` starts no
/// short escape ('u', which starts a hex escape, included).
constexpr int json_unescaped_byte(char letter) {
  return json_string_detail::kUnescaped[static_cast<unsigned char>(letter)];
}

/// Appends `text` to `out` as a JSON string in double quotes: '"', '\\' and
/// the control characters with a short escape written as one (\b \t \n \f \r;
/// '/' is written as it is), the other bytes below 0x20 as \u00hh (lower-case
/// hex), every other byte as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velto
