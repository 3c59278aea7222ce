// The database's schema and the connection's settings.
#include "persistence/store_schema.hpp"

#include <SQLiteCpp/Statement.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "persistence/store_fault.hpp"
#include "persistence/stored_values.hpp"

namespace orvel::persistence::detail {
namespace {

constexpr const char* schema_sql = R"(CREATE TABLE IF NOT EXISTS worlds (
  world_id TEXT PRIMARY KEY,
  map_seed INTEGER NOT NULL,
  chunk_tiles_per_side INTEGER NOT NULL,
  chunks_x INTEGER NOT NULL,
  chunks_y INTEGER NOT NULL,
  tile_size REAL NOT NULL,
  height_step REAL NOT NULL,
  structures_json TEXT NOT NULL,
  caves_json TEXT NOT NULL DEFAULT '{"entrances":[]}',
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS terrain_chunks (
  world_id TEXT NOT NULL,
  x INTEGER NOT NULL,
  z INTEGER NOT NULL,
  size INTEGER NOT NULL,
  corner_heights_json TEXT NOT NULL,
  tile_materials_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, x, z),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS trees (
  world_id TEXT NOT NULL,
  tree_id TEXT NOT NULL,
  data_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, tree_id),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS item_piles (
  world_id TEXT NOT NULL,
  item_pile_id TEXT NOT NULL,
  data_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, item_pile_id),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS characters (
  world_id TEXT NOT NULL,
  character_id TEXT NOT NULL,
  data_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, character_id),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
);)";

// Databases made before caves were stored lack this column.
constexpr const char* caves_column_sql =
    R"(ALTER TABLE worlds ADD COLUMN caves_json TEXT NOT NULL DEFAULT '{"entrances":[]}')";

}  // namespace

// The server writes the file and keeps its journal beside it, so a file or
// directory it can only read is refused now rather than at the first save.
void require_writable(sqlite3* handle, const std::string& file) {
  if (sqlite3_db_readonly(handle, "main") == 1)
    fail(StoreErrorKind::read_only, "the file can only be opened for reading");
  const std::string directory = std::filesystem::path(file).parent_path().string();
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(StoreErrorKind::read_only,
         "its directory " + quote_text(directory) +
             " can't be written, so SQLite can't keep its journal there: " + std::strerror(errno));
  }
}

void configure_connection(SQLite::Database& connection) {
  sqlite3_extended_result_codes(connection.getHandle(), 1);
  {
    // The mode SQLite answers with is not checked: a file system without
    // shared memory keeps its old journal, which still works.
    SQLite::Statement journal(connection, "PRAGMA journal_mode = WAL");
    while (journal.executeStep()) {
    }
  }
  connection.exec("PRAGMA synchronous = NORMAL");
  // Debian's SQLite leaves foreign keys off; the cascade from a world's row
  // and the refusal of rows without a world need them.
  connection.exec("PRAGMA foreign_keys = ON");
  SQLite::Statement check(connection, "PRAGMA foreign_keys");
  if (!check.executeStep() || check.getColumn(0).getInt64() != 1)
    fail(StoreErrorKind::database, "this SQLite build does not enforce foreign keys");
}

void ensure_schema(SQLite::Database& connection) {
  connection.exec(schema_sql);
  {
    SQLite::Statement columns(connection, "PRAGMA table_info(worlds)");
    while (columns.executeStep()) {
      const auto name = read_text(columns.getColumn(1));
      if (!name) fail(StoreErrorKind::database, "reading the columns of table worlds: " + name.error());
      if (*name == "caves_json") return;
    }
  }
  connection.exec(caves_column_sql);
}

}  // namespace orvel::persistence::detail
