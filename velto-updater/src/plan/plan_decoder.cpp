// The install plan's two JSON forms, field by field, and reading the plan file.
#include "plan/plan_decoder.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "errors/out_of_memory.hpp"
#include "plan/json_reader.hpp"
#include "sysops/file_io.hpp"

namespace velto {

namespace {

using json::Failure;
using json::Parsed;
using json::Reader;

// The fields in plan order: the order of the array form and of the search
// for an absent field.
enum class FieldId {
  SchemaVersion,
  AppId,
  FromVersion,
  ToVersion,
  Channel,
  AssetKind,
  PackagePath,
  PackageSha256,
  InstallRoot,
  ExecutablePath,
  ParentPid,
  Relaunch,
  InstallerArgs,
  ResultPath,
};

// One row ties a member's JSON name to the id that decode_field switches on. has_default lets
// decode_object accept a plan without the member. In the array form it excuses nothing: there it
// only changes the length that a short array is reported with.
struct Field {
  FieldId id;
  std::string_view name;
  bool has_default;
};

// The position in this table matters as much as the content: decode_array reads element i as
// kFields[i], decode_object marks members seen by the same index, and the first absent one in this
// order is the one reported. Keep the last row without a default, because decode_array's search
// for the missing position stops only at such a row.
constexpr std::array<Field, 14> kFields = {{
    {FieldId::SchemaVersion, "schemaVersion", false},
    {FieldId::AppId, "appId", false},
    {FieldId::FromVersion, "fromVersion", false},
    {FieldId::ToVersion, "toVersion", false},
    {FieldId::Channel, "channel", false},
    {FieldId::AssetKind, "assetKind", false},
    {FieldId::PackagePath, "packagePath", false},
    {FieldId::PackageSha256, "packageSha256", false},
    {FieldId::InstallRoot, "installRoot", false},
    {FieldId::ExecutablePath, "executablePath", false},
    {FieldId::ParentPid, "parentPid", false},
    {FieldId::Relaunch, "relaunch", false},
    {FieldId::InstallerArgs, "installerArgs", true},
    {FieldId::ResultPath, "resultPath", false},
}};

constexpr std::string_view kExpectPlan = "struct InstallPlan";
// The 14 is plain text, so it has to be changed by hand along with the size of kFields.
constexpr std::string_view kExpectPlanElements = "struct InstallPlan with 14 elements";
constexpr std::string_view kExpectU32 = "u32";
constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectPath = "path string";
constexpr std::string_view kExpectBool = "a boolean";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectUnit = "unit";

// JSON names in the order of the enumerations' values.
constexpr std::array<std::string_view, 1> kChannelNames = {"stable"};
// read_variant returns an index into this array, and decode_field uses it on kKinds, so the two
// must stay in the same order: "windows_inno" is index 1 and kKinds[1] is WindowsInno.
constexpr std::array<std::string_view, 3> kAssetKindNames = {"macos_app_zip", "windows_inno",
                                                             "linux_managed_tar"};

// The minus sign counts as a number's start so that a negative value reaches read_u32's own case
// and is reported as an invalid value, not as a wrong type.
bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Names match byte for byte, case included. An empty result is no error by itself: decode_object
// then skips the member's value.
std::optional<std::size_t> find_field(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].name == name) return i;
  }
  return std::nullopt;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(std::span<const std::string_view> names) {
  std::string out = names.size() > 2 ? "one of " : "";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator depends on how many names there are in total, not on the position, so a list
    // of three has commas throughout and no "or".
    if (i > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// A value that is no number fails by type before anything is consumed. After that the kind
// decides: 4294967295 is accepted, 4294967296 is an invalid value, and a Float is an invalid type
// whatever its value.
Parsed<void> read_u32(Reader& reader, std::uint32_t& out) {
  if (!starts_number(reader.peek())) return Err(reader.invalid_type_here(kExpectU32));
  VELTO_ASSIGN_OR_RETURN(const json::Number number, reader.read_number());
  switch (number.kind) {
    case json::Number::Kind::Unsigned:
      if (number.unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
        return Err(reader.fail_here(
            json::invalid_value(json::describe_unsigned(number.unsigned_value), kExpectU32)));
      }
      out = static_cast<std::uint32_t>(number.unsigned_value);
      return {};
    case json::Number::Kind::Negative:
      return Err(reader.fail_here(
          json::invalid_value(json::describe_negative(number.negative_value), kExpectU32)));
    case json::Number::Kind::Float:
      return Err(reader.fail_here(
          json::invalid_type(json::describe_float(number.float_value), kExpectU32)));
  }
  return {};  // not reached: every kind is handled above
}

// `expected` only words the error; paths and other strings are read in the same way, with no check
// here of what they contain.
Parsed<void> read_text(Reader& reader, std::string_view expected, std::string& out) {
  if (reader.peek() != '"') return Err(reader.invalid_type_here(expected));
  return reader.read_string(out);
}

// The first byte picks the literal and `out` is set before the rest is checked, so "trux" leaves
// true behind and still fails. That does no harm, as decode_install_plan drops the whole plan on a
// failure.
Parsed<void> read_bool(Reader& reader, bool& out) {
  const int c = reader.peek();
  if (c == 't') {
    out = true;
    return reader.read_literal("true");
  }
  if (c == 'f') {
    out = false;
    return reader.read_literal("false");
  }
  return Err(reader.invalid_type_here(kExpectBool));
}

Parsed<void> read_string_list(Reader& reader, std::vector<std::string>& out) {
  if (reader.peek() != '[') return Err(reader.invalid_type_here(kExpectSequence));
  reader.bump();
  out.clear();
  int c = reader.peek();
  if (c == ']') {
    reader.bump();
    return {};
  }
  // On each pass `c` is the byte where an element is due. For ["a","b"] it is the first quote,
  // then, once the comma is passed, the quote that next_after_comma returns.
  for (;;) {
    if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofList));
    if (c != '"') return Err(reader.invalid_type_here(kExpectString));
    std::string element;
    VELTO_TRY(reader.read_string(element));
    out.push_back(std::move(element));
    c = reader.peek();
    if (c == ']') {
      reader.bump();
      return {};
    }
    if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofList));
    if (c != ',') return Err(reader.fail_after_current(json::kExpectedListCommaOrEnd));
    VELTO_ASSIGN_OR_RETURN(c, reader.next_after_comma(']'));
  }
}

// The name under the cursor (a string) as the index of one of `names`.
Parsed<std::size_t> read_variant_name(Reader& reader, std::span<const std::string_view> names) {
  std::string name;
  VELTO_TRY(reader.read_string(name));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  // The name has been consumed by now, so the failure is placed after it rather than at its
  // opening quote.
  return Err(reader.fail_here(json::unknown_variant(name, expected_variants(names))));
}

// An enumeration value: its name as a string, or an object whose one member
// is the name with the value null.
Parsed<std::size_t> read_variant(Reader& reader, std::span<const std::string_view> names) {
  // Both "stable" and {"stable":null} give index 0. An empty object is refused, and so is a second
  // member, since only a closing brace may follow the null.
  int c = reader.peek();
  if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofValue));
  if (c == '"') return read_variant_name(reader, names);
  if (c != '{') return Err(reader.fail_after_current(json::kExpectedValue));
  reader.bump();
  c = reader.peek();
  if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofObject));
  if (c == '}') return Err(reader.fail_after_current(json::kExpectedValue));
  if (c != '"') return Err(reader.fail_after_current(json::kKeyMustBeString));
  VELTO_ASSIGN_OR_RETURN(const std::size_t index, read_variant_name(reader, names));
  VELTO_TRY(reader.read_colon());
  // Testing the first byte separates two errors: a value of another type, such as 1, is an invalid
  // type, while a misspelt null is left to read_literal.
  if (reader.peek() != 'n') return Err(reader.invalid_type_here(kExpectUnit));
  VELTO_TRY(reader.read_literal("null"));
  c = reader.peek();
  if (c == '}') {
    reader.bump();
    return index;
  }
  if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofObject));
  return Err(reader.fail_after_current(json::kExpectedValue));
}

// Both plan forms come through here, with the reader at the field's value, so a field is checked
// alike in either form.
Parsed<void> decode_field(Reader& reader, FieldId id, InstallPlan& plan) {
  switch (id) {
    case FieldId::SchemaVersion:
      return read_u32(reader, plan.schema_version);
    case FieldId::AppId:
      return read_text(reader, kExpectString, plan.app_id);
    case FieldId::FromVersion:
      return read_text(reader, kExpectString, plan.from_version);
    case FieldId::ToVersion:
      return read_text(reader, kExpectString, plan.to_version);
    case FieldId::Channel: {
      // The index is dropped because kChannelNames has one entry, so success can only mean
      // "stable". A second name there would need a mapping like kKinds below, or it would decode
      // as Stable too.
      VELTO_TRY(read_variant(reader, kChannelNames));
      plan.channel = ReleaseChannel::Stable;  // its only value
      return {};
    }
    case FieldId::AssetKind: {
      VELTO_ASSIGN_OR_RETURN(const std::size_t index, read_variant(reader, kAssetKindNames));
      constexpr std::array<AssetKind, 3> kKinds = {AssetKind::MacosAppZip, AssetKind::WindowsInno,
                                                   AssetKind::LinuxManagedTar};
      plan.asset_kind = kKinds[index];
      return {};
    }
    case FieldId::PackagePath:
      return read_text(reader, kExpectPath, plan.package_path);
    case FieldId::PackageSha256:
      return read_text(reader, kExpectString, plan.package_sha256);
    case FieldId::InstallRoot:
      return read_text(reader, kExpectPath, plan.install_root);
    case FieldId::ExecutablePath:
      return read_text(reader, kExpectPath, plan.executable_path);
    case FieldId::ParentPid:
      return read_u32(reader, plan.parent_pid);
    case FieldId::Relaunch:
      return read_bool(reader, plan.relaunch);
    case FieldId::InstallerArgs:
      return read_string_list(reader, plan.installer_args);
    case FieldId::ResultPath:
      return read_text(reader, kExpectPath, plan.result_path);
  }
  return {};  // not reached: every field is handled above
}

// The object form; the opening brace is under the cursor.
Parsed<void> decode_object(Reader& reader, InstallPlan& plan) {
  reader.bump();
  // Indexed like kFields; it serves both the duplicate check and the search for absent members.
  std::array<bool, kFields.size()> given{};
  std::string key;
  int c = reader.peek();
  if (c != '}') {
    for (;;) {
      if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofObject));
      if (c != '"') return Err(reader.fail_after_current(json::kKeyMustBeString));
      VELTO_TRY(reader.read_string(key));
      const std::optional<std::size_t> field = find_field(key);
      // A repeated field fails as soon as its name is read, before its value is looked at.
      // Repeated unknown names pass, as nothing records them.
      if (field && given[*field]) {
        return Err(reader.fail_here(json::duplicate_field(kFields[*field].name)));
      }
      VELTO_TRY(reader.read_colon());
      if (field) {
        given[*field] = true;
        VELTO_TRY(decode_field(reader, kFields[*field].id, plan));
      } else {
        // An unknown member is tolerated, but its value must still be well-formed.
        VELTO_TRY(reader.skip_value());
      }
      c = reader.peek();
      if (c == '}') break;
      if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofObject));
      if (c != ',') return Err(reader.fail_after_current(json::kExpectedObjectCommaOrEnd));
      VELTO_ASSIGN_OR_RETURN(c, reader.next_after_comma('}'));
    }
  }
  reader.bump();
  // This runs only once the closing brace is reached, so a syntax error or a bad value is reported
  // ahead of an absent member. An empty object fails on schemaVersion.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!given[i] && !kFields[i].has_default) {
      return Err(reader.fail_here(json::missing_field(kFields[i].name)));
    }
  }
  return {};
}

// The array form; the opening bracket is under the cursor.
Parsed<void> decode_array(Reader& reader, InstallPlan& plan) {
  reader.bump();
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    int c = reader.peek();
    // A comma counts as a separator only after the first element. One straight after the opening
    // bracket falls through to decode_field, where read_u32 refuses it as an invalid type.
    if (i > 0 && c == ',') {
      VELTO_ASSIGN_OR_RETURN(c, reader.next_after_comma(']'));
    } else if (c == ']') {
      reader.bump();
      // The reported length is the position of the first missing field without a default. An array
      // of 5 elements reports 5, but one of 12 stops at installerArgs, steps over it and reports
      // 13, the same as an array of 13.
      std::size_t missing = i;
      while (kFields[missing].has_default) ++missing;  // the last field has none
      return Err(reader.fail_here(json::invalid_length(missing, kExpectPlanElements)));
    } else if (c == Reader::kEnd) {
      return Err(reader.fail_at_end(json::kEofList));
    } else if (i > 0) {
      return Err(reader.fail_after_current(json::kExpectedListCommaOrEnd));
    }
    VELTO_TRY(decode_field(reader, kFields[i].id, plan));
  }
  // All fourteen values are read. Anything but the closing bracket fails now, so unlike unknown
  // object members, extra elements are not skipped.
  int c = reader.peek();
  if (c == ']') {
    reader.bump();
    return {};
  }
  if (c == Reader::kEnd) return Err(reader.fail_at_end(json::kEofList));
  if (c == ',') {
    // Only a closing bracket or the end may follow: both fail there.
    VELTO_ASSIGN_OR_RETURN(c, reader.next_after_comma(']'));
  }
  return Err(reader.fail_after_current(json::kTrailingCharacters));
}

Parsed<void> decode_document(Reader& reader, InstallPlan& plan) {
  const int c = reader.peek();
  if (c == '{') {
    VELTO_TRY(decode_object(reader, plan));
  } else if (c == '[') {
    VELTO_TRY(decode_array(reader, plan));
  } else {
    return Err(reader.invalid_type_here(kExpectPlan));
  }
  // A complete plan must also be the whole input: a second value after it fails even though the
  // plan itself decoded.
  if (reader.peek() != Reader::kEnd) {
    return Err(reader.fail_after_current(json::kTrailingCharacters));
  }
  return {};
}

}  // namespace

Result<InstallPlan, JsonError> decode_install_plan(std::string_view bytes) {
  Reader reader(bytes);
  InstallPlan plan;
  auto decoded = decode_document(reader, plan);
  // The failure is resolved against `bytes`, so this has to be the same text the reader ran over.
  if (!decoded.ok()) return Err(json::to_json_error(bytes, decoded.error()));
  return plan;
}

Result<InstallPlan> read_install_plan(std::string_view path) {
  // Decoding copies strings out of the plan: memory may run out there too,
  // and a plan too large for memory is a failed read like any other.
  return or_out_of_memory([&]() -> Result<InstallPlan> {
    // `bytes` has to stay alive while its view is decoded; the plan holds its own strings and
    // outlives it.
    VELTO_ASSIGN_OR_RETURN(const FileBytes bytes, read_whole_file(path));
    auto plan = decode_install_plan(bytes.view());
    // A decoding failure is wrapped as an UpdateError, so callers get one error type whether
    // reading or decoding failed.
    if (!plan.ok()) return Err(UpdateError::json(std::move(plan).error()));
    return std::move(plan).value();
  });
}

}  // namespace velto
