// Writing JSON strings.
#include "text/json_string.hpp"

#include "text/hex.hpp"

namespace velto {

namespace {

// Indexed by a byte: the letter of the short escape that writes it, or 0.
constexpr std::array<char, 256> kEscapeLetter = [] {
  std::array<char, 256> table{};
  for (const JsonShortEscape e : kJsonShortEscapes) {
    if (e.letter != '/') table[static_cast<unsigned char>(e.byte)] = e.letter;
  }
  return table;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (const char letter = kEscapeLetter[byte]; letter != 0) {
      out += '\\';
      out += letter;
    } else if (byte < 0x20) {
      out += "\\u";
      append_hex(out, byte, 4);
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace velto
