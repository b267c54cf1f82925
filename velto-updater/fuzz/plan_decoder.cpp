// fuzz-seconds: 60
// fuzz-seeds: ../shared/corpus/json-test-suite/test_parsing
//
// decode_install_plan on arbitrary bytes, bare and as the value of an unknown
// member of a valid plan, the fixture of tests/fixtures/install-plan.json (so
// that mutations reach the skipper at depth). Aborts when an error's position
// lies outside the text it was decoded from, or when a plan around a skipped
// value decodes to anything but that plan.
#include "plan/plan_decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

void check_position(std::string_view text, const velto::JsonError& error) {
  const auto line_feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (error.line < 1 || error.line > line_feeds + 1) std::abort();
  std::size_t start = 0;
  for (std::uint64_t line = 1; line < error.line; ++line) start = text.find('\n', start) + 1;
  const std::size_t end = std::min(text.find('\n', start), text.size());
  if (error.column > end - start) std::abort();
  if (error.message.empty()) std::abort();
}

[[noreturn]] void give_up(const char* why) {
  std::fprintf(stderr, "%s: %s\n", VELTO_PLAN_FIXTURE, why);
  std::abort();
}

// The fixture plan up to its closing brace, then an unknown member "note"
// whose value each input becomes; and the plan the fixture decodes to.
struct Wrapper {
  std::string head;
  velto::InstallPlan plan;
};

Wrapper read_wrapper() {
  std::ifstream in(VELTO_PLAN_FIXTURE, std::ios::binary);
  if (!in) give_up("cannot read the plan fixture");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto plan = velto::decode_install_plan(text);
  if (!plan.ok()) give_up("the plan fixture does not decode");
  const std::size_t last = text.find_last_not_of(" \t\r\n", text.rfind('}') - 1);
  if (last == std::string::npos) give_up("the plan fixture has no members");
  return {text.substr(0, last + 1) + ",\n  \"note\": ", plan.value()};
}

const Wrapper& wrapper() {
  static const Wrapper w = read_wrapper();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto bare = velto::decode_install_plan(input); !bare.ok())
    check_position(input, bare.error());

  const std::string wrapped = wrapper().head + std::string(input) + "}";
  auto plan = velto::decode_install_plan(wrapped);
  if (!plan.ok()) {
    check_position(wrapped, plan.error());
  } else if (!(plan.value() == wrapper().plan)) {
    std::abort();
  }
  return 0;
}
