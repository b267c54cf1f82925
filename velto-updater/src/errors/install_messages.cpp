// The kind-Install message catalogue.
#include "errors/install_messages.hpp"

#include "text/concat.hpp"
#include "text/utf8.hpp"

namespace velto::install_error {

// The texts built here leave out "update installation failed: ", which the error's display puts in
// front of them.
UpdateError missing_plan() { return UpdateError::install("missing --plan"); }
UpdateError missing_plan_value() { return UpdateError::install("missing value for --plan"); }
UpdateError usage() { return UpdateError::install(std::string(kUsage)); }
// The backquotes keep an empty argument visible, as two backquotes in a row.
UpdateError unknown_argument(std::string_view a) {
  return UpdateError::install(concat({"unknown update helper argument `", a, "`"}));
}
// Escaping happens before the text is inserted, so the bytes a, FF, b are shown as `a\xFFb` and
// the message itself holds no invalid byte from the argument.
UpdateError argument_not_utf8(std::string_view a) {
  return UpdateError::install(
      concat({"argument is not valid UTF-8: `", escape_invalid_utf8(a), "`"}));
}
// The string made by to_string lives until the whole expression ends, so it is still there while
// concat reads it.
UpdateError parent_timeout(std::uint32_t pid) {
  return UpdateError::install(
      concat({"timed out waiting for parent process ", std::to_string(pid), " to exit"}));
}
UpdateError unsupported_schema(std::uint32_t v) {
  return UpdateError::install(
      concat({"unsupported install plan schema version ", std::to_string(v)}));
}
// The expected id comes from the constant, so the message follows it if it changes. The quotes
// make a stray trailing space visible, as in `Velto `.
UpdateError app_id_mismatch(std::string_view id) {
  return UpdateError::install(
      concat({"install plan app_id `", id, "` does not match `", kExpectedAppId, "`"}));
}
// Both parameters have the same type, so swapped arguments would compile and silently reverse the
// message.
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
UpdateError folder_lock_timeout(std::string_view root) {
  return UpdateError::install(
      concat({"timed out waiting for another update in the folder of ", root}));
}
UpdateError missing_executable(std::string_view executable_path) {
  return UpdateError::install(
      concat({"updated macOS bundle is missing executable: ", executable_path}));
}
UpdateError move_into_place_failed(const SystemError& e) {
  return UpdateError::install(concat({"failed to move update into place: ", e.display()}));
}
UpdateError tool_launch_failed(std::string_view tool, const SystemError& e) {
  return UpdateError::install(concat({"failed to run ", tool, ": ", e.display()}));
}
// The status is inserted as given. One that brings its own words, such as "exit status: 1", yields
// "ditto exited with status exit status: 1".
UpdateError tool_exited(std::string_view tool, std::string_view status) {
  return UpdateError::install(concat({tool, " exited with status ", status}));
}

}  // namespace velto::install_error
