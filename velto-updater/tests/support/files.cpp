/*
 * Writes, reads and inspects real files for the tests. The type queries and the tree walk use
 * lstat, so a link is seen as itself and not as its target. The walk flattens a tree into a map
 * keyed by relative path, which lets a test compare two trees, contents and modes included, by
 * comparing two maps.
 */
#include "support/files.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velto::test {

void write_file(const std::string& path, const std::string& content, int mode) {
  {
    // The block closes the stream, and so flushes it, before the mode is set. A failed ASSERT_TRUE
    // returns from the whole function, so the chmod is then skipped.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << content;
  }
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void make_symlink(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// The short texts are assigned as strings and the paths built piece by piece:
// `= "d"` and `a + "/" + b` here make g++ 12 warn of an overlapping copy once
// inlined (-Wrestrict, a false positive of that compiler).
void list_tree(const std::string& path, const std::string& relative,
               std::map<std::string, std::string>& listing) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    // readlink adds no terminating NUL, so the length has to come from its result.
    listing[relative] = "l " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  } else if (S_ISREG(st.st_mode)) {
    char mode[8];
    // The mask keeps the set-id and sticky bits too: 0755 is listed as 755, 04755 as 4755.
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    listing[relative] = std::string("f ") + mode + " " + read_file(path);
  } else if (S_ISDIR(st.st_mode)) {
    listing[relative] = std::string(1, 'd');
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      // The root's relative path is empty, so its children are listed as "Contents", without a
      // leading slash.
      std::string inner = relative;
      if (!inner.empty()) inner += '/';
      inner += name;
      std::string inner_path = path;
      inner_path += '/';
      inner_path += name;
      list_tree(inner_path, inner, listing);
    }
    ::closedir(dir);
  } else {
    listing[relative] = std::string(1, '?');
  }
}

}  // namespace

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

std::map<std::string, std::string> tree_listing(const std::string& path) {
  std::map<std::string, std::string> listing;
  list_tree(path, "", listing);
  return listing;
}

std::string sha256_of_file(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  // The digest is 64 hex digits at the start of the line; stopping there leaves out the file name
  // that follows.
  char buf[65] = {};
  std::size_t n = std::fread(buf, 1, 64, p);
  ::pclose(p);
  return std::string(buf, n);
}

std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t x = 0x9e3779b9u;
  for (auto& b : bytes) {
    // Unsigned arithmetic wraps modulo 2^32. The top byte is taken because the low bits of such a
    // generator repeat after short cycles: the lowest byte after at most 256 steps.
    x = x * 1664525u + 1013904223u;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace velto::test
