// The result documents tests expect, built independently of the helper's
// encoder.
#pragma once

#include <optional>
#include <string>

namespace velto::test {

/// The eight-line document with the member texts inserted as they are:
/// `app_id`, `from` and `to` are already escaped string bodies, `error_json`
/// is `null` or a whole JSON string literal.
std::string raw_result_document(const std::string& app_id, const std::string& from,
                                const std::string& to, bool success, const std::string& error_json);

/// The document for the plan's texts and the run's error display text (none
/// for success).
std::string result_document(const std::string& app_id, const std::string& from,
                            const std::string& to, const std::optional<std::string>& error);

/// result_document for the default test plan (Velto, 1.4.0 to 1.5.0).
std::string default_result_document(const std::optional<std::string>& error);

}  // namespace velto::test
