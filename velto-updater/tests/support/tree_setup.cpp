#include "support/tree_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <utility>

#include "support/files.hpp"

namespace velto::test::tree {

TreeStep dir(std::string path) {
  return [path = std::move(path)](const TempDir& t) { make_dirs(t / path); };
}

TreeStep file(std::string path, std::string content, int mode) {
  return [path = std::move(path), content = std::move(content), mode](const TempDir& t) {
    write_file(t / path, content, mode);
  };
}

TreeStep link(std::string target, std::string path) {
  return [target = std::move(target), path = std::move(path)](const TempDir& t) {
    make_symlink(target, t / path);
  };
}

TreeStep absolute_link(std::string target, std::string path) {
  return [target = std::move(target), path = std::move(path)](const TempDir& t) {
    make_symlink(t / target, t / path);
  };
}

TreeStep fifo(std::string path) {
  return [path = std::move(path)](const TempDir& t) {
    ASSERT_EQ(::mkfifo((t / path).c_str(), 0644), 0) << t / path;
  };
}

TreeStep mode(std::string path, mode_t mode) {
  return [path = std::move(path), mode](const TempDir& t) { ::chmod((t / path).c_str(), mode); };
}

}  // namespace velto::test::tree
