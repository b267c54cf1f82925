// Decoding a ~100 MB plan whose bulk is a member the plan does not know,
// against copying and reading the same bytes. Skipping should cost less than
// reading (BM_DecodeInMemory under BM_ReadFileBaseline); reading and decoding
// the file (BM_ReadInstallPlan) then costs the two in turn, as the decoder
// starts once the whole file is in memory. The figures are noisy on a shared
// machine: compare medians of --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "plan/plan_decoder.hpp"

namespace {

constexpr std::size_t kTargetSize = 100u << 20;

// The fixture plan (tests/fixtures/install-plan.json, one member per line)
// with the paths below, and "note" after its last member.
std::string plan_head() {
  const std::map<std::string, std::string> paths = {
      {"packagePath", "\"/tmp/update.zip\""},
      {"packageSha256", "\"ab\""},
      {"installRoot", "\"/Applications/Velto.app\""},
      {"executablePath", "\"/Applications/Velto.app/Contents/MacOS/velto\""},
      {"resultPath", "\"/tmp/result.json\""},
  };
  std::ifstream in(VELTO_PLAN_FIXTURE, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", VELTO_PLAN_FIXTURE);
    std::exit(1);
  }
  std::string text;
  for (std::string line; std::getline(in, line) && line != "}";) {
    const std::size_t colon = line.find("\": ");
    if (line.rfind("  \"", 0) == 0 && colon != std::string::npos) {
      const auto path = paths.find(line.substr(3, colon - 3));
      if (path != paths.end()) {
        const bool comma = line.back() == ',';
        line = line.substr(0, colon + 3) + path->second + (comma ? "," : "");
      }
    }
    // The last member's line gains the comma before "note".
    text += line + (line == "{" || (!line.empty() && line.back() == ',') ? "\n" : ",\n");
  }
  return text + "  \"note\": [\n";
}

// The plan head, then "note": an array of records like those a cache index
// might hold: strings, numbers, literals and small nested containers.
std::string make_plan() {
  std::string text = plan_head();
  text.reserve(kTargetSize + 4096);
  char record[512];
  for (unsigned i = 0; text.size() < kTargetSize; ++i) {
    const int n = std::snprintf(
        record, sizeof record,
        "    {\"id\": %u, \"name\": \"Contents/Resources/locale/file-%08u.pak\", "
        "\"sha\": \"%08x9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\", "
        "\"size\": %u.5e3, \"tags\": [\"res\", \"l10n\\u00e9\"], \"ok\": true, \"x\": null},\n",
        i, i, i, i % 1000);
    text.append(record, static_cast<std::size_t>(n));
  }
  text += "    {}\n  ]\n}\n";
  return text;
}

const std::string& plan_text() {
  static const std::string text = make_plan();
  return text;
}

// The plan written once to a temporary file, removed at exit.
const std::string& plan_file() {
  static const std::string path = [] {
    std::string tmpl = "/tmp/velto-bench-plan-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    const std::string& text = plan_text();
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static const std::string removed_at_exit = tmpl;
    std::atexit([] { ::unlink(removed_at_exit.c_str()); });
    return tmpl;
  }();
  return path;
}

void set_throughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(plan_text().size()));
}

void BM_MemcpyBaseline(benchmark::State& state) {
  const std::string& text = plan_text();
  std::unique_ptr<char[]> copy(new char[text.size()]);
  for (auto _ : state) {
    std::memcpy(copy.get(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  set_throughput(state);
}

// open, fstat and read into a fresh buffer: what reading the plan file costs.
void BM_ReadFileBaseline(benchmark::State& state) {
  const std::string& path = plan_file();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    ::fstat(fd, &info);
    const auto size = static_cast<std::size_t>(info.st_size);
    std::unique_ptr<char[]> buffer(new char[size + 1]);
    std::size_t done = 0;
    for (ssize_t n; (n = ::read(fd, buffer.get() + done, size + 1 - done)) > 0;) {
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffer.get());
  }
  set_throughput(state);
}

void BM_DecodeInMemory(benchmark::State& state) {
  const std::string& text = plan_text();
  for (auto _ : state) {
    auto plan = velto::decode_install_plan(text);
    if (!plan.ok()) state.SkipWithError("the plan did not decode");
    benchmark::DoNotOptimize(plan);
  }
  set_throughput(state);
}

void BM_ReadInstallPlan(benchmark::State& state) {
  const std::string& path = plan_file();
  for (auto _ : state) {
    auto plan = velto::read_install_plan(path);
    if (!plan.ok()) state.SkipWithError("the plan did not decode");
    benchmark::DoNotOptimize(plan);
  }
  set_throughput(state);
}

BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeInMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInstallPlan)->Unit(benchmark::kMillisecond);

}  // namespace
