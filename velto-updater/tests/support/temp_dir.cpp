/*
 * Makes a fresh folder for a test and removes it with its contents on destruction, unless the test
 * has failed and VELTO_KEEP_FAILED is set.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace velto::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velto-test-XXXXXX";
  // mkdtemp replaces the X's inside tmpl itself, so path_ is taken only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (info != nullptr && info->result()->Failed() && std::getenv("VELTO_KEEP_FAILED")) {
    std::fprintf(stderr, "kept test directory %s\n", path_.c_str());
    return;
  }
  namespace fs = std::filesystem;
  std::error_code ec;
  // Tests make directories read-only; give write access back before removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Permissions are added before the iterator advances into the folder. Symbolic links are left
    // out because the change would reach their target, possibly outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace velto::test
