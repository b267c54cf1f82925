// The install run: the fixed order of the stages and where their failures go.
#include "installer/run_install.hpp"

#include <utility>

#include "errors/out_of_memory.hpp"
#include "installer/macos_bundle.hpp"
#include "installer/parent_wait.hpp"
#include "installer/relaunch.hpp"
#include "installer/unsupported_kind.hpp"
#include "plan/plan_decoder.hpp"
#include "plan/plan_validation.hpp"
#include "reporting/result_file.hpp"
#include "security/package_verification.hpp"

namespace velto {

namespace {

Result<void> install_by_kind(const InstallPlan& plan) {
  switch (plan.asset_kind) {
    case AssetKind::MacosAppZip:
      return install_macos_bundle(plan.install_root, plan.package_path);
    case AssetKind::WindowsInno:
      return refuse_windows_inno();
    case AssetKind::LinuxManagedTar:
      return refuse_linux_managed_tar();
  }
  return {};  // not reached: every kind is handled above
}

// Every stage after reading the plan; the first failure is the outcome.
Result<void> run_stages(const InstallPlan& plan) {
  VELTO_TRY(wait_for_parent_exit(plan.parent_pid));
  VELTO_TRY(validate_install_plan(plan));
  VELTO_TRY(verify_package(plan.package_path, plan.package_sha256));
  VELTO_TRY(install_by_kind(plan));
  if (plan.relaunch) VELTO_TRY(relaunch_app(plan.install_root));
  return {};
}

// What the result file is written from: the plan's own strings, which outlive
// the run.
ResultFile result_file_of(const InstallPlan& plan) {
  return ResultFile{.path = plan.result_path,
                    .app_id = plan.app_id,
                    .from_version = plan.from_version,
                    .to_version = plan.to_version};
}

// The result file for `outcome`: inside, the file's own outcome (an ENOMEM of
// it included); outside, the error of memory running out while the document
// was built, which leaves the file as it was.
Result<Result<void>> write_result_holding_memory(const ResultFile& file,
                                                 const Result<void>& outcome) {
  return or_out_of_memory([&]() -> Result<Result<void>> { return write_result(file, outcome); });
}

// The result file's own failure replaces the outcome. When memory runs out
// while the document is built, the ENOMEM outcome, which needs little, is
// written and returned in place of the outcome, so that the result file and
// the run's error agree.
Result<void> record(const ResultFile& file, Result<void> outcome) {
  Result<Result<void>> written = write_result_holding_memory(file, outcome);
  if (written.ok()) {
    if (!written.value().ok()) return std::move(written).value();
    return outcome;
  }
  Result<void> short_of_memory = Err(UpdateError::out_of_memory());
  Result<Result<void>> rewritten = write_result_holding_memory(file, short_of_memory);
  if (rewritten.ok() && !rewritten.value().ok()) return std::move(rewritten).value();
  return short_of_memory;
}

}  // namespace

Result<void> run_install(std::string_view plan_path) {
  // Without a decoded plan there is no place for a result file.
  VELTO_ASSIGN_OR_RETURN(const InstallPlan plan, read_install_plan(plan_path));
  // Memory running out in a stage ends the run like any failure of the stage.
  // What the stages hold is owned by RAII objects, so nothing is left behind.
  return record(result_file_of(plan), or_out_of_memory([&] { return run_stages(plan); }));
}

}  // namespace velto
