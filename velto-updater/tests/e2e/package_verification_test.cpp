// Package verification through the built binary: every kind is verified
// before the installation is chosen, and a refused package leaves the disk
// and the installed bundle as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <thread>

#include "support/bounded_run.hpp"
#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace velto::test {
namespace {

// Runs the built helper on packages that are good, mismatched, missing, unreadable or swapped
// during the run, and checks the exit status and the error line it prints. The fixture lays out
// one set of package files with the digest of the main one, and the tests pass them to the helper
// through a plan. Three of the four tests ask for the windows_inno kind, whose refusal comes after
// verification, so kRefusal in the output means that the package passed. The fourth gives a
// package that must fail and looks at the installed bundle instead.
const std::string kRefusal = kInstall + "Windows Inno installation is only supported on Windows";
const std::string kMissing = kInstall + "update package does not exist: ";
const std::string kMismatch = "downloaded package hash mismatch: expected ";
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The cast to unsigned char comes first because toupper is undefined for a negative char.
std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class PackageVerificationE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three and a bit read buffers, so the digest spans several reads.
    std::string content(3 * 65536 + 17, '\0');
    // The i / 251 term makes the buffers differ. 65536 * 7 is a multiple of 256, so i * 7 alone
    // would give every buffer the same bytes; i / 251 grows by 261 or 262 per buffer, which shifts
    // the bytes by 5 or 6. A buffer hashed twice or out of order thus changes the digest.
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>(i * 7 + i / 251);
    make_dirs(dir_ / "pkg");
    write_file(dir_ / "pkg/package.zip", content);
    write_file(dir_ / "pkg/empty.zip", "");
    // Link targets are resolved from the folder of the link, so link.zip reaches pkg/package.zip
    // whatever the helper's working directory is.
    make_symlink("package.zip", dir_ / "pkg/link.zip");
    make_symlink("nowhere.zip", dir_ / "pkg/dangling.zip");
    make_dirs(dir_ / "pkg/directory.zip");
    digest_ = sha256_of_file(dir_ / "pkg/package.zip");
    // The digest also goes into the expected error lines, so a hash that could not be taken must
    // stop the test here.
    ASSERT_EQ(digest_.size(), 64u);
  }

  // Overwrites plan.json on each call, so one test can run many plans in turn. An empty path_env
  // adds no PATH entry to the options.
  ProcessResult run(const PlanJson& plan, const std::string& cwd = "",
                    const std::string& path_env = "") const {
    write_file(dir_ / "plan.json", plan.text());
    ProcessOptions options{.cwd = cwd};
    if (!path_env.empty()) options.env["PATH"] = path_env;
    return run_helper({"--plan", dir_ / "plan.json"}, options);
  }

  TempDir dir_;
  std::string digest_;
};

TEST_F(PackageVerificationE2eTest, OnlyARegularFileWithTheExactDigestPasses) {
  struct Case {
    std::string package_path;
    std::string package_sha256;
    std::string cwd;
    std::string error_line;
  };
  // The first four rows pass verification and end at kRefusal. The digest is compared as exact
  // text: upper case, a leading space or a 0x prefix is a mismatch even though the bytes are
  // right, and the line quotes the expected text as given. A dangling link and a directory are
  // reported like a missing file. In the last row the relative path is looked up in the working
  // directory, where there is no package.zip, since the file is in pkg.
  const Case cases[] = {
      {dir_ / "pkg/package.zip", digest_, "", kRefusal},
      {dir_ / "pkg/link.zip", digest_, "", kRefusal},
      {"pkg/package.zip", digest_, dir_.path(), kRefusal},
      {dir_ / "pkg/empty.zip", kEmptyDigest, "", kRefusal},
      {dir_ / "pkg/package.zip", upper(digest_), "",
       kMismatch + upper(digest_) + ", got " + digest_},
      {dir_ / "pkg/package.zip", " " + digest_, "", kMismatch + " " + digest_ + ", got " + digest_},
      {dir_ / "pkg/package.zip", "0x" + digest_, "",
       kMismatch + "0x" + digest_ + ", got " + digest_},
      {dir_ / "pkg/package.zip", "", "", kMismatch + ", got " + digest_},
      {dir_ / "pkg/empty.zip", digest_, "", kMismatch + digest_ + ", got " + kEmptyDigest},
      {dir_ / "pkg/missing.zip", digest_, "", kMissing + (dir_ / "pkg/missing.zip")},
      {dir_ / "pkg/dangling.zip", digest_, "", kMissing + (dir_ / "pkg/dangling.zip")},
      {dir_ / "pkg/directory.zip", digest_, "", kMissing + (dir_ / "pkg/directory.zip")},
      {"package.zip", digest_, dir_.path(), kMissing + "package.zip"},
  };
  const std::string before = read_file(dir_ / "pkg/package.zip");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package_path + " expecting " + c.package_sha256);
    PlanJson plan(c.package_path, c.package_sha256, dir_ / "Applications/Velto.app",
                  dir_ / "result.json");
    plan.set("assetKind", "windows_inno");
    const auto r = run(plan, c.cwd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.error_line + "\n");
    // Each run must replace the result of the row before, as all rows share this path.
    EXPECT_EQ(read_file(dir_ / "result.json"), default_result_document(c.error_line));
  }
  EXPECT_EQ(read_file(dir_ / "pkg/package.zip"), before);
  // The same five names as SetUp made: no package was removed and no working file was left beside
  // them.
  EXPECT_EQ(entries(dir_ / "pkg"), (std::set<std::string>{"package.zip", "empty.zip", "link.zip",
                                                          "dangling.zip", "directory.zip"}));
}

TEST_F(PackageVerificationE2eTest, RefusedZipPackageLeavesTheInstalledBundleUntouched) {
  make_dirs(dir_ / "Applications/Velto.app/Contents/MacOS");
  write_file(dir_ / "Applications/Velto.app/Contents/MacOS/velto", "old", 0755);
  // Stand-in tools that leave a mark if anything runs them.
  make_dirs(dir_ / "bin");
  for (const char* tool : {"ditto", "open"}) {
    write_file(dir_ / ("bin/" + std::string(tool)),
               "#!/bin/sh\ntouch '" + (dir_ / "ran-") + tool + "'\n", 0755);
  }
  // The right digest in upper case: the package itself is intact, and the text comparison alone
  // refuses it.
  PlanJson plan(dir_ / "pkg/package.zip", upper(digest_), dir_ / "Applications/Velto.app",
                dir_ / "result.json");
  plan.set_raw("relaunch", "true");
  const auto r = run(plan, "", dir_ / "bin");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kMismatch + upper(digest_) + ", got " + digest_ + "\n");
  // No staged or backup copy may remain next to the bundle.
  EXPECT_EQ(entries(dir_ / "Applications"), std::set<std::string>{"Velto.app"});
  EXPECT_EQ(read_file(dir_ / "Applications/Velto.app/Contents/MacOS/velto"), "old");
  EXPECT_FALSE(path_exists(dir_ / "ran-ditto"));
  EXPECT_FALSE(path_exists(dir_ / "ran-open"));
}

TEST_F(PackageVerificationE2eTest, UnreadablePackageIsAnIoError) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "running as root and cannot run as user 65534";
  // Mode 0200 takes away read permission but leaves the file in place, so the helper still finds
  // it and fails with EACCES on opening it. SetUp has already taken the digest, which needed a
  // readable file. Root ignores these bits, hence the unprivileged run.
  ASSERT_EQ(::chmod((dir_ / "pkg/package.zip").c_str(), 0200), 0);
  PlanJson plan(dir_ / "pkg/package.zip", digest_, dir_ / "Applications/Velto.app",
                dir_ / "result.json");
  plan.set("assetKind", "windows_inno");
  write_file(dir_ / "plan.json", plan.text());
  const auto r = run_helper_unprivileged(dir_.path(), {"--plan", dir_ / "plan.json"});
  const std::string line = io_error(EACCES);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_EQ(read_file(dir_ / "result.json"), default_result_document(line));
}

// The package alternates between the real file and a FIFO without a writer
// while the helper runs again and again. Whenever the FIFO is what the helper
// opens after finding the file, a blocking opening would wait for ever; each
// run gets a bounded time and is killed after it, so that a helper that
// blocks fails the test instead of hanging it.
TEST_F(PackageVerificationE2eTest, PackageSwappedForAFifoNeverBlocksTheHelper) {
  const std::string target = dir_ / "pkg/swapping.zip";
  const std::string file_stash = dir_ / "pkg/file-stash";
  const std::string fifo_stash = dir_ / "pkg/fifo-stash";
  write_file(target, read_file(dir_ / "pkg/package.zip"));
  ASSERT_EQ(::mkfifo(fifo_stash.c_str(), 0600), 0);
  PlanJson plan(target, digest_, dir_ / "Applications/Velto.app", dir_ / "result.json");
  plan.set("assetKind", "windows_inno");
  write_file(dir_ / "plan.json", plan.text());

  std::atomic<bool> stop{false};
  // Each turn shows the target path as absent, the FIFO, absent again and then the real file. A
  // rename is atomic, so the helper never sees a half-made entry.
  std::thread swapper([&] {
    while (!stop) {
      std::rename(target.c_str(), file_stash.c_str());
      std::rename(fifo_stash.c_str(), target.c_str());
      std::rename(target.c_str(), fifo_stash.c_str());
      std::rename(file_stash.c_str(), target.c_str());
    }
  });
  // In order: the real file was there throughout, no regular file was found, or the path vanished
  // between the check and the opening. A FIFO read as an empty file would give a hash mismatch,
  // which is not in the set and fails the test.
  const std::set<std::string> allowed = {kRefusal + "\n", kMissing + target + "\n",
                                         io_error(ENOENT) + "\n"};
  std::map<std::string, int> seen;
  int blocked = 0;
  // Ends at the first blocked run, so a blocking helper costs one time limit and not 300.
  for (int i = 0; i < 300 && blocked == 0; ++i) {
    const BoundedResult run =
        run_bounded({helper_binary(), "--plan", dir_ / "plan.json"}, {}, 5.0, dir_ / "run");
    if (run.timed_out) {
      ++blocked;
      continue;
    }
    // The checks up to the join must not return early: destroying a thread that is still joinable
    // ends the whole test program.
    EXPECT_EQ(run.process.exit_code, 1);
    ++seen[run.process.err];
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(blocked, 0) << "the helper blocked on the FIFO";
  for (const auto& [line, count] : seen) {
    EXPECT_TRUE(allowed.count(line) == 1) << count << " runs printed " << line;
  }
}

// The crypto library's configuration is read from the inherited OPENSSL_CONF
// unless the helper declines it: a FIFO there would block the digest for
// good, and a configuration file that cannot be parsed or that names a module
// to load must change nothing either. Each run is bounded, so a blocking one
// fails the test instead of hanging it.
TEST_F(PackageVerificationE2eTest, InheritedCryptoConfigurationIsNeverRead) {
  ASSERT_EQ(::mkfifo((dir_ / "conf.fifo").c_str(), 0600), 0);
  write_file(dir_ / "broken.cnf",
             "openssl_conf = init\n[init]\nproviders = list\n"
             "[list]\nhostile = section\n[section]\n"
             "module = " +
                 (dir_ / "missing-module.so") + "\nactivate = 1\n");
  PlanJson plan(dir_ / "pkg/package.zip", digest_, dir_ / "Applications/Velto.app",
                dir_ / "result.json");
  plan.set("assetKind", "windows_inno");
  write_file(dir_ / "plan.json", plan.text());
  for (const std::string& conf : {dir_ / "conf.fifo", dir_ / "broken.cnf", dir_ / "pkg"}) {
    SCOPED_TRACE(conf);
    const BoundedResult run = run_bounded({helper_binary(), "--plan", dir_ / "plan.json"},
                                          {.env = {{"OPENSSL_CONF", conf}}}, 10.0, dir_ / "run");
    ASSERT_FALSE(run.timed_out) << "the helper blocked on its crypto configuration";
    EXPECT_EQ(run.process.exit_code, 1);
    EXPECT_EQ(run.process.err, kRefusal + "\n");
    EXPECT_EQ(read_file(dir_ / "result.json"), default_result_document(kRefusal));
  }
}

}  // namespace
}  // namespace velto::test
