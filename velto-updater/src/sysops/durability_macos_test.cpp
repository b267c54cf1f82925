// The macOS backend of sync_tree and sync_entry over the stand-in of
// F_FULLFSYNC (tests/stand_ins/macos_fcntl): one F_FULLFSYNC on the top after
// the walk, on the descriptor for an entry, fsync standing where the file
// system refuses it, and none at all for what is no file. Built on other
// systems than macOS only, beside durability_test.cpp over the same backend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/temp_dir.hpp"
#include "sysops/durability.hpp"
#include "sysops/file_descriptor.hpp"

namespace velto {
namespace {

using test::HasOutcome;
using test::os_error;
using test::TempDir;

struct StandIn {
  explicit StandIn(int error) {
    velto_stand_in_full_fsync_error = error;
    velto_stand_in_full_fsync_calls = 0;
    velto_stand_in_full_fsync_last_device = 0;
    velto_stand_in_full_fsync_last_inode = 0;
  }
  ~StandIn() { velto_stand_in_full_fsync_error = 0; }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  static bool last_was(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == velto_stand_in_full_fsync_last_device &&
           st.st_ino == velto_stand_in_full_fsync_last_inode;
  }
};

// What F_FULLFSYNC answers, and what that makes of the sync.
struct Answer {
  int error;            // 0: it syncs
  std::string outcome;  // empty: success
};

const Answer kAnswers[] = {
    {0, ""},
    // The file system has no F_FULLFSYNC: fsync stands.
    {ENOTSUP, ""},
    {EINVAL, ""},
    {EOPNOTSUPP, ""},
    // The drive failed to write its cache out.
    {EIO, os_error(EIO)},
    {ENOSPC, os_error(ENOSPC)},
};

TEST(FullFsyncTest, ATreeGetsOneFullSyncOnItsTopAfterTheWalk) {
  TempDir dir;
  test::make_dirs(dir / "tree/a/b");
  test::write_file(dir / "tree/a/b/file", "x\n");
  test::write_file(dir / "tree/top-file", "y\n");
  for (const auto& answer : kAnswers) {
    SCOPED_TRACE(answer.error);
    const StandIn stand_in(answer.error);
    EXPECT_THAT(sync_tree(dir / "tree"), HasOutcome(answer.outcome));
    EXPECT_EQ(velto_stand_in_full_fsync_calls, 1);
    EXPECT_TRUE(StandIn::last_was(dir / "tree"));
  }
}

TEST(FullFsyncTest, AnEntryGetsAFullSyncAndWhatIsNoFileNone) {
  TempDir dir;
  test::write_file(dir / "file", "x\n");
  test::make_dirs(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Entry {
    std::string path;
    int flags;
    bool full_sync;  // whether F_FULLFSYNC is asked
  };
  const Entry entries[] = {
      {dir / "file", O_WRONLY, true},
      {dir / "folder", O_RDONLY | O_DIRECTORY, true},
      {dir / "fifo", O_RDWR, false},
      {"/dev/null", O_WRONLY, false},
  };
  for (const auto& entry : entries) {
    for (const auto& answer : kAnswers) {
      SCOPED_TRACE(entry.path + " " + std::to_string(answer.error));
      const UniqueFd fd(::open(entry.path.c_str(), entry.flags));
      ASSERT_GE(fd.get(), 0);
      const StandIn stand_in(answer.error);
      EXPECT_THAT(sync_entry(fd.get()), HasOutcome(entry.full_sync ? answer.outcome : ""));
      EXPECT_EQ(velto_stand_in_full_fsync_calls, entry.full_sync ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace velto
