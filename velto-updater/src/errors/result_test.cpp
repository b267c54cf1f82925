/*
 * Checks that reading the wrong side of a Result ends the process with a message naming the
 * access. Small helpers make Results that hold a value, an error or a void success; a table pairs
 * each wrong access with its expected message, and a loop runs every row as a death test in a
 * child process.
 */
#include "errors/result.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "errors/update_error.hpp"

namespace velto {
namespace {

#ifndef NDEBUG
// Built only without NDEBUG, like the test body that calls them; otherwise they would be unused
// functions in release builds.
Result<int> succeeded() { return 7; }
Result<int> failed() { return Err(UpdateError::install("x")); }
Result<void> void_succeeded() { return {}; }
#endif

// Reading the alternative a Result does not hold is a caller's bug: debug
// builds stop at once and say which access it was.
TEST(ResultDeathTest, AccessToTheAlternativeNotHeldAbortsInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "Result accesses are checked only in debug builds (NDEBUG is defined)";
#else
  // The child re-executes the test binary instead of continuing from a bare fork, so it doesn't
  // inherit a half-copied state from other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // EXPECT_DEATH takes a regular expression, hence the escaped parentheses.
  const char* const value_of_error =
      "velto::Result: value\\(\\) accessed on a Result that holds an error";
  const char* const error_of_value =
      "velto::Result: error\\(\\) accessed on a Result that holds a value";
  const char* const error_of_success =
      "velto::Result: error\\(\\) accessed on a Result<void> that holds success";
  struct Case {
    const char* name;
    // Named, const and temporary Results select the &, const& and && overloads in turn.
    std::function<void()> access;
    const char* message;
  };
  const Case cases[] = {
      {"value() &",
       [] {
         auto r = failed();
         (void)r.value();
       },
       value_of_error},
      {"value() const&",
       [] {
         const auto r = failed();
         (void)r.value();
       },
       value_of_error},
      {"value() &&", [] { (void)failed().value(); }, value_of_error},
      {"error() &",
       [] {
         auto r = succeeded();
         (void)r.error();
       },
       error_of_value},
      {"error() const&",
       [] {
         const auto r = succeeded();
         (void)r.error();
       },
       error_of_value},
      {"error() &&", [] { (void)succeeded().error(); }, error_of_value},
      {"void error() &",
       [] {
         auto r = void_succeeded();
         (void)r.error();
       },
       error_of_success},
      {"void error() const&",
       [] {
         const auto r = void_succeeded();
         (void)r.error();
       },
       error_of_success},
      {"void error() &&", [] { (void)void_succeeded().error(); }, error_of_success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Passes only if the child dies and its standard error matches the message.
    EXPECT_DEATH(c.access(), c.message);
  }
#endif
}

}  // namespace
}  // namespace velto
