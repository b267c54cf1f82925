// Path arguments for the system tools the installer runs.
#pragma once

#include <string>
#include <string_view>

namespace velto {

/// `path` as one argument that a tool cannot mistake for an option: "./"
/// followed by `path` when it begins with "-" (the same file, since such a
/// path is relative), else `path` unchanged. The empty path stays empty.
std::string tool_path_argument(std::string_view path);

}  // namespace velto
