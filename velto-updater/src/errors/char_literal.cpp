// Quoting of characters in messages.
// TODO(unicode): replace the control-only test with the generated Unicode table.
#include "errors/char_literal.hpp"

#include "text/utf8.hpp"

namespace velto {

bool needs_unicode_escape(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

std::string quote_char(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\0':
      out += "\\0";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    default:
      if (needs_unicode_escape(c)) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (char32_t v = c; v != 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
        out += "\\u{" + hex + "}";
      } else {
        append_utf8(out, c);
      }
  }
  out += '\'';
  return out;
}

}  // namespace velto
