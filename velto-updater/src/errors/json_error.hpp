// JsonError: why the install plan could not be decoded, and where.
#pragma once

#include <cstdint>
#include <string>

namespace velto {

struct JsonError {
  std::string message;
  /// 1 plus the number of line feeds before the error point.
  std::uint64_t line = 1;
  /// Bytes between the last line feed before the error point (or the start) and it.
  std::uint64_t column = 0;

  /// "{message} at line {line} column {column}".
  std::string display() const;

  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace velto
