// The stand-in tools that tests of the installer put on PATH in place of
// ditto and open, and the log in which they record their calls.
#pragma once

#include <string>
#include <vector>

namespace velto::test {

/// Calls of the stand-in tools, in order: each the tool's name, then its
/// arguments.
using Calls = std::vector<std::vector<std::string>>;

/// A PATH with the stand-in ditto and open first: "<tools_dir>:/usr/bin:/bin".
std::string tool_search_path();

/// Makes the directory `dir` holding links to only the named stand-ins, for a
/// PATH on which the other tools are missing; returns `dir`.
std::string tools_subset(const std::string& dir, const std::vector<std::string>& names);

/// The calls recorded in the tool log at `path`: one per line, each split at
/// tabs into the tool's name and its arguments. Empty when there is no log.
Calls read_tool_log(const std::string& path);

}  // namespace velto::test
