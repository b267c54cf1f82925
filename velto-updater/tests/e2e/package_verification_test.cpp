// Package verification through the built binary: every kind is verified
// before the installation is chosen, and a refused package leaves the disk
// and the installed bundle as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "support/files.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_env.hpp"

namespace velto::testing {
namespace {

const std::string kRefusal =
    "update installation failed: Windows Inno installation is only supported on Windows";
const std::string kMissing = "update installation failed: update package does not exist: ";
const std::string kMismatch = "downloaded package hash mismatch: expected ";
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

class PackageVerificationE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three and a bit read buffers, so the digest spans several reads.
    std::string content(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
      content[i] = static_cast<char>(i * 7 + i / 251);
    make_dirs(dir_ / "pkg");
    write_file(dir_ / "pkg/package.zip", content);
    write_file(dir_ / "pkg/empty.zip", "");
    make_symlink("package.zip", dir_ / "pkg/link.zip");
    make_symlink("nowhere.zip", dir_ / "pkg/dangling.zip");
    make_dirs(dir_ / "pkg/directory.zip");
    digest_ = sha256_of_file(dir_ / "pkg/package.zip");
    ASSERT_EQ(digest_.size(), 64u);
  }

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
    EXPECT_EQ(read_file(dir_ / "result.json"), default_result_document(c.error_line));
  }
  EXPECT_EQ(read_file(dir_ / "pkg/package.zip"), before);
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
  PlanJson plan(dir_ / "pkg/package.zip", upper(digest_), dir_ / "Applications/Velto.app",
                dir_ / "result.json");
  plan.set_raw("relaunch", "true");
  const auto r = run(plan, "", dir_ / "bin");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kMismatch + upper(digest_) + ", got " + digest_ + "\n");
  EXPECT_EQ(entries(dir_ / "Applications"), std::set<std::string>{"Velto.app"});
  EXPECT_EQ(read_file(dir_ / "Applications/Velto.app/Contents/MacOS/velto"), "old");
  EXPECT_FALSE(path_exists(dir_ / "ran-ditto"));
  EXPECT_FALSE(path_exists(dir_ / "ran-open"));
}

TEST_F(PackageVerificationE2eTest, UnreadablePackageIsAnIoError) {
  if (!can_run_unprivileged()) GTEST_SKIP() << "running as root and cannot run as user 65534";
  ASSERT_EQ(::chmod((dir_ / "pkg/package.zip").c_str(), 0200), 0);
  PlanJson plan(dir_ / "pkg/package.zip", digest_, dir_ / "Applications/Velto.app",
                dir_ / "result.json");
  plan.set("assetKind", "windows_inno");
  write_file(dir_ / "plan.json", plan.text());
  const auto r = run_helper_unprivileged(dir_.path(), {"--plan", dir_ / "plan.json"});
  const std::string line =
      "failed to read or write update files: " + std::string(std::strerror(EACCES)) +
      " (os error 13)";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, line + "\n");
  EXPECT_EQ(read_file(dir_ / "result.json"), default_result_document(line));
}

}  // namespace
}  // namespace velto::testing
