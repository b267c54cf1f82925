// Probing, sleeping and waiting, over real processes and an injected
// nanosleep.
#include "sysops/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "sysops/process_detail.hpp"

namespace velto {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using process_detail::sleep_whole_with;

TEST(SleepWholeTest, ResumesWithTheRemainingTimeAfterEintr) {
  std::vector<timespec> requests;
  const timespec remainders[] = {{0, 200'000'000}, {0, 150'000'000}};
  const auto fake = [&](const timespec* request, timespec* remaining) {
    requests.push_back(*request);
    if (requests.size() <= 2) {
      *remaining = remainders[requests.size() - 1];
      errno = EINTR;
      return -1;
    }
    return 0;
  };
  sleep_whole_with(milliseconds(250), {.nanosleep = fake});
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].tv_sec, 0);
  EXPECT_EQ(requests[0].tv_nsec, 250'000'000);
  EXPECT_EQ(requests[1].tv_nsec, 200'000'000);
  EXPECT_EQ(requests[2].tv_nsec, 150'000'000);
}

TEST(SleepWholeTest, OtherErrorsEndTheSleep) {
  int calls = 0;
  sleep_whole_with(seconds(1) + milliseconds(5),
                   {.nanosleep = [&](const timespec* request, timespec*) {
                     ++calls;
                     EXPECT_EQ(request->tv_sec, 1);
                     EXPECT_EQ(request->tv_nsec, 5'000'000);
                     errno = EINVAL;
                     return -1;
                   }});
  EXPECT_EQ(calls, 1);
}

TEST(ProbeProcessTest, RealProcesses) {
  EXPECT_EQ(probe_process(::getpid()), ProcessState::Running);

  // A child that has exited and been reaped leaves a pid with no process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(probe_process(child), ProcessState::Gone);
}

extern "C" void note_alarm(int) {}

TEST(WaitForProcessTest, ReapsAChildThroughAnInterruptedWait) {
  // SIGALRM caught without SA_RESTART interrupts the blocking waitpid with
  // EINTR while the child still sleeps; the wait goes on.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = note_alarm;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(400'000);
    ::_exit(3);
  }
  int status = 0;
  EXPECT_EQ(wait_for_process(child, status, WNOHANG), 0) << "still running";
  itimerval alarm{};
  alarm.it_value.tv_usec = 50'000;
  ASSERT_EQ(::setitimer(ITIMER_REAL, &alarm, nullptr), 0);
  EXPECT_EQ(wait_for_process(child, status, 0), child);
  ::sigaction(SIGALRM, &previous, nullptr);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  // Reaped already: no such child.
  errno = 0;
  EXPECT_EQ(wait_for_process(child, status, 0), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace velto
