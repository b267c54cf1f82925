// The one JSON string writer of the tests: for the plans they write and the
// result documents they expect, built independently of the helper's encoder.
#pragma once

#include <string>

namespace velto::test {

/// `text` as the result file writes a string: in double quotes, with the
/// backslash escapes for quote, backslash, b, t, n, f and r, and u00xx for the
/// other bytes below 0x20. Every other byte is kept as it is.
std::string json_string(const std::string& text);

}  // namespace velto::test
