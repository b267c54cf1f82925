// The byte-level JSON reader under the plan decoder: one cursor over the whole
// text; strings, numbers and literals read or skipped in place; the decoder's
// messages, each with the point at which it arises.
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

/// A number as read. Integers within u64 (non-negative) or i64 (negative) stay
/// integers; a fraction, an exponent, "-0" and integers beyond those ranges
/// make a double.
struct Number {
  enum class Kind { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;  // Kind::Unsigned
  std::int64_t negative_value = 0;   // Kind::Negative, always < 0
  double float_value = 0;            // Kind::Float, always finite
};

/// A cursor over the text. Every operation that reads a value starts at the
/// value's first byte (found with peek) and leaves the cursor just after the
/// value's last byte; on failure the cursor's place is unspecified.
class Reader {
 public:
  static constexpr int kEnd = -1;

  explicit Reader(std::string_view text) : text_(text) {}

  /// Moves past whitespace (space, tab, line feed, carriage return only);
  /// returns the byte then under the cursor (0-255) or kEnd at the end.
  int peek();
  /// Moves past the byte under the cursor; only after peek returned a byte.
  void bump() { ++pos_; }
  std::size_t offset() const { return pos_; }

  /// A failure whose point is just after the byte under the cursor (which
  /// must exist): the point of every malformed-JSON message.
  Failure fail_after_current(std::string_view message) const;
  /// A failure at the end of the text.
  Failure fail_at_end(std::string_view message) const;
  /// A failure at the cursor (just after what was read last).
  Failure fail_here(std::string_view message) const;

  /// Decodes the string whose opening quote is under the cursor into `out`
  /// (replacing its content): escapes resolved, surrogate pairs joined, the
  /// result checked to be UTF-8 (failing at the closing quote if not).
  Parsed<void> read_string(std::string& out);
  /// Reads the number under the cursor ('-' or a digit). Fails with
  /// "number out of range" (just after it) when its value is infinite.
  Parsed<Number> read_number();
  /// Reads the literal `word` ("true", "false" or "null") whose first byte
  /// is under the cursor.
  Parsed<void> read_literal(std::string_view word);
  /// After an object key: whitespace, then the colon.
  Parsed<void> read_colon();
  /// With the comma between two elements or members under the cursor: moves
  /// past it and whitespace and returns the byte then under the cursor. Fails
  /// with "trailing comma" when that byte is `close`, with "EOF while parsing
  /// a value" at the end.
  Parsed<int> next_after_comma(char close);
  /// Skips one well-formed value of any depth without recursion (an explicit
  /// stack of open brackets). Its strings are checked for escapes and control
  /// characters only, its numbers for their grammar only.
  Parsed<void> skip_value();
  /// skip_value byte by byte, with the failure of every malformed value:
  /// skip_value scans well-formed values faster and hands any other to this.
  /// Both end in the same place and fail alike.
  Parsed<void> skip_value_stepwise();

  /// The invalid-type failure for the value under the cursor, which must
  /// exist: the value is read to describe it (so a malformed one fails with
  /// its own message instead); point just after it, or just before it when
  /// it is an array or an object; "expected value" when no value starts here.
  Failure invalid_type_here(std::string_view expected);

 private:
  struct ScannedNumber {
    std::size_t begin = 0;
    bool negative = false;
    bool integral = true;         // no fraction and no exponent
    bool fits_u64 = true;         // the integer digits' magnitude fits u64
    std::uint64_t magnitude = 0;  // valid when integral && fits_u64
  };

  Parsed<ScannedNumber> scan_number();
  Parsed<void> scan_digits();
  Parsed<void> skip_string();
  Parsed<void> read_escape(std::string& out);
  Parsed<void> skip_escape();
  Parsed<std::uint16_t> read_hex4();
  Parsed<void> skip_scalar(int first);
  Parsed<void> skip_key();

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace velto::json
