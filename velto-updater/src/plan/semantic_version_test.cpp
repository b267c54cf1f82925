/*
 * Exercises the version parser, the display text and the total order, first on hand-written tables
 * and then on generated texts. A table row is parsed and then checked either against its exact
 * message or against the value it should give. Ordering checks go through version and expect_less,
 * so they depend on the parser accepting their texts. The two property tests share one generator
 * with a fixed seed, so repeated runs of the same build see the same texts.
 */
#include "plan/semantic_version.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/matchers.hpp"
#include "support/version_error_rows.hpp"
#include "text/utf8.hpp"

namespace velto {
namespace {

using ::velto::test::HasError;
using ::velto::test::HasOutcome;
using ::velto::test::IsOk;

// The part name in front of this text varies, so the rows join the two. One operand has to be a
// std::string, because two character arrays cannot be added.
const char kOverflowTail[] = " exceeds 18446744073709551615";

// Parsing: every accepted text comes back unchanged from display(); every
// refused text gives exactly this message.
TEST(SemanticVersionTest, ParseTable) {
  struct Case {
    std::string input;
    std::string error;  // empty: the input parses and displays as itself
  };
  // A hex escape takes in every hex digit that follows it. Rows whose raw bytes stand directly
  // before a digit therefore split the literal: written in one piece, "\xac1" would be read as a
  // single escape instead of the byte 0xAC and the digit 1.
  const Case cases[] = {
      // Accepted.
      {"0.0.0", ""},
      {"1.2.3", ""},
      {"10.20.30", ""},
      {"18446744073709551615.18446744073709551615.18446744073709551615", ""},
      {"1.2.3-0", ""},
      {"1.2.3-0a", ""},
      {"1.2.3-00a", ""},
      {"1.2.3-alpha.1", ""},
      {"1.2.3-alpha-beta.--", ""},
      {"1.2.3---", ""},
      {"1.2.3-99999999999999999999999", ""},
      {"1.2.3+01", ""},
      {"1.2.3+0", ""},
      {"1.2.3+00.000.-", ""},
      {"1.2.3+build.5", ""},
      {"1.2.3-rc.1+build.0005", ""},
      {"1.2.3-A.Z.a.z+Zz-9", ""},
      {"1.2.3+b-c-", ""},
      {"1.2.3+b.c-d", ""},
      // Refused. The empty input, and one or more texts of most groups
      // below, are shared rows (SharedRowsGiveTheirErrors).
      // Input ends inside a part.
      {"1", "unexpected end of input while parsing major version number"},
      {"1.", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      // No digit where a number belongs.
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {".1.2", "unexpected character '.' while parsing major version number"},
      {"-1.2.3", "unexpected character '-' while parsing major version number"},
      {"+1.2.3", "unexpected character '+' while parsing major version number"},
      {"1..3", "unexpected character '.' while parsing minor version number"},
      {"1.2.x", "unexpected character 'x' while parsing patch version number"},
      {"1.2.-3", "unexpected character '-' while parsing patch version number"},
      // Only ASCII digits are digits.
      {"\xd9\xa3.0.0", "unexpected character '\xd9\xa3' while parsing major version number"},
      {"1.\xef\xbc\x91.0",
       "unexpected character '\xef\xbc\x91' while parsing minor version number"},
      // Something other than "." after a number, or left over at the end.
      {"1x", "unexpected character 'x' after major version number"},
      {"1-2.3", "unexpected character '-' after major version number"},
      {"1.2x", "unexpected character 'x' after minor version number"},
      {"1.2-3", "unexpected character '-' after minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"1.2.3_a", "unexpected character '_' after patch version number"},
      {"1.2.3-beta.1 ", "unexpected character ' ' after pre-release identifier"},
      {"1.2.3+b!", "unexpected character '!' after build metadata"},
      {"1.2.3-a+b+c", "unexpected character '+' after build metadata"},
      // Leading zeros: numbers and numeric pre-release identifiers only.
      {"01.2.3", "invalid leading zero in major version number"},
      {"00.0.0", "invalid leading zero in major version number"},
      {"1.2.03", "invalid leading zero in patch version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"1.2.3-00", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a.01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-01.a..", "invalid leading zero in pre-release identifier"},
      // A leading zero is found before the value is taken.
      {"018446744073709551616.0.0", "invalid leading zero in major version number"},
      // Overflow of a number.
      {"0.18446744073709551616.0", std::string("value of minor version number") + kOverflowTail},
      {"0.0.99999999999999999999", std::string("value of patch version number") + kOverflowTail},
      {std::string(400, '9') + ".0.0",
       std::string("value of major version number") + kOverflowTail},
      // Empty identifier lists and segments.
      {"1.2.3-+b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-.a", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
      {"1.2.3-!", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a.!", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a+", "empty identifier segment in build metadata"},
      {"1.2.3+.b", "empty identifier segment in build metadata"},
      {"1.2.3+a..b", "empty identifier segment in build metadata"},
      {"1.2.3+a.", "empty identifier segment in build metadata"},
      // Characters in messages: escaped as in a character literal.
      {"1.2.3\r", "unexpected character '\\r' after patch version number"},
      {"1.2.3\n", "unexpected character '\\n' after patch version number"},
      {"1.2.3'", "unexpected character '\\'' after patch version number"},
      {"1.2.3\\", "unexpected character '\\\\' after patch version number"},
      {"1.2.3\"", "unexpected character '\"' after patch version number"},
      {"1.2.3\x01", "unexpected character '\\u{1}' after patch version number"},
      {"1.2.3\x7f", "unexpected character '\\u{7f}' after patch version number"},
      {"1.2.3\xc2\xa0", "unexpected character '\\u{a0}' after patch version number"},
      {"1.2.3\xe2\x80\x8b", "unexpected character '\\u{200b}' after patch version number"},
      {"1.2.3+a\xee\x80\x80", "unexpected character '\\u{e000}' after build metadata"},
      {"1.2.3\xc3\xa9", "unexpected character '\xc3\xa9' after patch version number"},
      {"1.2.3\xf0\x9f\x98\x80",
       "unexpected character '\xf0\x9f\x98\x80' after patch version number"},
      // Whole characters: the multi-byte character is shown, not its first byte.
      {"\xe2\x82\xac"
       "1.0.0",
       "unexpected character '\xe2\x82\xac' while parsing major version number"},
      // Bytes that are not UTF-8 at the error point show the replacement character.
      {"1.2.3\xff", "unexpected character '\xef\xbf\xbd' after patch version number"},
      {"1.2.3\xc3", "unexpected character '\xef\xbf\xbd' after patch version number"},
      {"\xe2\x82"
       "1.0.0",
       "unexpected character '\xef\xbf\xbd' while parsing major version number"},
      {"1.\xed\xa0\x80.0",
       "unexpected character '\xef\xbf\xbd' while parsing minor version number"},
  };
  for (const auto& c : cases) {
    // Some inputs hold bytes that are not UTF-8, such as "1.2.3\xff", so the text is escaped
    // before it is attached to a failure message.
    SCOPED_TRACE(escape_invalid_utf8(c.input));
    const auto parsed = parse_semantic_version(c.input);
    EXPECT_THAT(parsed, HasOutcome(c.error));
    // The expectation above does not end the test when it fails. The guard keeps value() away from
    // a refused input, and the remaining rows still run.
    if (parsed.ok()) {
      EXPECT_EQ(parsed.value().display(), c.input);
    }
  }
}

// The shared rows: each text gives its error, kind, part and character.
TEST(SemanticVersionTest, SharedRowsGiveTheirErrors) {
  for (const auto& row : test::kVersionErrorRows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parse_semantic_version(row.text);
    EXPECT_THAT(parsed, HasError(row.message));
    // A row that parses by mistake has already failed above and has no error to read. For the
    // others the structured error is compared as well, because callers may use its fields without
    // the message.
    if (!parsed.ok()) {
      EXPECT_EQ(parsed.error(), row.error);
    }
  }
}

// A round trip through display() compares whole texts, while this looks at where the text is cut.
// Only the first "-" before any "+" starts the pre-release: "1.2.3-x-y.0+-.z" gives "x-y.0" and
// "-.z". The row with 2^64 - 1 and 2^64 - 2 would show swapped fields, or a detour through double,
// where both round to 2^64.
TEST(SemanticVersionTest, ParsedFields) {
  struct Case {
    std::string input;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.22.333", {1, 22, 333, "", ""}},
      {"18446744073709551615.0.18446744073709551614",
       {18446744073709551615u, 0, 18446744073709551614u, "", ""}},
      {"1.2.3-rc.1", {1, 2, 3, "rc.1", ""}},
      {"1.2.3+001.b", {1, 2, 3, "", "001.b"}},
      {"1.2.3-x-y.0+-.z", {1, 2, 3, "x-y.0", "-.z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = parse_semantic_version(c.input);
    // Stops at the first refused row, since value() below needs a parsed version.
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed.value(), c.expected);
  }
}

// The bytes CC 81 are one character: (0x0C << 6) | 0x01 = 0x301, a combining accent. The "a"
// before it is a complete identifier, so the error is a character left over after the pre-release,
// and it carries the accent alone, not the letter it would be drawn on.
TEST(SemanticVersionTest, ErrorCarriesKindPartAndCharacter) {
  const auto parsed = parse_semantic_version("1.2.3-a\xcc\x81");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), (VersionParseError{VersionErrorKind::UnexpectedCharAfter,
                                               VersionPart::PreRelease, char32_t{0x301}}));
}

// The versions are built field by field, without the parser, so a mistake shared by parsing and
// display cannot hide here. An empty list must leave out its separator too.
TEST(SemanticVersionTest, DisplayWritesOnlyThePartsPresent) {
  EXPECT_EQ((SemanticVersion{1, 0, 0, "", ""}.display()), "1.0.0");
  EXPECT_EQ((SemanticVersion{1, 0, 0, "rc", ""}.display()), "1.0.0-rc");
  EXPECT_EQ((SemanticVersion{1, 0, 0, "", "5"}.display()), "1.0.0+5");
  EXPECT_EQ((SemanticVersion{18446744073709551615u, 0, 7, "a.1", "b.02"}.display()),
            "18446744073709551615.0.7-a.1+b.02");
}

// Parses a text the caller expects to be valid. A refused one is recorded as a failure and
// replaced by 0.0.0, so the caller can go on. An ASSERT macro would not compile here, because it
// returns without a value.
SemanticVersion version(const std::string& text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_THAT(parsed, IsOk()) << text;
  return parsed.ok() ? parsed.value() : SemanticVersion{};
}

// Compares one pair in both directions and each side with itself. The reversed call catches a
// comparison that answers "less" whichever way round it is asked, which the first call alone would
// accept.
void expect_less(const std::string& lower, const std::string& higher) {
  const SemanticVersion a = version(lower);
  const SemanticVersion b = version(higher);
  EXPECT_EQ(compare_semantic_versions(a, b), std::strong_ordering::less);
  EXPECT_EQ(compare_semantic_versions(b, a), std::strong_ordering::greater);
  EXPECT_EQ(compare_semantic_versions(a, a), std::strong_ordering::equal);
  EXPECT_EQ(compare_semantic_versions(b, b), std::strong_ordering::equal);
}

// Each row is meant to be decided by one rule, so a failing row points at the rule that broke.
// Equal versions do not belong in the table: expect_less demands a strict order.
TEST(SemanticVersionTest, OrderedPairs) {
  struct Case {
    std::string lower;
    std::string higher;
  };
  // Some rows need a second look. "-" is below "0a" because both are alphanumeric and "-" is 0x2D
  // while "0" is 0x30, yet 999999 is below "-" because it is numeric. 18446744073709551616 and
  // 18446744073709551617 do not fit in 64 bits, so identifiers cannot be compared through
  // uint64_t. In build metadata the value comes before the zeros: 0099 is below 100, and only
  // equal values such as 5 and 05 are told apart by their zeros.
  const Case cases[] = {
      // Numbers, by value, major first.
      {"1.2.3", "1.2.4"},
      {"1.2.3", "1.3.0"},
      {"1.9.9", "2.0.0"},
      {"1.2.9", "1.2.10"},
      {"9.0.0", "10.0.0"},
      {"0.99.99", "1.0.0"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
      {"0.0.18446744073709551615", "0.1.0"},
      // A pre-release is below its release, and below nothing else.
      {"1.2.3-rc.1", "1.2.3"},
      {"1.2.2", "1.2.3-alpha"},
      {"1.2.3-zzz", "1.2.4-0"},
      // Pre-release identifiers.
      {"1.2.3-beta.2", "1.2.3-beta.11"},
      {"1.2.3-alpha", "1.2.3-alpha.1"},
      {"1.2.3-1", "1.2.3-a"},
      {"1.2.3-9", "1.2.3-10"},
      {"1.2.3-0", "1.2.3-00a"},
      {"1.2.3-999999", "1.2.3--"},
      {"1.2.3-99999999999999999999", "1.2.3-100000000000000000000"},
      {"1.2.3-18446744073709551616", "1.2.3-18446744073709551617"},
      {"1.2.3--", "1.2.3-0a"},
      {"1.2.3-A", "1.2.3-a"},
      {"1.2.3-Z", "1.2.3-a"},
      {"1.2.3-a", "1.2.3-aa"},
      {"1.2.3-a-", "1.2.3-a-b"},
      {"1.2.3-a.b", "1.2.3-a.b.c"},
      {"1.2.3-a.b", "1.2.3-a.c"},
      {"1.2.3-a.1", "1.2.3-a.a"},
      {"1.2.3-a.99", "1.2.3-a.100"},
      {"1.2.3-b", "1.2.3-b.0"},
      // Pre-release decides before build metadata.
      {"1.2.3-rc.1+zzz", "1.2.3"},
      {"1.2.3-rc.1+zzz", "1.2.3-rc.2"},
      {"1.2.3+zzz", "1.2.4"},
      // Build metadata takes part in the order.
      {"1.2.3", "1.2.3+build.5"},
      {"1.2.3", "1.2.3+0"},
      {"1.2.3", "1.2.3+-"},
      {"1.2.3-rc.1", "1.2.3-rc.1+0"},
      {"1.2.3+a", "1.2.3+b"},
      {"1.2.3+5", "1.2.3+05"},
      {"1.2.3+0", "1.2.3+00"},
      {"1.2.3+00", "1.2.3+1"},
      {"1.2.3+10", "1.2.3+010"},
      {"1.2.3+9", "1.2.3+10"},
      {"1.2.3+09", "1.2.3+10"},
      {"1.2.3+0099", "1.2.3+100"},
      {"1.2.3+99999999999999999999", "1.2.3+100000000000000000000"},
      {"1.2.3+1", "1.2.3+a"},
      {"1.2.3+999", "1.2.3+-"},
      {"1.2.3+-", "1.2.3+0a"},
      {"1.2.3+A", "1.2.3+a"},
      {"1.2.3+a", "1.2.3+ab"},
      {"1.2.3+1.a", "1.2.3+1.a.0"},
      {"1.2.3+1.0", "1.2.3+1.00"},
      {"1.2.3+build.5", "1.2.3+build.11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lower + " < " + c.higher);
    expect_less(c.lower, c.higher);
  }
}

// The example chain of Semantic Versioning 2.0.0, every pair.
TEST(SemanticVersionTest, PrecedenceChain) {
  const std::string chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  // The eight entries give 8 * 7 / 2 = 28 pairs. Checking neighbours alone would not show that the
  // order is transitive. The inner loop starts at i + 1 because expect_less already compares each
  // version with itself.
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    for (std::size_t j = i + 1; j < std::size(chain); ++j) {
      SCOPED_TRACE(chain[i] + " < " + chain[j]);
      expect_less(chain[i], chain[j]);
    }
  }
}

// Texts of valid versions, built from small pools so that equal versions,
// shared prefixes and equal numbers come up often.
class VersionGenerator {
 public:
  explicit VersionGenerator(std::uint64_t seed) : random_(seed) {}

  // Two texts in three get a pre-release and one in two gets build metadata, so about 1/3 * 1/2 =
  // 1/6 are plain releases. The compiler may evaluate the three number() calls in any order; the
  // result is a valid version either way, but the sequence for a seed can differ between
  // compilers.
  std::string next() {
    std::string text = number() + "." + number() + "." + number();
    // Appended piece by piece: g++ 12 warns about `"-" + list(...)` once
    // inlined (-Wrestrict, a false positive).
    if (pick(3) != 0) {
      text += '-';
      text += list(/*build=*/false);
    }
    if (pick(2) != 0) {
      text += '+';
      text += list(/*build=*/true);
    }
    return text;
  }

 private:
  // Returns a value from 0 to n - 1, uniformly. n must be at least 1, because n - 1 wraps around
  // for 0. Each call advances random_, so adding or removing a draw changes the texts that follow.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }

  // The array is taken by reference so that N is deduced from it: a pool can grow or shrink
  // without a separate count to keep in step.
  template <std::size_t N>
  std::string from(const char* const (&pool)[N]) {
    return pool[pick(N)];
  }

  std::string number() {
    // No entry has a leading zero, which the parser would refuse in a version number. Pairs such
    // as 2 and 10 are ordered differently by value and as text, and the last entry is the largest
    // number that parses.
    static constexpr const char* kNumbers[] = {
        "0", "1", "2", "9", "10", "11", "18446744073709551615"};
    return from(kNumbers);
  }

  // Joins one to three identifiers with dots. The count starts at 1 because the caller has already
  // written "-" or "+", and an empty list after either is an error.
  std::string list(bool build) {
    // Entries must be valid in both lists, so no purely numeric one may start with a zero unless
    // it is "0" itself. "0a" and "-0" are allowed because they are alphanumeric.
    static constexpr const char* kCommon[] = {
        "0",  "1",   "2",   "10", "11",   "99999999999999999999999",  // numeric
        "a",  "b",   "A",   "rc", "beta", "alpha1",
        "0a", "1-2",               // alphanumeric
        "-",  "--",  "a-b", "-0",  // hyphens
    };
    // Numeric identifiers with leading zeros, which a pre-release refuses. Several equal a common
    // entry in value, such as 0010 and 10, so they reach the rule that counts zeros.
    static constexpr const char* kBuildOnly[] = {"00", "01", "007", "0010",
                                                 "00000000000000000000011"};
    std::string out;
    const std::size_t count = 1 + pick(3);
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) out += '.';
      // The condition groups as (build && pick(3) == 0), so about a third of the build identifiers
      // come from the second pool. For a pre-release the pick is skipped and draws nothing from
      // random_.
      out += build && pick(3) == 0 ? from(kBuildOnly) : from(kCommon);
    }
    return out;
  }

  // The only state of the generator: every draw goes through it, so the seed and the order of the
  // calls settle the texts.
  std::mt19937_64 random_;
};

// Gives the failure message a word to print, since std::strong_ordering has no stream output of
// its own.
const char* name(std::strong_ordering order) {
  return order < 0 ? "less" : order > 0 ? "greater" : "equal";
}

// Keeps the source text beside the parsed value, so the tests can judge display() and equality by
// something the parser did not produce.
struct Generated {
  std::string text;
  SemanticVersion version;
};

// Returns at most `count` entries: a refused text is reported and left out. Each call starts again
// from the same seed, so a request for 2000 yields the first 2000 texts of a request for 4000.
std::vector<Generated> generate_versions(std::size_t count) {
  VersionGenerator generator(0x5eed'2024);
  std::vector<Generated> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = generator.next();
    auto parsed = parse_semantic_version(text);
    if (!parsed.ok()) {
      // Records the failure without returning, which FAIL() could not do in a function that
      // returns a value.
      ADD_FAILURE() << text << ": " << parsed.error().display();
      continue;
    }
    out.push_back({std::move(text), std::move(parsed).value()});
  }
  return out;
}

TEST(SemanticVersionPropertyTest, DisplayOfEveryParsedVersionIsItsText) {
  for (const auto& g : generate_versions(4000)) {
    // Ends at the first mismatch, so a broken display() reports one text instead of thousands.
    ASSERT_EQ(g.version.display(), g.text);
  }
}

// Sorted by the order, every earlier version must compare below or equal to
// every later one, in both directions, and equal only to the same text. That
// makes the order antisymmetric, transitive and total on the generated set.
TEST(SemanticVersionPropertyTest, OrderIsTotal) {
  std::vector<Generated> versions = generate_versions(2000);
  // The test is strictly "less": equal versions must give false both ways, as the sort requires of
  // its comparison.
  std::stable_sort(versions.begin(), versions.end(), [](const Generated& a, const Generated& b) {
    return compare_semantic_versions(a.version, b.version) < 0;
  });
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    // Counts runs of equal texts. This works because versions that compare equal stand next to
    // each other after the sort, and the loop below checks that those have the same text. The test
    // for i == 0 comes first to keep i - 1 in range.
    if (i == 0 || versions[i].text != versions[i - 1].text) ++distinct;
    // Starts at i, so each version also meets itself. 2000 versions make 2000 * 2001 / 2 =
    // 2,001,000 pairs.
    for (std::size_t j = i; j < versions.size(); ++j) {
      const auto& a = versions[i];
      const auto& b = versions[j];
      const auto forward = compare_semantic_versions(a.version, b.version);
      const auto backward = compare_semantic_versions(b.version, a.version);
      // Three conditions in turn: the sorted order holds, the reversed call gives the mirrored
      // answer, and "equal" coincides with equal text. 0 <=> forward does the mirroring: it turns
      // less into greater and leaves equal alone.
      if (forward > 0 || backward != (0 <=> forward) || (forward == 0) != (a.text == b.text)) {
        FAIL() << a.text << " vs " << b.text << ": " << name(forward) << ", reversed "
               << name(backward);
      }
    }
  }
  // The pools are small enough for duplicates and large enough for variety.
  EXPECT_LT(distinct, versions.size());
  // For 2000 versions the two bounds ask for at least one repeat and more than 1000 different
  // texts. Without a repeat, equality would be tested only on a version against itself. Changing
  // the pools or the odds can move the count out of these bounds.
  EXPECT_GT(distinct, versions.size() / 2);
}

}  // namespace
}  // namespace velto
