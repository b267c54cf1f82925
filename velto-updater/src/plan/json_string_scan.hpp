// The scan over string content, eight bytes a step: the bulk of a large plan
// is string content, and this keeps skipping it close to the speed of reading
// it. Inline, as both skippers and the reader run it in their inner loops.
// Internal to the JSON reader.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velto::json {

namespace string_scan_detail {

inline bool ends_plain_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// The high bit of each byte of `word` that is a quote, a backslash or below
// 0x20, and of no other. Exact for every byte: the sums stay within each byte
// (no carry crosses into the next), as every byte's high bit is masked first.
inline std::uint64_t special_bytes(std::uint64_t word) {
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

}  // namespace string_scan_detail

/// The first byte from `p` that needs attention inside a string (a quote, a
/// backslash or a control byte below 0x20), or `end` when there is none.
inline const char* plain_run_end(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (const std::uint64_t found = string_scan_detail::special_bytes(word); found != 0) {
      // Every flag is exact: the first byte in memory is the lowest flagged
      // one on a little-endian machine, the highest on a big-endian one.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(found)
                                                                 : std::countl_zero(found);
      return p + bit / 8;
    }
    p += 8;
  }
  while (p != end && !string_scan_detail::ends_plain_run(static_cast<unsigned char>(*p))) ++p;
  return p;
}

/// plain_run_end as offsets into `text`, from `pos` (at most its size).
inline std::size_t plain_run_end(std::string_view text, std::size_t pos) {
  return static_cast<std::size_t>(plain_run_end(text.data() + pos, text.data() + text.size()) -
                                  text.data());
}

}  // namespace velto::json
