// Validation of a decoded plan, before the package is looked at.
#include "plan/plan_validation.hpp"

#include "errors/install_messages.hpp"
#include "plan/semantic_version.hpp"

namespace velto {

namespace {

// Turns the parser's VersionParseError into an UpdateError, the error type validate_install_plan
// returns, so that VELTO_ASSIGN_OR_RETURN can pass it on unchanged.
Result<SemanticVersion> parse_plan_version(std::string_view text) {
  auto parsed = parse_semantic_version(text);
  if (!parsed.ok()) return Err(UpdateError::version(parsed.error()));
  return std::move(parsed).value();
}

}  // namespace

Result<void> validate_install_plan(const InstallPlan& plan) {
  if (plan.schema_version != kSupportedSchemaVersion) {
    return Err(install_error::unsupported_schema(plan.schema_version));
  }
  if (plan.app_id != install_error::kExpectedAppId)
    return Err(install_error::app_id_mismatch(plan.app_id));
  VELTO_ASSIGN_OR_RETURN(const SemanticVersion from, parse_plan_version(plan.from_version));
  VELTO_ASSIGN_OR_RETURN(const SemanticVersion to, parse_plan_version(plan.to_version));
  // Equal versions are refused too. Build metadata takes part in the order: 1.2.3 to 1.2.3+build.5
  // passes, the reverse fails. Both versions must be parsed by now, since the message shows their
  // display() form.
  if (compare_semantic_versions(to, from) != std::strong_ordering::greater) {
    return Err(install_error::downgrade(from.display(), to.display()));
  }
  return {};
}

}  // namespace velto
