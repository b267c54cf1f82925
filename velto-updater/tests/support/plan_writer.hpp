// Building install-plan JSON texts for tests: the valid plan of
// tests/fixtures/install-plan.json, whose members can be replaced (with raw
// JSON) or removed one by one. String values are written by json_string,
// which plan texts built by hand take from here too.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/json_string.hpp"

namespace velto::test {

/// The valid plan that the tests, fuzz seeds, benchmarks, docs check and demo
/// all start from: tests/fixtures/install-plan.json in the source tree.
std::string plan_fixture_path();

class PlanJson {
 public:
  /// The members of the fixture plan, in its order, each value as the raw
  /// JSON the fixture holds: schema 1, "Velto", 1.4.0 to 1.5.0, stable,
  /// macos_app_zip, paths under /tmp/velto-test, parentPid 0, relaunch false,
  /// installerArgs []. Aborts the test program, saying why, when the fixture
  /// cannot be read or is not laid out one member per line.
  PlanJson();
  /// The fixture plan with the paths as given: packagePath, packageSha256,
  /// installRoot, executablePath (`install_root` + "/Contents/MacOS/velto")
  /// and resultPath.
  PlanJson(const std::string& package_path, const std::string& package_sha256,
           const std::string& install_root, const std::string& result_path);

  /// Sets member `name` to the raw JSON `value` (appended when absent).
  PlanJson& set_raw(const std::string& name, const std::string& value);
  /// Sets member `name` to the JSON string `value`.
  PlanJson& set(const std::string& name, const std::string& value);
  PlanJson& erase(const std::string& name);

  /// The members in order: name and raw JSON value.
  const std::vector<std::pair<std::string, std::string>>& members() const { return members_; }

  /// The object form, one member per line.
  std::string text() const;
  /// The array form's start: "[", then the first `count` values, one per
  /// line; no line feed after the last value and no closing bracket.
  std::string array_head(std::size_t count) const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace velto::test
