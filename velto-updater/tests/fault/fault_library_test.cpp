// The fault-injection library on a program of known calls: what it counts,
// which call it strikes and how, and that the children of the program run
// without it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "fault/fault_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace velto::test::fault {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each test runs a separate probe program with the library preloaded, then judges the run by three
// things: the lines the probe printed, the trace the library wrote, and what is left on disk. The
// test process itself does not preload the library, so its own file calls are neither counted nor
// struck.
class FaultLibraryTest : public ::testing::Test {
 protected:
  // Tests rely on both the size and the number of these entries. "content" is the 7 in "read ok
  // 7", and f as the only entry of d makes a listing yield three names: ".", ".." and "f". Another
  // file here would shift the readdir numbers used below.
  void SetUp() override {
    make_dirs(dir_ / "d");
    write_file(dir_ / "d/f", "content");
  }

  // Runs the probe with one argument per operation, in order. The map is taken by value, so
  // LD_PRELOAD is added to a copy and would override an entry of that name. Paths in the
  // operations are relative to the temporary directory, which is why "mkdir:m1" is checked as dir_
  // / "m1".
  Outcome probe(const std::vector<std::string>& ops, std::map<std::string, std::string> env) {
    std::vector<std::string> argv = {probe_path()};
    argv.insert(argv.end(), ops.begin(), ops.end());
    env["LD_PRELOAD"] = library_path();
    return run_settled(argv, env, dir_.path(), dir_ / "probe");
  }

  // Splits on newlines and keeps empty lines in the middle, but a final newline adds no empty
  // element: "a\n\nb\n" gives "a", "", "b". Empty text gives an empty vector, so a probe that
  // printed nothing fails an ElementsAre check instead of matching one blank line.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // For a last line without a newline, end is npos. The length npos - start is then larger
      // than what remains, and substr cuts it to the rest of the text. The check for npos must
      // follow the push, or that line would be lost.
      out.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }

  // The test framework builds a new fixture object for each test, so names such as m1 or trace can
  // be reused between tests. Within one test the directory is shared by all runs.
  TempDir dir_;
};

// With only LD_PRELOAD set the library must be transparent: real results, no faults, and no trace
// file, since VELTO_FAULT_COUNT_FILE is absent.
TEST_F(FaultLibraryTest, WithoutAFamilyEveryCallGoesThrough) {
  const Outcome run = probe({"mkdir:d/a", "rename:d/a:d/b", "rmdir:d/b", "read:d/f"}, {});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(lines(run.out), ElementsAre("mkdir ok", "rename ok", "rmdir ok", "read ok"));
  EXPECT_FALSE(path_exists(dir_ / "trace"));
}

// Numbers run per family, not per function or over the whole trace: rmdir and unlinkat share the
// counter of unlink, and openat that of open. An operation may make more than one call, so
// "read:d/f" adds an open entry before its read. Calls that fail for real are counted too, such as
// the unlinkat of a missing file.
TEST_F(FaultLibraryTest, TracesEveryCallOfEveryFamilyInOrder) {
  const Outcome run =
      probe({"mkdir:d/a", "rename:d/a:d/b", "rmdir:d/b", "open:d/f", "openat:d/f", "read:d/f",
             "write:d/g", "unlink:d/g", "unlinkat:d/missing", "stat:d/f", "lstat:d/f",
             "fstatat:d/f", "list:d", "kill:2147483646", "spawn:exit 3"},
            {{"VELTO_FAULT_COUNT_FILE", dir_ / "trace"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto calls = read_trace(dir_ / "trace");
  std::vector<std::string> shown;
  for (const auto& c : calls) {
    shown.push_back(c.family + " " + std::to_string(c.n) + " " + c.function + " " + c.outcome);
  }
  // `list` opens the directory, then reads ".", "..", "f" in an order of the
  // file system's choosing; only the outcome of the last readdir is fixed.
  ASSERT_EQ(shown.size(), 23u) << ::testing::PrintToString(shown);
  // The slice is valid only because the size was asserted first. The 23 entries are these 15, then
  // fdopendir and four readdir calls at 15 to 19, and kill, spawn and waitpid at 20 to 22.
  EXPECT_THAT(std::vector<std::string>(shown.begin(), shown.begin() + 15),
              ElementsAreArray({"mkdir 1 mkdir ok", "rename 1 rename ok", "unlink 1 rmdir ok",
                                "open 1 open ok", "open 2 openat ok", "open 3 open ok",
                                "read 1 read ok 7", "open 4 open ok", "write 1 write ok 1",
                                "unlink 2 unlink ok", "unlink 3 unlinkat err=2", "stat 1 stat ok",
                                "stat 2 lstat ok", "stat 3 fstatat ok", "open 5 open ok"}));
  // The directory family starts at fdopendir, so the three names are calls 2 to 4 and the readdir
  // that reports the end is call 5.
  EXPECT_EQ(shown[15], "dir 1 fdopendir ok");
  EXPECT_EQ(shown[19], "dir 5 readdir ok (end)");
  // The pid lies above the limit Linux sets for process ids, so the real kill fails with ESRCH (3)
  // and no process can be hit.
  EXPECT_EQ(shown[20], "kill 1 kill err=3");
  // The pid differs from run to run, so only the text around it is compared.
  EXPECT_THAT(shown[21], ::testing::StartsWith("spawn 1 posix_spawnp ok pid="));
  EXPECT_THAT(shown[22], ::testing::StartsWith("waitpid 1 waitpid ok pid="));
  // The trace holds the raw wait status, with the exit code in the second byte: exit 3 gives 3 *
  // 256 = 768.
  EXPECT_THAT(shown[22], ::testing::EndsWith(" status=768"));
}

// Each case makes three calls of one family and strikes the middle one, which shows both that the
// earlier call is spared and that the fault does not last into the later one. Mixed functions, as
// in unlink, unlinkat, rmdir, also show that the family counter picks the call.
TEST_F(FaultLibraryTest, StrikesTheChosenCallOfEachFamilyAndNoOther) {
  // The error is passed to the library as a decimal number, and the probe prints the errno it saw,
  // so each expected line repeats that value as Linux defines it: EXDEV is 18, ENOLCK is 37.
  struct Case {
    std::string family;
    std::vector<std::string> ops;
    int error;
    std::vector<std::string> expected;
  };
  // The cases run one after another in the same directory, so their inputs must not clash. The
  // flock case needs b, which is still there because its rename was the struck one, and f3 is kept
  // out of the unlink case since the later cases use it.
  for (const char* name : {"a", "b", "c", "r"}) make_dirs(dir_ / name);
  for (const char* name : {"f1", "f2", "f3"}) write_file(dir_ / name, "x");
  const Case cases[] = {
      {.family = "rename",
       .ops = {"rename:a:a2", "rename:b:b2", "rename:c:c2"},
       .error = EXDEV,
       .expected = {"rename ok", "rename err 18", "rename ok"}},
      {.family = "mkdir",
       .ops = {"mkdir:m1", "mkdir:m2", "mkdir:m3"},
       .error = ENOSPC,
       .expected = {"mkdir ok", "mkdir err 28", "mkdir ok"}},
      {.family = "unlink",
       .ops = {"unlink:f1", "unlinkat:f2", "rmdir:r"},
       .error = EIO,
       .expected = {"unlink ok", "unlinkat err 5", "rmdir ok"}},
      {.family = "open",
       .ops = {"open:f3", "openat:f3", "open:f3"},
       .error = EACCES,
       .expected = {"open ok", "openat err 13", "open ok"}},
      {.family = "read",
       .ops = {"read:f3", "read:f3", "read:f3"},
       .error = EIO,
       .expected = {"read ok", "read err 5", "read ok"}},
      {.family = "write",
       .ops = {"write:w1", "write:w2", "write:w3"},
       .error = EIO,
       .expected = {"write ok", "write err 5", "write ok"}},
      {.family = "stat",
       .ops = {"stat:f3", "lstat:f3", "fstatat:f3"},
       .error = EACCES,
       .expected = {"stat ok", "lstat err 13", "fstatat ok"}},
      {.family = "dir",
       .ops = {"list:d", "list:d", "list:d"},
       .error = ENOMEM,
       .expected = {"list ok 3", "list err 12 after 0", "list ok 3"}},
      {.family = "spawn",
       .ops = {"spawn:true", "spawn:true", "spawn:true"},
       .error = EAGAIN,
       .expected = {"spawn ok status 0", "spawn err 11", "spawn ok status 0"}},
      {.family = "kill",
       .ops = {"kill:2147483646", "kill:0", "kill:2147483646"},
       .error = EPERM,
       .expected = {"kill err 3", "kill err 1", "kill err 3"}},
      {.family = "flock",
       .ops = {"flock:b", "flock:b", "flock:b"},
       .error = ENOLCK,
       .expected = {"flock ok", "flock err 37", "flock ok"}},
      {.family = "sync",
       .ops = {"fsync:f3", "syncfs:f3", "fdatasync:f3"},
       .error = EIO,
       .expected = {"fsync ok", "syncfs err 5", "fdatasync ok"}},
  };
  // Helper calls do not disturb the count, as they belong to other families: a read operation also
  // opens its file, and a spawn also waits, yet the second operation is still call 2. Listings
  // differ, with five calls each: calls 1 to 5 are the first listing, 6 is the second fdopendir
  // and 7 its first readdir, hence "after 0".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    // The struck call is the second of its family; for `dir` that is the
    // first readdir of the second listing: fdopendir, then readdir x4.
    const std::string at = c.family == "dir" ? "7" : "2";
    const Outcome run = probe(c.ops, {{"VELTO_FAULT_FAMILY", c.family},
                                      {"VELTO_FAULT_AT", at},
                                      {"VELTO_FAULT_ERRNO", std::to_string(c.error)}});
    // The probe exits with 0 even when an operation fails, as failures are reported in its output.
    // Another exit code means that the run itself went wrong.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(lines(run.out), ElementsAreArray(c.expected));
  }
  // The struck calls did nothing.
  EXPECT_TRUE(path_exists(dir_ / "b"));
  // The printed error alone would not show whether the real call was still made behind it. The
  // state on disk does: b was not moved, m2 not created and f2 not removed.
  EXPECT_FALSE(path_exists(dir_ / "b2"));
  EXPECT_FALSE(path_exists(dir_ / "m2"));
  EXPECT_TRUE(path_exists(dir_ / "f2"));
}

// VELTO_FAULT_AT takes a comma-separated list of call numbers. With "2,3" the calls on either side
// succeed, so the fourth call also shows that numbering goes on after a strike.
TEST_F(FaultLibraryTest, StrikesEveryListedCallAndRecordsItInTheTrace) {
  const Outcome run = probe({"mkdir:m1", "mkdir:m2", "mkdir:m3", "mkdir:m4"},
                            {{"VELTO_FAULT_FAMILY", "mkdir"},
                             {"VELTO_FAULT_AT", "2,3"},
                             {"VELTO_FAULT_ERRNO", std::to_string(EACCES)},
                             {"VELTO_FAULT_COUNT_FILE", dir_ / "trace"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(lines(run.out), ElementsAre("mkdir ok", "mkdir err 13", "mkdir err 13", "mkdir ok"));
  const auto calls = read_trace(dir_ / "trace");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].outcome, "ok");
  // An injected error is recorded as "fault=" and a real one as "err=", so the trace tells them
  // apart although the caller sees a plain errno in both cases.
  EXPECT_EQ(calls[1].outcome, "fault=13");
  EXPECT_EQ(calls[2].outcome, "fault=13");
  EXPECT_EQ(calls[3].arguments, "m4");
}

// A kernel without syncfs, as the walk of the tree meets it; fsync is there.
TEST_F(FaultLibraryTest, WithoutSyncfsItFailsWithEnosysAndFsyncStays) {
  write_file(dir_ / "f", "x");
  // This switch needs no family or call number. It is apart from the strike settings and applies
  // to syncfs alone, though fsync belongs to the same family.
  const Outcome run = probe({"syncfs:f", "fsync:f"}, {{"VELTO_FAULT_NO_SYNCFS", "1"},
                                                      {"VELTO_FAULT_COUNT_FILE", dir_ / "trace"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(lines(run.out), ElementsAre("syncfs err 38", "fsync ok"));
  const auto calls = read_trace(dir_ / "trace");
  // Each of the two operations leaves two entries, with the sync call second in its pair, hence
  // the indexes 1 and 3. The missing syncfs appears as "err=38" and not as "fault=38", just as a
  // kernel's own ENOSYS would.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].family + " " + calls[1].outcome, "sync err=38");
  EXPECT_EQ(calls[3].family + " " + calls[3].outcome, "sync ok");
}

// Only call 1 is struck, so the repeated waitpid is call 2 and reaches the real function. The
// probe prints the interruption first and then the child's status, which shows that the child was
// still reaped after EINTR.
TEST_F(FaultLibraryTest, WaitpidInterruptedOnceIsRepeatedByTheCaller) {
  const Outcome run = probe({"spawn:exit 0"}, {{"VELTO_FAULT_FAMILY", "waitpid"},
                                               {"VELTO_FAULT_AT", "1"},
                                               {"VELTO_FAULT_ERRNO", std::to_string(EINTR)}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(lines(run.out), ElementsAre("waitpid err 4", "spawn ok status 0"));
}

// SIGKILL leaves no chance to flush buffers or clean up. The first "mkdir ok" can be expected only
// because that line has left the probe before the second call, and the trace entry for the struck
// call must likewise be written before the process dies.
TEST_F(FaultLibraryTest, KillModeEndsTheProgramInPlaceOfTheCall) {
  const Outcome run =
      probe({"mkdir:m1", "mkdir:m2", "mkdir:m3"}, {{"VELTO_FAULT_FAMILY", "mkdir"},
                                                   {"VELTO_FAULT_AT", "2"},
                                                   {"VELTO_FAULT_MODE", "kill"},
                                                   {"VELTO_FAULT_COUNT_FILE", dir_ / "trace"}});
  EXPECT_EQ(run.signal, SIGKILL);
  EXPECT_THAT(lines(run.out), ElementsAre("mkdir ok"));
  EXPECT_TRUE(path_exists(dir_ / "m1"));
  // The struck call must not take effect before the end, so m2 is missing as well as m3, which was
  // not reached.
  EXPECT_FALSE(path_exists(dir_ / "m2"));
  EXPECT_FALSE(path_exists(dir_ / "m3"));
  const auto calls = read_trace(dir_ / "trace");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].outcome, "kill");
}

TEST_F(FaultLibraryTest, SignalModeSendsTheSignalJustBeforeTheCall) {
  // The two groups of cases differ in what the struck second call does: without a block m2 is
  // missing, with a block it is made and only m3 is missing.
  struct Case {
    int signal;
    std::vector<std::string> ops;
    std::vector<std::string> out;
    std::vector<std::string> made;  // of m1, m2, m3
  };
  const Case cases[] = {
      // Not blocked: the process ends before the struck call is made.
      {SIGTERM, {"mkdir:m1", "mkdir:m2", "mkdir:m3"}, {"mkdir ok"}, {"m1"}},
      {SIGHUP, {"mkdir:m1", "mkdir:m2", "mkdir:m3"}, {"mkdir ok"}, {"m1"}},
      {SIGQUIT, {"mkdir:m1", "mkdir:m2", "mkdir:m3"}, {"mkdir ok"}, {"m1"}},
      {SIGUSR1, {"mkdir:m1", "mkdir:m2", "mkdir:m3"}, {"mkdir ok"}, {"m1"}},
      {SIGALRM, {"mkdir:m1", "mkdir:m2", "mkdir:m3"}, {"mkdir ok"}, {"m1"}},
      // Blocked: the call goes ahead, and the signal ends the process once
      // it is unblocked.
      {SIGINT,
       {"block", "mkdir:m1", "mkdir:m2", "unblock", "mkdir:m3"},
       {"block", "mkdir ok", "mkdir ok", "unblock"},
       {"m1", "m2"}},
      {SIGQUIT,
       {"block", "mkdir:m1", "mkdir:m2", "unblock", "mkdir:m3"},
       {"block", "mkdir ok", "mkdir ok", "unblock"},
       {"m1", "m2"}},
      {SIGUSR1,
       {"block", "mkdir:m1", "mkdir:m2", "unblock", "mkdir:m3"},
       {"block", "mkdir ok", "mkdir ok", "unblock"},
       {"m1", "m2"}},
      {SIGALRM,
       {"block", "mkdir:m1", "mkdir:m2", "unblock", "mkdir:m3"},
       {"block", "mkdir ok", "mkdir ok", "unblock"},
       {"m1", "m2"}},
  };
  // Each case gets its own directory and trace. In a shared one, the second case would find m1
  // already there and its first mkdir would fail.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const std::string sub = "case" + std::to_string(n++);
    make_dirs(dir_ / sub);
    std::vector<std::string> ops;
    for (const auto& op : c.ops) {
      // The test for rfind at position 0 means "starts with". It turns "mkdir:m1" into
      // "mkdir:case0/m1", where substr(6) skips the six characters of "mkdir:", and passes "block"
      // and "unblock" through unchanged.
      ops.push_back(op.rfind("mkdir:", 0) == 0 ? "mkdir:" + sub + "/" + op.substr(6) : op);
    }
    const std::string trace = dir_ / (sub + ".trace");
    const Outcome run = probe(ops, {{"VELTO_FAULT_FAMILY", "mkdir"},
                                    {"VELTO_FAULT_AT", "2"},
                                    {"VELTO_FAULT_MODE", "signal"},
                                    {"VELTO_FAULT_SIGNAL", std::to_string(c.signal)},
                                    {"VELTO_FAULT_COUNT_FILE", trace}});
    // Both groups end by the signal itself, at once or when it is unblocked. A normal exit would
    // mean that it was lost or ignored.
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_THAT(lines(run.out), ElementsAreArray(c.out));
    std::vector<std::string> made;
    // The names are tried in a fixed order, so the result can be compared directly with the list
    // in the case.
    for (const char* name : {"m1", "m2", "m3"}) {
      if (path_exists(dir_ / (sub + "/" + name))) made.push_back(name);
    }
    EXPECT_EQ(made, c.made);
    const auto calls = read_trace(trace);
    // Only the first two entries matter, so the total is left open. The second entry names the
    // signal even in the blocked cases, where the call went on to succeed.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[1].outcome, "signal=" + std::to_string(c.signal));
  }
}

// The exchange is a renameat2 call counted in the rename family. When it is taken away the caller
// gets EINVAL (22), the error Linux gives for a flag that the file system does not support.
TEST_F(FaultLibraryTest, ExchangeIsTracedAndCanBeTakenAway) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string out;        // the probe's line
    std::string outcome;    // of the traced call
    // Whole directories are swapped, not files, so a success shows in a/inner holding the text
    // written to b/inner. After a refusal it still reads "first".
    std::string a_content;  // of d/a/inner afterwards
  };
  const Case cases[] = {
      {"offered", {}, "exchange ok", "ok", "second"},
      {"not offered", {{"VELTO_FAULT_NO_EXCHANGE", "1"}}, "exchange err 22", "err=22", "first"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "case" + std::to_string(n++);
    make_dirs(dir_ / (sub + "/a"));
    make_dirs(dir_ / (sub + "/b"));
    write_file(dir_ / (sub + "/a/inner"), "first");
    write_file(dir_ / (sub + "/b/inner"), "second");
    // The case is const and its map holds only the switch under test, so the trace path is added
    // to a copy.
    std::map<std::string, std::string> env = c.env;
    env["VELTO_FAULT_COUNT_FILE"] = dir_ / (sub + ".trace");
    const Outcome run = probe({"exchange:" + sub + "/a:" + sub + "/b"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(lines(run.out), ElementsAre(c.out));
    EXPECT_EQ(read_file(dir_ / (sub + "/a/inner")), c.a_content);
    const auto calls = read_trace(dir_ / (sub + ".trace"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].family, "rename");
    EXPECT_EQ(calls[0].function, "renameat2");
    // The trace marks the flag in the arguments, which sets an exchange apart from a plain rename
    // of the same two paths.
    EXPECT_THAT(calls[0].arguments, ::testing::EndsWith(sub + "/b (exchange)"));
    EXPECT_EQ(calls[0].outcome, c.outcome);
  }
}

// Here the strike number picks the call that arms the failure, not the one that fails. One
// allocation is refused and the next succeeds, so the last "alloc" prints ok.
TEST_F(FaultLibraryTest, OomModeFailsTheFirstAllocationAfterTheStruckCall) {
  // The first line out allocates the output buffer; the struck call itself
  // goes ahead. The probe reads its next operation into a string, which
  // then meets the failure as std::bad_alloc; the operation after it runs.
  const Outcome run = probe({"alloc", "mkdir:m1", "rename:m1:m2", "alloc", "alloc"},
                            {{"VELTO_FAULT_FAMILY", "rename"},
                             {"VELTO_FAULT_AT", "1"},
                             {"VELTO_FAULT_MODE", "oom"},
                             {"VELTO_FAULT_COUNT_FILE", dir_ / "trace"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(lines(run.out),
              ElementsAre("alloc ok", "mkdir ok", "rename ok", "bad_alloc", "alloc ok"));
  EXPECT_TRUE(path_exists(dir_ / "m2"));
  const auto calls = read_trace(dir_ / "trace");
  // The three entries are mkdir, rename and the refused malloc. Successful allocations are not
  // traced, and the rename reads "ok" because it was not itself hit. The failure carries ENOMEM
  // (12).
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].outcome, "ok");
  EXPECT_EQ(calls[2].family, "alloc");
  EXPECT_EQ(calls[2].function, "malloc");
  EXPECT_EQ(calls[2].outcome, "fault=12");
}

TEST_F(FaultLibraryTest, ChildrenRunWithoutTheLibrary) {
  // The child shell and the programs it starts make many calls of every
  // family; none of them may be counted or struck.
  const Outcome run =
      probe({"spawn:printf '%s\\n' \"${LD_PRELOAD-none}\"; cat d/f >/dev/null && mkdir d/sub"},
            {{"VELTO_FAULT_FAMILY", "mkdir"},
             {"VELTO_FAULT_AT", "1"},
             {"VELTO_FAULT_COUNT_FILE", dir_ / "trace"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The shell form ${LD_PRELOAD-none} gives "none" only if the variable is unset; an empty value
  // would print a blank line. Status 0 also needs the child's mkdir to succeed, although a strike
  // on the first mkdir is set.
  EXPECT_THAT(lines(run.out), ElementsAre("none", "spawn ok status 0"));
  EXPECT_TRUE(is_directory(dir_ / "d/sub"));
  const auto counts = count_by_family(read_trace(dir_ / "trace"));
  // The whole map is compared, so an extra entry from the child, such as an open by cat, would
  // fail the test. Only the parent's spawn and its wait remain.
  EXPECT_EQ(counts, (std::map<std::string, int>{{"spawn", 1}, {"waitpid", 1}}));
}

// A forked child keeps the parent's memory, the loaded library included, so removing LD_PRELOAD
// from an environment cannot shield it as it does a spawned program.
TEST_F(FaultLibraryTest, AForkedChildNeitherCountsNorIsStruck) {
  const Outcome run =
      probe({"forkmkdir:d/child", "mkdir:d/parent"}, {{"VELTO_FAULT_FAMILY", "mkdir"},
                                                      {"VELTO_FAULT_AT", "1"},
                                                      {"VELTO_FAULT_ERRNO", std::to_string(EACCES)},
                                                      {"VELTO_FAULT_COUNT_FILE", dir_ / "trace"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The child's mkdir comes first, yet the parent's one is struck as call 1. Had the child used up
  // that number, or been struck itself, these two lines would differ.
  EXPECT_THAT(lines(run.out), ElementsAre("forkmkdir status 0", "mkdir err 13"));
  EXPECT_TRUE(is_directory(dir_ / "d/child"));
  // One mkdir entry for two directories attempted: the child's call left no trace. The waitpid is
  // the parent's, and the fork itself adds no entry.
  EXPECT_EQ(count_by_family(read_trace(dir_ / "trace")),
            (std::map<std::string, int>{{"mkdir", 1}, {"waitpid", 1}}));
}

}  // namespace
}  // namespace velto::test::fault
