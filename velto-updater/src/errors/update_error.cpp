// Constructors and display texts of UpdateError.
#include "errors/update_error.hpp"

#include <cerrno>

#include "text/concat.hpp"

namespace velto {

// Each factory must pair its kind with the payload alternative that display() reads for it; a
// wrong pair compiles but makes std::get throw std::bad_variant_access.
UpdateError UpdateError::updates_disabled(std::string t) {
  return {ErrorKind::UpdatesDisabled, std::move(t)};
}
// The empty braces value-initialize the payload, which selects std::monostate, the first
// alternative; display() never reads it for this kind.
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
// Copied rather than moved, since the error holds just two enums and a character.
UpdateError UpdateError::version(VersionParseError e) { return {ErrorKind::Version, e}; }
// Both digests are strings, so swapped arguments would still compile and the message would name
// them the wrong way round.
UpdateError UpdateError::hash_mismatch(std::string expected, std::string actual) {
  return {ErrorKind::HashMismatch, HashMismatchDigests{std::move(expected), std::move(actual)}};
}
UpdateError UpdateError::helper_launch(std::string t) {
  return {ErrorKind::HelperLaunch, std::move(t)};
}
UpdateError UpdateError::install(std::string m) { return {ErrorKind::Install, std::move(m)}; }
// Goes through the error number rather than a description, so the string inside SystemError stays
// empty and needs no memory.
UpdateError UpdateError::out_of_memory() { return io(SystemError::from_errno(ENOMEM)); }

std::string UpdateError::display() const {
  // A lambda delays the std::get until a case asks for it. Fetching the text before the switch
  // would throw for kinds that hold no string. It returns a reference, so the text isn't copied.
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
      // The nested display() returns a temporary string that lives until the whole return
      // expression is done, long enough for concat to read it.
      return concat(
          {"failed to read or write update files: ", std::get<SystemError>(payload_).display()});
    case ErrorKind::Json:
      return concat({"failed to parse update JSON: ", std::get<JsonError>(payload_).display()});
    case ErrorKind::Version:
      return concat(
          {"failed to parse semantic version: ", std::get<VersionParseError>(payload_).display()});
    case ErrorKind::HashMismatch: {
      const auto& d = std::get<HashMismatchDigests>(payload_);
      // The digests are printed unquoted, so an empty expected digest leaves nothing between
      // "expected " and the comma.
      return concat(
          {"downloaded package hash mismatch: expected ", d.expected, ", got ", d.actual});
    }
    case ErrorKind::HelperLaunch:
      return concat({"failed to start update helper: ", text()});
    case ErrorKind::Install:
      return concat({"update installation failed: ", text()});
  }
  // An enum object can hold a value without an enumerator, so the compiler may still want a return
  // after the switch.
  return {};  // not reached: every kind is handled above
}

}  // namespace velto
