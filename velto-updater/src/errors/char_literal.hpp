// How a character is shown in messages: in single quotes, escaped as in a
// character literal.
#pragma once

#include <string>

namespace velto {

/// The quoted form of the Unicode scalar value `c`, as UTF-8:
///   '\0' '\t' '\r' '\n' '\'' '\\' for those six characters;
///   '\u{hex}' (lower case, no leading zeros) for characters that do not print
///   (controls, format, surrogates, private use, unassigned, separators other
///   than the ASCII space) and for combining marks, e.g. '\u{7f}', '\u{301}';
///   the character itself otherwise, e.g. 'v', ' ', 'é'.
/// A value above U+10FFFF, which has no UTF-8 form, is shown as '\u{hex}'.
std::string quote_char(char32_t c);

/// True when `c` is shown as '\u{…}' by quote_char (Unicode data of the version
/// unicode_escape_table_version() decides). True for every value above
/// U+10FFFF. The six characters with short escapes are controls, so this is
/// true for '\0', '\t', '\r' and '\n' as well.
bool needs_unicode_escape(char32_t c);

/// The Unicode version the escape table was generated from, e.g. "14.0.0".
const char* unicode_escape_table_version();

}  // namespace velto
