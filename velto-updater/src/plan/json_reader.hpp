// The byte-level JSON reader under the plan decoder: one cursor over the whole
// text; strings, numbers and literals read or skipped in place, each failure
// with the point at which it arises (the messages are in json_messages.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plan/json_messages.hpp"

namespace velto::json {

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
