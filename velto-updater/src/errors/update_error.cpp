// Display texts of UpdateError and the kind-Install message catalogue.
#include "errors/update_error.hpp"

#include "errors/install_messages.hpp"
#include "text/utf8.hpp"

namespace velto {

namespace {

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  std::size_t size = 0;
  for (auto p : parts) size += p.size();
  out.reserve(size);
  for (auto p : parts) out += p;
  return out;
}

}  // namespace

UpdateError UpdateError::updates_disabled(std::string t) {
  return {ErrorKind::UpdatesDisabled, std::move(t)};
}
UpdateError UpdateError::config_dir_unavailable() { return {ErrorKind::ConfigDirUnavailable, {}}; }
UpdateError UpdateError::network(std::string t) { return {ErrorKind::Network, std::move(t)}; }
UpdateError UpdateError::invalid_manifest(std::string t) {
  return {ErrorKind::InvalidManifest, std::move(t)};
}
UpdateError UpdateError::manifest_signature() { return {ErrorKind::ManifestSignature, {}}; }
UpdateError UpdateError::unsupported_platform(std::string t) {
  return {ErrorKind::UnsupportedPlatform, std::move(t)};
}
UpdateError UpdateError::no_update_available() { return {ErrorKind::NoUpdateAvailable, {}}; }
UpdateError UpdateError::io(SystemError e) { return {ErrorKind::Io, std::move(e)}; }
UpdateError UpdateError::json(JsonError e) { return {ErrorKind::Json, std::move(e)}; }
UpdateError UpdateError::version(VersionParseError e) { return {ErrorKind::Version, e}; }
UpdateError UpdateError::hash_mismatch(std::string expected, std::string actual) {
  return {ErrorKind::HashMismatch, HashMismatchDigests{std::move(expected), std::move(actual)}};
}
UpdateError UpdateError::helper_launch(std::string t) {
  return {ErrorKind::HelperLaunch, std::move(t)};
}
UpdateError UpdateError::install(std::string m) { return {ErrorKind::Install, std::move(m)}; }

std::string UpdateError::display() const {
  auto text = [this]() -> const std::string& { return std::get<std::string>(payload_); };
  switch (kind_) {
    case ErrorKind::UpdatesDisabled:
      return concat({"update checks are disabled: ", text()});
    case ErrorKind::ConfigDirUnavailable:
      return "config directory is unavailable";
    case ErrorKind::Network:
      return concat({"network request failed: ", text()});
    case ErrorKind::InvalidManifest:
      return concat({"invalid update manifest: ", text()});
    case ErrorKind::ManifestSignature:
      return "update manifest signature verification failed";
    case ErrorKind::UnsupportedPlatform:
      return concat({"unsupported update platform: ", text()});
    case ErrorKind::NoUpdateAvailable:
      return "no update is available";
    case ErrorKind::Io:
      return concat({"failed to read or write update files: ",
                     std::get<SystemError>(payload_).text()});
    case ErrorKind::Json:
      return concat({"failed to parse update JSON: ", velto::display(std::get<JsonError>(payload_))});
    case ErrorKind::Version:
      return concat({"failed to parse semantic version: ",
                     velto::display(std::get<VersionParseError>(payload_))});
    case ErrorKind::HashMismatch: {
      const auto& d = std::get<HashMismatchDigests>(payload_);
      return concat({"downloaded package hash mismatch: expected ", d.expected, ", got ", d.actual});
    }
    case ErrorKind::HelperLaunch:
      return concat({"failed to start update helper: ", text()});
    case ErrorKind::Install:
      return concat({"update installation failed: ", text()});
  }
  return {};  // not reached: every kind is handled above
}

std::string display(const JsonError& e) {
  return concat({e.message, " at line ", std::to_string(e.line), " column ",
                 std::to_string(e.column)});
}

namespace install_error {

UpdateError missing_plan() { return UpdateError::install("missing --plan"); }
UpdateError missing_plan_value() { return UpdateError::install("missing value for --plan"); }
UpdateError usage() { return UpdateError::install(std::string(kUsage)); }
UpdateError unknown_argument(std::string_view a) {
  return UpdateError::install(concat({"unknown update helper argument `", a, "`"}));
}
UpdateError argument_not_utf8(std::string_view a) {
  return UpdateError::install(
      concat({"argument is not valid UTF-8: `", escape_invalid_utf8(a), "`"}));
}
UpdateError parent_timeout(std::uint32_t pid) {
  return UpdateError::install(
      concat({"timed out waiting for parent process ", std::to_string(pid), " to exit"}));
}
UpdateError unsupported_schema(std::uint32_t v) {
  return UpdateError::install(
      concat({"unsupported install plan schema version ", std::to_string(v)}));
}
UpdateError app_id_mismatch(std::string_view id) {
  return UpdateError::install(concat({"install plan app_id `", id, "` does not match `Velto`"}));
}
UpdateError downgrade(std::string_view from, std::string_view to) {
  return UpdateError::install(
      concat({"refusing downgrade or same-version install from ", from, " to ", to}));
}
UpdateError package_missing(std::string_view p) {
  return UpdateError::install(concat({"update package does not exist: ", p}));
}
UpdateError windows_inno_unsupported() {
  return UpdateError::install("Windows Inno installation is only supported on Windows");
}
UpdateError linux_tar_unsupported() {
  return UpdateError::install("Linux managed tar installation is only supported on Linux");
}
UpdateError not_app_bundle(std::string_view root) {
  return UpdateError::install(concat({"macOS install root is not an app bundle: ", root}));
}
UpdateError missing_executable(std::string_view x) {
  return UpdateError::install(concat({"updated macOS bundle is missing executable: ", x}));
}
UpdateError move_into_place_failed(const SystemError& e) {
  return UpdateError::install(concat({"failed to move update into place: ", e.text()}));
}
UpdateError tool_launch_failed(std::string_view tool, const SystemError& e) {
  return UpdateError::install(concat({"failed to run ", tool, ": ", e.text()}));
}
UpdateError tool_exited(std::string_view tool, std::string_view status) {
  return UpdateError::install(concat({tool, " exited with status ", status}));
}

}  // namespace install_error

}  // namespace velto
