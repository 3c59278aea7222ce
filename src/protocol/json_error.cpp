// The text of a refused JSON text as clients and logs see it.
#include "protocol/json_error.hpp"

namespace orvel::protocol {

std::string JsonError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace orvel::protocol
