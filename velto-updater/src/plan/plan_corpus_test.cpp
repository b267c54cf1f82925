// The public JSON conformance documents, each as the value of a member the
// plan does not know, read from the shared folder at test time.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "plan/plan_decoder.hpp"
#include "support/files.hpp"
#include "support/plan_writer.hpp"

namespace velto {
namespace {

const std::string kCorpusDir =
    std::string(VELTO_SHARED_DIR) + "/corpus/json-test-suite/test_parsing";

// The invalid documents that a skipped value accepts: those whose only fault
// is a string holding bytes that are not UTF-8, since a skipped value's
// strings are checked for escapes and control characters only. This corpus
// has none among its n_ documents (its n_ files with such bytes all have a
// further fault: outside a string, after a backslash, or a trailing comma);
// its documents of that kind are i_ ones, listed in the next test.
const std::set<std::string> kInvalidButTolerated = {};

// The corpus is not part of the repository: it lives in the shared folder
// beside the checkout. A CI run (CI=true) must have it, so there a missing
// corpus fails these tests; elsewhere they are skipped with this message.
bool corpus_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

std::string missing_corpus_message() {
  return "no conformance corpus at " + kCorpusDir +
         " (it comes from the shared folder beside the checkout, ../shared/corpus)";
}

std::vector<std::string> corpus_files() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(kCorpusDir.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && name.ends_with(".json")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The fixture plan on one line, without installerArgs, then `document` as the
// value of its last member, "note", on a line of its own.
std::string plan_around(const std::string& document) {
  test::PlanJson plan("/tmp/u.zip", "ab", "/A/Velto.app", "/tmp/r.json");
  plan.erase("installerArgs");
  std::string text = "{";
  for (const auto& [name, value] : plan.members()) text += "\"" + name + "\":" + value + ",";
  return text + "\n\"note\":" + document + "\n}";
}

// The error lies within `text`: on one of its lines, at most at that line's end.
void expect_position_within(const std::string& text, const JsonError& error) {
  const auto lines = 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  ASSERT_GE(error.line, 1u);
  ASSERT_LE(error.line, lines);
  std::size_t start = 0;
  for (std::uint64_t l = 1; l < error.line; ++l) start = text.find('\n', start) + 1;
  const std::size_t end = std::min(text.find('\n', start), text.size());
  EXPECT_LE(error.column, end - start);
}

TEST(PlanCorpusTest, ValidDocumentsAreSkippedAndInvalidOnesRefused) {
  const auto names = corpus_files();
  if (names.empty()) {
    if (corpus_required()) FAIL() << missing_corpus_message();
    GTEST_SKIP() << missing_corpus_message();
  }
  std::size_t valid = 0, invalid = 0, open = 0;
  std::set<std::string> tolerated;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string document = test::read_file(kCorpusDir + "/" + name);
    const std::string text = plan_around(document);
    auto result = decode_install_plan(text);
    if (!result.ok()) expect_position_within(text, result.error());
    if (name.starts_with("y_")) {
      ++valid;
      EXPECT_TRUE(result.ok()) << result.error().display();
    } else if (name.starts_with("n_")) {
      ++invalid;
      if (kInvalidButTolerated.contains(name)) {
        tolerated.insert(name);
        EXPECT_TRUE(result.ok()) << result.error().display();
      } else {
        EXPECT_FALSE(result.ok());
      }
    } else {
      ++open;  // either outcome; it must only not crash
    }
  }
  EXPECT_EQ(tolerated, kInvalidButTolerated);
  EXPECT_GT(valid, 0u);
  EXPECT_GT(invalid, 0u);
  EXPECT_GT(open, 0u);
}

// Strings that are not UTF-8, or hold unpaired surrogate escapes, pass in a
// skipped value and fail where the strings are decoded (as installerArgs).
TEST(PlanCorpusTest, SkippedStringsAreNotCheckedForUtf8OrSurrogatePairs) {
  if (corpus_files().empty()) {
    if (corpus_required()) FAIL() << missing_corpus_message();
    GTEST_SKIP() << missing_corpus_message();
  }
  struct Case {
    std::string name;
    std::string message;  // decoded as installerArgs
  };
  const std::string utf8 = "invalid unicode code point";
  const std::string lone = "lone leading surrogate in hex escape";
  const std::string end = "unexpected end of hex escape";
  const Case cases[] = {
      {"i_string_UTF-8_invalid_sequence.json", utf8},
      {"i_string_UTF8_surrogate_U+D800.json", utf8},
      {"i_string_invalid_utf-8.json", utf8},
      {"i_string_iso_latin_1.json", utf8},
      {"i_string_lone_utf8_continuation_byte.json", utf8},
      {"i_string_not_in_unicode_range.json", utf8},
      {"i_string_overlong_sequence_2_bytes.json", utf8},
      {"i_string_overlong_sequence_6_bytes.json", utf8},
      {"i_string_overlong_sequence_6_bytes_null.json", utf8},
      {"i_string_truncated-utf-8.json", utf8},
      {"i_string_1st_surrogate_but_2nd_missing.json", end},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", lone},
      {"i_string_incomplete_surrogate_and_escape_valid.json", end},
      {"i_string_incomplete_surrogate_pair.json", lone},
      {"i_string_incomplete_surrogates_escape_valid.json", lone},
      {"i_string_invalid_lonely_surrogate.json", end},
      {"i_string_invalid_surrogate.json", end},
      {"i_string_inverted_surrogates_U+1D11E.json", lone},
      {"i_string_lone_second_surrogate.json", lone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = test::read_file(kCorpusDir + "/" + c.name);
    ASSERT_FALSE(document.empty());
    EXPECT_TRUE(decode_install_plan(plan_around(document)).ok());
    auto decoded = decode_install_plan("{\"installerArgs\":" + document + "}");
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, c.message);
  }
}

// As whole documents they are no plans; every failure still lies within them.
TEST(PlanCorpusTest, BareDocumentsFailWithinTheirBytes) {
  const auto names = corpus_files();
  if (names.empty()) {
    if (corpus_required()) FAIL() << missing_corpus_message();
    GTEST_SKIP() << missing_corpus_message();
  }
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string document = test::read_file(kCorpusDir + "/" + name);
    auto result = decode_install_plan(document);
    ASSERT_FALSE(result.ok());
    expect_position_within(document, result.error());
  }
}

}  // namespace
}  // namespace velto
