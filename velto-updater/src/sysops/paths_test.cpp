#include "sysops/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/working_names.hpp"

namespace velto {
namespace {

using std::nullopt;

TEST(PathsTest, LastName) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  // "a/./." is scanned from the end: both "." components and the separators before them are
  // dropped, which leaves "a". In "./." the scan arrives at the leading ".", which counts as a
  // component but is no plain name. "..." is an ordinary name, as only exactly "." and ".." are
  // special.
  const Case cases[] = {
      {"/Applications/Velto.app", "Velto.app"},
      {"/Applications/Velto.app/", "Velto.app"},
      {"/Applications/Velto.app/.", "Velto.app"},
      {"/Applications/Velto.app/./", "Velto.app"},
      {"/Applications/Velto.app//.//.", "Velto.app"},
      {"/Applications//Velto.app", "Velto.app"},
      {"Velto.app", "Velto.app"},
      {"./Velto.app", "Velto.app"},
      {"../Velto.app", "Velto.app"},
      {"a/./.", "a"},
      {"...", "..."},
      {".app", ".app"},
      {"", nullopt},
      {"/", nullopt},
      {"//", nullopt},
      {"/.", nullopt},
      {"/./", nullopt},
      {".", nullopt},
      {"./", nullopt},
      {"./.", nullopt},
      {"..", nullopt},
      {"../", nullopt},
      {"/..", nullopt},
      {"/Applications/..", nullopt},
      {"/Applications/../.", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    const std::optional<std::string_view> got = last_name(c.path);
    // The view is copied into a string to compare it with the expected optional; it points into
    // c.path, which lives as long as the table.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : nullopt, c.expected);
  }
}

TEST(PathsTest, NameExtension) {
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  // "..." has its last dot at offset 2 with nothing after it, giving an empty extension. ".."
  // would come out the same way were it not refused first, and "." has its only dot at offset 0,
  // which gives none.
  const Case cases[] = {
      {"Velto.app", "app"},  {"My.Velto.app", "app"}, {"Velto.", ""},        {".app", nullopt},
      {"Velto", nullopt},    {"..", nullopt},         {".", nullopt},        {"...", ""},
      {"Velto.APP", "APP"},  {"a.b.c", "c"},          {"Velto..app", "app"}, {"", nullopt},
      {".velto.app", "app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    const std::optional<std::string_view> got = name_extension(c.name);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : nullopt, c.expected);
  }
}

TEST(PathsTest, ParentPath) {
  struct Case {
    std::string path;
    std::optional<std::string> expected;
  };
  // An empty result stands for the working directory, while nullopt says there is no parent at
  // all. For "/Applications/.//./Velto.app" the cut falls at offset 19, and trimming what is left
  // takes it back to the 13 bytes of "/Applications". The dot in "a./b" stays, because no
  // separator stands before it.
  const Case cases[] = {
      {"/Applications/Velto.app", "/Applications"},
      {"/Applications//Velto.app/", "/Applications"},
      {"/Velto.app", "/"},
      {"Velto.app", ""},
      {"./Velto.app", "."},
      {"/", nullopt},
      {"", nullopt},
      {"/Applications/Velto.app/.", "/Applications"},
      {"/Applications/./Velto.app", "/Applications"},
      {"/Applications/.//./Velto.app", "/Applications"},
      {"/./Velto.app", "/"},
      {"//Velto.app", "/"},
      {"././Velto.app", "."},
      {"a/b/", "a"},
      {"a//", ""},
      {"a./b", "a."},
      {"..", ""},
      {"a/..", "a"},
      {"/..", "/"},
      {"../Velto.app", ".."},
      {"./../Velto.app", "./.."},
      {".", ""},
      {"./.", ""},
      {"//", nullopt},
      {"/.", nullopt},
      {"/./", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("path \"" + c.path + "\"");
    EXPECT_EQ(parent_path(c.path), c.expected);
  }
}

TEST(PathsTest, WithoutTrailingSeparators) {
  struct Case {
    std::string path;
    std::string expected;
  };
  // "./." loses its last dot and the separator, then stops at one byte, since the first byte is
  // never cut. The dots ending "a/..." stay, as the byte before the last one is a dot and not a
  // separator.
  const Case cases[] = {
      {"/Applications/Velto.app", "/Applications/Velto.app"},
      {"/Applications/Velto.app/", "/Applications/Velto.app"},
      {"/Applications/Velto.app//.//./", "/Applications/Velto.app"},
      {"Velto.app/.", "Velto.app"},
      {"a/..", "a/.."},
      {"a/...", "a/..."},
      {"a/.b", "a/.b"},
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"/./", "/"},
      {".", "."},
      {"./", "."},
      {"./.", "."},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Comparing data() as well proves that nothing was copied; it holds even for the empty path,
    // whose result still starts where the path does.
    const std::string_view result = without_trailing_separators(c.path);
    EXPECT_EQ(result, c.expected);
    // A view into the path itself.
    EXPECT_EQ(result.data(), c.path.data());
  }
}

TEST(PathsTest, JoinPath) {
  struct Case {
    std::string base;
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"", std::string(test::kUnpackName), std::string(test::kUnpackName)},
      {"/", std::string(test::kUnpackName), "/" + std::string(test::kUnpackName)},
      {"/Applications", test::backup_name(), "/Applications/" + test::backup_name()},
      {"/Applications/", test::staged_name(), "/Applications/" + test::staged_name()},
      {".", "Velto.app", "./Velto.app"},
      {"/Applications/" + std::string(test::kUnpackName) + "/Velto.app", "Contents",
       "/Applications/" + std::string(test::kUnpackName) + "/Velto.app/Contents"},
      {"a//", "b", "a//b"},
      {"/Applications", "", "/Applications/"},
      {"/Applications", "/abs", "/abs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("base \"" + c.base + "\", name \"" + c.name + "\"");
    EXPECT_EQ(join_path(c.base, c.name), c.expected);
  }
}

// The working paths of a bundle installation are formed from these pieces.
TEST(PathsTest, ComposedWorkingPaths) {
  struct Case {
    std::string install_root;
    std::string unpack_dir;
    std::string executable;
  };
  const Case cases[] = {
      {"/Applications/Velto.app", "/Applications/" + std::string(test::kUnpackName),
       "/Applications/" + std::string(test::kUnpackName) + "/Velto.app/Contents/MacOS/velto"},
      {"Velto.app", std::string(test::kUnpackName),
       std::string(test::kUnpackName) + "/Velto.app/Contents/MacOS/velto"},
      {"/Velto.app/", "/" + std::string(test::kUnpackName),
       "/" + std::string(test::kUnpackName) + "/Velto.app/Contents/MacOS/velto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install_root);
    const std::optional<std::string> parent = parent_path(c.install_root);
    ASSERT_TRUE(parent.has_value());
    const std::string unpack = join_path(*parent, test::kUnpackName);
    EXPECT_EQ(unpack, c.unpack_dir);
    EXPECT_EQ(join_path(join_path(join_path(join_path(unpack, "Velto.app"), "Contents"), "MacOS"),
                        "velto"),
              c.executable);
  }
}

}  // namespace
}  // namespace velto
