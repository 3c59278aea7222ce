// A refused JSON text: the message and the line and column where reading stopped.
#pragma once

#include <cstddef>
#include <string>

namespace orvel::protocol {

struct JsonError {
  std::string message;
  // 1-based line; 0 when the fault has no place in a text (a record decoded
  // from a free JSON value).
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line L column C", or the message alone without a place.
  std::string to_string() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace orvel::protocol
