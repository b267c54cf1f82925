#include "support/result_document.hpp"

#include "support/json_string.hpp"

namespace velto::test {

std::string raw_result_document(const std::string& app_id, const std::string& from,
                                const std::string& to, bool success,
                                const std::string& error_json) {
  std::string text = "{\n";
  text += "  \"schemaVersion\": 1,\n";
  text += "  \"appId\": \"" + app_id + "\",\n";
  text += "  \"fromVersion\": \"" + from + "\",\n";
  text += "  \"toVersion\": \"" + to + "\",\n";
  text += std::string("  \"success\": ") + (success ? "true" : "false") + ",\n";
  text += "  \"error\": " + error_json + "\n";
  // The document ends at the brace, with no line feed after it.
  text += "}";
  return text;
}

std::string result_document(const std::string& app_id, const std::string& from,
                            const std::string& to, const std::optional<std::string>& error) {
  auto body = [](const std::string& text) {
    const std::string quoted = json_string(text);
    return quoted.substr(1, quoted.size() - 2);
  };
  return raw_result_document(body(app_id), body(from), body(to), !error.has_value(),
                             error ? json_string(*error) : "null");
}

std::string default_result_document(const std::optional<std::string>& error) {
  return result_document("Velto", "1.4.0", "1.5.0", error);
}

}  // namespace velto::test
