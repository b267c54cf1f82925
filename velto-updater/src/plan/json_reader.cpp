// The JSON reader: strict grammar, hand-written so that every message and
// position is ours to fix.
#include "plan/json_reader.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "plan/json_bytes.hpp"
#include "plan/json_string_scan.hpp"
#include "plan/json_well_formed.hpp"
#include "text/json_string.hpp"
#include "text/utf8.hpp"

namespace velto::json {

// Walks a JSON text with one cursor, `pos_`, which the methods share. A caller uses peek to pass
// whitespace and see the next byte, then picks the method for that byte; the string, number and
// literal methods rely on it being there. The read methods decode a value, the skip methods check
// only its grammar, and scan_number serves both. A failure carries a byte offset and passes up
// through VELTO_TRY, with the cursor left where it stopped. Bytes are returned as unsigned values,
// so 0xFF can't be mistaken for kEnd, which is -1.
int Reader::peek() {
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return kEnd;
}

Failure Reader::fail_after_current(std::string_view message) const {
  // The minimum keeps the point inside the text even if the cursor is already at the end.
  return Failure{std::string(message), std::min(pos_ + 1, text_.size())};
}

Failure Reader::fail_at_end(std::string_view message) const {
  return Failure{std::string(message), text_.size()};
}

Failure Reader::fail_here(std::string_view message) const {
  return Failure{std::string(message), pos_};
}

Parsed<void> Reader::read_string(std::string& out) {
  out.clear();
  ++pos_;  // the opening quote
  for (;;) {
    // A run ends at a quote, a backslash, a control character or the end of the text, so
    // everything before it can be copied in one piece.
    const std::size_t run_end = plain_run_end(text_, pos_);
    out.append(text_.substr(pos_, run_end - pos_));
    pos_ = run_end;
    if (pos_ == text_.size()) return Err(fail_at_end(kEofString));
    // The byte is taken before it is tested, so the failure for a control character at offset 2
    // has point 3.
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '"') break;
    if (c != '\\') return Err(fail_here(kControlCharacter));
    VELTO_TRY(read_escape(out));
  }
  // Escapes always produce well-formed UTF-8; raw bytes may not.
  if (!is_valid_utf8(out)) return Err(fail_here(kInvalidCodePoint));
  return {};
}

// Follows the same loop as read_string but decodes nothing and leaves out the UTF-8 check, so a
// string can be skipped here that read_string would refuse.
Parsed<void> Reader::skip_string() {
  ++pos_;  // the opening quote
  for (;;) {
    pos_ = plain_run_end(text_, pos_);
    if (pos_ == text_.size()) return Err(fail_at_end(kEofString));
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '"') return {};
    if (c != '\\') return Err(fail_here(kControlCharacter));
    VELTO_TRY(skip_escape());
  }
}

Parsed<std::uint16_t> Reader::read_hex4() {
  // Checked once for all four digits, so the loop needs no bounds test. With fewer than four bytes
  // left the failure is the end of the text, even if one of them is not a hex digit.
  if (text_.size() - pos_ < 4) return Err(fail_at_end(kEofString));
  std::uint16_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (digit < 0) return Err(fail_here(kInvalidEscape));
    // Four hex digits fill exactly 16 bits, so the cast loses nothing: "00e9" goes 0, 0, 14, 233.
    unit = static_cast<std::uint16_t>(unit * 16 + digit);
  }
  return unit;
}

// Starts just after the backslash and appends the decoded character to `out`.
Parsed<void> Reader::read_escape(std::string& out) {
  if (pos_ == text_.size()) return Err(fail_at_end(kEofString));
  const char letter = text_[pos_++];
  // One-letter escapes end here; a negative result means the letter is not one of them, which
  // leaves `u` or an error.
  if (const int byte = json_unescaped_byte(letter); byte >= 0) {
    out += static_cast<char>(byte);
    return {};
  }
  if (letter != 'u') return Err(fail_here(kInvalidEscape));
  VELTO_ASSIGN_OR_RETURN(const std::uint16_t unit, read_hex4());
  // A trailing surrogate with no leading one before it is refused with the same message as a
  // broken pair.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return Err(fail_here(kLoneLeadingSurrogate));
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(out, unit);
    return {};
  }
  // A leading surrogate: the trailing one must follow as a second \u escape.
  // The byte that breaks the pair is taken before failing.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ == text_.size()) return Err(fail_at_end(kEofString));
    if (text_[pos_++] != expected) return Err(fail_here(kUnexpectedEndOfHexEscape));
  }
  VELTO_ASSIGN_OR_RETURN(const std::uint16_t low, read_hex4());
  if (low < 0xDC00 || low > 0xDFFF) return Err(fail_here(kLoneLeadingSurrogate));
  append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
  return {};
}

Parsed<void> Reader::skip_escape() {
  if (pos_ == text_.size()) return Err(fail_at_end(kEofString));
  const char letter = text_[pos_++];
  if (json_unescaped_byte(letter) >= 0) return {};
  if (letter != 'u') return Err(fail_here(kInvalidEscape));
  // Surrogates are not paired up in a value that is skipped.
  VELTO_TRY(read_hex4());
  return {};
}

// Demands at least one digit, so a bare "1." or "1e" fails at the end of the text, and "1.x" fails
// with point 3, just after the x.
Parsed<void> Reader::scan_digits() {
  if (pos_ == text_.size()) return Err(fail_at_end(kEofValue));
  if (!is_digit(text_[pos_])) return Err(fail_after_current(kInvalidNumber));
  while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  return {};
}

// Checks the grammar and gathers the integer's magnitude in one pass. It stops at the first byte
// that can't continue the number and leaves it to the caller: "0x1" scans as 0 with the cursor on
// the x.
Parsed<Reader::ScannedNumber> Reader::scan_number() {
  ScannedNumber number;
  number.begin = pos_;
  if (text_[pos_] == '-') {
    number.negative = true;
    ++pos_;
  }
  if (pos_ == text_.size()) return Err(fail_at_end(kEofValue));
  // Taken before it is tested, so "-a" fails with point 2, after the a.
  const char first = text_[pos_++];
  if (first == '0') {
    // A zero can't be followed by another digit: "01" fails just after the 1.
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return Err(fail_after_current(kInvalidNumber));
    }
  } else if (is_digit(first)) {
    number.magnitude = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_++] - '0');
      // Once the magnitude is too large the remaining digits are still consumed, because
      // read_number needs the whole token to make a double.
      if (!number.fits_u64) continue;
      // Tested before multiplying, since an unsigned product would wrap unnoticed. After
      // 1844674407370955161 a digit 5 still fits, giving the largest u64, while a 6 does not.
      if (number.magnitude > (kMax - digit) / 10) {
        number.fits_u64 = false;
      } else {
        number.magnitude = number.magnitude * 10 + digit;
      }
    }
  } else {
    return Err(fail_here(kInvalidNumber));
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    number.integral = false;
    ++pos_;
    VELTO_TRY(scan_digits());
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    // An exponent makes the number a double even when its value is whole, as in 1e2.
    number.integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    VELTO_TRY(scan_digits());
  }
  return number;
}

Parsed<Number> Reader::read_number() {
  VELTO_ASSIGN_OR_RETURN(const ScannedNumber scanned, scan_number());
  Number number;
  if (scanned.integral && scanned.fits_u64) {
    if (!scanned.negative) {
      number.kind = Number::Kind::Unsigned;
      number.unsigned_value = scanned.magnitude;
      return number;
    }
    // -0 is a double; so is anything below the smallest i64.
    if (scanned.magnitude != 0 && scanned.magnitude <= std::uint64_t{1} << 63) {
      number.kind = Number::Kind::Negative;
      // Subtracting in unsigned arithmetic avoids signed overflow at the limit: a magnitude of
      // 2^63 becomes the smallest i64, which has no positive counterpart to negate.
      number.negative_value = static_cast<std::int64_t>(0 - scanned.magnitude);
      return number;
    }
  }
  // strtod rounds correctly and needs a NUL after the token. Its decimal point
  // is the locale's, and the helper never leaves the "C" locale, whose point
  // is '.'; the token is well-formed JSON, so no hex, "inf" or "nan" reaches
  // it. Its errno is of no use: ERANGE marks subnormal results too.
  const std::string token(text_.substr(scanned.begin, pos_ - scanned.begin));
  double value = std::strtod(token.c_str(), nullptr);
  // strtod returns an infinity on overflow; the cursor is already past the token, so the point
  // lies just after it.
  if (std::isinf(value)) return Err(fail_here(kNumberOutOfRange));
  if (value == 0) value = scanned.negative ? -0.0 : 0.0;  // below the smallest double
  number.kind = Number::Kind::Float;
  number.float_value = value;
  return number;
}

// Stops at the first byte that differs and takes it, so "nil" fails with point 2. What follows the
// word is not looked at: "trues" reads as true with the cursor on the s.
Parsed<void> Reader::read_literal(std::string_view word) {
  ++pos_;  // its first byte, already matched
  for (const char expected : word.substr(1)) {
    if (pos_ == text_.size()) return Err(fail_at_end(kEofValue));
    if (text_[pos_++] != expected) return Err(fail_here(kExpectedIdent));
  }
  return {};
}

Parsed<void> Reader::read_colon() {
  const int c = peek();
  if (c == ':') {
    bump();
    return {};
  }
  if (c == kEnd) return Err(fail_at_end(kEofObject));
  return Err(fail_after_current(kExpectedColon));
}

Parsed<int> Reader::next_after_comma(char close) {
  bump();
  const int c = peek();
  // After a comma a further element or member is due, hence the message about a value and not
  // about a list or an object.
  if (c == kEnd) return Err(fail_at_end(kEofValue));
  if (c == close) return Err(fail_after_current(kTrailingComma));
  return c;
}

// Leaves the cursor just after the colon; whitespace before the member's value is passed by the
// next peek.
Parsed<void> Reader::skip_key() {
  VELTO_TRY(skip_string());
  return read_colon();
}

// `first` must be the byte under the cursor, as peek returned it; it alone decides which kind of
// scalar is expected.
Parsed<void> Reader::skip_scalar(int first) {
  switch (first) {
    case '"':
      return skip_string();
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    default:
      if (first == '-' || is_digit(first)) {
        VELTO_TRY(scan_number());
        return {};
      }
      return Err(fail_after_current(kExpectedValue));
  }
}

Parsed<void> Reader::skip_value() {
  const char* const begin = text_.data();
  // A null result leaves `pos_` untouched, so the stepwise skipper starts from the same byte.
  if (const char* end = well_formed_value_end(begin + pos_, begin + text_.size())) {
    pos_ = static_cast<std::size_t>(end - begin);
    return {};
  }
  // Not well-formed: the stepwise skipper finds out why, and where.
  return skip_value_stepwise();
}

Parsed<void> Reader::skip_value_stepwise() {
  // The open brackets, innermost last: depth costs a byte of heap, not stack.
  std::string open;
  // Each round takes one value or opens one bracket. For [1,{"a":2}] the list is pushed, 1 is
  // skipped, the comma leads to the object, which is pushed with its key skipped, then 2 ends and
  // both closing brackets are popped in the inner loop.
  for (;;) {
    // A value is due here.
    int c = peek();
    if (c == kEnd) return Err(fail_at_end(kEofValue));
    if (c == '[' || c == '{') {
      const char close = c == '[' ? ']' : '}';
      bump();
      c = peek();
      if (c == kEnd) return Err(fail_at_end(close == ']' ? kEofList : kEofObject));
      if (c != close) {
        open.push_back(close);
        // The first key and its colon are consumed here, so the next round finds a value due, just
        // as in a list.
        if (close == '}') {
          if (c != '"') return Err(fail_after_current(kKeyMustBeString));
          VELTO_TRY(skip_key());
        }
        continue;
      }
      // An empty list or object was never pushed; taking its closing bracket makes it an ended
      // value like any scalar.
      bump();
    } else {
      VELTO_TRY(skip_scalar(c));
    }
    // A value has ended: close what it ended, up to the next element or member.
    for (;;) {
      if (open.empty()) return {};
      // Only the innermost bracket may close, so [1} fails asking for a comma or `]`.
      const char close = open.back();
      const bool in_list = close == ']';
      c = peek();
      if (c == kEnd) return Err(fail_at_end(in_list ? kEofList : kEofObject));
      if (c == close) {
        bump();
        open.pop_back();
        // The closed list or object may itself be the last value of the one around it, so the
        // check repeats.
        continue;
      }
      if (c != ',') {
        return Err(
            fail_after_current(in_list ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
      }
      VELTO_ASSIGN_OR_RETURN(c, next_after_comma(close));
      // In an object the next key must be passed before the outer loop looks for a value; in a
      // list the cursor is already on the next element.
      if (!in_list) {
        if (c != '"') return Err(fail_after_current(kKeyMustBeString));
        VELTO_TRY(skip_key());
      }
      break;
    }
  }
}

Failure Reader::invalid_type_here(std::string_view expected) {
  const int c = peek();
  switch (c) {
    case kEnd:
      return fail_at_end(kEofValue);
    case '[':
      // The array is not read, so the point stays before its bracket; scalars are consumed first,
      // which puts theirs after the value.
      return fail_here(invalid_type(kDescribeSequence, expected));
    case '{':
      return fail_here(invalid_type(kDescribeMap, expected));
    case '"': {
      std::string value;
      // A malformed string returns its own failure, since there is no complete value to describe.
      if (auto read = read_string(value); !read.ok()) return std::move(read).error();
      return fail_here(invalid_type(describe_string(value), expected));
    }
    case 't':
    case 'f': {
      const bool value = c == 't';
      if (auto read = read_literal(value ? "true" : "false"); !read.ok()) {
        return std::move(read).error();
      }
      return fail_here(invalid_type(describe_bool(value), expected));
    }
    case 'n':
      if (auto read = read_literal("null"); !read.ok()) return std::move(read).error();
      return fail_here(invalid_type(kDescribeNull, expected));
    default:
      break;
  }
  // The end of the text was handled above, so a byte exists here for the point to follow.
  if (c != '-' && !is_digit(c)) return fail_after_current(kExpectedValue);
  auto read = read_number();
  if (!read.ok()) return std::move(read).error();
  const Number& number = read.value();
  switch (number.kind) {
    case Number::Kind::Unsigned:
      return fail_here(invalid_type(describe_unsigned(number.unsigned_value), expected));
    case Number::Kind::Negative:
      return fail_here(invalid_type(describe_negative(number.negative_value), expected));
    case Number::Kind::Float:
      return fail_here(invalid_type(describe_float(number.float_value), expected));
  }
  return fail_here(kExpectedValue);  // not reached: every kind is handled above
}

}  // namespace velto::json
