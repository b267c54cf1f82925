// fuzz-seconds: 40
// fuzz-seeds: ../shared/corpus/json-test-suite/test_parsing
//
// The two ways the JSON reader skips a value, on arbitrary bytes: skip_value
// (the well-formedness scan, which hands anything else to the stepwise
// skipper) and skip_value_stepwise. Aborts unless both accept or both refuse,
// accepting ends in the same place, and refusing gives the same message at
// the same point, which lies within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plan/json_reader.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velto::json::Reader fast(text);
  velto::json::Reader stepwise(text);
  const auto fast_result = fast.skip_value();
  const auto stepwise_result = stepwise.skip_value_stepwise();
  check(fast_result.ok() == stepwise_result.ok());
  if (fast_result.ok()) {
    check(fast.offset() == stepwise.offset());
    check(fast.offset() <= text.size());
  } else {
    const velto::json::Failure& a = fast_result.error();
    const velto::json::Failure& b = stepwise_result.error();
    check(a.message == b.message);
    check(a.point == b.point);
    check(a.point <= text.size());
    check(!a.message.empty());
  }
  return 0;
}
