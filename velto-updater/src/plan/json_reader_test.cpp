// skip_value against skip_value_stepwise: the fast scan must accept exactly
// the values the stepwise skipper accepts, end where it ends, and every
// failure must keep the stepwise skipper's message and point.
#include "plan/json_reader.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace velto::json
