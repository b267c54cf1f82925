// fuzz-seconds: 60
// fuzz-seeds: ../shared/corpus/json-test-suite/test_parsing
//
// decode_install_plan on arbitrary bytes, bare and as the value of an unknown
// member of a valid plan (so that mutations reach the skipper at depth).
// Aborts when an error's position lies outside the text it was decoded from,
// or when a plan around a skipped value decodes to anything but that plan.
#include "plan/plan_decoder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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

const std::string kHead =
    "{\"schemaVersion\":1,\"appId\":\"Velto\",\"fromVersion\":\"1.4.0\",\"toVersion\":\"1.5.0\","
    "\"channel\":\"stable\",\"assetKind\":\"macos_app_zip\",\"packagePath\":\"/tmp/u.zip\","
    "\"packageSha256\":\"ab\",\"installRoot\":\"/A/Velto.app\","
    "\"executablePath\":\"/A/Velto.app/Contents/MacOS/velto\",\"parentPid\":7,"
    "\"relaunch\":true,\"installerArgs\":[\"-q\"],\"resultPath\":\"/tmp/r.json\",\"note\":";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto bare = velto::decode_install_plan(input); !bare.ok())
    check_position(input, bare.error());

  const std::string wrapped = kHead + std::string(input) + "}";
  auto plan = velto::decode_install_plan(wrapped);
  if (!plan.ok()) {
    check_position(wrapped, plan.error());
  } else {
    const velto::InstallPlan& p = plan.value();
    if (p.schema_version != 1 || p.parent_pid != 7 || !p.relaunch || p.app_id != "Velto" ||
        p.result_path != "/tmp/r.json" || p.installer_args.size() != 1) {
      std::abort();
    }
  }
  return 0;
}
