/*
 * Checks the exact bytes of the result document, then what write_result leaves on the file system.
 * The encoding tests work in memory and compare whole documents, so a misplaced comma or space
 * fails them. The writing tests use a temporary directory and read the files back, or compare the
 * error with the text for an errno value. Most expected documents come from raw_result_document,
 * but two are spelled out in full, so the layout does not rest on that helper alone.
 */
#include "reporting/result_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "errors/install_messages.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/result_document.hpp"
#include "support/scoped.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace velto {
namespace {

using test::raw_result_document;

using ::velto::test::HasError;
using ::velto::test::io_error;
using ::velto::test::is_directory;
using ::velto::test::IsOk;
using ::velto::test::kIo;
using ::velto::test::make_dirs;
using ::velto::test::make_symlink;
using ::velto::test::path_exists;
using ::velto::test::read_file;
using ::velto::test::ScopedUmask;
using ::velto::test::TempDir;
using ::velto::test::write_file;

// Views of the caller's strings, which must outlive the ResultFile's use.
ResultFile file_with(std::string_view app_id, std::string_view from, std::string_view to,
                     std::string_view result_path = {}) {
  // The path is the last parameter but the first initialiser, because designated initialisers must
  // follow the order of the fields. The encoding tests leave it empty: make_install_result does
  // not read it.
  return ResultFile{.path = result_path, .app_id = app_id, .from_version = from, .to_version = to};
}

// The last argument is raw JSON: null goes in bare, while an error text has to bring its own
// quotes and escapes.
const std::string kSuccessDocument = raw_result_document("Velto", "1.4.0", "1.5.0", true, "null");

TEST(EncodeInstallResultTest, SuccessAndFailureDocuments) {
  struct Case {
    const char* name;
    // Holds views only. The rows fill it from string literals, which live as long as the program,
    // so the table can keep it.
    ResultFile file;
    Result<void> outcome;
    std::string bytes;
  };
  // Expected texts are already escaped. In the last row the raw C:\tmp\"pkg" becomes
  // C:\\tmp\\\"pkg\": each backslash is doubled and each quote gains one. The tab turns into \t,
  // while the two bytes of the accented letter and 0x7F stay as they are.
  const Case cases[] = {
      {"success",
       file_with("Velto", "1.4.0", "1.5.0"),
       {},
       "{\n"
       "  \"schemaVersion\": 1,\n"
       "  \"appId\": \"Velto\",\n"
       "  \"fromVersion\": \"1.4.0\",\n"
       "  \"toVersion\": \"1.5.0\",\n"
       "  \"success\": true,\n"
       "  \"error\": null\n"
       "}"},
      {"parent time-out", file_with("Velto", "1.4.0", "1.5.0"),
       Err(install_error::parent_timeout(4242)),
       "{\n"
       "  \"schemaVersion\": 1,\n"
       "  \"appId\": \"Velto\",\n"
       "  \"fromVersion\": \"1.4.0\",\n"
       "  \"toVersion\": \"1.5.0\",\n"
       "  \"success\": false,\n"
       "  \"error\": \"update installation failed: timed out waiting for parent process 4242 "
       "to exit\"\n"
       "}"},
      {"hash mismatch has no installation prefix", file_with("Velto", "1.4.0", "1.5.0"),
       Err(UpdateError::hash_mismatch("", "ab")),
       raw_result_document("Velto", "1.4.0", "1.5.0", false,
                           "\"downloaded package hash mismatch: expected , got ab\"")},
      {"refused app id is copied as the plan gives it", file_with("Other", "2.0.0", "1.0.0"),
       Err(install_error::app_id_mismatch("Other")),
       raw_result_document(
           "Other", "2.0.0", "1.0.0", false,
           "\"update installation failed: install plan app_id `Other` does not match "
           "`Velto`\"")},
      {"escapes in every string", file_with("a\"b", "1.\x01.0", "x\\y"),
       Err(install_error::package_missing("C:\\tmp\\\"pkg\"\t\xc3\xa9/\x7f")),
       raw_result_document("a\\\"b", "1.\\u0001.0", "x\\\\y", false,
                           "\"update installation failed: update package does not exist: "
                           "C:\\\\tmp\\\\\\\"pkg\\\"\\t\xc3\xa9/\x7f\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_install_result(make_install_result(c.file, c.outcome)), c.bytes);
  }
}

TEST(EncodeInstallResultTest, EscapesByteByByte) {
  struct Case {
    std::string raw;
    std::string written;
  };
  // The rows sit on the edges of the rule: 0x1F is the last byte escaped and 0x20 the first one
  // copied. 0x0B lies between \n and \f but has no short form. The NUL row is built with a count,
  // because a plain "\0" literal would become an empty string.
  const Case cases[] = {
      {"", ""},
      {"plain 1.5.0", "plain 1.5.0"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x01", "\\u0001"},
      {"\x07", "\\u0007"},
      {"\x0b", "\\u000b"},
      {"\x0e", "\\u000e"},
      {"\x1a", "\\u001a"},
      {"\x1f", "\\u001f"},
      {" ", " "},
      {"/", "/"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xff\x80", "\xff\x80"},
      {"'`{}[]:,", "'`{}[]:,"},
  };
  for (const auto& c : cases) {
    // Printed through the test library so that control bytes show up readably in the trace.
    SCOPED_TRACE(::testing::PrintToString(c.raw));
    InstallResult record;
    // The same bytes go into all four strings, so a field written without escaping fails the row.
    // The schema version and success keep their defaults, 1 and false.
    record.app_id = c.raw;
    record.from_version = c.raw;
    record.to_version = c.raw;
    record.error = c.raw;
    EXPECT_EQ(encode_install_result(record),
              raw_result_document(c.written, c.written, c.written, false, "\"" + c.written + "\""));
  }
}

class WriteResultTest : public ::testing::Test {
 protected:
  // A new fixture object is built for each test, so tests can reuse names such as result.json
  // without meeting each other's files.
  TempDir dir_;
};

TEST_F(WriteResultTest, CreatesDirectoriesThenWritesTheWholeDocument) {
  // 500 bytes is longer than the document. If the open did not truncate, some "#" characters would
  // remain after the closing brace.
  write_file(dir_ / "longer.json", std::string(500, '#'));
  make_dirs(dir_ / "real");
  make_symlink("real", dir_ / "link");
  struct Case {
    std::string result_path;
    std::string file_afterwards;  // where the document ends up
  };
  // The rows run in order in one directory: the sibling row finds a/b already made by the row
  // before it, and the link rows must end up in the link's target.
  const Case cases[] = {
      {dir_ / "result.json", dir_ / "result.json"},
      {dir_ / "a/b/c/result.json", dir_ / "a/b/c/result.json"},
      {dir_ / "a/b/sibling.json", dir_ / "a/b/sibling.json"},
      {dir_ / "d//e/./result.json", dir_ / "d/e/result.json"},
      {dir_ / "longer.json", dir_ / "longer.json"},
      {dir_ / "link/result.json", dir_ / "real/result.json"},
      {dir_ / "link/new/result.json", dir_ / "real/new/result.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result_path);
    EXPECT_THAT(write_result(file_with("Velto", "1.4.0", "1.5.0", c.result_path), {}), IsOk());
    EXPECT_EQ(read_file(c.file_afterwards), kSuccessDocument);
  }
}

// The first write records a failed update and still returns success, because write_result reports
// on the writing, not on the outcome it is given. An unchanged inode shows that the same file was
// rewritten; a rename over it would bring a different one.
TEST_F(WriteResultTest, RewritesAnEarlierResultInPlace) {
  const std::string path = dir_ / "result.json";
  ASSERT_THAT(write_result(file_with("Velto", "1.4.0", "1.5.0", path),
                           Err(install_error::windows_inno_unsupported())),
              IsOk());
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  ASSERT_THAT(write_result(file_with("Velto", "1.4.0", "1.5.0", path), {}), IsOk());
  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(read_file(path), kSuccessDocument);
  EXPECT_EQ(before.st_ino, after.st_ino) << "no temporary file renamed over it";
}

TEST_F(WriteResultTest, FailuresAreIoErrorsAndWriteNothing) {
  write_file(dir_ / "file", "kept");
  make_dirs(dir_ / "directory");
  struct Case {
    std::string result_path;
    std::string error;
  };
  // Lengths are given explicitly because a C string would end at the NUL: "res", the NUL and
  // "ult.json" make 3 + 1 + 8 = 12. A regular file as the direct parent gives EEXIST when the
  // folder is to be made, but one further up gives ENOTDIR.
  const Case cases[] = {
      {"", io_error(ENOENT)},
      {dir_ / "directory", io_error(EISDIR)},
      {dir_ / "file/result.json", io_error(EEXIST)},
      {dir_ / "file/sub/result.json", io_error(ENOTDIR)},
      {dir_ / std::string("res\0ult.json", 12), kIo + "file name contained an unexpected NUL byte"},
      {dir_ / std::string("su\0b/result.json", 16),
       kIo + "file name contained an unexpected NUL byte"},
      // The folder's part holds none: the folder is made, the open refused.
      {dir_ / std::string("made/res\0ult.json", 17),
       kIo + "file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result_path);
    const auto result = write_result(file_with("Velto", "1.4.0", "1.5.0", c.result_path), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ErrorKind::Io);
    EXPECT_EQ(result.error().display(), c.error);
  }
  EXPECT_EQ(read_file(dir_ / "file"), "kept");
  EXPECT_TRUE(is_directory(dir_ / "directory"));
  // "res" and "su" are the names a path cut off at its NUL would have created.
  EXPECT_FALSE(path_exists(dir_ / "res"));
  EXPECT_FALSE(path_exists(dir_ / "su"));
  EXPECT_TRUE(is_directory(dir_ / "made"));
  EXPECT_FALSE(path_exists(dir_ / "made/res"));
}

TEST_F(WriteResultTest, ReadOnlyDirectoryKeepsTheEarlierFile) {
  make_dirs(dir_ / "ro");
  write_file(dir_ / "ro/result.json", "earlier");
  ASSERT_EQ(::chmod((dir_ / "ro").c_str(), 0555), 0);
  ASSERT_EQ(::chmod((dir_ / "ro/result.json").c_str(), 0444), 0);
  // Root is not held back by permission bits, so the writes run as another user. The three paths
  // are refused at different steps: creating a file, creating a folder, and opening an existing
  // file for writing. That last refusal comes before any truncation, so the earlier text survives.
  const auto outcomes = test::run_unprivileged(dir_, [&] {
    std::string out;
    for (const char* name : {"ro/new.json", "ro/sub/new.json", "ro/result.json"}) {
      const auto r = write_result(file_with("Velto", "1.4.0", "1.5.0", dir_ / name), {});
      out += (r.ok() ? std::string("ok") : r.error().display()) + "\n";
    }
    return out;
  });
  if (!outcomes) GTEST_SKIP() << "no unprivileged user to run as";
  const std::string line = io_error(EACCES) + "\n";
  EXPECT_EQ(*outcomes, line + line + line);
  EXPECT_EQ(read_file(dir_ / "ro/result.json"), "earlier");
}

TEST_F(WriteResultTest, NewFileAndDirectoriesTakeTheirModeFromTheUmask) {
  {
    // The mask applies only inside this block. Files ask for 0666 and folders for 0777, so 027
    // leaves 0640 and 0750.
    const ScopedUmask umask(027);
    ASSERT_THAT(write_result(file_with("Velto", "1.4.0", "1.5.0", dir_ / "new/result.json"), {}),
                IsOk());
  }
  struct stat file, directory;
  ASSERT_EQ(::stat((dir_ / "new/result.json").c_str(), &file), 0);
  ASSERT_EQ(::stat((dir_ / "new").c_str(), &directory), 0);
  // st_mode also holds the file type; the mask 07777 keeps just the permission and special bits.
  EXPECT_EQ(file.st_mode & 07777, 0640u);
  EXPECT_EQ(directory.st_mode & 07777, 0750u);
}

// /dev/full can be opened, but writes to it fail with ENOSPC, so this reaches the write step,
// which the path errors above do not.
TEST_F(WriteResultTest, FullDeviceLeavesAnIoError) {
  if (!path_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  EXPECT_THAT(write_result(file_with("Velto", "1.4.0", "1.5.0", "/dev/full"), {}),
              HasError(io_error(ENOSPC)));
}

}  // namespace
}  // namespace velto
