// How a character is shown in messages: in single quotes, escaped as in a
// character literal; and the escapes that quoting shares with the strings
// the JSON decoder's messages show.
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

/// Appends the short escape of `c` to `out` and returns true for '\0', '\t',
/// '\r', '\n' and '\\' (as those two characters each) and for `quote` (a
/// backslash, then `quote`); returns false and appends nothing for every other
/// value.
bool append_short_escape(std::string& out, char32_t c, char quote);

/// Appends "\u{hex}" for `c` to `out`: lower-case hex without leading zeros.
void append_unicode_escape(std::string& out, char32_t c);

}  // namespace velto
