#include "support/tools.hpp"

#include <sstream>

#include "support/files.hpp"
#include "support/process.hpp"

namespace velto::test {

std::string tool_search_path() { return tools_dir() + ":/usr/bin:/bin"; }

std::string tools_subset(const std::string& dir, const std::vector<std::string>& names) {
  make_dirs(dir);
  for (const auto& name : names) make_symlink(tools_dir() + "/" + name, dir + "/" + name);
  return dir;
}

Calls read_tool_log(const std::string& path) {
  Calls calls;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> call;
    std::size_t from = 0;
    // The text after the last tab is a field too, so "ditto\ta\t" gives "ditto", "a" and an empty
    // argument.
    for (;;) {
      const auto tab = line.find('\t', from);
      call.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    calls.push_back(call);
  }
  return calls;
}

}  // namespace velto::test
