// Quoting of characters in messages, and the escapes it shares.
#include "text/char_literal.hpp"

#include <algorithm>

#include "text/hex.hpp"
#include "text/utf8.hpp"

namespace velto {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

#include "text/unicode_escape_table.inc"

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

bool append_short_escape(std::string& out, char32_t c, char quote) {
  switch (c) {
    case U'\0':
      out += "\\0";
      return true;
    case U'\t':
      out += "\\t";
      return true;
    case U'\r':
      out += "\\r";
      return true;
    case U'\n':
      out += "\\n";
      return true;
    case U'\\':
      out += "\\\\";
      return true;
    default: {
      if (c != static_cast<unsigned char>(quote)) return false;
      const char escaped[] = {'\\', quote};
      out.append(escaped, sizeof escaped);
      return true;
    }
  }
}

void append_unicode_escape(std::string& out, char32_t c) {
  out += "\\u{";
  append_hex(out, c, 1);
  out += '}';
}

std::string quote_char(char32_t c) {
  std::string out = "'";
  if (!append_short_escape(out, c, '\'')) {
    if (needs_unicode_escape(c)) {
      append_unicode_escape(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  out += '\'';
  return out;
}

}  // namespace velto
