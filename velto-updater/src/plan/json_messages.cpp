// The JSON decoder's messages and descriptions, and the line and column of a
// failure's point.
#include "plan/json_messages.hpp"

#include <algorithm>
#include <cmath>

#include "text/char_literal.hpp"
#include "text/concat.hpp"
#include "text/hex.hpp"
#include "text/shortest_decimal.hpp"
#include "text/utf8.hpp"

namespace velto::json {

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

std::string describe_float(double value) {
  // -0.0 compares equal to 0, so only the sign bit tells the two apart.
  if (value == 0) return std::signbit(value) ? "floating point `-0.0`" : "floating point `0.0`";
  std::string out = "floating point `";
  if (std::signbit(value)) out += '-';
  const DecimalDigits decimal = shortest_decimal(std::fabs(value));
  const std::string& digits = decimal.digits;
  // The power of ten of the first digit: 0.0025 has the digits "25" and the exponent -3.
  const int exponent = decimal.exponent;

  if (exponent >= -5 && exponent < 16) {
    if (exponent >= 0) {
      const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
      // All digits lie before the point, so zeros fill the gap up to it: 1e15 is "1" plus 15
      // zeros, then ".0".
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        // At least one digit is left for the fraction here: "12345" with exponent 3 becomes
        // 1234.5.
        out += digits.substr(0, integer_digits);
        out += '.';
        out += digits.substr(integer_digits);
      }
    } else {
      out += "0.";
      // The exponent -3 puts two zeros between the point and the first digit, as in 0.0025.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    // The sign is written out here, so the exponent's magnitude follows without one: "15" with
    // exponent -7 gives 1.5e-7.
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  out += '`';
  return out;
}

std::string describe_string(std::string_view value) {
  std::string out = "string \"";
  // Room for the text and its closing quote; escapes may still make the string grow.
  out.reserve(out.size() + value.size() + 1);
  while (!value.empty()) {
    const auto decoded = decode_utf8_char(value);
    // Decoded strings are valid UTF-8; a stray byte is shown as it is.
    const std::size_t length = decoded ? decoded->length : 1;
    const char32_t c = decoded ? decoded->value : static_cast<unsigned char>(value[0]);
    // The short escapes are quote_char's, the quote aside; its Unicode
    // table is not: a string escapes only the control characters and shows
    // every other one as itself, format characters and combining marks
    // included, where a lone character is escaped by the table.
    if (!append_short_escape(out, c, '"')) {
      // Testing `decoded` keeps a stray byte such as 0x85 from being escaped as the control
      // character U+0085.
      if (decoded && (c < 0x20 || (c >= 0x7F && c < 0xA0))) {
        append_unicode_escape(out, c);
      } else {
        out += value.substr(0, length);
      }
    }
    value.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace velto::json
