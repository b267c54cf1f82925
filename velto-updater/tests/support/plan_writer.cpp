// The plan writer, over the fixture plan read once per test program.
#include "support/plan_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace velto::test {

std::string plan_fixture_path() {
  return std::string(VELTO_SOURCE_DIR) + "/velto-updater/tests/fixtures/install-plan.json";
}

namespace {

[[noreturn]] void bad_fixture(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", plan_fixture_path().c_str(), why.c_str());
  std::abort();
}

// The fixture's members. It is laid out as text() writes a plan: "{", one
// `  "name": value` line per member (a comma after all but the last), "}".
// Values are taken as the raw JSON they are; names hold no escapes.
std::vector<std::pair<std::string, std::string>> read_fixture() {
  std::ifstream in(plan_fixture_path(), std::ios::binary);
  if (!in) bad_fixture("cannot be read");
  std::vector<std::string> lines;
  // getline drops the line feed, so a final one in the fixture adds no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() < 2 || lines.front() != "{" || lines.back() != "}") {
    bad_fixture("not an object of one member per line");
  }
  std::vector<std::pair<std::string, std::string>> members;
  // The first and last lines are the braces. With four lines the members are at 1 and 2, and index
  // 2 is the last, which must carry no comma. Error messages count lines from 1.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string line = lines[i];
    const bool last = i + 2 == lines.size();
    if (!last) {
      if (line.empty() || line.back() != ',') bad_fixture("line " + std::to_string(i + 1));
      line.pop_back();
    }
    // The search starts at 3, past the two spaces and the opening quote. In `  "schema": 1` the
    // closing quote is at 9, so the name is the 6 characters from 3 and the value starts at 12.
    const std::size_t close = line.find("\": ", 3);
    // rfind from position 0 is a prefix test. The last condition rejects a member with nothing
    // after the colon and space.
    if (line.rfind("  \"", 0) != 0 || close == std::string::npos || close + 3 == line.size()) {
      bad_fixture("line " + std::to_string(i + 1));
    }
    members.emplace_back(line.substr(3, close - 3), line.substr(close + 3));
  }
  return members;
}

}  // namespace

PlanJson::PlanJson() {
  // The fixture is parsed when the first plan is built. Each plan then takes its own copy, so
  // changing one plan does not affect another.
  static const std::vector<std::pair<std::string, std::string>> fixture = read_fixture();
  members_ = fixture;
}

PlanJson::PlanJson(const std::string& package_path, const std::string& package_sha256,
                   const std::string& install_root, const std::string& result_path)
    : PlanJson() {
  set("packagePath", package_path);
  set("packageSha256", package_sha256);
  set("installRoot", install_root);
  set("executablePath", install_root + "/Contents/MacOS/velto");
  set("resultPath", result_path);
}

PlanJson& PlanJson::set_raw(const std::string& name, const std::string& value) {
  // A replaced member keeps its place and a new one goes last. The order matters because text()
  // and array_head() write the members as they stand here.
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
  // The value is quoted here: set with 0 writes the string "0", while set_raw with 0 writes the
  // number.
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
    // This is the layout read_fixture() expects: a comma ends each member line but the last.
    out += i + 1 < members_.size() ? ",\n" : "\n";
  }
  return out + "}\n";
}

std::string PlanJson::array_head(std::size_t count) const {
  std::string out = "[";
  // A count beyond the members stops at the last one, and a count of 0 gives just the bracket. The
  // separator goes before each value, which leaves the text open after the last.
  for (std::size_t i = 0; i < count && i < members_.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += members_[i].second;
  }
  return out;
}

}  // namespace velto::test
