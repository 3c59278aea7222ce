// How a failure deep inside a store operation reaches the operation's entry
// point, and the text that names a stored row in its message.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "persistence/store_error.hpp"

namespace orvel::persistence::detail {

// A failure inside an operation, carried out to the operation's entry point
// and returned from there as a value.
struct Fault {
  StoreError error;
};

[[noreturn]] inline void fail(StoreErrorKind kind, std::string message, int sqlite_code = 0) {
  throw Fault{StoreError{kind, std::move(message), sqlite_code}};
}

// "table trees, row "t-1", column data_json"
inline std::string row_place(std::string_view table, std::string_view row, std::string_view column = {}) {
  std::string place = "table " + std::string(table) + ", row " + std::string(row);
  if (!column.empty()) place += ", column " + std::string(column);
  return place;
}

}  // namespace orvel::persistence::detail
