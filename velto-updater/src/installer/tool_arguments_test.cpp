/*
 * Checks tool_path_argument against a table of paths and the exact argument expected for each.
 */
#include "installer/tool_arguments.hpp"

#include <gtest/gtest.h>

#include "support/working_names.hpp"

namespace velto {
namespace {

TEST(ToolPathArgumentTest, OnlyALeadingDashIsGuarded) {
  struct Case {
    std::string path;
    std::string argument;
  };
  // Dashes further in, as in "a-b.zip", change nothing, and "./-x" must not gain a second "./"
  // because it begins with a dot.
  const Case cases[] = {
      {"-x/Velto.app", "./-x/Velto.app"},
      {"-", "./-"},
      {"--help", "./--help"},
      {"-xk", "./-xk"},
      {"/Applications/Velto.app", "/Applications/Velto.app"},
      {"/tmp/-x/Velto.app", "/tmp/-x/Velto.app"},
      {"./-x", "./-x"},
      {"a-b.zip", "a-b.zip"},
      {std::string(test::kUnpackName), std::string(test::kUnpackName)},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tool_path_argument(c.path), c.argument);
  }
}

}  // namespace
}  // namespace velto
