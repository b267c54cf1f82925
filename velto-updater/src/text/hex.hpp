// Hexadecimal digits: the one formatter behind digests, escapes and the
// characters messages show by number.
#pragma once

#include <cstdint>
#include <string>

namespace velto {

enum class HexCase { Lower, Upper };

/// Appends `value` in base 16 to `out`, most significant digit first, with no
/// prefix: as many digits as the value needs (one for 0), padded with leading
/// zeros to `min_digits` (at most 8) when that is more. Letters a-f, or A-F
/// for HexCase::Upper.
void append_hex(std::string& out, std::uint32_t value, int min_digits,
                HexCase letters = HexCase::Lower);

}  // namespace velto
