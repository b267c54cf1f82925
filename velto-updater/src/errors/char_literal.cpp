// Quoting of characters in messages.
#include "errors/char_literal.hpp"

#include <algorithm>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace velto {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "errors/unicode_escape_table.inc"

constexpr char32_t kMaxCodePoint = 0x10FFFF;

}  // namespace

bool needs_unicode_escape(char32_t c) {
  // Not a Unicode scalar value at all: never shown raw, since it has no UTF-8 form.
  if (c > kMaxCodePoint) return true;
  // The first range whose end is not below `c` is the only one that can hold it.
  const auto* it =
      std::lower_bound(std::begin(kUnicodeEscapeRanges), std::end(kUnicodeEscapeRanges), c,
                       [](const CodePointRange& r, char32_t v) { return r.last < v; });
  return it != std::end(kUnicodeEscapeRanges) && it->first <= c;
}

const char* unicode_escape_table_version() { return kUnicodeEscapeTableVersion; }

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
        out += "\\u{";
        append_hex(out, c, 1);
        out += '}';
      } else {
        append_utf8(out, c);
      }
  }
  out += '\'';
  return out;
}

}  // namespace velto
