// Placeholder until the result file lands.
#include "reporting/result_file.hpp"

namespace velto {

InstallResult make_install_result(const InstallPlan& plan, const Result<void>& outcome) {
  InstallResult r;
  r.app_id = plan.app_id;
  r.from_version = plan.from_version;
  r.to_version = plan.to_version;
  r.success = outcome.ok();
  if (!outcome.ok()) r.error = outcome.error().display();
  return r;
}
std::string encode_install_result(const InstallResult&) { return {}; }
Result<void> write_result(const InstallPlan&, const Result<void>&) { return {}; }

}  // namespace velto
