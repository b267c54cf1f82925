// InstallPlan: the decoded install plan, the helper's only input besides its
// command line. Built once by the decoder and never changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto {

/// Package kinds, in the order of their names in messages.
enum class AssetKind { MacosAppZip, WindowsInno, LinuxManagedTar };

enum class ReleaseChannel { Stable };

/// The fourteen fields in plan order (the order of the array form).
struct InstallPlan {
  std::uint32_t schema_version = 0;
  std::string app_id;
  std::string from_version;
  std::string to_version;
  ReleaseChannel channel = ReleaseChannel::Stable;
  AssetKind asset_kind = AssetKind::MacosAppZip;
  std::string package_path;
  std::string package_sha256;
  std::string install_root;
  std::string executable_path;
  std::uint32_t parent_pid = 0;
  bool relaunch = false;
  std::vector<std::string> installer_args;
  std::string result_path;

  friend bool operator==(const InstallPlan&, const InstallPlan&) = default;
};

}  // namespace velto
