/*
 * Runs poll_until on a scripted clock with a sleep that does nothing, so the time-out is checked
 * to the nanosecond without waiting.
 */
#include "installer/polling.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace velto {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(PollUntilTest, ElapsedTimeIsComparedStrictly) {
  struct Case {
    nanoseconds elapsed_at_second_attempt;
    bool times_out;
  };
  const Case cases[] = {
      {seconds(120), false},
      {seconds(120) + nanoseconds(1), true},
      {seconds(-5), false},  // a clock that went back counts as no time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed_at_second_attempt.count());
    // One reading for the start, then one after each failed attempt; at() throws if the poll reads
    // the clock more often.
    std::vector<nanoseconds> readings = {seconds(10), seconds(10),
                                         seconds(10) + c.elapsed_at_second_attempt};
    std::size_t next = 0;
    int attempts = 0;
    const PollClock clock{
        .now = [&] { return readings.at(next++); },
        .sleep = [](nanoseconds) {},
    };
    // Succeeds on the third attempt, so 120 s plus 1 ns ends after two.
    const PollEnd end =
        poll_until([&] { return ++attempts > 2; }, milliseconds(250), seconds(120), clock);
    EXPECT_EQ(end == PollEnd::Done, !c.times_out);
    EXPECT_EQ(attempts, c.times_out ? 2 : 3);
  }
}

}  // namespace
}  // namespace velto
