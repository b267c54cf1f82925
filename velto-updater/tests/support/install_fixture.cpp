/*
 * Sets up an installed 1.4.0 bundle with a 1.5.0 package and runs the helper on a plan for them.
 * install() has to come before plan(), which hashes the package as it stands at that moment. The
 * run functions write the plan to plan_path(), the path args() passes on, and calls() then reads
 * the log that options() names in the environment.
 */
#include "support/install_fixture.hpp"

#include <utility>

#include "support/bundles.hpp"
#include "support/files.hpp"
#include "support/unprivileged.hpp"

namespace velto::test {

InstallSetup::InstallSetup(std::string apps, std::string home)
    : apps_(std::move(apps)), home_(std::move(home)) {}

void InstallSetup::install() const {
  make_bundle(root(), "1.4.0");
  make_package(package(), "1.5.0");
}

PlanJson InstallSetup::plan(const std::string& install_root,
                            const std::string& package_path) const {
  return PlanJson(package_path, sha256_of_file(package_path), install_root, result_path());
}

PlanJson InstallSetup::plan() const { return plan(root(), package()); }

std::vector<std::string> InstallSetup::args() const { return {"--plan", plan_path()}; }

ProcessOptions InstallSetup::options() const {
  return ProcessOptions{.env = {{"PATH", tool_search_path()}, {"VELTO_TOOL_LOG", log()}}};
}

// `options` replaces those of options() altogether, so a caller who wants calls() to see the run
// must keep VELTO_TOOL_LOG set to log().
ProcessResult InstallSetup::run(const PlanJson& plan, const ProcessOptions& options) const {
  write_file(plan_path(), plan.text());
  return run_helper(args(), options);
}

ProcessResult InstallSetup::run(const PlanJson& plan) const { return run(plan, options()); }

ProcessResult InstallSetup::run_unprivileged(const std::string& tree, const PlanJson& plan,
                                             const ProcessOptions& options) const {
  write_file(plan_path(), plan.text());
  return run_helper_unprivileged(tree, args(), options);
}

Calls InstallSetup::calls() const { return read_tool_log(log()); }

std::vector<std::string> InstallSetup::ditto_call(const std::string& zip) const {
  return {"ditto", "-xk", zip, unpack()};
}

std::vector<std::string> InstallSetup::ditto_call() const { return ditto_call(package()); }

// dir_ is read while InstallSetup is being constructed, so it has to be initialised before that
// base.
InstallFixture::InstallFixture(const std::string& home)
    : InstallSetup(dir_ / "Applications", home.empty() ? dir_.path() : dir_ / home) {}

}  // namespace velto::test
