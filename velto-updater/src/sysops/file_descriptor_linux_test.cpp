// The three ways the Linux side marks inherited descriptors close-on-exec,
// each on its own, with a descriptor above a lowered soft limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "support/files.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "sysops/file_descriptor_backend.hpp"

namespace velto {
namespace {

using test::TempDir;
using test::write_file;

bool close_on_exec(int fd) {
  // A closed descriptor makes F_GETFD fail and gives false here, so a true answer also shows that
  // the descriptor is still open.
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(MarkInheritedDescriptorsTest, EachWayMarksDescriptorsAboveTheSoftLimit) {
  struct Case {
    std::string name;
    std::function<bool()> mark;
  };
  const Case cases[] = {
      {"close_range", [] { return file_descriptor_backend::mark_by_range(); }},
      {"listing", [] { return file_descriptor_backend::mark_listed(); }},
      {"every number",
       [] {
         // The end is exclusive: 1001 is the smallest bound that still reaches 1000.
         file_descriptor_backend::mark_up_to(1001);
         return true;
       }},
  };
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 1000) {
    GTEST_SKIP() << "the hard descriptor limit is below 1001";
  }
  TempDir dir;
  write_file(dir / "held", "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int low = ::open((dir / "held").c_str(), O_RDONLY);  // not close-on-exec
    ASSERT_GE(low, 3);
    // The copy dup2 makes starts without close-on-exec, so a mark found on 1000 later comes from
    // the way under test.
    ASSERT_EQ(::dup2(low, 1000), 1000) << std::strerror(errno);
    bool done = false;
    {
      // Lowering the limit closes nothing: 1000 stays open above 256. The block covers the marking
      // alone, since a dup2 to 1000 under that limit would fail.
      const test::ScopedSoftLimit lowered(RLIMIT_NOFILE, 256);
      done = c.mark();
    }
    if (c.name == "close_range" && !done) {
      std::printf("close_range with CLOSE_RANGE_CLOEXEC is missing here: not tested\n");
    } else {
      EXPECT_TRUE(done);
      EXPECT_TRUE(close_on_exec(low));
      EXPECT_TRUE(close_on_exec(1000));
    }
    // The standard streams must stay inheritable for the tools, so marking has to begin at 3.
    for (int fd = 0; fd <= 2; ++fd) EXPECT_FALSE(close_on_exec(fd)) << fd;
    // A successful close shows the descriptor was marked, not closed, and frees the number for the
    // next round.
    EXPECT_EQ(::close(1000), 0) << "still open";
    EXPECT_EQ(::close(low), 0) << "still open";
  }
}

}  // namespace
}  // namespace velto
