/*
 * Runs package digesting and verification against real entries in a temporary directory: files,
 * links, directories and FIFOs. The digest tests compare digest_file with fixed digests or with a
 * helper's digest of the same file, and check failures by their error text. The verification tests
 * share a fixture whose entries are made anew for each test, so one test may change modes or move
 * entries without disturbing another. The last test enters through verify_package_with, whose hook
 * lets it replace the package between the path check and the opening.
 */
#include "security/package_verification.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "security/package_verification_detail.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace velto {
namespace {

using ::velto::test::HasError;
using ::velto::test::HasOutcome;
using ::velto::test::io_error;
using ::velto::test::IsOk;
using ::velto::test::kInstall;
using ::velto::test::make_dirs;
using ::velto::test::make_symlink;
using ::velto::test::os_error;
using ::velto::test::read_file;
using ::velto::test::sha256_of_file;
using ::velto::test::TempDir;
using ::velto::test::varied_bytes;
using ::velto::test::write_file;

// Lower case matters here: to_hex writes lower case and verify_package compares byte for byte, so
// these strings serve both as results and as accepted input.
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(DigestFileTest, FipsExampleMessages) {
  struct Case {
    const char* name;
    std::string content;
    std::string digest;
  };
  // The last message exceeds one buffer: 1000000 = 15 * 65536 + 16960, so even with full reads it
  // takes sixteen updates. The empty one reaches finish without any update.
  const Case cases[] = {
      {"abc", "abc", kAbcDigest},
      {"empty", "", kEmptyDigest},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse one path, so the shorter content of a later case has to replace the earlier
    // one entirely.
    write_file(dir / "message", c.content);
    const auto digest = digest_file(dir / "message");
    ASSERT_THAT(digest, IsOk());
    EXPECT_EQ(digest.value(), c.digest);
  }
}

TEST(DigestFileTest, SizesAtAndAroundBufferMultiplesMatchWholeContentDigest) {
  constexpr std::size_t kB = kDigestBufferSize;
  // With full reads, kB - 1 ends in a short read, kB in a full read followed by a zero count, and
  // kB + 1 in a read of a single byte. A loop that took a short read for the end, or hashed the
  // whole buffer instead of count bytes, would show here.
  const std::size_t sizes[] = {1,      kB - 1,     kB,         kB + 1,  2 * kB - 1,
                               2 * kB, 2 * kB + 1, 5 * kB + 7, 16 * kB, 16 * kB + 1};
  TempDir dir;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    write_file(dir / "package", varied_bytes(size));
    const auto digest = digest_file(dir / "package");
    ASSERT_THAT(digest, IsOk());
    EXPECT_EQ(digest.value(), sha256_of_file(dir / "package"));
  }
}

TEST(DigestFileTest, ShortReadsFromAPipeAddUpToTheWholeContent) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string content = varied_bytes(3 * kDigestBufferSize + 123);
  // Bytes read from a FIFO are gone, so the expected digest is taken from a regular file with the
  // same content.
  write_file(dir / "copy", content);
  // The writer hands the bytes over in pieces far smaller than the buffer, so
  // most reads return less than they asked for.
  std::thread writer([&] {
    // Opening a FIFO blocks until the other end is opened too, hence the separate thread: this
    // open and the one in digest_file wait for each other. The reader sees the end of the content
    // only once this descriptor is closed.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    for (std::size_t at = 0; at < content.size();) {
      const std::size_t piece = std::min<std::size_t>(977, content.size() - at);
      const ssize_t n = ::write(fd, content.data() + at, piece);
      if (n <= 0) break;
      // Advances by what was written, not by what was offered, so a partial write resumes at the
      // right byte.
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  const auto digest = digest_file(fifo);
  // Joined before the assertion, which may return from the test: destroying a thread that is still
  // joinable terminates the program.
  writer.join();
  ASSERT_THAT(digest, IsOk());
  EXPECT_EQ(digest.value(), sha256_of_file(dir / "copy"));
}

TEST(DigestFileTest, FollowsSymbolicLinks) {
  TempDir dir;
  write_file(dir / "package", "abc");
  // Link targets are relative to the link's own directory, so they resolve whatever the working
  // directory is.
  make_symlink("package", dir / "link");
  make_symlink("link", dir / "link-to-link");
  for (const char* name : {"link", "link-to-link"}) {
    SCOPED_TRACE(name);
    const auto digest = digest_file(dir / name);
    ASSERT_THAT(digest, IsOk());
    EXPECT_EQ(digest.value(), kAbcDigest);
  }
}

TEST(DigestFileTest, UnopenableOrUnreadablePathsGiveTheSystemError) {
  TempDir dir;
  make_dirs(dir / "directory");
  make_symlink("nowhere", dir / "dangling");
  write_file(dir / "file", "abc");
  struct Case {
    std::string path;
    std::string error;
  };
  // The directory opens read-only without trouble and fails at the first read, while the other
  // paths fail at the opening. The explicit length 7 keeps the bytes after the NUL; without it the
  // string would end at "abc".
  const Case cases[] = {
      {dir / "missing", os_error(ENOENT)},
      {dir / "dangling", os_error(ENOENT)},
      {dir / "file/below-a-file", os_error(ENOTDIR)},
      {dir / "directory", os_error(EISDIR)},
      {"", os_error(ENOENT)},
      {std::string("abc\0def", 7), "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(digest_file(c.path), HasError(c.error));
  }
}

TEST(DigestFileTest, FileWithoutReadPermissionGivesEacces) {
  TempDir dir;
  // Mode 0200 lets the owner write but not read. Root would pass over the mode, so the digest has
  // to run as an unprivileged user.
  write_file(dir / "package", "abc", 0200);
  const auto outcome = test::run_unprivileged(dir, [&] {
    const auto r = digest_file(dir / "package");
    return r.ok() ? std::string("ok") : r.error().display();
  });
  if (!outcome) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(*outcome, os_error(EACCES));
}

class VerifyPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "package", "abc");
    write_file(dir_ / "empty", "");
    make_symlink("package", dir_ / "link");
    make_symlink("nowhere", dir_ / "dangling");
    make_dirs(dir_ / "directory");
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // FIFO.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  }
  TempDir dir_;
};

TEST_F(VerifyPackageTest, AcceptsOnlyTheExactDigestOfARegularFile) {
  const std::string kMismatch = "downloaded package hash mismatch: expected ";
  const std::string kMissing = kInstall + "update package does not exist: ";
  std::string upper = kAbcDigest;
  // The cast keeps the argument in the range toupper accepts, as a negative char would be
  // undefined behaviour. Digits stay as they are.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string nul_path = dir_ / std::string("pack\0age", 8);
  struct Case {
    std::string path;
    std::string expected;
    std::string error;  // empty: success
  };
  // Mismatch rows repeat the expected text unchanged in the message, down to the added space or
  // line end. The FIFO has no writer, but the path check turns it away before any opening. A
  // trailing slash asks for a directory, so stat fails on "package/" and it counts as missing.
  const Case cases[] = {
      {dir_ / "package", kAbcDigest, ""},
      {dir_ / "link", kAbcDigest, ""},
      {dir_ / "empty", kEmptyDigest, ""},
      {dir_ / "package", upper, kMismatch + upper + ", got " + kAbcDigest},
      {dir_ / "package", " " + kAbcDigest, kMismatch + " " + kAbcDigest + ", got " + kAbcDigest},
      {dir_ / "package", kAbcDigest + " ", kMismatch + kAbcDigest + " , got " + kAbcDigest},
      {dir_ / "package", kAbcDigest + "\n", kMismatch + kAbcDigest + "\n, got " + kAbcDigest},
      {dir_ / "package", "sha256:" + kAbcDigest,
       kMismatch + "sha256:" + kAbcDigest + ", got " + kAbcDigest},
      {dir_ / "package", kAbcDigest.substr(0, 63),
       kMismatch + kAbcDigest.substr(0, 63) + ", got " + kAbcDigest},
      {dir_ / "package", "", kMismatch + ", got " + kAbcDigest},
      {dir_ / "empty", kAbcDigest, kMismatch + kAbcDigest + ", got " + kEmptyDigest},
      {dir_ / "missing", kAbcDigest, kMissing + (dir_ / "missing")},
      {dir_ / "dangling", kAbcDigest, kMissing + (dir_ / "dangling")},
      {dir_ / "directory", kAbcDigest, kMissing + (dir_ / "directory")},
      {dir_ / "fifo", kAbcDigest, kMissing + (dir_ / "fifo")},
      {dir_ / "package/", kAbcDigest, kMissing + (dir_ / "package/")},
      {"", kAbcDigest, kMissing},
      {nul_path, kAbcDigest, kMissing + nul_path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " expecting " + c.expected);
    EXPECT_THAT(verify_package(c.path, c.expected), HasOutcome(c.error));
  }
  // Read back after the accepted and the refused cases alike, to show that verification leaves the
  // package's content alone.
  EXPECT_EQ(read_file(dir_ / "package"), "abc");
}

TEST_F(VerifyPackageTest, MismatchCarriesBothDigestsUnchanged) {
  // "ABC" could not be a digest at all, yet it is reported as a mismatch: the expected text is
  // compared as given, with no check of its form.
  const auto result = verify_package(dir_ / "package", "ABC");
  ASSERT_FALSE(result.ok());
  // The kind is settled first because the payload read next belongs to a hash mismatch only.
  ASSERT_EQ(result.error().kind(), ErrorKind::HashMismatch);
  const auto& digests = std::get<HashMismatchDigests>(result.error().payload());
  EXPECT_EQ(digests.expected, "ABC");
  EXPECT_EQ(digests.actual, kAbcDigest);
}

TEST_F(VerifyPackageTest, UnreadableRegularFileIsAnIoError) {
  // stat needs no read permission on the file itself, so the path check passes and the opening is
  // what fails. That makes the error Io and not "does not exist".
  ASSERT_EQ(::chmod((dir_ / "package").c_str(), 0200), 0);
  const auto outcome = test::run_unprivileged(dir_, [&] {
    const auto r = verify_package(dir_ / "package", kAbcDigest);
    if (r.ok()) return std::string("ok");
    return std::string(r.error().kind() == ErrorKind::Io ? "Io: " : "other: ") +
           r.error().display();
  });
  if (!outcome) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(*outcome, "Io: " + io_error(EACCES));
}

// What the check saw is no promise about what is opened: another entry put
// in the package's place in between is judged by the opened descriptor. A
// FIFO without a writer would block a plain opening forever; if it does, a
// watchdog opens the FIFO for writing after a while, so that the test fails
// instead of hanging.
TEST_F(VerifyPackageTest, EntrySwappedInAfterTheCheckIsJudgedWhenOpened) {
  const std::string kMissing = kInstall + "update package does not exist: ";
  const std::string target = dir_ / "swapped";
  struct Case {
    const char* name;
    std::string put;  // what replaces the package: an entry made in SetUp
    std::string error;
  };
  // Non-regular entries are recognised by fstat on the opened descriptor and reported as missing.
  // With nothing in place the opening itself fails, so ENOENT comes back as an Io error instead.
  const Case cases[] = {
      {"FIFO", dir_ / "fifo", kMissing + target},
      {"directory", dir_ / "directory", kMissing + target},
      {"link to a directory", dir_ / "directory-link", kMissing + target},
      {"another regular file", dir_ / "empty",
       "downloaded package hash mismatch: expected " + kAbcDigest + ", got " + kEmptyDigest},
      {"nothing", dir_ / "none", io_error(ENOENT)},
  };
  // The relative target still resolves after the link is renamed, as both names lie in the same
  // directory. It also needs the preceding case to have put "directory" back.
  make_symlink("directory", dir_ / "directory-link");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made again for each case, since the previous one left nothing at this path.
    write_file(target, "abc");
    std::atomic<bool> done{false};
    std::atomic<bool> unblocked{false};
    std::thread watchdog([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Polling every 5 ms lets a passing case end soon after done is set instead of waiting out
      // the ten seconds.
      while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (done) return;
      unblocked = true;
      // O_NONBLOCK makes this open fail at once when the FIFO has no reader, so the watchdog
      // cannot hang and the join below returns.
      const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    });
    package_verification_detail::VerifyHooks hooks;
    // Runs inside verify_package_with, on the same thread. The target is unlinked first because
    // rename cannot put a directory over a regular file.
    hooks.after_check = [&] {
      ::unlink(target.c_str());
      if (c.put != dir_ / "none") ::rename(c.put.c_str(), target.c_str());
    };
    const auto result = package_verification_detail::verify_package_with(target, kAbcDigest, hooks);
    done = true;
    watchdog.join();
    EXPECT_FALSE(unblocked) << "the opening blocked until a writer came";
    EXPECT_THAT(result, HasError(c.error));
    // Put the entry back for the next case.
    if (c.put != dir_ / "none") ::rename(target.c_str(), c.put.c_str());
  }
}

}  // namespace
}  // namespace velto
