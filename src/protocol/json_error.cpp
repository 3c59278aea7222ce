// The text of a refused JSON text as clients and logs see it.
#include "protocol/json_error.hpp"

namespace orvel::protocol {

std::string JsonError::to_string() const {
  if (line == 0) return message;
  std::string out = message;
  out.append(" at line ").append(std::to_string(line)).append(" column ").append(std::to_string(column));
  return out;
}

}  // namespace orvel::protocol
