// Path text operations. Pure: they touch nothing on disk. Paths are byte
// strings with "/" as separator, never normalised or resolved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// The last component if it is a plain name; none for the empty path, a path
/// ending in the root or "..", or a lone leading ".". Trailing "/" and "."
/// components do not count: "/Applications/Velto.app/." gives "Velto.app".
std::optional<std::string_view> last_name(std::string_view path);

/// The text after the last "." of a plain name (possibly empty: "Velto." gives
/// ""); none for "..", a name without ".", or a name whose only "." is first.
std::optional<std::string_view> name_extension(std::string_view name);

/// The path without its last component and the separators and "." components
/// that then end it, never removing the root: "/Applications//Velto.app/"
/// gives "/Applications", "/Velto.app" gives "/", "Velto.app" gives "" (the
/// working directory). None for "/" and the empty path.
std::optional<std::string> parent_path(std::string_view path);

/// `name` appended to `base`: the name alone for an empty base, base + name
/// when base ends with "/", base + "/" + name otherwise.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace velto
