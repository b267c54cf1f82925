// Small file helpers for tests: real files, directories and links.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace velto::test {

void write_file(const std::string& path, const std::string& content, int mode = 0644);
std::string read_file(const std::string& path);
void make_dirs(const std::string& path);
void make_symlink(const std::string& target, const std::string& link);
/// lstat succeeds (a dangling link counts as present).
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);  // lstat: a link is not a directory
bool is_symlink(const std::string& path);
/// The names of the entries in directory `dir` (never "." or ".."). Throws,
/// failing the test, when `dir` cannot be listed.
std::set<std::string> entries(const std::string& dir);
/// What stands at and below `path`, by relative path (the path itself is ""),
/// never following a link: "d" a directory, "f <mode> <bytes>" a regular
/// file with its permission bits in octal, "l <target>" a symbolic link, "?"
/// anything else. Empty when nothing is at `path`.
std::map<std::string, std::string> tree_listing(const std::string& path);
/// SHA-256 of a file, computed by the test itself with `sha256sum`.
std::string sha256_of_file(const std::string& path);
/// `size` bytes of file content, the same on every call: pseudo-random, so
/// that they differ from one position and one block to the next, NUL
/// included, and a piece read or hashed twice, skipped or put in the wrong
/// place shows.
std::string varied_bytes(std::size_t size);

}  // namespace velto::test
