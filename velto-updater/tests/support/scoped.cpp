/*
 * Each class changes one piece of process-wide state in its constructor, keeps the old value and
 * puts it back in its destructor. Objects for the same state must therefore end in the reverse
 * order of their creation, as nested scopes do.
 */
#include "support/scoped.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace velto::test {

// Holding a descriptor instead of a path lets fchdir return even if the old folder has been
// renamed meanwhile.
ScopedChdir::ScopedChdir(const std::string& path)
    : previous_fd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  EXPECT_GE(previous_fd_, 0) << "cannot open the working directory";
  EXPECT_EQ(::chdir(path.c_str()), 0) << "cannot enter " << path;
}

ScopedChdir::~ScopedChdir() {
  if (previous_fd_ < 0) return;
  EXPECT_EQ(::fchdir(previous_fd_), 0);
  ::close(previous_fd_);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, which may invalidate getenv's pointer. An unset
  // variable leaves previous_ empty, unlike one set to "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedUmask::ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(previous_); }

ScopedSoftLimit::ScopedSoftLimit(int resource, rlim_t soft) : resource_(resource) {
  EXPECT_EQ(::getrlimit(resource_, &previous_), 0);
  struct rlimit lowered = previous_;
  // With a hard limit of 100, a request for 500 becomes 100.
  lowered.rlim_cur =
      lowered.rlim_max != RLIM_INFINITY && soft > lowered.rlim_max ? lowered.rlim_max : soft;
  EXPECT_EQ(::setrlimit(resource_, &lowered), 0);
}

ScopedSoftLimit::~ScopedSoftLimit() { ::setrlimit(resource_, &previous_); }

ScopedSignal::ScopedSignal(int signal, void (*handler)(int)) : signal_(signal) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  EXPECT_EQ(::sigaction(signal_, &action, &previous_), 0);
}

ScopedSignal::~ScopedSignal() { ::sigaction(signal_, &previous_, nullptr); }

}  // namespace velto::test
