// Hexadecimal digits.
#include "text/hex.hpp"

#include <cassert>

namespace velto {

// Starts at one digit so that 0 still prints; stopping at 8 also keeps the shift below 32 bits.
// 0x1ab ends with a count of 3.
void append_hex(std::string& out, std::uint32_t value, int min_digits, HexCase letters) {
  assert(min_digits <= 8);
  const char* const digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int count = 1;
  while (count < 8 && (value >> (4 * count)) != 0) ++count;
  if (count < min_digits) count = min_digits;
  for (int shift = 4 * (count - 1); shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

}  // namespace velto
