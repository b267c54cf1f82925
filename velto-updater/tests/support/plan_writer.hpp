// Building install-plan JSON texts for tests: a valid plan whose members can
// be replaced (with raw JSON) or removed one by one.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace velto::test {

/// `text` as a JSON string literal (quotes, backslashes and control bytes escaped).
std::string json_string(const std::string& text);

class PlanJson {
 public:
  /// A valid plan: schema 1, "Velto", 1.4.0 to 1.5.0, stable, macos_app_zip,
  /// parentPid 0, relaunch false; the paths as given.
  PlanJson(const std::string& package_path, const std::string& package_sha256,
           const std::string& install_root, const std::string& result_path);

  /// Sets member `name` to the raw JSON `value` (appended when absent).
  PlanJson& set_raw(const std::string& name, const std::string& value);
  /// Sets member `name` to the JSON string `value`.
  PlanJson& set(const std::string& name, const std::string& value);
  PlanJson& erase(const std::string& name);

  /// The object form, one member per line.
  std::string text() const;

 private:
  std::vector<std::pair<std::string, std::string>> members_;
};

}  // namespace velto::test
