// The shortest decimal digits of a double: the fewest that read back as it,
// found with printf and strtod, which both round correctly.
#include "text/shortest_decimal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velto {

namespace {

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

}  // namespace

// printf rounds correctly, so the digits at the first precision
// that reads back are those, with one exception: at a power of two the next
// double below is nearer than the next above, and the nearest text can fall
// out of reach below while the one after it still reads back from above.
// Seventeen digits always read back.
DecimalDigits shortest_decimal(double magnitude) {
  for (int precision = 0;; ++precision) {
    DecimalDigits nearest = rounded_digits(magnitude, precision);
    if (precision == 16 || reads_back(nearest, magnitude)) return nearest;
    DecimalDigits above = next_up(nearest);
    if (reads_back(above, magnitude)) return above;
  }
}

}  // namespace velto
