/*
 * Checks the two steps of reading the command line apart from each other: a table of argument
 * lists goes straight into parse_arguments, and hand-made argv arrays go into arguments_as_text.
 * Failures are compared by their displayed text, prefix included, so rewording a message in the
 * install catalogue breaks rows here as well.
 */
#include "entry/arguments.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace velto {
namespace {

using test::HasError;

TEST(ParseArgumentsTest, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string plan_or_error;  // plan path, or the displayed error
    bool ok;
  };
  const std::string p = "update installation failed: ";
  const Case cases[] = {
      {{}, p + "missing --plan", false},
      {{"--plan"}, p + "missing value for --plan", false},
      {{"--plan", "a.json"}, "a.json", true},
      {{"--plan", "a.json", "--plan", "b.json"}, "b.json", true},
      {{"--plan", "--help"}, "--help", true},
      {{"--plan", "-h"}, "-h", true},
      {{"--plan", "--plan"}, "--plan", true},
      {{"--plan", ""}, "", true},
      {{"--help", "--plan", "a.json"},
       p + "usage: velto-update-helper --plan <install-plan.json>",
       false},
      {{"--plan", "a.json", "-h"},
       p + "usage: velto-update-helper --plan <install-plan.json>",
       false},
      {{"--plan", "a.json", "extra"}, p + "unknown update helper argument `extra`", false},
      {{"--plan=a.json"}, p + "unknown update helper argument `--plan=a.json`", false},
      {{"--PLAN", "a.json"}, p + "unknown update helper argument `--PLAN`", false},
      {{""}, p + "unknown update helper argument ``", false},
      {{"-hv"}, p + "unknown update helper argument `-hv`", false},
      {{"--"}, p + "unknown update helper argument `--`", false},
      {{"--help", "--bogus"}, p + "usage: velto-update-helper --plan <install-plan.json>", false},
      {{"--bogus", "--help"}, p + "unknown update helper argument `--bogus`", false},
      {{"--plan", "a.json", "--plan"}, p + "missing value for --plan", false},
  };
  for (const auto& c : cases) {
    // All rows share the assertions below, so the trace is what tells which argument list failed.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = parse_arguments(c.args);
    if (c.ok) {
      // Stops the test on an error, because value() may only be called on a success; error() after
      // << is evaluated only when the assertion fails.
      ASSERT_TRUE(r.ok()) << r.error().display();
      EXPECT_EQ(r.value(), c.plan_or_error);
    } else {
      EXPECT_THAT(r, HasError(c.plan_or_error));
    }
  }
}

TEST(ArgumentsAsTextTest, SkipsProgramNameAndRefusesInvalidUtf8) {
  // The first entry starts with an invalid byte, so success shows it was skipped; C3 A9 is a valid
  // two-byte character and comes through unchanged.
  const char* good[] = {"\xff-program-name-is-never-examined", "--plan", "caf\xc3\xa9.json"};
  auto r = arguments_as_text(3, good);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), (std::vector<std::string>{"--plan", "caf\xc3\xa9.json"}));

  // C3 opens a two-byte sequence that `(` cannot continue, so C3 alone is escaped and `(` stays.
  // ED A0 80 would encode a surrogate, which UTF-8 forbids, so its three bytes are all escaped.
  const char* bad[] = {"prog", "--plan", "p\xc3(\xed\xa0\x80.json"};
  EXPECT_THAT(arguments_as_text(3, bad),
              HasError("update installation failed: argument is not valid UTF-8: "
                       "`p\\xC3(\\xED\\xA0\\x80.json`"));
}

}  // namespace
}  // namespace velto
