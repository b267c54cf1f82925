// How a character is shown in messages: in single quotes, escaped as in a
// character literal.
#pragma once

#include <string>

namespace velto {

/// The quoted form of the Unicode scalar value `c`, as UTF-8:
///   '\0' '\t' '\r' '\n' '\'' '\\' for those six characters;
///   '\u{hex}' (lower case, no leading zeros) for characters that do not print
///   (controls, format, surrogates, private use, unassigned, separators other
///   than the ASCII space) and for combining marks;
///   the character itself otherwise, e.g. 'v', ' ', 'é'.
std::string quote_char(char32_t c);

/// True when `c` is shown as '\u{…}' by quote_char (Unicode data decides).
bool needs_unicode_escape(char32_t c);

}  // namespace velto
