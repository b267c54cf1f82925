// One update as the end-to-end tests set it up in a temporary folder: the
// installed 1.4.0 bundle, the 1.5.0 package, the plan that names them, and
// runs of the built helper on that plan with the stand-in tools on PATH.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/plan_writer.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tools.hpp"
#include "support/working_names.hpp"

namespace velto::test {

/// The paths of one update. The installed bundle is Velto.app in `apps`, its
/// working paths beside it; what the helper's user has (the package in
/// downloads/, the plan, the result file in out/, the tool log) is in `home`.
/// Nothing is made on disk until install() or a run.
class InstallSetup {
 public:
  InstallSetup(std::string apps, std::string home);

  const std::string& apps() const { return apps_; }
  std::string root() const { return apps_ + "/Velto.app"; }
  std::string unpack() const { return beside(apps_, kUnpackName); }
  std::string staged() const { return beside(apps_, staged_name()); }
  std::string backup() const { return beside(apps_, backup_name()); }
  const std::string& home() const { return home_; }
  std::string package() const { return home_ + "/downloads/Velto-1.5.0.zip"; }
  std::string result_path() const { return home_ + "/out/result.json"; }
  std::string plan_path() const { return home_ + "/plan.json"; }
  std::string log() const { return home_ + "/tools.log"; }

  /// A make_bundle bundle of 1.4.0 at root() and a make_package package of
  /// 1.5.0 at package().
  void install() const;

  /// The fixture plan for `package_path`, with the digest the test computes
  /// of it, onto `install_root`, with result_path().
  PlanJson plan(const std::string& install_root, const std::string& package_path) const;
  /// plan(root(), package()).
  PlanJson plan() const;

  /// {"--plan", plan_path()}.
  std::vector<std::string> args() const;
  /// PATH with the stand-in tools first, and VELTO_TOOL_LOG naming log().
  ProcessOptions options() const;
  /// Writes `plan` to plan_path() and runs the helper on it with `options`.
  ProcessResult run(const PlanJson& plan, const ProcessOptions& options) const;
  /// run(plan, options()).
  ProcessResult run(const PlanJson& plan) const;
  /// run, but through run_helper_unprivileged, which gives `tree` to the
  /// helper's user when the test runs as root.
  ProcessResult run_unprivileged(const std::string& tree, const PlanJson& plan,
                                 const ProcessOptions& options) const;

  /// The calls the stand-ins recorded in log().
  Calls calls() const;
  /// The call of ditto that extracts `zip` into unpack().
  std::vector<std::string> ditto_call(const std::string& zip) const;
  /// ditto_call(package()).
  std::vector<std::string> ditto_call() const;

 private:
  std::string apps_;
  std::string home_;
};

/// Holds the fixture's temporary folder, so that it exists before the
/// InstallSetup that InstallFixture builds on it.
class TempDirHolder {
 protected:
  TempDir dir_;
};

/// A test fixture owning a temporary folder with one InstallSetup in it: the
/// installed bundle in <tmp>/Applications, the user's files in <tmp>/`home`
/// (<tmp> itself when `home` is empty). Nothing is installed until install().
class InstallFixture : public ::testing::Test, protected TempDirHolder, public InstallSetup {
 protected:
  explicit InstallFixture(const std::string& home = "");
};

}  // namespace velto::test
