// fuzz-seconds: 30
// fuzz-seeds: velto-updater/fuzz/seeds/semantic_version
//
// The version parser and the order. The input is split at line feeds into up
// to three texts (a line feed never occurs in a version). Checked: parsing
// never crashes, an error's message is valid UTF-8, every accepted text
// displays as itself, and on the accepted texts the order is antisymmetric,
// equal exactly for equal versions, and transitive.
#include "plan/semantic_version.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "text/utf8.hpp"

namespace {

using velto::SemanticVersion;

void check(bool condition) {
  if (!condition) std::abort();
}

std::strong_ordering compare(const SemanticVersion& a, const SemanticVersion& b) {
  return velto::compare_semantic_versions(a, b);
}

void parse_into(std::string_view text, std::vector<SemanticVersion>& accepted) {
  auto parsed = velto::parse_semantic_version(text);
  if (!parsed.ok()) {
    check(velto::is_valid_utf8(parsed.error().display()));
    return;
  }
  check(parsed.value().display() == text);
  accepted.push_back(std::move(parsed).value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<SemanticVersion> versions;
  parse_into(input, versions);
  versions.clear();

  for (int piece = 0; piece < 3; ++piece) {
    const std::size_t end = piece < 2 ? input.find('\n') : std::string_view::npos;
    parse_into(input.substr(0, end), versions);
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }

  for (const auto& a : versions) {
    for (const auto& b : versions) {
      const auto forward = compare(a, b);
      check(compare(b, a) == (0 <=> forward));
      check((forward == 0) == (a == b));
      for (const auto& c : versions) {
        if (forward <= 0 && compare(b, c) <= 0) {
          const auto outer = compare(a, c);
          check(outer <= 0);
          // Strict when either step is.
          if (forward < 0 || compare(b, c) < 0) check(outer < 0);
        }
      }
    }
  }
  return 0;
}
