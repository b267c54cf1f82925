/*
 * Checks plan decoding from the outside: JSON texts and files go in, and either the decoded plan
 * or the exact error with its line and column must come out. One set of member names and raw
 * values is laid out as an object or an array, altered where a case needs it, and compared with
 * one expected plan or with a row of a table. The error tables serve twice: one test each decodes
 * their rows, and a further test searches them for message fragments. Positions in the rows rest
 * on a layout of one member or value per line, so a change to the fixture's order, names or
 * lengths moves them. The last tests read through real files, links, a directory and a pipe fed by
 * a child process.
 */
#include "plan/plan_decoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

namespace velto {
namespace {

using test::HasError;
using test::io_error;
using test::IsOk;
using test::kIo;
using test::TempDir;

// One member of the plan text. Both strings go into the JSON unescaped: a string value has to
// bring its own quotes, and a name may hold a JSON escape, which the decoder then has to resolve.
struct Member {
  std::string name;
  std::string value;  // raw JSON
};

// The fixture plan, with values of its own for the members whose fixture
// values are defaults or placeholders.
std::vector<Member> valid_members() {
  test::PlanJson plan;
  plan.set_raw("packagePath", R"("/tmp/update.zip")")
      .set_raw("packageSha256", R"("ab12")")
      .set_raw("installRoot", R"("/Applications/Velto.app")")
      .set_raw("executablePath", R"("/Applications/Velto.app/Contents/MacOS/velto")")
      .set_raw("parentPid", "4242")
      .set_raw("relaunch", "true")
      .set_raw("installerArgs", R"(["--quiet", "--norestart"])")
      .set_raw("resultPath", R"("/tmp/result.json")");
  std::vector<Member> members;
  // Keeps the order in which the fixture lists its members; sorting or regrouping here would break
  // the array form and the line numbers in the tables.
  for (const auto& [name, value] : plan.members()) members.push_back({name, value});
  return members;
}

// The plan that the texts built from valid_members() must decode to. The two are kept in step by
// hand: the schema version, app id, versions, channel and asset kind come from the fixture's own
// values, the rest from the values set in valid_members().
InstallPlan expected_plan() {
  InstallPlan plan;
  plan.schema_version = 1;
  plan.app_id = "Velto";
  plan.from_version = "1.4.0";
  plan.to_version = "1.5.0";
  plan.channel = ReleaseChannel::Stable;
  plan.asset_kind = AssetKind::MacosAppZip;
  plan.package_path = "/tmp/update.zip";
  plan.package_sha256 = "ab12";
  plan.install_root = "/Applications/Velto.app";
  plan.executable_path = "/Applications/Velto.app/Contents/MacOS/velto";
  plan.parent_pid = 4242;
  plan.relaunch = true;
  // Two arguments rather than none, so that a decoder which dropped the list would not match by
  // accident: an absent list decodes to the empty one.
  plan.installer_args = {"--quiet", "--norestart"};
  plan.result_path = "/tmp/result.json";
  return plan;
}

// Line 1 holds "{", member i line i + 2 as "name":value, the closing brace
// the line after the last member.
std::string object_text(const std::vector<Member>& members) {
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += "\"" + members[i].name + "\":" + members[i].value;
    // The comma depends on the position, not on the name, so removing or adding members still
    // gives strict JSON with no comma before the closing brace.
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + "}";
}

// Swaps the raw value of one member and leaves the others valid, so the error can only come from
// that value. The replacement may hold more than a value: one row puts a second parentPid member
// behind the result path to get a duplicate key. A name that matches no member changes nothing and
// yields the valid plan.
std::string plan_with(const std::string& name, const std::string& value) {
  auto members = valid_members();
  for (auto& m : members) {
    if (m.name == name) m.value = value;
  }
  return object_text(members);
}

std::string plan_without(const std::string& name) {
  auto members = valid_members();
  std::erase_if(members, [&](const Member& m) { return m.name == name; });
  return object_text(members);
}

// Line 1 holds "[", value i line i + 2; `tail` follows the last value.
std::string array_text(std::size_t count, const std::string& tail = "\n]") {
  const auto members = valid_members();
  std::string out = "[\n";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",\n";
    out += members[i].value;
  }
  return out + tail;
}

// A whole input and the full error text it must give, position included. The comparison is exact,
// so rewording a message or moving the point where a fault is noticed shows up here.
struct ErrorCase {
  std::string input;
  std::string expected;  // the JsonError's display
};

void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    // Names the row in a failure report. PrintToString escapes control bytes and quotes, which
    // keeps inputs with NUL or broken UTF-8 legible, and the cut at 200 bytes shortens the long
    // plans and the 400-digit number.
    SCOPED_TRACE(::testing::PrintToString(c.input.substr(0, 200)));
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_THAT(decode_install_plan(c.input), HasError(c.expected));
  }
}

const std::vector<ErrorCase>& document_cases() {
  static const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f{}", "expected value at line 1 column 1"},
      {"\xC2\xA0{}", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {"  ]", "expected value at line 1 column 3"},
      {"null", "invalid type: null, expected struct InstallPlan at line 1 column 4"},
      {" true", "invalid type: boolean `true`, expected struct InstallPlan at line 1 column 5"},
      {"false", "invalid type: boolean `false`, expected struct InstallPlan at line 1 column 5"},
      {"42", "invalid type: integer `42`, expected struct InstallPlan at line 1 column 2"},
      {"-7", "invalid type: integer `-7`, expected struct InstallPlan at line 1 column 2"},
      {"2.5", "invalid type: floating point `2.5`, expected struct InstallPlan at line 1 column 3"},
      {R"("plan")",
       "invalid type: string \"plan\", expected struct InstallPlan at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {object_text(valid_members()) + " x", "trailing characters at line 16 column 3"},
      {object_text(valid_members()) + "}", "trailing characters at line 16 column 2"},
      {object_text(valid_members()) + "\n\n{}", "trailing characters at line 18 column 1"},
      {object_text(valid_members()) + "\n,", "trailing characters at line 17 column 1"},
      {object_text(valid_members()) + std::string(1, '\0'),
       "trailing characters at line 16 column 2"},
  };
  return cases;
}

const std::vector<ErrorCase>& object_cases() {
  static const std::vector<ErrorCase> cases = {
      {"{}", "missing field `schemaVersion` at line 1 column 2"},
      {"{\n\n  }", "missing field `schemaVersion` at line 3 column 3"},
      {R"({"schemaVersion": 1})", "missing field `appId` at line 1 column 20"},
      // Keys are compared byte for byte: AppId is an unknown member.
      {R"({"schemaVersion":1,"AppId":"Velto"})", "missing field `appId` at line 1 column 35"},
      {plan_without("packageSha256"), "missing field `packageSha256` at line 15 column 1"},
      {plan_without("resultPath"), "missing field `resultPath` at line 15 column 1"},
      {R"({"appId":"Velto","appId":"Velto"})", "duplicate field `appId` at line 1 column 24"},
      // Reported as soon as the key is read, before its value.
      {R"({"appId":"x","appId":)", "duplicate field `appId` at line 1 column 20"},
      {R"({"appId":"x","app\u0049d":1})", "duplicate field `appId` at line 1 column 25"},
      {R"({"schemaVersion":1,"schemaVersion":1})",
       "duplicate field `schemaVersion` at line 1 column 34"},
      {plan_with("resultPath", R"("/tmp/result.json", "parentPid": 1)"),
       "duplicate field `parentPid` at line 15 column 44"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"schemaVersion")", "EOF while parsing an object at line 1 column 16"},
      {R"({"schemaVersion" 1})", "expected `:` at line 1 column 18"},
      {R"({"schemaVersion":)", "EOF while parsing a value at line 1 column 17"},
      {R"({"schemaVersion":1)", "EOF while parsing an object at line 1 column 18"},
      {R"({"schemaVersion":1 "appId")", "expected `,` or `}` at line 1 column 20"},
      {R"({"schemaVersion":1,)", "EOF while parsing a value at line 1 column 19"},
      {R"({"schemaVersion":1,})", "trailing comma at line 1 column 20"},
      {"{\"schemaVersion\":1,\n }", "trailing comma at line 2 column 2"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {R"({"schemaVersion":1,2})", "key must be a string at line 1 column 20"},
      {R"({"sch)", "EOF while parsing a string at line 1 column 5"},
      {"{\"\xFF\":1}", "invalid unicode code point at line 1 column 4"},
      {R"({"\uDC00":1})", "lone leading surrogate in hex escape at line 1 column 8"},
      // The first failure ends decoding.
      {R"({"appId":5,"schemaVersion":"x"})",
       "invalid type: integer `5`, expected a string at line 1 column 10"},
  };
  return cases;
}

// Faults of the array form. The length named is the zero-based position of the first absent value
// that has no default. With 11 values that is position 11, relaunch; with 12 values position 12 is
// filled by its default and position 13, resultPath, is the one named. Surplus values are not
// counted into a length: once the fourteenth is read, a further value after a comma is reported as
// trailing characters.
const std::vector<ErrorCase>& array_cases() {
  static const std::vector<ErrorCase> cases = {
      {"[]", "invalid length 0, expected struct InstallPlan with 14 elements at line 1 column 2"},
      {"[ \n ]",
       "invalid length 0, expected struct InstallPlan with 14 elements at line 2 column 2"},
      {"[1]", "invalid length 1, expected struct InstallPlan with 14 elements at line 1 column 3"},
      {R"([1,"Velto"])",
       "invalid length 2, expected struct InstallPlan with 14 elements at line 1 column 11"},
      {array_text(11),
       "invalid length 11, expected struct InstallPlan with 14 elements at line 13 column 1"},
      // installerArgs (position 12) has a default; resultPath does not.
      {array_text(12),
       "invalid length 13, expected struct InstallPlan with 14 elements at line 14 column 1"},
      {array_text(13),
       "invalid length 13, expected struct InstallPlan with 14 elements at line 15 column 1"},
      {array_text(14, ",\n\"extra\"\n]"), "trailing characters at line 16 column 1"},
      {array_text(14, " 5]"), "trailing characters at line 15 column 20"},
      {array_text(14, ",\n]"), "trailing comma at line 16 column 1"},
      {array_text(14, ","), "EOF while parsing a value at line 15 column 19"},
      {array_text(14, ""), "EOF while parsing a list at line 15 column 18"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1}", "expected `,` or `]` at line 1 column 3"},
      {"[,1]", "expected value at line 1 column 2"},
      {R"(["1"])", "invalid type: string \"1\", expected u32 at line 1 column 4"},
      {R"([1,"Velto","1.4.0","1.5.0","beta")",
       "unknown variant `beta`, expected `stable` at line 1 column 33"},
  };
  return cases;
}

// Values of the wrong type or range. A scalar is read to its end before it is refused, so the
// column is its last byte. An array or object is refused before its bracket is consumed, so the
// column is the byte before: the text `{"schemaVersion":` takes 17 bytes, and `[1]` after it fails
// at 17, while a stray `x` there fails at 18. Integers up to 18446744073709551615 and down to
// -9223372036854775808 are invalid values for a u32; one step beyond either, or `-0`, the number
// is described as floating point and becomes an invalid type.
const std::vector<ErrorCase>& field_cases() {
  static const std::vector<ErrorCase> cases = {
      // u32: schemaVersion and parentPid.
      {R"({"schemaVersion":"1"})", "invalid type: string \"1\", expected u32 at line 1 column 20"},
      {R"({"schemaVersion":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"schemaVersion":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected u32 at line 1 column 37"},
      {R"({"schemaVersion":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected u32 at line 1 column 37"},
      {R"({"schemaVersion":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u32 at line 1 column 37"},
      {R"({"schemaVersion":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e+18`, expected u32 at line 1 column 37"},
      {R"({"schemaVersion":-0})",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 19"},
      {R"({"schemaVersion":1.0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":1e0})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"schemaVersion":true})",
       "invalid type: boolean `true`, expected u32 at line 1 column 21"},
      {R"({"schemaVersion":null})", "invalid type: null, expected u32 at line 1 column 21"},
      {R"({"schemaVersion":[1]})", "invalid type: sequence, expected u32 at line 1 column 17"},
      {R"({"schemaVersion": {}})", "invalid type: map, expected u32 at line 1 column 18"},
      {R"({"schemaVersion":x})", "expected value at line 1 column 18"},
      {plan_with("parentPid", "-1"),
       "invalid value: integer `-1`, expected u32 at line 12 column 14"},
      {plan_with("parentPid", "4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 12 column 22"},
      // Strings and paths.
      {R"({"appId":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"appId":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"appId":["Velto"]})", "invalid type: sequence, expected a string at line 1 column 9"},
      {plan_with("fromVersion", "1.4"),
       "invalid type: floating point `1.4`, expected a string at line 4 column 17"},
      {plan_with("toVersion", "-2"),
       "invalid type: integer `-2`, expected a string at line 5 column 14"},
      {plan_with("packageSha256", "[]"),
       "invalid type: sequence, expected a string at line 9 column 16"},
      {plan_with("packagePath", "7"),
       "invalid type: integer `7`, expected path string at line 8 column 15"},
      {plan_with("installRoot", "false"),
       "invalid type: boolean `false`, expected path string at line 10 column 19"},
      {plan_with("executablePath", "1.5"),
       "invalid type: floating point `1.5`, expected path string at line 11 column 20"},
      {plan_with("resultPath", "{}"),
       "invalid type: map, expected path string at line 15 column 13"},
      // relaunch.
      {plan_with("relaunch", R"("true")"),
       "invalid type: string \"true\", expected a boolean at line 13 column 17"},
      {plan_with("relaunch", "1"),
       "invalid type: integer `1`, expected a boolean at line 13 column 12"},
      {plan_with("relaunch", "null"),
       "invalid type: null, expected a boolean at line 13 column 15"},
      {plan_with("relaunch", "True"), "expected value at line 13 column 12"},
      {plan_with("relaunch", "fals"), "expected ident at line 13 column 16"},
      // installerArgs.
      {plan_with("installerArgs", "null"),
       "invalid type: null, expected a sequence at line 14 column 20"},
      {plan_with("installerArgs", R"("--quiet")"),
       "invalid type: string \"--quiet\", expected a sequence at line 14 column 25"},
      {plan_with("installerArgs", "{}"),
       "invalid type: map, expected a sequence at line 14 column 16"},
      {plan_with("installerArgs", "[1]"),
       "invalid type: integer `1`, expected a string at line 14 column 18"},
      {plan_with("installerArgs", R"(["a",null])"),
       "invalid type: null, expected a string at line 14 column 25"},
      {plan_with("installerArgs", "[[]]"),
       "invalid type: sequence, expected a string at line 14 column 17"},
      {plan_with("installerArgs", R"(["a",])"), "trailing comma at line 14 column 22"},
      {plan_with("installerArgs", R"(["a" "b"])"), "expected `,` or `]` at line 14 column 22"},
      {plan_with("installerArgs", "[,]"), "expected value at line 14 column 18"},
      {R"({"installerArgs":[)", "EOF while parsing a list at line 1 column 18"},
      {R"({"installerArgs":["a")", "EOF while parsing a list at line 1 column 21"},
      {R"({"installerArgs":["a",)", "EOF while parsing a value at line 1 column 22"},
  };
  return cases;
}

// Faults of the two enumerations, channel and assetKind. A variant is written as a string or as an
// object with the variant name as its sole key and null as its value. The name is judged at its
// closing quote, before the null is read: `"channel":` takes 10 bytes and `"beta"` six, hence
// column 16. After the null only the closing brace may follow, so a comma there fails with
// `expected value`. Unlike the other fields, a number, null or array is not described by its type
// here.
const std::vector<ErrorCase>& enumeration_cases() {
  // The shared end of the assetKind messages. It follows the order in which the decoder lists the
  // variants, so a new variant changes it along with the rows it is joined into.
  const std::string kinds = "expected one of `macos_app_zip`, `windows_inno`, `linux_managed_tar`";
  static const std::vector<ErrorCase> cases = {
      {plan_with("channel", R"("beta")"),
       "unknown variant `beta`, expected `stable` at line 6 column 16"},
      {plan_with("channel", R"("Stable")"),
       "unknown variant `Stable`, expected `stable` at line 6 column 18"},
      {plan_with("channel", R"("\u0062eta")"),
       "unknown variant `beta`, expected `stable` at line 6 column 21"},
      {plan_with("assetKind", R"("MACOS_APP_ZIP")"),
       "unknown variant `MACOS_APP_ZIP`, " + kinds + " at line 7 column 27"},
      {plan_with("assetKind", R"("")"), "unknown variant ``, " + kinds + " at line 7 column 14"},
      {plan_with("channel", "5"), "expected value at line 6 column 11"},
      {plan_with("channel", "null"), "expected value at line 6 column 11"},
      {plan_with("channel", R"(["stable"])"), "expected value at line 6 column 11"},
      // The object form.
      {plan_with("channel", "{}"), "expected value at line 6 column 12"},
      {plan_with("channel", "{ }"), "expected value at line 6 column 13"},
      {plan_with("channel", R"({"stable":null,"beta":null})"),
       "expected value at line 6 column 25"},
      {plan_with("channel", R"({"stable":null "x"})"), "expected value at line 6 column 26"},
      {plan_with("channel", "{5:null}"), "key must be a string at line 6 column 12"},
      {plan_with("channel", R"({"beta":null})"),
       "unknown variant `beta`, expected `stable` at line 6 column 17"},
      {plan_with("assetKind", R"({"windows":null})"),
       "unknown variant `windows`, " + kinds + " at line 7 column 22"},
      {plan_with("channel", R"({"stable":1})"),
       "invalid type: integer `1`, expected unit at line 6 column 21"},
      {plan_with("channel", R"({"stable":{}})"),
       "invalid type: map, expected unit at line 6 column 20"},
      {plan_with("channel", R"({"stable":""})"),
       "invalid type: string \"\", expected unit at line 6 column 22"},
      {plan_with("channel", R"({"stable":false})"),
       "invalid type: boolean `false`, expected unit at line 6 column 25"},
      {plan_with("channel", R"({"stable":nil})"), "expected ident at line 6 column 22"},
      {plan_with("channel", R"({"stable" null})"), "expected `:` at line 6 column 21"},
      {R"({"channel":)", "EOF while parsing a value at line 1 column 11"},
      {R"({"channel":{)", "EOF while parsing an object at line 1 column 12"},
      {R"({"channel":{"stable")", "EOF while parsing an object at line 1 column 20"},
      {R"({"channel":{"stable":)", "EOF while parsing a value at line 1 column 21"},
      {R"({"channel":{"stable":null)", "EOF while parsing an object at line 1 column 25"},
  };
  return cases;
}

const std::vector<ErrorCase>& string_cases() {
  static const std::vector<ErrorCase> cases = {
      {R"({"appId":"Vel)", "EOF while parsing a string at line 1 column 13"},
      {R"({"appId":"Velto\)", "EOF while parsing a string at line 1 column 16"},
      {R"({"appId":"\x"})", "invalid escape at line 1 column 12"},
      {R"({"appId":"\U0041"})", "invalid escape at line 1 column 12"},
      {R"({"appId":"\'"})", "invalid escape at line 1 column 12"},
      {R"({"appId":"\u12G4"})", "invalid escape at line 1 column 15"},
      {R"({"appId":"\u12"})", "invalid escape at line 1 column 15"},
      {R"({"appId":"\u12")", "EOF while parsing a string at line 1 column 15"},
      {R"({"appId":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"appId":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"appId":"\uD800\uD800"})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"appId":"\uD800"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({"appId":"\uD800x"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({"appId":"\uD800\n"})", "unexpected end of hex escape at line 1 column 18"},
      {R"({"appId":"\uD800)", "EOF while parsing a string at line 1 column 16"},
      {R"({"appId":"\uD800\)", "EOF while parsing a string at line 1 column 17"},
      {R"({"appId":"\uD800\u00)", "EOF while parsing a string at line 1 column 20"},
      {R"({"appId":"\uD800\uDBZZ"})", "invalid escape at line 1 column 21"},
      {"{\"appId\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"appId\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"{\"appId\":\"a\x1F",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {std::string("{\"appId\":\"\0\"}", 13),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"appId\":\"a\n\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"appId\":\"\xFF\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"appId\":\"\xC3\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"appId\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 13"},
      {"{\"appId\":\"\xED\xA0\x80\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"appId\":\"\xF4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 15"},
      {"{\"appId\":\"\\u00e9\xA9\"}", "invalid unicode code point at line 1 column 18"},
      // Escapes are checked before the string is known to be of the wrong type.
      {R"({"schemaVersion":"\q"})", "invalid escape at line 1 column 20"},
  };
  return cases;
}

// Faults of the number grammar and range. A number that is complete before the odd byte is
// accepted as such, and the fault falls to what follows: `1x` lacks a comma or brace, while `1.`
// lacks a digit and is an invalid number. Overflow is judged on the value, not on the exponent
// alone: `0.1e310` is 1e309, above the largest double, and is reported at its last byte, column
// 24. The row with the very long exponent guards against overflow while the exponent itself is
// being added up.
const std::vector<ErrorCase>& number_cases() {
  static const std::vector<ErrorCase> cases = {
      {R"({"schemaVersion":01})", "invalid number at line 1 column 19"},
      {R"({"schemaVersion":00})", "invalid number at line 1 column 19"},
      {R"({"schemaVersion":-01})", "invalid number at line 1 column 20"},
      {R"({"schemaVersion":-})", "invalid number at line 1 column 19"},
      {R"({"schemaVersion":-x})", "invalid number at line 1 column 19"},
      {R"({"schemaVersion":1.})", "invalid number at line 1 column 20"},
      {R"({"schemaVersion":1.e5})", "invalid number at line 1 column 20"},
      {R"({"schemaVersion":1e})", "invalid number at line 1 column 20"},
      {R"({"schemaVersion":1e+})", "invalid number at line 1 column 21"},
      {R"({"schemaVersion":1E-x})", "invalid number at line 1 column 21"},
      {R"({"schemaVersion":-)", "EOF while parsing a value at line 1 column 18"},
      {R"({"schemaVersion":1.)", "EOF while parsing a value at line 1 column 19"},
      {R"({"schemaVersion":1e)", "EOF while parsing a value at line 1 column 19"},
      {R"({"schemaVersion":1e-)", "EOF while parsing a value at line 1 column 20"},
      {R"({"schemaVersion":+1})", "expected value at line 1 column 18"},
      {R"({"schemaVersion":.5})", "expected value at line 1 column 18"},
      {R"({"schemaVersion":1x})", "expected `,` or `}` at line 1 column 19"},
      {R"({"schemaVersion":0x10})", "expected `,` or `}` at line 1 column 19"},
      {R"({"schemaVersion":1e400})", "number out of range at line 1 column 22"},
      {R"({"schemaVersion":-1e400})", "number out of range at line 1 column 23"},
      {R"({"schemaVersion":0.1e310})", "number out of range at line 1 column 24"},
      {"{\"schemaVersion\":1" + std::string(400, '0') + "}",
       "number out of range at line 1 column 418"},
      {R"({"schemaVersion":1e99999999999999999999999})", "number out of range at line 1 column 42"},
      // Out of range is a fault of the number, before its type is looked at.
      {R"({"appId":1e999})", "number out of range at line 1 column 14"},
  };
  return cases;
}

// Faults inside a member the plan does not know: it is skipped, but must be
// well-formed.
const std::vector<ErrorCase>& skipped_cases() {
  // The position is that of the fault itself, however deep, and not the start of the skipped
  // value: in `{"note":{"a":[1,{"b":[}]}]}}` it is the brace at column 23. Messages are those a
  // known member would give for the same fault. Once the value is balanced the plan object takes
  // over again, so the second bracket of `[1,2]]` is answered with `expected , or }` rather than
  // with a message about lists.
  static const std::vector<ErrorCase> cases = {
      {R"({"note":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"note":[)", "EOF while parsing a list at line 1 column 9"},
      {R"({"note":{)", "EOF while parsing an object at line 1 column 9"},
      {R"({"note":[1)", "EOF while parsing a list at line 1 column 10"},
      {R"({"note":[1,)", "EOF while parsing a value at line 1 column 11"},
      {R"({"note":[1,]})", "trailing comma at line 1 column 12"},
      {R"({"note":[1 2]})", "expected `,` or `]` at line 1 column 12"},
      {R"({"note":[1}})", "expected `,` or `]` at line 1 column 11"},
      {R"({"note":[}})", "expected value at line 1 column 10"},
      {R"({"note":{"a")", "EOF while parsing an object at line 1 column 12"},
      {R"({"note":{"a" 1}})", "expected `:` at line 1 column 14"},
      {R"({"note":{"a":)", "EOF while parsing a value at line 1 column 13"},
      {R"({"note":{"a":1)", "EOF while parsing an object at line 1 column 14"},
      {R"({"note":{"a":1,)", "EOF while parsing a value at line 1 column 15"},
      {R"({"note":{"a":1,}})", "trailing comma at line 1 column 16"},
      {R"({"note":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 16"},
      {R"({"note":{"a":1]})", "expected `,` or `}` at line 1 column 15"},
      {R"({"note":{1:2}})", "key must be a string at line 1 column 10"},
      {R"({"note":{]})", "key must be a string at line 1 column 10"},
      {R"({"note":{"a":1,2:3}})", "key must be a string at line 1 column 16"},
      {R"({"note":{"a":[1,{"b":[}]}]}})", "expected value at line 1 column 23"},
      {R"({"note":[1,2]]})", "expected `,` or `}` at line 1 column 14"},
      {R"({"note":'a'})", "expected value at line 1 column 9"},
      {R"({"note":tru})", "expected ident at line 1 column 12"},
      {R"({"note":nul)", "EOF while parsing a value at line 1 column 11"},
      {R"({"note":-})", "invalid number at line 1 column 10"},
      {R"({"note":01})", "invalid number at line 1 column 10"},
      {R"({"note":1.})", "invalid number at line 1 column 11"},
      {R"({"note":[1e]})", "invalid number at line 1 column 12"},
      {R"({"note":"\x"})", "invalid escape at line 1 column 11"},
      {R"({"note":"\u00G0"})", "invalid escape at line 1 column 14"},
      {R"({"note":"\u00")", "EOF while parsing a string at line 1 column 14"},
      {R"({"note":"abc)", "EOF while parsing a string at line 1 column 12"},
      {"{\"note\":[\"a\x01\"]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {R"({"note":{"\q":1}})", "invalid escape at line 1 column 12"},
      // The key of an unknown member is decoded like any key.
      {"{\"n\xFFte\":1}", "invalid unicode code point at line 1 column 7"},
      {R"({"\uD800":1})", "unexpected end of hex escape at line 1 column 9"},
  };
  return cases;
}

// One test for each table, so a failure already tells which group of faults is affected. Giving
// the decoder a new fault means adding its row to the matching table; no new test is needed.
TEST(DecodeInstallPlanTest, DocumentErrors) { expect_errors(document_cases()); }
TEST(DecodeInstallPlanTest, ObjectFormErrors) { expect_errors(object_cases()); }
TEST(DecodeInstallPlanTest, ArrayFormErrors) { expect_errors(array_cases()); }
TEST(DecodeInstallPlanTest, FieldErrors) { expect_errors(field_cases()); }
TEST(DecodeInstallPlanTest, EnumerationErrors) { expect_errors(enumeration_cases()); }
TEST(DecodeInstallPlanTest, StringErrors) { expect_errors(string_cases()); }
TEST(DecodeInstallPlanTest, NumberErrors) { expect_errors(number_cases()); }
TEST(DecodeInstallPlanTest, SkippedValueErrors) { expect_errors(skipped_cases()); }

// Every message the decoder can give appears in some row above.
TEST(DecodeInstallPlanTest, TablesCoverEveryMessage) {
  // Fragments of the messages, kept by hand: a message added to the decoder has to be added here
  // too. Fixed messages end in ` at`, the start of their position, so a longer message cannot
  // stand in for a shorter one. Those with a variable part stop in front of it.
  const std::vector<std::string> messages = {
      "missing field `",
      "duplicate field `",
      "invalid length ",
      "unknown variant `",
      "invalid type: ",
      "invalid value: ",
      "EOF while parsing a value at",
      "EOF while parsing an object at",
      "EOF while parsing a list at",
      "EOF while parsing a string at",
      "expected value at",
      "expected ident at",
      "expected `:` at",
      "expected `,` or `}` at",
      "expected `,` or `]` at",
      "key must be a string at",
      "trailing comma at",
      "trailing characters at",
      "invalid number at",
      "number out of range at",
      "invalid escape at",
      "control character (\\u0000-\\u001F) found while parsing a string at",
      "invalid unicode code point at",
      "lone leading surrogate in hex escape at",
      "unexpected end of hex escape at",
      // Every expectation of the invalid-type message.
      "expected u32 at",
      "expected a string at",
      "expected path string at",
      "expected a boolean at",
      "expected a sequence at",
      "expected unit at",
      "expected struct InstallPlan at",
  };
  // Pointers avoid copying the rows. They stay valid because the tables are static and their
  // vectors are not changed after they are built.
  std::vector<const ErrorCase*> rows;
  // A table left out of this list is not searched, so one that is added above has to be listed
  // here as well.
  for (const auto* table :
       {&document_cases(), &object_cases(), &array_cases(), &field_cases(), &enumeration_cases(),
        &string_cases(), &number_cases(), &skipped_cases()}) {
    for (const auto& c : *table) rows.push_back(&c);
  }
  for (const auto& message : messages) {
    SCOPED_TRACE(message);
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const ErrorCase* c) {
      return c->expected.starts_with(message) ||
             c->expected.find(", " + message) != std::string::npos;
    }));
  }
}

// The found-value descriptions, through the array form's first element (u32).
TEST(DecodeInstallPlanTest, DescribesTheValueFound) {
  // A value that does not fit a u32 and the description it must get. The position is left out,
  // since only the wording of the found value matters here.
  struct Case {
    std::string value;  // raw JSON
    std::string message;
  };
  // An invalid type is a value of the wrong kind, an invalid value an integer that is outside the
  // range of a u32. So 4294967296 gets the second text and 4294967296.0 would get the first.
  const std::string t = "invalid type: ";
  const std::string v = "invalid value: ";
  const std::string u32 = ", expected u32";
  // Floating point values are shown with the shortest digits that read back as the same double.
  // They are written out from 1e-5 up to just below 1e16, with `.0` if whole, and with an exponent
  // outside that range: 1e-5 becomes `0.00001`, 1e-6 stays `1e-6`, 1e16 becomes `1e+16`. In
  // strings, quotes, backslashes and control characters are escaped, including U+007F and U+0080
  // to U+009F, while slashes, apostrophes and the no-break space U+00A0 are shown as they are.
  const Case cases[] = {
      {"null", t + "null" + u32},
      {"true", t + "boolean `true`" + u32},
      {"false", t + "boolean `false`" + u32},
      {"[]", t + "sequence" + u32},
      {"{\"a\":1}", t + "map" + u32},
      {"4294967296", v + "integer `4294967296`" + u32},
      {"-1", v + "integer `-1`" + u32},
      {"-0", t + "floating point `-0.0`" + u32},
      {"-0.0", t + "floating point `-0.0`" + u32},
      {"0.0", t + "floating point `0.0`" + u32},
      {"1E2", t + "floating point `100.0`" + u32},
      {"1e3", t + "floating point `1000.0`" + u32},
      {"2.5E+3", t + "floating point `2500.0`" + u32},
      {"-12.5e-1", t + "floating point `-1.25`" + u32},
      {"0.001", t + "floating point `0.001`" + u32},
      {"0.1", t + "floating point `0.1`" + u32},
      {"0.30000000000000004", t + "floating point `0.30000000000000004`" + u32},
      {"123.456", t + "floating point `123.456`" + u32},
      {"123456789.0", t + "floating point `123456789.0`" + u32},
      {"1e-5", t + "floating point `0.00001`" + u32},
      {"0.000012345", t + "floating point `0.000012345`" + u32},
      {"1e-6", t + "floating point `1e-6`" + u32},
      {"1.5e-7", t + "floating point `1.5e-7`" + u32},
      {"1e15", t + "floating point `1000000000000000.0`" + u32},
      {"9999999999999998.0", t + "floating point `9999999999999998.0`" + u32},
      {"1e16", t + "floating point `1e+16`" + u32},
      {"1e20", t + "floating point `1e+20`" + u32},
      {"100000000000000000000000", t + "floating point `1e+23`" + u32},
      {"12345678901234567890123", t + "floating point `1.2345678901234568e+22`" + u32},
      {"1.7976931348623157e308", t + "floating point `1.7976931348623157e+308`" + u32},
      {"5e-324", t + "floating point `5e-324`" + u32},
      {"2.2250738585072014e-308", t + "floating point `2.2250738585072014e-308`" + u32},
      // Below the smallest double the value rounds to zero; it is no error.
      {"1e-400", t + "floating point `0.0`" + u32},
      {"-1e-400", t + "floating point `-0.0`" + u32},
      {"0e999999", t + "floating point `0.0`" + u32},
      {R"("1")", t + "string \"1\"" + u32},
      {R"("")", t + "string \"\"" + u32},
      {R"("a\"b\\c\/d'e")", t + "string \"a\\\"b\\\\c/d'e\"" + u32},
      {R"("\n\t\r\b\f\u0000\u0001\u001f\u007f\u0080\u009f\u00a0")",
       t + "string \"\\n\\t\\r\\u{8}\\u{c}\\0\\u{1}\\u{1f}\\u{7f}\\u{80}\\u{9f}\xC2\xA0\"" + u32},
      {"\"caf\xC3\xA9 \\ud83d\\ude00\"", t + "string \"caf\xC3\xA9 \xF0\x9F\x98\x80\"" + u32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The brackets make the value the first element of the array form, which is schemaVersion.
    // Decoding stops there, so the missing thirteen values play no part.
    auto r = decode_install_plan("[" + c.value + "]");
    // ASSERT, because the next line reads the error and there is none if the value was accepted.
    ASSERT_FALSE(r.ok());
    // Compares the bare message; the tables compare the displayed text, which adds the line and
    // column.
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(DecodeInstallPlanTest, ObjectAndArrayFormsDecodeToTheSamePlan) {
  auto object = decode_install_plan(object_text(valid_members()));
  ASSERT_THAT(object, IsOk());
  EXPECT_EQ(object.value(), expected_plan());

  // Fourteen is the full number of values. The same values written as an object and as an array
  // must end in the same fields, which would fail if the positions and the names were mapped
  // differently.
  auto array = decode_install_plan(array_text(14));
  ASSERT_THAT(array, IsOk());
  EXPECT_EQ(array.value(), expected_plan());

  // Members in any order, with every kind of whitespace around the tokens.
  auto members = valid_members();
  // Reversed order puts resultPath first and schemaVersion last, so the object form cannot pass by
  // relying on plan order.
  std::reverse(members.begin(), members.end());
  std::string spaced = " \r\n\t{ ";
  for (std::size_t i = 0; i < members.size(); ++i) {
    // No comma goes before the first member. The parentheses around the choice are needed: without
    // them the rest of the sum would belong to its second branch, and the later members would
    // shrink to a bare comma.
    spaced += (i > 0 ? "\r\n, " : "") + ("\"" + members[i].name + "\"\t :\n " + members[i].value);
  }
  // Whitespace after the closing brace is accepted, in contrast to other bytes there, which are
  // trailing characters.
  spaced += "\t}\n \r\n";
  auto reordered = decode_install_plan(spaced);
  ASSERT_THAT(reordered, IsOk());
  EXPECT_EQ(reordered.value(), expected_plan());
}

TEST(DecodeInstallPlanTest, FieldValuesDecode) {
  // A member, the raw value to give it, and the whole plan expected. Comparing whole plans also
  // catches a value that ends up in a second field or disturbs a neighbour.
  struct Case {
    std::string name;
    std::string value;  // raw JSON
    InstallPlan expected;
  };
  // Builds an expected plan that differs from the usual one only by the given change. Each call
  // starts from a fresh plan, so changes do not add up between rows.
  auto with = [](auto change) {
    InstallPlan p = expected_plan();
    change(p);
    return p;
  };
  const Case cases[] = {
      {"schemaVersion", "0", with([](InstallPlan& p) { p.schema_version = 0; })},
      {"parentPid", "4294967295", with([](InstallPlan& p) { p.parent_pid = 4294967295u; })},
      {"parentPid", "0", with([](InstallPlan& p) { p.parent_pid = 0; })},
      {"relaunch", "false", with([](InstallPlan& p) { p.relaunch = false; })},
      {"appId", R"("")", with([](InstallPlan& p) { p.app_id = ""; })},
      {"resultPath", R"("")", with([](InstallPlan& p) { p.result_path = ""; })},
      {"installRoot", R"("\/Applications\/Velto.app")",
       with([](InstallPlan& p) { p.install_root = "/Applications/Velto.app"; })},
      {"packagePath", R"("  rel/..\\x.zip ")",
       with([](InstallPlan& p) { p.package_path = "  rel/..\\x.zip "; })},
      {"packagePath", R"("a\u0000b")",
       with([](InstallPlan& p) { p.package_path = std::string("a\0b", 3); })},
      {"appId", R"("\"\\\/\b\f\n\r\t")",
       with([](InstallPlan& p) { p.app_id = "\"\\/\b\f\n\r\t"; })},
      {"appId", R"("\u0056\u00e9\u20AC\uD83D\uDE00")",
       with([](InstallPlan& p) { p.app_id = "V\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; })},
      {"appId", "\"\x7F caf\xC3\xA9\"",
       with([](InstallPlan& p) { p.app_id = "\x7F caf\xC3\xA9"; })},
      {"installerArgs", "[]", with([](InstallPlan& p) { p.installer_args.clear(); })},
      {"installerArgs", R"([ "" , "a b" ])", with([](InstallPlan& p) {
         // An empty argument stays an element of its own, and one with a space is not split.
         p.installer_args = {"", "a b"};
       })},
      {"channel", R"({"stable":null})", expected_plan()},
      {"channel", "{ \"stable\" :\n null }", expected_plan()},
      {"channel", R"("st\u0061ble")", expected_plan()},
      {"assetKind", R"("windows_inno")",
       with([](InstallPlan& p) { p.asset_kind = AssetKind::WindowsInno; })},
      {"assetKind", R"("linux_managed_tar")",
       with([](InstallPlan& p) { p.asset_kind = AssetKind::LinuxManagedTar; })},
      {"assetKind", R"({"linux_managed_tar": null})",
       with([](InstallPlan& p) { p.asset_kind = AssetKind::LinuxManagedTar; })},
      {"assetKind", R"({"macos_app_zip":null})", expected_plan()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.value);
    // The name has to be one of the fixture's members; otherwise plan_with returns the unchanged
    // plan and the row tests nothing of its value.
    auto r = decode_install_plan(plan_with(c.name, c.value));
    ASSERT_THAT(r, IsOk());
    EXPECT_EQ(r.value(), c.expected);
  }

  // The single member that may be missing. Since the fixture sets two arguments, an empty list
  // shows that the default was used.
  auto without_args = decode_install_plan(plan_without("installerArgs"));
  ASSERT_THAT(without_args, IsOk());
  EXPECT_TRUE(without_args.value().installer_args.empty());

  // A key written with escapes names its field.
  auto escaped_key =
      decode_install_plan("{\"schem\\u0061Version\":1" + object_text(valid_members()).substr(19));
  // The 19 bytes cut off above are the brace, the line break, the quoted key (15 bytes), the colon
  // and the digit 1. The remainder starts at the comma, so the text stays valid only while
  // schemaVersion comes first with a one-digit value.
  ASSERT_THAT(escaped_key, IsOk());
  EXPECT_EQ(escaped_key.value(), expected_plan());
}

TEST(DecodeInstallPlanTest, UnknownMembersAreSkipped) {
  // Well-formed values that a skip has to pass over exactly. Brackets inside a string must not
  // count towards the nesting, as in `"\"]}"`, and appId inside a nested object must not be taken
  // for the plan's own. Some would be refused in a known field, such as 1e400, which is out of
  // range there.
  const std::string values[] = {
      R"([1, {"a": null}])",
      "{}",
      "[]",
      R"("")",
      "true",
      "false",
      "null",
      "-0.5e-3",
      // Numbers are checked for their grammar only, strings for escapes and
      // control bytes only.
      "1e400",
      "123456789012345678901234567890",
      R"("\uDC00 \uD800 \uD800\u0041")",
      "\"\xFF\xC0\xAF\xED\xA0\x80\"",
      R"({"a":{"b":[[],[{}],{"c":"\"]}"}]},"d":[true,false,null,"x",1.5E+2]})",
      R"({"appId": 5, "schemaVersion": "x", "": []})",
      " \n[ 1 ,\t2 ]\r\n",
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value);
    for (const std::string name : {"note", "AppId", "", "schemaversion", "app\\u0069d"}) {
      SCOPED_TRACE(name);
      auto members = valid_members();
      // Index 3 places the unknown member between fromVersion and toVersion, so known members come
      // both before and after it. A skip that stopped a byte early or late would damage the
      // members that follow.
      members.insert(members.begin() + 3, Member{name, value});
      auto r = decode_install_plan(object_text(members));
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(r.value(), expected_plan());
    }
  }
}

TEST(DecodeInstallPlanTest, DeepNestingInASkippedValueUsesNoStack) {
  // Deep enough that a decoder using a stack frame for each level would be expected to run out of
  // stack; the depth must cost neither a crash nor a wrong result.
  constexpr std::size_t kDepth = 1'000'000;
  const std::string head = R"({"note":)";
  // The head already has the opening brace, so substr(1) drops the one from the full plan and lets
  // its members follow the skipped value.
  const std::string balanced = head + std::string(kDepth, '[') + std::string(kDepth, ']') + "," +
                               object_text(valid_members()).substr(1);
  auto r = decode_install_plan(balanced);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r.value(), expected_plan());

  std::string objects = head;
  // The same depth through objects, where a key and a colon have to be read at each level. The
  // innermost value is the 1, and as many closing braces follow as were opened.
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kDepth, '}') + "," + object_text(valid_members()).substr(1);
  auto r2 = decode_install_plan(objects);
  ASSERT_THAT(r2, IsOk());
  EXPECT_EQ(r2.value(), expected_plan());

  // One bracket short, so the input ends inside the outermost list. The head is 8 bytes long,
  // which gives column 8 + 2,000,000 - 1 = 2,000,007. The failing path is covered here as well as
  // the successful one: naming the fault must cope with the same depth.
  const std::string unclosed = head + std::string(kDepth, '[') + std::string(kDepth - 1, ']');
  EXPECT_THAT(decode_install_plan(unclosed),
              HasError("EOF while parsing a list at line 1 column " +
                       std::to_string(head.size() + 2 * kDepth - 1)));
  // The input ends at the deepest level, at column 8 + 1,000,000 = 1,000,008.
  const std::string open_only = head + std::string(kDepth, '[');
  EXPECT_THAT(decode_install_plan(open_only),
              HasError("EOF while parsing a list at line 1 column " +
                       std::to_string(head.size() + kDepth)));
}

TEST(ReadInstallPlanTest, ReadsAndDecodesTheFile) {
  TempDir dir;
  test::write_file(dir / "plan.json", object_text(valid_members()));
  // The link target is relative and so resolves against the directory that holds the link. Reading
  // through a link must give the same plan as reading the file.
  test::make_symlink("plan.json", dir / "link.json");
  for (const std::string name : {"plan.json", "link.json"}) {
    SCOPED_TRACE(name);
    auto plan = read_install_plan(dir / name);
    ASSERT_THAT(plan, IsOk());
    EXPECT_EQ(plan.value(), expected_plan());
  }
}

TEST(ReadInstallPlanTest, Failures) {
  TempDir dir;
  test::write_file(dir / "empty.json", "");
  test::write_file(dir / "short.json", R"({"schemaVersion": 1})");
  // Two links that cannot be resolved in different ways: one points to a name that does not exist,
  // the other to itself.
  test::make_symlink("absent.json", dir / "dangling.json");
  test::make_symlink("loop.json", dir / "loop.json");
  struct Case {
    std::string path;
    std::string expected;
  };
  // System errors are expected with their own code, decoding errors with a prefix and then the
  // text the decoder gives. `empty.json/plan.json` uses a regular file as a directory. The path
  // with a NUL states its length, 10, so that the byte is part of it; a C call would see only
  // `plan`, so the path has to be refused rather than shortened.
  const Case cases[] = {
      {dir / "absent.json", io_error(ENOENT)},
      {dir / "dangling.json", io_error(ENOENT)},
      {dir / "loop.json", io_error(ELOOP)},
      {dir / "empty.json/plan.json", io_error(ENOTDIR)},
      // A directory opens read-only; reading it fails.
      {dir.path(), io_error(EISDIR)},
      {dir / std::string("plan\0.json", 10), kIo + "file name contained an unexpected NUL byte"},
      {dir / "empty.json",
       "failed to parse update JSON: EOF while parsing a value at line 1 column 0"},
      {dir / "short.json",
       "failed to parse update JSON: missing field `appId` at line 1 column 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_THAT(read_install_plan(c.path), HasError(c.expected));
  }
}

TEST(ReadInstallPlanTest, UnreadableFile) {
  TempDir dir;
  // Mode 0200 lets the owner write but not read. Root is not bound by file modes, which is why the
  // read has to happen as an unprivileged user.
  test::write_file(dir / "plan.json", object_text(valid_members()), 0200);
  const auto outcome = test::run_unprivileged(dir, [&] {
    const auto r = read_install_plan(dir / "plan.json");
    // Success is turned into text too, so an unexpected success shows up as `ok` in the comparison
    // below.
    return r.ok() ? std::string("ok") : r.error().display();
  });
  // Skipping leaves the test here, so the outcome is dereferenced only when there is one.
  if (!outcome) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(*outcome, io_error(EACCES));
}

// A pipe has no size, arrives in pieces, and the reader is interrupted by
// signals (a handler without SA_RESTART) while blocked in open and in read.
TEST(ReadInstallPlanTest, ReadsAPipeToItsEndThroughInterruptions) {
  TempDir dir;
  const std::string fifo = dir / "plan.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Built before the fork, because the child may not allocate memory and only reads these bytes.
  const std::string text = object_text(valid_members());

  struct sigaction action {};
  struct sigaction previous {};
  // An empty handler is enough. Its presence replaces the default action of SIGUSR1, which would
  // end the process, and makes a blocked call return with EINTR.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  // Has to come before the fork: the child starts sending signals at once, and one that arrived
  // without a handler would kill the test process. The former action is kept so that it can be put
  // back.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  // Taken before the fork, while this process is still the one that will read; the child needs the
  // number to aim its signals.
  const pid_t reader = ::getpid();
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // Only async-signal-safe calls from here on.
    const auto interrupt = [reader] {
      // Five signals, 20 ms apart, about 100 ms in all. One alone could arrive before the reader
      // blocks and would then interrupt nothing.
      for (int i = 0; i < 5; ++i) {
        ::kill(reader, SIGUSR1);
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
      }
    };
    // Opening a pipe for reading waits until it is also opened for writing. Signalling before the
    // child opens its end therefore catches the reader inside open.
    interrupt();
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    // _exit ends the child at once, without running the exit handlers and buffered output
    // inherited from the test process. The status 1 reaches the parent through waitpid.
    if (fd < 0) ::_exit(1);
    const std::size_t half = text.size() / 2;
    // Offset and length of each piece. The second length is the remainder and not `half` again, so
    // an odd size loses no byte.
    const std::size_t pieces[][2] = {{0, half}, {half, text.size() - half}};
    for (const auto& piece : pieces) {
      // With the pipe open but nothing new written, the reader waits in read. The signals before
      // each piece strike it there, the second time with half of the plan already received, which
      // must not be lost.
      interrupt();
      std::size_t done = 0;
      // A write may take only part of the bytes; `done` carries on from where the last one
      // stopped.
      while (done < piece[1]) {
        const ssize_t n = ::write(fd, text.data() + piece[0] + done, piece[1] - done);
        // An interrupted write has written nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ::_exit(1);
        done += static_cast<std::size_t>(n);
      }
    }
    // Everything is written but the pipe is still open, so the reader has no end of file yet. It
    // has to wait through these signals too and may finish only after the close below.
    interrupt();
    ::close(fd);
    ::_exit(0);
  }

  // Runs while the child writes; the call returns a plan only once the pipe has been read to its
  // end.
  auto plan = read_install_plan(fifo);
  int status = 0;
  // The wait can be interrupted by the same signals and is then repeated. Only after the child is
  // gone can no more of them arrive from it, so the former action is restored after this loop and
  // not before.
  while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
  // Checks that the child wrote the whole text, so that a fault on the writing side is not
  // mistaken for one of the reader. The assertions come after the wait and the restored handler,
  // because a failed ASSERT leaves the test at once and would skip both.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_THAT(plan, IsOk());
  EXPECT_EQ(plan.value(), expected_plan());
}

}  // namespace
}  // namespace velto
