// The shortest decimal form of a double: the digits a message shows for a
// floating-point value.
#pragma once

#include <string>

namespace velto {

/// A positive number as significant digits and a decimal exponent: the value
/// is d.ddd x 10^exponent. No trailing zeros but for a lone digit.
struct DecimalDigits {
  std::string digits;
  int exponent = 0;
};

/// For a finite `magnitude` above 0: the fewest significant digits that read
/// back (correctly rounded) as `magnitude`, and of those the closest to it.
/// Seventeen digits at most.
DecimalDigits shortest_decimal(double magnitude);

}  // namespace velto
