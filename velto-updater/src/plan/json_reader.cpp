// The JSON reader: strict grammar, hand-written so that every message and
// position is ours to fix.
#include "plan/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "text/utf8.hpp"

namespace velto::json {

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool is_digit_byte(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The high bit of each byte of `word` that is a quote, a backslash or below
// 0x20, and of no other. Exact for every byte: the sums stay within each byte
// (no carry crosses into the next), as every byte's high bit is masked first.
std::uint64_t special_bytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  const std::uint64_t low = word & ~kHigh;
  // High bit set iff the byte is at least 0x20 (resp. differs from '"', '\\').
  const std::uint64_t not_control = low + kOnes * (0x80 - 0x20);
  const std::uint64_t not_quote = (low ^ (kOnes * '"')) + kOnes * 0x7F;
  const std::uint64_t not_backslash = (low ^ (kOnes * '\\')) + kOnes * 0x7F;
  // A byte with its own high bit set is none of them.
  return ~((not_control & not_quote & not_backslash) | word) & kHigh;
}

// The first byte from `p` that needs attention inside a string (a quote, a
// backslash or a control byte), or `end`. Eight bytes a step: the bulk of a
// large plan is string content, and this keeps skipping it close to the speed
// of reading it.
const char* plain_run_end(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (const std::uint64_t found = special_bytes(word); found != 0) {
      // Every flag is exact: the first byte in memory is the lowest flagged
      // one on a little-endian machine, the highest on a big-endian one.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                 : std::countl_zero(found);
      return p + bit / 8;
    }
    p += 8;
  }
  while (p != end && !ends_plain_run(static_cast<unsigned char>(*p))) ++p;
  return p;
}

std::size_t plain_run_end(std::string_view text, std::size_t pos) {
  return static_cast<std::size_t>(plain_run_end(text.data() + pos, text.data() + text.size()) -
                                  text.data());
}

// The scan behind Reader::skip_value. It accepts exactly the well-formed
// values the stepwise skipper accepts, ending where it ends, and leaves every
// failure to that skipper: it only says "not well-formed" (nullptr), so the
// failure's message and point have one source. Each step returns the byte
// after what it consumed, or nullptr.
class WellFormedScan {
 public:
  explicit WellFormedScan(const char* end) : end_(end) {}

  const char* whitespace(const char* p) const {
    while (p != end_ && is_whitespace(*p)) ++p;
    return p;
  }

  // `p` is just after the opening quote.
  const char* string_body(const char* p) const {
    for (;;) {
      p = plain_run_end(p, end_);
      if (p == end_) return nullptr;
      if (*p == '"') return p + 1;
      if (*p != '\\' || end_ - p < 2) return nullptr;
      switch (p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          break;
        case 'u':
          if (end_ - p < 6) return nullptr;
          for (int i = 2; i < 6; ++i) {
            if (hex_value(static_cast<unsigned char>(p[i])) < 0) return nullptr;
          }
          p += 6;
          break;
        default:
          return nullptr;
      }
    }
  }

  // `p` is at the key's opening quote; returns the byte after the colon.
  const char* key(const char* p) const {
    p = string_body(p + 1);
    if (p == nullptr) return nullptr;
    p = whitespace(p);
    if (p == end_ || *p != ':') return nullptr;
    return p + 1;
  }

  const char* digits(const char* p) const {
    if (p == end_ || !is_digit_byte(*p)) return nullptr;
    do {
      ++p;
    } while (p != end_ && is_digit_byte(*p));
    return p;
  }

  const char* number(const char* p) const {
    if (*p == '-') ++p;
    if (p != end_ && *p == '0') {
      ++p;
      if (p != end_ && is_digit_byte(*p)) return nullptr;
    } else {
      p = digits(p);
      if (p == nullptr) return nullptr;
    }
    if (p != end_ && *p == '.') {
      p = digits(p + 1);
      if (p == nullptr) return nullptr;
    }
    if (p != end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end_ && (*p == '+' || *p == '-')) ++p;
      p = digits(p);
    }
    return p;
  }

  const char* literal(const char* p, std::string_view word) const {
    if (static_cast<std::size_t>(end_ - p) < word.size()) return nullptr;
    if (std::memcmp(p, word.data(), word.size()) != 0) return nullptr;
    return p + word.size();
  }

  // The value starting at `p` (whitespace first), without recursion.
  const char* value(const char* p) const {
    std::string open;  // the closing brackets due, innermost last
    for (;;) {
      // A value is due here.
      p = whitespace(p);
      if (p == end_) return nullptr;
      switch (*p) {
        case '"':
          p = string_body(p + 1);
          break;
        case '[':
        case '{': {
          const char close = *p == '[' ? ']' : '}';
          p = whitespace(p + 1);
          if (p == end_) return nullptr;
          if (*p == close) {
            ++p;
            break;
          }
          open.push_back(close);
          if (close == '}') {
            if (*p != '"') return nullptr;
            p = key(p);
            if (p == nullptr) return nullptr;
          }
          continue;
        }
        case 't':
          p = literal(p, "true");
          break;
        case 'f':
          p = literal(p, "false");
          break;
        case 'n':
          p = literal(p, "null");
          break;
        default:
          if (*p != '-' && !is_digit_byte(*p)) return nullptr;
          p = number(p);
          break;
      }
      if (p == nullptr) return nullptr;
      // A value has ended: close what it ended, up to the next element or member.
      for (;;) {
        if (open.empty()) return p;
        p = whitespace(p);
        if (p == end_) return nullptr;
        if (*p == open.back()) {
          ++p;
          open.pop_back();
          continue;
        }
        if (*p != ',') return nullptr;
        ++p;
        if (open.back() == '}') {
          p = whitespace(p);
          if (p == end_ || *p != '"') return nullptr;
          p = key(p);
          if (p == nullptr) return nullptr;
        }
        break;
      }
    }
  }

 private:
  const char* end_;
};

void append_hex(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (char32_t v = c; v != 0 || digits.empty(); v >>= 4)
    digits.insert(digits.begin(), kHex[v & 0xF]);
  out += digits;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out += p;
  return out;
}

}  // namespace

JsonError to_json_error(std::string_view text, const Failure& failure) {
  const std::string_view before = text.substr(0, std::min(failure.point, text.size()));
  const auto line_feeds =
      static_cast<std::uint64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last = before.rfind('\n');
  const std::size_t line_start = last == std::string_view::npos ? 0 : last + 1;
  return JsonError{failure.message, 1 + line_feeds, before.size() - line_start};
}

std::string missing_field(std::string_view name) { return concat({"missing field `", name, "`"}); }

std::string duplicate_field(std::string_view name) {
  return concat({"duplicate field `", name, "`"});
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return concat({"invalid length ", std::to_string(length), ", expected ", expected});
}

std::string unknown_variant(std::string_view variant, std::string_view expected) {
  return concat({"unknown variant `", variant, "`, expected ", expected});
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return concat({"invalid type: ", found, ", expected ", expected});
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return concat({"invalid value: ", found, ", expected ", expected});
}

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t value) {
  return concat({"integer `", std::to_string(value), "`"});
}

std::string describe_negative(std::int64_t value) {
  return concat({"integer `", std::to_string(value), "`"});
}

namespace {

// A positive double's significant digits (no trailing zeros but for a lone
// digit) and decimal exponent: the value is d.ddd x 10^exponent.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

// `magnitude` correctly rounded to `precision` + 1 significant digits.
DecimalDigits rounded_digits(double magnitude, int precision) {
  char buffer[40];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*e", precision, magnitude);
  const std::string_view text(buffer, static_cast<std::size_t>(length));  // "d.ddde(+|-)xx"
  const std::size_t e = text.find('e');
  DecimalDigits out;
  out.digits.assign(1, text[0]);
  if (e > 1) out.digits += text.substr(2, e - 2);
  int exponent = 0;
  for (const char c : text.substr(e + 2)) exponent = exponent * 10 + (c - '0');
  out.exponent = text[e + 1] == '-' ? -exponent : exponent;
  return out;
}

bool reads_back(const DecimalDigits& decimal, double magnitude) {
  const std::string text = "0." + decimal.digits + "e" + std::to_string(decimal.exponent + 1);
  return std::strtod(text.c_str(), nullptr) == magnitude;
}

// The next number with as many significant digits, above `decimal`.
DecimalDigits next_up(DecimalDigits decimal) {
  std::string& digits = decimal.digits;
  std::size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  if (i == 0) {
    digits.insert(digits.begin(), '1');
    ++decimal.exponent;
  } else {
    ++digits[i - 1];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return decimal;
}

// The fewest significant digits that read back as `magnitude`, and of those
// the closest. printf rounds correctly, so the digits at the first precision
// that reads back are those, with one exception: at a power of two the next
// double below is nearer than the next above, and the nearest text can fall
// out of reach below while the one after it still reads back from above.
// Seventeen digits always read back.
DecimalDigits shortest_digits(double magnitude) {
  for (int precision = 0;; ++precision) {
    DecimalDigits nearest = rounded_digits(magnitude, precision);
    if (precision == 16 || reads_back(nearest, magnitude)) return nearest;
    DecimalDigits above = next_up(nearest);
    if (reads_back(above, magnitude)) return above;
  }
}

}  // namespace

std::string describe_float(double value) {
  if (value == 0) return std::signbit(value) ? "floating point `-0.0`" : "floating point `0.0`";
  std::string out = "floating point `";
  if (std::signbit(value)) out += '-';
  const DecimalDigits decimal = shortest_digits(std::fabs(value));
  const std::string& digits = decimal.digits;
  const int exponent = decimal.exponent;

  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, integer_digits);
        out += '.';
        out += digits.substr(integer_digits);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  out += '`';
  return out;
}

std::string describe_string(std::string_view value) {
  std::string out = "string \"";
  out.reserve(out.size() + value.size() + 1);
  while (!value.empty()) {
    const auto decoded = decode_utf8_char(value);
    // Decoded strings are valid UTF-8; a stray byte is shown as it is.
    const std::size_t length = decoded ? decoded->length : 1;
    const char32_t c = decoded ? decoded->value : static_cast<unsigned char>(value[0]);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      default:
        if (decoded && (c < 0x20 || (c >= 0x7F && c < 0xA0))) {
          out += "\\u{";
          append_hex(out, c);
          out += '}';
        } else {
          out += value.substr(0, length);
        }
    }
    value.remove_prefix(length);
  }
  out += '"';
  return out;
}

int Reader::peek() {
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++pos_;
  }
  return kEnd;
}

Failure Reader::fail_after_current(std::string_view message) const {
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
    const std::size_t run_end = plain_run_end(text_, pos_);
    out.append(text_.substr(pos_, run_end - pos_));
    pos_ = run_end;
    if (pos_ == text_.size()) return Err(fail_at_end(kEofString));
    const auto c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '"') break;
    if (c != '\\') return Err(fail_here(kControlCharacter));
    VELTO_TRY(read_escape(out));
  }
  // Escapes always produce well-formed UTF-8; raw bytes may not.
  if (!is_valid_utf8(out)) return Err(fail_here(kInvalidCodePoint));
  return {};
}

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
  if (text_.size() - pos_ < 4) return Err(fail_at_end(kEofString));
  std::uint16_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(static_cast<unsigned char>(text_[pos_++]));
    if (digit < 0) return Err(fail_here(kInvalidEscape));
    unit = static_cast<std::uint16_t>(unit * 16 + digit);
  }
  return unit;
}

Parsed<void> Reader::read_escape(std::string& out) {
  if (pos_ == text_.size()) return Err(fail_at_end(kEofString));
  switch (text_[pos_++]) {
    case '"':
      out += '"';
      return {};
    case '\\':
      out += '\\';
      return {};
    case '/':
      out += '/';
      return {};
    case 'b':
      out += '\b';
      return {};
    case 'f':
      out += '\f';
      return {};
    case 'n':
      out += '\n';
      return {};
    case 'r':
      out += '\r';
      return {};
    case 't':
      out += '\t';
      return {};
    case 'u':
      break;
    default:
      return Err(fail_here(kInvalidEscape));
  }
  VELTO_ASSIGN_OR_RETURN(const std::uint16_t unit, read_hex4());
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
  switch (text_[pos_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return {};
    case 'u': {
      // Surrogates are not paired up in a value that is skipped.
      VELTO_TRY(read_hex4());
      return {};
    }
    default:
      return Err(fail_here(kInvalidEscape));
  }
}

Parsed<void> Reader::scan_digits() {
  if (pos_ == text_.size()) return Err(fail_at_end(kEofValue));
  if (!is_digit(text_[pos_])) return Err(fail_after_current(kInvalidNumber));
  while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  return {};
}

Parsed<Reader::ScannedNumber> Reader::scan_number() {
  ScannedNumber number;
  number.begin = pos_;
  if (text_[pos_] == '-') {
    number.negative = true;
    ++pos_;
  }
  if (pos_ == text_.size()) return Err(fail_at_end(kEofValue));
  const char first = text_[pos_++];
  if (first == '0') {
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return Err(fail_after_current(kInvalidNumber));
    }
  } else if (is_digit(first)) {
    number.magnitude = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_++] - '0');
      if (!number.fits_u64) continue;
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
  if (std::isinf(value)) return Err(fail_here(kNumberOutOfRange));
  if (value == 0) value = scanned.negative ? -0.0 : 0.0;  // below the smallest double
  number.kind = Number::Kind::Float;
  number.float_value = value;
  return number;
}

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
  if (c == kEnd) return Err(fail_at_end(kEofValue));
  if (c == close) return Err(fail_after_current(kTrailingComma));
  return c;
}

Parsed<void> Reader::skip_key() {
  VELTO_TRY(skip_string());
  return read_colon();
}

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
  if (const char* end = WellFormedScan(begin + text_.size()).value(begin + pos_)) {
    pos_ = static_cast<std::size_t>(end - begin);
    return {};
  }
  // Not well-formed: the stepwise skipper finds out why, and where.
  return skip_value_stepwise();
}

Parsed<void> Reader::skip_value_stepwise() {
  // The open brackets, innermost last: depth costs a byte of heap, not stack.
  std::string open;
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
        if (close == '}') {
          if (c != '"') return Err(fail_after_current(kKeyMustBeString));
          VELTO_TRY(skip_key());
        }
        continue;
      }
      bump();
    } else {
      VELTO_TRY(skip_scalar(c));
    }
    // A value has ended: close what it ended, up to the next element or member.
    for (;;) {
      if (open.empty()) return {};
      const char close = open.back();
      const bool in_list = close == ']';
      c = peek();
      if (c == kEnd) return Err(fail_at_end(in_list ? kEofList : kEofObject));
      if (c == close) {
        bump();
        open.pop_back();
        continue;
      }
      if (c != ',') {
        return Err(
            fail_after_current(in_list ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd));
      }
      VELTO_ASSIGN_OR_RETURN(c, next_after_comma(close));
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
      return fail_here(invalid_type(kDescribeSequence, expected));
    case '{':
      return fail_here(invalid_type(kDescribeMap, expected));
    case '"': {
      std::string value;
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
