// The install run: the fixed order of the stages and where their failures go.
#include "installer/run_install.hpp"

#include <cerrno>
#include <new>
#include <utility>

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

UpdateError out_of_memory() { return UpdateError::io(SystemError::from_errno(ENOMEM)); }

// Memory running out in a stage ends the run like any failure of the stage.
// What the stages hold is owned by RAII objects, so nothing is left behind.
Result<void> run_stages_or_out_of_memory(const InstallPlan& plan) {
  try {
    return run_stages(plan);
  } catch (const std::bad_alloc&) {
    return Err(out_of_memory());
  }
}

// The document is built in memory before the file is opened, so memory
// running out leaves the file as it was. Then the ENOMEM outcome, which
// needs little, is written and returned in place of the outcome, so that the
// result file and the run's error agree.
Result<void> record(const InstallPlan& plan, Result<void> outcome) {
  try {
    // The result file's own failure replaces the outcome.
    VELTO_TRY(write_result(plan, outcome));
    return outcome;
  } catch (const std::bad_alloc&) {
  }
  Result<void> short_of_memory = Err(out_of_memory());
  try {
    VELTO_TRY(write_result(plan, short_of_memory));
  } catch (const std::bad_alloc&) {
  }
  return short_of_memory;
}

}  // namespace

Result<void> run_install(std::string_view plan_path) {
  // Without a decoded plan there is no place for a result file.
  VELTO_ASSIGN_OR_RETURN(const InstallPlan plan, read_install_plan(plan_path));
  return record(plan, run_stages_or_out_of_memory(plan));
}

}  // namespace velto
