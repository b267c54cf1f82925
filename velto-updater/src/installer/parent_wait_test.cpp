#include "installer/parent_wait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "installer/parent_wait_detail.hpp"
#include "support/matchers.hpp"

namespace velto::parent_wait_detail {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using test::HasError;
using test::IsOk;

// A process that is running (or gone) for a fixed number of probes, a clock
// that only the fake sleep moves, and a record of every call.
struct FakeSystem {
  int probes_until_gone = -1;  // -1: never gone
  nanoseconds clock{seconds(1000)};
  std::vector<pid_t> probed;
  std::vector<nanoseconds> slept;
  int clock_reads = 0;

  WaitHooks hooks() {
    return WaitHooks{
        .probe =
            [this](pid_t pid) {
              probed.push_back(pid);
              const bool gone =
                  probes_until_gone >= 0 && static_cast<int>(probed.size()) > probes_until_gone;
              return gone ? ProcessState::Gone : ProcessState::Running;
            },
        .clock = {
            .now =
                [this] {
                  ++clock_reads;
                  return clock;
                },
            .sleep =
                [this](nanoseconds interval) {
                  slept.push_back(interval);
                  clock += interval;
                },
        },
    };
  }
};

TEST(ParentWaitLoopTest, NoProcessToWaitForCallsNothing) {
  struct Case {
    std::uint32_t pid;
  };
  // 0 means no parent; the others would be negative as pid_t (a process
  // group, or every process for 4294967295) and name no process.
  const Case cases[] = {{0}, {2147483648u}, {3000000000u}, {4294967295u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    FakeSystem system;  // always running: a probe would make the wait last
    EXPECT_THAT(wait_for_parent_exit_with(c.pid, system.hooks()), IsOk());
    EXPECT_TRUE(system.probed.empty());
    EXPECT_EQ(system.clock_reads, 0);
    EXPECT_TRUE(system.slept.empty());
  }
}

TEST(ParentWaitLoopTest, ProbesUntilGoneSleepingBetweenProbes) {
  struct Case {
    int running_probes;
    std::uint32_t pid;
  };
  const Case cases[] = {{0, 4242}, {1, 1}, {20, 2147483647u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.running_probes);
    FakeSystem system;
    system.probes_until_gone = c.running_probes;
    EXPECT_THAT(wait_for_parent_exit_with(c.pid, system.hooks()), IsOk());
    EXPECT_EQ(system.probed, std::vector<pid_t>(c.running_probes + 1, static_cast<pid_t>(c.pid)));
    EXPECT_EQ(system.slept, std::vector<nanoseconds>(c.running_probes, milliseconds(250)));
  }
}

TEST(ParentWaitLoopTest, TimesOutOnlyAfterMoreThan120Seconds) {
  FakeSystem system;
  EXPECT_THAT(wait_for_parent_exit_with(4242, system.hooks()),
              HasError("update installation failed: timed out waiting for parent process 4242 "
                       "to exit"));
  // Probes at 0, 0.25 s, ..., 120 s find it running; the one at 120.25 s is
  // the first past the limit: 482 probes and 481 sleeps.
  EXPECT_EQ(system.probed.size(), 482u);
  EXPECT_EQ(system.slept.size(), 481u);
}

TEST(ParentWaitLoopTest, ProcessGoneDuringTheLastSleepIsAccepted) {
  FakeSystem system;
  system.probes_until_gone = 481;  // gone when probed at 120.25 s
  EXPECT_THAT(wait_for_parent_exit_with(4242, system.hooks()), IsOk());
}

TEST(WaitForParentExitTest, GoneProcessEndsTheWaitAtTheFirstProbe) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_THAT(wait_for_parent_exit(static_cast<std::uint32_t>(child)), IsOk());
}

TEST(WaitForParentExitTest, WaitsForARunningChildToEnd) {
  // The child says "done" on a pipe just before it exits: finding the byte
  // there once the wait has returned shows that the wait outlasted the child.
  int done_pipe[2];
  ASSERT_EQ(::pipe(done_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(600'000);
    const char done = 'd';
    (void)!::write(done_pipe[1], &done, 1);
    ::_exit(0);
  }
  ::close(done_pipe[1]);
  ASSERT_EQ(::fcntl(done_pipe[0], F_SETFL, O_NONBLOCK), 0);
  // An exited child answers probes until it is reaped, so reap it on a thread
  // while the wait polls.
  std::thread reaper([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  });
  EXPECT_THAT(wait_for_parent_exit(static_cast<std::uint32_t>(child)), IsOk());
  char done = 0;
  EXPECT_EQ(::read(done_pipe[0], &done, 1), 1);
  EXPECT_EQ(done, 'd');
  reaper.join();
  ::close(done_pipe[0]);
}

}  // namespace
}  // namespace velto::parent_wait_detail
