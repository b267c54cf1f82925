// Display text of plan decoding errors.
#include "errors/json_error.hpp"

#include "text/concat.hpp"

namespace velto {

std::string JsonError::display() const {
  return concat({message, " at line ", std::to_string(line), " column ", std::to_string(column)});
}

}  // namespace velto
