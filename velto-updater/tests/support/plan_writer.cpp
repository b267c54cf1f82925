#include "support/plan_writer.hpp"

#include <algorithm>
#include <cstdio>

namespace velto::test {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

PlanJson::PlanJson(const std::string& package_path, const std::string& package_sha256,
                   const std::string& install_root, const std::string& result_path) {
  members_ = {
      {"schemaVersion", "1"},
      {"appId", json_string("Velto")},
      {"fromVersion", json_string("1.4.0")},
      {"toVersion", json_string("1.5.0")},
      {"channel", json_string("stable")},
      {"assetKind", json_string("macos_app_zip")},
      {"packagePath", json_string(package_path)},
      {"packageSha256", json_string(package_sha256)},
      {"installRoot", json_string(install_root)},
      {"executablePath", json_string(install_root + "/Contents/MacOS/velto")},
      {"parentPid", "0"},
      {"relaunch", "false"},
      {"installerArgs", "[]"},
      {"resultPath", json_string(result_path)},
  };
}

PlanJson& PlanJson::set_raw(const std::string& name, const std::string& value) {
  auto it = std::find_if(members_.begin(), members_.end(),
                         [&](const auto& m) { return m.first == name; });
  if (it == members_.end()) {
    members_.emplace_back(name, value);
  } else {
    it->second = value;
  }
  return *this;
}

PlanJson& PlanJson::set(const std::string& name, const std::string& value) {
  return set_raw(name, json_string(value));
}

PlanJson& PlanJson::erase(const std::string& name) {
  members_.erase(std::remove_if(members_.begin(), members_.end(),
                                [&](const auto& m) { return m.first == name; }),
                 members_.end());
  return *this;
}

std::string PlanJson::text() const {
  std::string out = "{\n";
  for (std::size_t i = 0; i < members_.size(); ++i) {
    out += "  " + json_string(members_[i].first) + ": " + members_[i].second;
    out += i + 1 < members_.size() ? ",\n" : "\n";
  }
  return out + "}\n";
}

}  // namespace velto::test
