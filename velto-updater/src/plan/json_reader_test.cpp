// skip_value against skip_value_stepwise: the fast scan must accept exactly
// the values the stepwise skipper accepts, end where it ends, and every
// failure must keep the stepwise skipper's message and point. Then the
// numbers that become doubles: the value read and the text describing it.
#include "plan/json_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace velto::json {
namespace {

// Skips the value at the start of `text` both ways and compares the outcomes.
void expect_same_skip(std::string_view text) {
  SCOPED_TRACE(::testing::Message()
               << "text: \"" << text.substr(0, 200) << "\" (" << text.size() << " bytes)");
  Reader fast(text);
  Reader stepwise(text);
  const Parsed<void> fast_result = fast.skip_value();
  const Parsed<void> stepwise_result = stepwise.skip_value_stepwise();
  ASSERT_EQ(fast_result.ok(), stepwise_result.ok());
  if (fast_result.ok()) {
    EXPECT_EQ(fast.offset(), stepwise.offset());
  } else {
    EXPECT_EQ(fast_result.error().message, stepwise_result.error().message);
    EXPECT_EQ(fast_result.error().point, stepwise_result.error().point);
  }
}

// Where a skipped string starting at text[0] ends, byte by byte and apart
// from the reader's own scan (which both skippers share): npos when the
// string is not well-formed.
std::size_t string_end(std::string_view text) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (c < 0x20) return std::string_view::npos;
    if (c != '\\') continue;
    if (++i == text.size()) return std::string_view::npos;
    if (text[i] == 'u') {
      if (text.size() - i < 5) return std::string_view::npos;
      for (std::size_t k = 1; k <= 4; ++k) {
        if (!hex(text[i + k])) return std::string_view::npos;
      }
      i += 4;
    } else if (std::string_view("\"\\\\/bfnrt").find(text[i]) == std::string_view::npos) {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

void expect_string_skip(std::string_view text) {
  expect_same_skip(text);
  SCOPED_TRACE(::testing::Message() << "string: \"" << text << "\"");
  Reader reader(text);
  const bool skipped = reader.skip_value().ok();
  const std::size_t end = string_end(text);
  ASSERT_EQ(skipped, end != std::string_view::npos);
  if (skipped) {
    EXPECT_EQ(reader.offset(), end);
  }
}

// Values of every kind, nested, with every escape and whitespace byte.
const std::vector<std::string>& documents() {
  static const std::vector<std::string> kDocuments = {
      R"({"id": 12, "name": "Contents/Resources/locale/file-00000012.pak", "size": 1.5e3,)"
      R"( "tags": ["res", "l10n\u00e9", "\"\\\/\b\f\n\r\t"], "ok": true, "no": false,)"
      " \"x\": null, \"deep\": [[{}], {\"a\": [-0, 0.25, 1E+2, -7e-1]}]}",
      "[\n\t1,\r\n  \"two\" , {\"three\" :3}\n]",
      "\"a string of more than sixteen bytes, with one \\\" escape\"",
      "-12345678901234567890123.000001e-0005",
      "  [  ]  ",
      "{ }",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      "\"\xc3\xa9\xff\x80 raw bytes above 0x7f are taken as they are\"",
  };
  return kDocuments;
}

TEST(SkipValueTest, EveryPrefixOfAValueFailsAlike) {
  for (const std::string& document : documents()) {
    for (std::size_t size = 0; size <= document.size(); ++size) {
      expect_same_skip(std::string_view(document).substr(0, size));
    }
  }
}

TEST(SkipValueTest, EveryByteReplacedFailsOrSkipsAlike) {
  // Bytes with a meaning somewhere in the grammar, and some with none.
  const std::string replacements = std::string("\"\\/{}[]:,.-+eE0179aftnulrbx \t\n\r") +
                                   std::string("\x00\x01\x1f\x7f\x80\xff", 6);
  for (const std::string& document : documents()) {
    for (std::size_t at = 0; at < document.size(); ++at) {
      for (const char replacement : replacements) {
        std::string text = document;
        text[at] = replacement;
        expect_same_skip(text);
      }
    }
  }
}

TEST(SkipValueTest, EveryByteRemovedOrDoubledFailsOrSkipsAlike) {
  for (const std::string& document : documents()) {
    for (std::size_t at = 0; at < document.size(); ++at) {
      std::string removed = document;
      removed.erase(at, 1);
      expect_same_skip(removed);
      std::string doubled = document;
      doubled.insert(at, 1, document[at]);
      expect_same_skip(doubled);
    }
  }
}

// The string body is scanned in eight-byte words: each byte that ends a plain
// run (and the bytes just beside the limits) at every offset within and
// across words, in strings that end at, before and beyond a word's end.
TEST(SkipValueTest, SpecialBytesAtEveryOffsetOfAStringBody) {
  const std::vector<std::string> specials = {
      "\"",      "\\",   "\\\"", "\\\\", "\\u00e9", "\\uD83D",  "\\u12", "\\x",
      {"\0", 1}, "\x01", "\x1f", " ",    "!",       "#",        "[",     "]",
      "\x7f",    "\x80", "\xa2", "\xdc", "\xff",    "\xc3\xa9", "\n",    "\t",
  };
  for (const std::string& special : specials) {
    for (std::size_t length = 0; length <= 24; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string body(length, 'a');
        body.insert(at, special);
        expect_string_skip("\"" + body + "\"");
        expect_string_skip("\"" + body);
        expect_same_skip("[\"" + body + "\", 1]");
        expect_same_skip("{\"" + body + "\": 1}");
      }
    }
  }
}

TEST(SkipValueTest, ScalarsAndMalformedScalars) {
  const std::vector<std::string_view> cases = {
      "0",       "-0",        "01",         "-01",    "1.",
      "1.e3",    ".5",        "-",          "+1",     "1e",
      "1e+",     "1E-",       "1e5",        "1.0E+0", "00",
      "-a",      "0x1",       "1.5.",       "true",   "tru",
      "truE",    "trues",     "false",      "fals",   "null",
      "nul",     "nil",       "\"\"",       "\"",     "",
      " ",       "\n",        "]",          "}",      ",",
      ":",       "[1,]",      "[,1]",       "[1 2]",  "{,}",
      "{\"a\"}", "{\"a\":}",  "{\"a\":1,}", "{1:2}",  "{\"a\" 1}",
      "[1}",     "{\"a\":1]", "[[]",        "[[]]]",  "{\"a\":{\"b\":[true,null]}}",
  };
  for (const std::string_view text : cases) expect_same_skip(text);
}

// The nesting is kept on the heap by both skippers.
TEST(SkipValueTest, DeepNestingSkipsAndFailsAlike) {
  constexpr std::size_t kDepth = 1'000'000;
  const std::string lists = std::string(kDepth, '[') + std::string(kDepth, ']');
  expect_same_skip(lists);
  expect_same_skip(std::string_view(lists).substr(0, lists.size() - 1));
  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "0";
  objects.append(kDepth, '}');
  expect_same_skip(objects);
  expect_same_skip(objects + "}");
}

// Each text is read as a whole number token: the double must be the correctly
// rounded value of the decimal text, and its description the shortest text
// that reads back as it.
TEST(FloatNumberTest, ValueAndDescription) {
  const std::string dbl_max_plus_half_ulp =
      "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
      "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
      "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
      "559699508093042880177904174497792";
  std::string dbl_max_plus_less_than_half_ulp = dbl_max_plus_half_ulp;
  dbl_max_plus_less_than_half_ulp.back() = '1';
  const std::string many_zeros_then_one = "0." + std::string(400, '0') + "1e401";
  struct Case {
    std::string text;
    double value;
    std::string_view description;
  };
  const Case cases[] = {
      {"1e20", 1e20, "1e+20"},
      {"1.5e-7", 1.5e-7, "1.5e-7"},
      {"-0.0", -0.0, "-0.0"},
      {"-0", -0.0, "-0.0"},
      {"0e999999", 0.0, "0.0"},
      {"5e-324", 0x1p-1074, "5e-324"},
      {"4.9406564584124654e-324", 0x1p-1074, "5e-324"},
      // Just below and just above half the smallest subnormal.
      {"2.4703282292062327e-324", 0.0, "0.0"},
      {"2.4703282292062328e-324", 0x1p-1074, "5e-324"},
      {"-1e-400", -0.0, "-0.0"},
      {"2.2250738585072014e-308", 0x1p-1022, "2.2250738585072014e-308"},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022, "2.225073858507201e-308"},
      {"1.7976931348623157e308", DBL_MAX, "1.7976931348623157e+308"},
      {dbl_max_plus_less_than_half_ulp, DBL_MAX, "1.7976931348623157e+308"},
      {"8.98846567431158e307", 0x1p1023, "8.98846567431158e+307"},
      // Powers of two whose nearest 16-digit text reads back as the double
      // below: the shortest text lies above.
      {"7.120236347223045e-307", 0x1p-1017, "7.120236347223045e-307"},
      {"6.083493012144512e-210", 0x1p-695, "6.083493012144512e-210"},
      {"0.1", 0.1, "0.1"},
      {"0.30000000000000004", 0.30000000000000004, "0.30000000000000004"},
      {"-2.5e-3", -0.0025, "-0.0025"},
      {"1e-5", 1e-5, "0.00001"},
      {"1e-6", 1e-6, "1e-6"},
      {"1e15", 1e15, "1000000000000000.0"},
      {"9999999999999998.0", 9999999999999998.0, "9999999999999998.0"},
      {"1e16", 1e16, "1e+16"},
      {"1e23", 1e23, "1e+23"},
      {"123456789012345680000", 123456789012345680000.0, "1.2345678901234568e+20"},
      // Ties go to the even neighbour; a digit beyond the tie breaks it.
      {"9007199254740993.0", 0x1p53, "9007199254740992.0"},
      {"9007199254740993.0000000000000001", 0x1.0000000000001p53, "9007199254740994.0"},
      {"1.00000000000000011102230246251565404236316680908203125", 1.0, "1.0"},
      {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p0,
       "1.0000000000000002"},
      {many_zeros_then_one, 1.0, "1.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    Reader reader(c.text);
    const Parsed<Number> number = reader.read_number();
    ASSERT_TRUE(number.ok()) << number.error().message;
    ASSERT_EQ(number.value().kind, Number::Kind::Float);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(number.value().float_value),
              std::bit_cast<std::uint64_t>(c.value));
    EXPECT_EQ(reader.offset(), c.text.size());
    EXPECT_EQ(describe_float(number.value().float_value),
              "floating point `" + std::string(c.description) + "`");
  }
}

TEST(FloatNumberTest, InfiniteValuesAreOutOfRange) {
  const std::string dbl_max_plus_half_ulp =
      "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
      "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
      "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
      "559699508093042880177904174497792";
  for (const std::string& text :
       {std::string("1e400"), std::string("-1e400"), std::string("1.8e308"), std::string("0.1e310"),
        dbl_max_plus_half_ulp, "-" + dbl_max_plus_half_ulp + ".0"}) {
    SCOPED_TRACE(text.substr(0, 60));
    Reader reader(text);
    const Parsed<Number> number = reader.read_number();
    ASSERT_FALSE(number.ok());
    EXPECT_EQ(number.error().message, kNumberOutOfRange);
    EXPECT_EQ(number.error().point, text.size());
  }
}

// The significant digits of a description and its decimal exponent: the value
// is 0.d1d2...dn x 10^exponent.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

Decimal significant_digits(std::string_view text) {
  Decimal out;
  if (!text.empty() && text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  const std::string_view mantissa = text.substr(0, e);
  int exponent =
      e == std::string_view::npos ? 0 : std::atoi(std::string(text.substr(e + 1)).c_str());
  const std::size_t point = mantissa.find('.');
  exponent += static_cast<int>(point == std::string_view::npos ? mantissa.size() : point);
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (out.digits.empty() && c == '0') {
      --exponent;
      continue;
    }
    out.digits += c;
  }
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  out.exponent = exponent;
  return out;
}

double read_back(const Decimal& d) {
  const std::string text =
      (d.negative ? "-0." : "0.") + d.digits + "e" + std::to_string(d.exponent);
  return std::strtod(text.c_str(), nullptr);
}

// The description reads back as the value, and no text with one digit fewer
// does: of the shorter texts, the two next to the description (its digits cut
// short, and that plus one in the last place) are the closest to the value.
void expect_shortest_description(double value) {
  SCOPED_TRACE(::testing::Message() << std::hexfloat << value);
  const std::string described = describe_float(value);
  const std::string_view prefix = "floating point `";
  ASSERT_EQ(described.substr(0, prefix.size()), prefix);
  ASSERT_EQ(described.back(), '`');
  const Decimal decimal = significant_digits(
      std::string_view(described).substr(prefix.size(), described.size() - prefix.size() - 1));
  ASSERT_EQ(std::bit_cast<std::uint64_t>(read_back(decimal)), std::bit_cast<std::uint64_t>(value));
  if (decimal.digits.size() < 2) return;
  Decimal below = decimal;
  below.digits.pop_back();
  Decimal above = below;
  std::size_t i = above.digits.size();
  while (i > 0 && above.digits[i - 1] == '9') above.digits[--i] = '0';
  if (i == 0) {
    above.digits.insert(above.digits.begin(), '1');
    ++above.exponent;
  } else {
    ++above.digits[i - 1];
  }
  EXPECT_NE(read_back(below), value) << described;
  EXPECT_NE(read_back(above), value) << described;
}

TEST(FloatNumberTest, DescriptionIsTheShortestTextThatReadsBack) {
  for (int k = -1074; k <= 1023; ++k) {
    expect_shortest_description(std::ldexp(1.0, k));
    expect_shortest_description(-std::nextafter(std::ldexp(1.0, k), 0.0));
  }
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 100000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value) || value == 0) continue;
    expect_shortest_description(value);
  }
}

}  // namespace
}  // namespace velto::json
