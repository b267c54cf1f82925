// Path text operations. Pure: they touch nothing on disk. Paths are byte
// strings with "/" as separator, never normalised or resolved.
//
// A path splits at "/" into components: a leading "/" is the root; empty
// components (repeated or trailing separators) are skipped; "." is skipped
// except as the first component of a relative path; ".." is a parent
// reference; anything else is a plain name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// The last component if it is a plain name, as a view into `path`. None for
/// the empty path, a path whose last component is the root ("/", "/.") or ".."
/// ("a/.."), and a path whose only component is a leading "." ("." and "./.").
/// Trailing "/" and "." components do not count: "/Applications/Velto.app/"
/// and "/Applications/Velto.app/." both give "Velto.app".
std::optional<std::string_view> last_name(std::string_view path);

/// The bytes after the last "." of the plain name `name`, as a view into it;
/// possibly empty ("Velto." gives ""). None for "..", for a name without a
/// ".", and for a name whose last "." is its first byte (".app"). The name is
/// not split at "/"; callers pass what last_name returned.
std::optional<std::string_view> name_extension(std::string_view name);

/// `path` without the separators and "." components that end it, as a view
/// into it: the name of the entry the path itself designates. The root and a
/// leading "." of a relative path are never removed:
///   "/Applications/Velto.app/./" -> "/Applications/Velto.app", "/." -> "/",
///   "./" -> ".", "a/.." -> "a/..", "" -> "".
std::string_view without_trailing_separators(std::string_view path);

/// `path` cut before its last component, then without the separators and "."
/// components that end what is left (without_trailing_separators):
///   "/Applications//Velto.app/" -> "/Applications", "/Velto.app" -> "/",
///   "./Velto.app" -> ".", "Velto.app" -> "" (the working directory),
///   "a/.." -> "a", ".." -> "".
/// None when there is no last component (the empty path) or it is the root
/// ("/", "//", "/.").
std::optional<std::string> parent_path(std::string_view path);

/// `name` appended to `base`: the name alone for an empty base, base + name
/// when the base ends with "/", base + "/" + name otherwise. An absolute
/// `name` (starting with "/") replaces the base and is returned alone.
std::string join_path(std::string_view base, std::string_view name);

}  // namespace velto
