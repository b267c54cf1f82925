// UpdateError: the helper's one error type. Thirteen kinds in a fixed order,
// each with its payload; display() produces every message text the helper
// shows on standard error or stores in the result file.
#pragma once

#include <string>
#include <variant>

#include "errors/json_error.hpp"
#include "errors/system_error.hpp"
#include "errors/version_error.hpp"

namespace velto {

// The error type is shared with the application, which raises the other
// eight kinds: all thirteen stay, in this fixed order, even though the helper
// itself raises only Io, Json, Version, HashMismatch and Install.
enum class ErrorKind {
  UpdatesDisabled,       // text
  ConfigDirUnavailable,  // none
  Network,               // text
  InvalidManifest,       // text
  ManifestSignature,     // none
  UnsupportedPlatform,   // text
  NoUpdateAvailable,     // none
  Io,                    // SystemError
  Json,                  // JsonError
  Version,               // VersionParseError
  HashMismatch,          // HashMismatchDigests
  HelperLaunch,          // text
  Install,               // text (the message)
};

struct HashMismatchDigests {
  std::string expected;  // exactly as the plan gives it
  std::string actual;    // the computed digest text
  friend bool operator==(const HashMismatchDigests&, const HashMismatchDigests&) = default;
};

class UpdateError {
 public:
  using Payload = std::variant<std::monostate, std::string, SystemError, JsonError,
                               VersionParseError, HashMismatchDigests>;

  static UpdateError updates_disabled(std::string text);
  static UpdateError config_dir_unavailable();
  static UpdateError network(std::string text);
  static UpdateError invalid_manifest(std::string text);
  static UpdateError manifest_signature();
  static UpdateError unsupported_platform(std::string text);
  static UpdateError no_update_available();
  static UpdateError io(SystemError error);
  static UpdateError json(JsonError error);
  static UpdateError version(VersionParseError error);
  static UpdateError hash_mismatch(std::string expected, std::string actual);
  static UpdateError helper_launch(std::string text);
  static UpdateError install(std::string message);
  /// Memory running out, wherever it happens: Io with ENOMEM, e.g. "failed to
  /// read or write update files: Cannot allocate memory (os error 12)". Made
  /// without allocating.
  static UpdateError out_of_memory();

  // An Io error converts implicitly, so sysops results pass up with VELTO_TRY.
  UpdateError(SystemError error) : UpdateError(io(std::move(error))) {}

  ErrorKind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }

  /// The display text: one line when the payload has none, no line end.
  std::string display() const;

  friend bool operator==(const UpdateError&, const UpdateError&) = default;

 private:
  UpdateError(ErrorKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  ErrorKind kind_;
  Payload payload_;
};

}  // namespace velto
