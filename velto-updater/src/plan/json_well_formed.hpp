// The well-formedness scan: the fast path of Reader::skip_value. Internal to
// the JSON reader.
#pragma once

namespace velto::json {

/// Where the value that starts at `begin` (after any whitespace) ends: the
/// byte after its last one, when the text up to `end` holds a well-formed
/// value there; nullptr otherwise. It accepts exactly the values
/// Reader::skip_value_stepwise accepts, ending where that ends, and leaves
/// every failure to it: it only says "not well-formed", so the failure's
/// message and point have one source. Depth costs a byte of heap per level,
/// not stack.
const char* well_formed_value_end(const char* begin, const char* end);

}  // namespace velto::json
