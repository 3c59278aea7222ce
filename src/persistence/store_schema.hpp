// The database's schema and the connection's settings: what the store makes
// sure of once, when it opens the file.
#pragma once

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <string>

namespace orvel::persistence::detail {

// How long a statement waits for another connection's lock before it fails.
inline constexpr int busy_timeout_ms = 5000;

// Refuses a file, or a directory, that the store could only read. Fails
// with a Fault.
void require_writable(sqlite3* handle, const std::string& file);

// Extended result codes, the write-ahead log, normal synchronisation and
// foreign keys. Fails with a Fault when foreign keys can't be switched on.
void configure_connection(SQLite::Database& connection);

// Creates the tables that are missing and adds the caves column to a
// database made before caves were stored.
void ensure_schema(SQLite::Database& connection);

}  // namespace orvel::persistence::detail
