// Cost of the validation stage: parsing and comparing versions, the whole
// plan check, and the character lookup behind version error messages.
#include <benchmark/benchmark.h>

#include "plan/plan_validation.hpp"
#include "plan/semantic_version.hpp"
#include "text/char_literal.hpp"

namespace {

void BM_ParseRelease(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velto::parse_semantic_version("1.5.0"));
}
BENCHMARK(BM_ParseRelease);

void BM_ParseFull(benchmark::State& state) {
  for (auto _ : state) {
    // The major number is 2^64 - 1, the largest value an unsigned 64-bit integer holds; the
    // pre-release and build parts mix numeric, alphanumeric and hyphenated identifiers.
    benchmark::DoNotOptimize(velto::parse_semantic_version(
        "18446744073709551615.0.7-rc.1.alpha-2+build.0005.sha-5114f85"));
  }
}
BENCHMARK(BM_ParseFull);

void BM_ParseError(benchmark::State& state) {
  for (auto _ : state) {
    // The bytes cc 81 are UTF-8 for U+0301, a combining accent, which a version may not contain.
    // The input must stay invalid, since error() is read without a check.
    auto parsed = velto::parse_semantic_version("1.2.3-a\xcc\x81");
    benchmark::DoNotOptimize(parsed.error().display());
  }
}
BENCHMARK(BM_ParseError);

void BM_CompareBuildMetadata(benchmark::State& state) {
  // Parsed once outside the loop, so that only the comparison is timed. The two differ only in the
  // build identifiers 0005 and 005, so everything before them compares equal first.
  const auto a = velto::parse_semantic_version("1.2.3-beta.11+build.0005.x").value();
  const auto b = velto::parse_semantic_version("1.2.3-beta.11+build.005.x").value();
  for (auto _ : state) benchmark::DoNotOptimize(velto::compare_semantic_versions(a, b));
}
BENCHMARK(BM_CompareBuildMetadata);

void BM_ValidatePlan(benchmark::State& state) {
  velto::InstallPlan plan;
  plan.schema_version = 1;
  plan.app_id = "Velto";
  plan.from_version = "1.4.0";
  plan.to_version = "1.5.0";
  for (auto _ : state) benchmark::DoNotOptimize(velto::validate_install_plan(plan));
}
BENCHMARK(BM_ValidatePlan);

// Every code point once per iteration: the binary search over the ranges.
void BM_EscapeLookupAllCodePoints(benchmark::State& state) {
  for (auto _ : state) {
    int escaped = 0;
    // Summing the results and handing over the total keeps the lookups from being optimised away.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) escaped += velto::needs_unicode_escape(c);
    benchmark::DoNotOptimize(escaped);
  }
  // The loop includes both 0 and 0x10FFFF, hence 0x110000 (1,114,112) lookups per iteration.
  state.SetItemsProcessed(state.iterations() * 0x110000);
}
BENCHMARK(BM_EscapeLookupAllCodePoints);

}  // namespace
