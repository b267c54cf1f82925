/*
 * Checks which plans validate_install_plan accepts and which error it gives for the others. One
 * table pairs whole plans with the expected error text and pins the order of the checks by giving
 * some plans several faults at once. A second test feeds shared rows of malformed versions through
 * both version fields. The last one looks at the error objects themselves instead of their text.
 * Plans are built by one helper, so a case states just the four fields that validation reads.
 */
#include "plan/plan_validation.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/messages.hpp"
#include "support/version_error_rows.hpp"

namespace velto {
namespace {

using ::velto::test::HasError;
using ::velto::test::HasOutcome;
using ::velto::test::kInstall;
using ::velto::test::kVersion;
using ::velto::test::kVersionErrorRows;

// Validation reads four fields; the rest are left empty or odd on purpose.
InstallPlan plan(std::uint32_t schema, std::string app_id, std::string from, std::string to) {
  InstallPlan p;
  p.schema_version = schema;
  p.app_id = std::move(app_id);
  p.from_version = std::move(from);
  p.to_version = std::move(to);
  p.asset_kind = AssetKind::WindowsInno;
  // These two values would matter to later steps but must not change the outcome here; a check
  // added on either field would show up as failures in the rows that expect success.
  p.parent_pid = 4294967295u;
  return p;
}

TEST(PlanValidationTest, Checks) {
  struct Case {
    InstallPlan plan;
    std::string error;  // empty: the plan is valid
  };
  // Rows with two faults fix the order of checks: schema 2 with app_id `velto` must report the
  // schema. The embedded NUL row passes length 6 explicitly, because a plain literal would end at
  // the NUL and equal `Velto`. In the order rows, beta.2 is less than beta.11 because digit runs
  // compare by length first, and 1.2.3+5 is less than 1.2.3+05 because equal values fall back to
  // the count of leading zeros. The largest version number, 18446744073709551615, is the 64-bit
  // maximum and must still parse.
  const Case cases[] = {
      {plan(1, "Velto", "1.4.0", "1.5.0"), ""},
      // Schema version first, whatever else is wrong.
      {plan(2, "Velto", "1.4.0", "1.5.0"), kInstall + "unsupported install plan schema version 2"},
      {plan(0, "Velto", "1.4.0", "1.5.0"), kInstall + "unsupported install plan schema version 0"},
      {plan(4294967295u, "Velto", "1.4.0", "1.5.0"),
       kInstall + "unsupported install plan schema version 4294967295"},
      {plan(2, "velto", "x", "y"), kInstall + "unsupported install plan schema version 2"},
      // Application id, byte for byte.
      {plan(1, "velto", "1.4.0", "1.5.0"),
       kInstall + "install plan app_id `velto` does not match `Velto`"},
      {plan(1, "Velto ", "1.4.0", "1.5.0"),
       kInstall + "install plan app_id `Velto ` does not match `Velto`"},
      {plan(1, " Velto", "1.4.0", "1.5.0"),
       kInstall + "install plan app_id ` Velto` does not match `Velto`"},
      {plan(1, "", "1.4.0", "1.5.0"), kInstall + "install plan app_id `` does not match `Velto`"},
      {plan(1, std::string("Velto\0", 6), "1.4.0", "1.5.0"),
       kInstall + "install plan app_id `Velto" + '\0' + "` does not match `Velto`"},
      {plan(1, "VELTO", "x", "y"), kInstall + "install plan app_id `VELTO` does not match `Velto`"},
      // Versions: from first, and the message does not say which one (each
      // shared row in either place: EitherVersionGivesItsError).
      {plan(1, "Velto", "1.2.2", "1.2.3+01"), ""},
      {plan(1, "Velto", "1.4.0", "18446744073709551615.0.0"), ""},
      {plan(1, "Velto", "1.x.0", "v2"),
       kVersion + "unexpected character 'x' while parsing minor version number"},
      // Order: to must be strictly greater, shown as parsed.
      {plan(1, "Velto", "1.2.3", "1.2.3"),
       kInstall + "refusing downgrade or same-version install from 1.2.3 to 1.2.3"},
      {plan(1, "Velto", "1.2.3", "1.2.2"),
       kInstall + "refusing downgrade or same-version install from 1.2.3 to 1.2.2"},
      {plan(1, "Velto", "2.0.0", "1.99.99"),
       kInstall + "refusing downgrade or same-version install from 2.0.0 to 1.99.99"},
      {plan(1, "Velto", "1.2.3-beta.2", "1.2.3"), ""},
      {plan(1, "Velto", "1.2.3", "1.2.3-rc.1"),
       kInstall + "refusing downgrade or same-version install from 1.2.3 to 1.2.3-rc.1"},
      {plan(1, "Velto", "1.2.3-beta.2", "1.2.3-beta.11"), ""},
      {plan(1, "Velto", "1.2.3-alpha", "1.2.3-alpha.1"), ""},
      {plan(1, "Velto", "1.2.3-1", "1.2.3-a"), ""},
      {plan(1, "Velto", "1.2.3", "1.2.3+build.5"), ""},
      {plan(1, "Velto", "1.2.3+build.5", "1.2.3"),
       kInstall + "refusing downgrade or same-version install from 1.2.3+build.5 to 1.2.3"},
      {plan(1, "Velto", "1.2.3+b", "1.2.3+a"),
       kInstall + "refusing downgrade or same-version install from 1.2.3+b to 1.2.3+a"},
      {plan(1, "Velto", "1.2.3+5", "1.2.3+05"), ""},
      {plan(1, "Velto", "1.2.3+05", "1.2.3+5"),
       kInstall + "refusing downgrade or same-version install from 1.2.3+05 to 1.2.3+5"},
      {plan(1, "Velto", "0.0.0", "18446744073709551615.18446744073709551615.18446744073709551615"),
       ""},
  };
  for (const auto& c : cases) {
    // Names the failing row, since all rows share one assertion.
    SCOPED_TRACE(c.plan.app_id + " " + c.plan.from_version + " -> " + c.plan.to_version);
    EXPECT_THAT(validate_install_plan(c.plan), HasOutcome(c.error));
  }
}

TEST(PlanValidationTest, EitherVersionGivesItsError) {
  for (const auto& row : kVersionErrorRows) {
    SCOPED_TRACE(row.name);
    // The other version is valid in both calls, so the row's text is the sole cause of the error.
    // Parsing comes before the order check, so no row can end in a downgrade message.
    EXPECT_THAT(validate_install_plan(plan(1, "Velto", row.text, "1.5.0")),
                HasError(kVersion + row.message));
    // Here from_version has to parse, or its error would be returned before to_version is read.
    EXPECT_THAT(validate_install_plan(plan(1, "Velto", "1.4.0", row.text)),
                HasError(kVersion + row.message));
  }
}

TEST(PlanValidationTest, KindsAndPayloads) {
  const auto schema = validate_install_plan(plan(2, "Velto", "1.0.0", "2.0.0"));
  // Stops the test here on an unexpected success, before error() is called on a result that has
  // none.
  ASSERT_FALSE(schema.ok());
  EXPECT_EQ(schema.error().kind(), ErrorKind::Install);

  const auto version = validate_install_plan(plan(1, "Velto", "1.0.0", "1.0"));
  ASSERT_FALSE(version.ok());
  // In `1.0` the minor number reads as 0 and the text ends where its dot should follow, so the
  // part is Minor, not Patch. The character stays 0 because there is none to report at the end of
  // the text.
  EXPECT_EQ(version.error(), UpdateError::version(VersionParseError{VersionErrorKind::UnexpectedEnd,
                                                                    VersionPart::Minor, 0}));

  // An order failure is of kind Install although it concerns versions; kind Version is kept for
  // text that does not parse.
  const auto order = validate_install_plan(plan(1, "Velto", "1.0.0", "1.0.0"));
  ASSERT_FALSE(order.ok());
  EXPECT_EQ(order.error().kind(), ErrorKind::Install);
}

}  // namespace
}  // namespace velto
