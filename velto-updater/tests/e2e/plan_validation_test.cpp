// Plan validation through the built binary: each refused plan prints its one
// error line, exits with status 1 and records the same text in the result
// file, with nothing else touched; a valid plan goes on to package
// verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include "support/files.hpp"
#include "support/messages.hpp"
#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/result_document.hpp"
#include "support/temp_dir.hpp"
#include "support/version_error_rows.hpp"

namespace velto::test {
namespace {

// Puts a table of plans through the built helper, one run per row, and compares the whole outcome
// with what the row predicts. Hand-written rows cover the schema version, the app id and the
// ordering of versions, and the shared table of malformed versions is added to them. Each row gets
// a temporary folder with a small installed bundle but no package, so a plan that passes
// validation still stops with an error, the missing package, before anything is installed.
const std::string kVersion = "failed to parse semantic version: ";

struct Case {
  std::string name;
  std::string schema_version;  // raw JSON
  std::string app_id;
  std::string from_version;
  std::string to_version;
  std::string error;  // empty: valid, so the missing package is reported
};

// An accepted upgrade, with schema and app id correct, so that the two versions alone decide the
// outcome.
Case valid(std::string name, std::string from, std::string to) {
  return {std::move(name), "1", "Velto", std::move(from), std::move(to), ""};
}
// The counterpart of valid(): schema and app id are correct again, so the error can come only from
// the versions.
Case refused(std::string name, std::string from, std::string to, std::string error) {
  return {std::move(name), "1", "Velto", std::move(from), std::move(to), std::move(error)};
}
// The same line serves equal versions and lower ones; both versions appear as written in the plan.
std::string downgrade(const std::string& from, const std::string& to) {
  return kInstall + "refusing downgrade or same-version install from " + from + " to " + to;
}

TEST(PlanValidationEndToEndTest, EachCheckReportsItsLineAndRecordsIt) {
  // Some rows fix the order of the checks: schema 2 with app id `velto` reports the schema, and
  // two bad versions report fromVersion. Build metadata takes part in the ordering, although
  // SemVer ignores it for precedence: 1.2.3+b to 1.2.3+a is a downgrade, and 1.2.3+5 to 1.2.3+05
  // is an upgrade. The largest number is 2^64 - 1, the top of an unsigned 64-bit integer.
  std::vector<Case> cases = {
      {"schema 2", "2", "Velto", "1.4.0", "1.5.0",
       kInstall + "unsupported install plan schema version 2"},
      {"schema 0", "0", "Velto", "1.4.0", "1.5.0",
       kInstall + "unsupported install plan schema version 0"},
      {"schema before app id", "2", "velto", "1.4.0", "1.5.0",
       kInstall + "unsupported install plan schema version 2"},
      {"app id case", "1", "velto", "1.4.0", "1.5.0",
       kInstall + "install plan app_id `velto` does not match `Velto`"},
      {"app id space", "1", "Velto ", "1.4.0", "1.5.0",
       kInstall + "install plan app_id `Velto ` does not match `Velto`"},
      refused("both invalid", "1.x.0", "v2",
              kVersion + "unexpected character 'x' while parsing minor version number"),
      refused("same version", "1.2.3", "1.2.3", downgrade("1.2.3", "1.2.3")),
      refused("downgrade", "1.2.3", "1.2.2", downgrade("1.2.3", "1.2.2")),
      refused("release to pre-release", "1.2.3", "1.2.3-rc.1", downgrade("1.2.3", "1.2.3-rc.1")),
      refused("build to none", "1.2.3+build.5", "1.2.3", downgrade("1.2.3+build.5", "1.2.3")),
      refused("build b to a", "1.2.3+b", "1.2.3+a", downgrade("1.2.3+b", "1.2.3+a")),
      valid("largest number", "1.0.0", "18446744073709551615.0.0"),
      valid("build leading zero", "1.2.2", "1.2.3+01"),
      valid("pre-release to release", "1.2.3-beta.2", "1.2.3"),
      valid("numeric pre-release", "1.2.3-beta.2", "1.2.3-beta.11"),
      valid("longer pre-release", "1.2.3-alpha", "1.2.3-alpha.1"),
      valid("numeric below alphanumeric", "1.2.3-1", "1.2.3-a"),
      valid("build added", "1.2.3", "1.2.3+build.5"),
      valid("more leading zeros", "1.2.3+5", "1.2.3+05"),
  };
  // Each malformed text is tried on both sides, with a well-formed version opposite it, so the
  // message can only come from the text under test.
  for (const auto& row : kVersionErrorRows) {
    const std::string name = row.name;
    cases.push_back(refused(name + " in fromVersion", row.text, "1.5.0", kVersion + row.message));
    cases.push_back(refused(name + " in toVersion", "1.0.0", row.text, kVersion + row.message));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per row, so a result file left by an earlier row cannot satisfy the checks
    // below.
    TempDir dir;
    const std::string package = dir / "Velto.zip";  // never created
    const std::string install_root = dir / "Velto.app";
    const std::string result = dir / "result.json";
    make_dirs(install_root + "/Contents/MacOS");
    write_file(install_root + "/Contents/MacOS/velto", "old");
    PlanJson plan(package, std::string(64, '0'), install_root, result);
    // The schema version goes in as raw JSON because it must be a number; the other values are set
    // as strings.
    plan.set_raw("schemaVersion", c.schema_version)
        .set("appId", c.app_id)
        .set("fromVersion", c.from_version)
        .set("toVersion", c.to_version);
    write_file(dir / "plan.json", plan.text());

    const auto r = run_helper({"--plan", dir / "plan.json"});

    // For a valid row, reaching the missing package is the proof that validation let the plan
    // through.
    const std::string error =
        c.error.empty() ? kInstall + "update package does not exist: " + package : c.error;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, error + "\n");
    EXPECT_EQ(r.out, "");
    // A missing result file ends the whole test, not just this row.
    ASSERT_TRUE(path_exists(result));
    // The document repeats the app id and versions of the plan even when they are what was
    // refused.
    EXPECT_EQ(read_file(result), result_document(c.app_id, c.from_version, c.to_version, error));
    // Nothing but the result file was written, and the bundle is untouched.
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"Velto.app", "plan.json", "result.json"}));
    EXPECT_EQ(read_file(install_root + "/Contents/MacOS/velto"), "old");
  }
}

}  // namespace
}  // namespace velto::test
