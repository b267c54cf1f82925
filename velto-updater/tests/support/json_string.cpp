/*
 * Builds a quoted JSON string byte by byte, escaping only what JSON requires.
 */
#include "support/json_string.hpp"

#include <cstdio>

namespace velto::test {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // The bytes are taken as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be
  // negative and land in the control-character branch below.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace velto::test
