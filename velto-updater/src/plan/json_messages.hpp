// The JSON decoder's messages: the failure with its point, the fixed
// messages, those with inserted values, and the descriptions of a value found
// where another kind was expected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors/json_error.hpp"
#include "errors/result.hpp"

namespace velto::json {

/// Why and where reading stopped. `point` is a byte offset into the text,
/// from 0 to its size inclusive; to_json_error turns it into line and column.
struct Failure {
  std::string message;
  std::size_t point = 0;
};

template <typename T>
using Parsed = Result<T, Failure>;

/// The JsonError for `failure` in `text`: line 1 plus the line feeds before
/// the point, column the bytes between the last of them (or the start) and it.
JsonError to_json_error(std::string_view text, const Failure& failure);

// The fixed messages.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";

// The messages with inserted values.
std::string missing_field(std::string_view name);    // "missing field `{}`"
std::string duplicate_field(std::string_view name);  // "duplicate field `{}`"
/// "invalid length {}, expected {}".
std::string invalid_length(std::size_t length, std::string_view expected);
/// "unknown variant `{}`, expected {}"; `variant` is inserted as it is.
std::string unknown_variant(std::string_view variant, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);

// Descriptions of a value found where another kind was expected.
std::string describe_bool(bool value);               // "boolean `true`"
std::string describe_unsigned(std::uint64_t value);  // "integer `42`"
std::string describe_negative(std::int64_t value);   // "integer `-1`"
/// "floating point `{}`": the shortest decimal form that reads back as
/// `value`; plain notation with at least one fractional digit for magnitudes
/// in [1e-5, 1e16) and for zero ("0.0", "-0.0"), otherwise the digits with a
/// point after the first (none for a single digit), 'e', the exponent's sign
/// and the exponent without leading zeros ("1e+20", "1.5e-7").
std::string describe_float(double value);
/// "string " and `value` in double quotes; '"', '\\' and the control
/// characters (U+0000-U+001F, U+007F-U+009F) escaped: \0 \t \n \r, the others
/// as \u{hex}. `value` must be valid UTF-8.
std::string describe_string(std::string_view value);
inline constexpr std::string_view kDescribeNull = "null";
inline constexpr std::string_view kDescribeSequence = "sequence";
inline constexpr std::string_view kDescribeMap = "map";

}  // namespace velto::json
