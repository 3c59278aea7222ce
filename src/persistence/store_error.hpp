// The error value every world store operation returns: what kind of failure
// it was and a message that names its cause (the file, the table, row and
// column, the record and field, or SQLite's own message).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace orvel::persistence {

enum class StoreErrorKind : std::uint8_t {
  file_system,    // the database's directory or lock file could not be made
  in_use,         // another server process has the database open
  read_only,      // the database can be read but not written
  database,       // SQLite refused a statement; see `sqlite_code`
  bad_row,        // a stored row can't be read into the world
  refused_write,  // the store won't write a value it could not read back
  internal,       // anything else (out of memory)
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::internal;
  std::string message;
  // SQLite's extended result code for `database` errors, 0 otherwise.
  int sqlite_code = 0;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

}  // namespace orvel::persistence
