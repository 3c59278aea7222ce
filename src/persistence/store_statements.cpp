// The store's statement texts, their preparation, and the per-operation
// statement reset and transaction.
#include "persistence/store_statements.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Exception.h>

#include <array>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvel::persistence::detail {
namespace {

// Every statement binds the world's id as ?1; this one returns the world's settings and its two
// document columns in the order listed here.
constexpr const char* world_select_sql =
    "SELECT world_id, map_seed, chunk_tiles_per_side, chunks_x, chunks_y, "
    "tile_size, height_step, "
    "structures_json, caves_json FROM worlds WHERE world_id = ?1";
// On a conflicting world_id the existing row keeps its key and has every other column, updated_at
// included, replaced by the new values.
constexpr const char* world_upsert_sql =
    "INSERT INTO worlds (world_id, map_seed, chunk_tiles_per_side, chunks_x, "
    "chunks_y, tile_size, height_step, "
    "structures_json, caves_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
    "?7, ?8, ?9, CURRENT_TIMESTAMP) "
    "ON CONFLICT(world_id) DO UPDATE SET map_seed = excluded.map_seed, "
    "chunk_tiles_per_side = excluded.chunk_tiles_per_side, chunks_x = "
    "excluded.chunks_x, "
    "chunks_y = excluded.chunks_y, tile_size = excluded.tile_size, height_step "
    "= excluded.height_step, "
    "structures_json = excluded.structures_json, caves_json = "
    "excluded.caves_json, "
    "updated_at = CURRENT_TIMESTAMP";
// Changes one document column of an existing row; when no row has the id, SQLite changes nothing
// and reports no error.
constexpr const char* caves_update_sql =
    "UPDATE worlds SET caves_json = ?2, updated_at = CURRENT_TIMESTAMP WHERE "
    "world_id = ?1";
constexpr const char* structures_update_sql =
    "UPDATE worlds SET structures_json = ?2, updated_at = CURRENT_TIMESTAMP "
    "WHERE world_id = ?1";
constexpr const char* chunk_select_sql =
    "SELECT x, z, size, corner_heights_json, tile_materials_json FROM "
    "terrain_chunks WHERE world_id = ?1";
constexpr const char* chunk_clear_sql = "DELETE FROM terrain_chunks WHERE world_id = ?1";
// Fails on a chunk whose (world_id, x, z) already exists, where chunk_upsert below replaces that
// chunk's size and both documents.
constexpr const char* chunk_insert_sql =
    "INSERT INTO terrain_chunks (world_id, x, z, size, corner_heights_json, "
    "tile_materials_json, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP)";
constexpr const char* chunk_upsert_sql =
    "INSERT INTO terrain_chunks (world_id, x, z, size, corner_heights_json, "
    "tile_materials_json, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP) ON CONFLICT(world_id, "
    "x, z) DO UPDATE SET "
    "size = excluded.size, corner_heights_json = excluded.corner_heights_json, "
    "tile_materials_json = excluded.tile_materials_json, updated_at = "
    "CURRENT_TIMESTAMP";

// The texts of every statement, indexed by StatementId.
std::array<std::string, statement_count> statement_texts() {
  // An id left unset here stays an empty string, which the PreparedStatements constructor refuses,
  // so a StatementId added without its text throws when the store opens.
  std::array<std::string, statement_count> texts;
  const auto set = [&](StatementId id, std::string text) { texts[static_cast<std::size_t>(id)] = std::move(text); };
  set(StatementId::world_select, world_select_sql);
  set(StatementId::world_upsert, world_upsert_sql);
  set(StatementId::caves_update, caves_update_sql);
  set(StatementId::structures_update, structures_update_sql);
  set(StatementId::chunk_select, chunk_select_sql);
  set(StatementId::chunk_clear, chunk_clear_sql);
  set(StatementId::chunk_insert, chunk_insert_sql);
  set(StatementId::chunk_upsert, chunk_upsert_sql);
  set(StatementId::transaction_begin, "BEGIN DEFERRED");
  set(StatementId::transaction_commit, "COMMIT");
  set(StatementId::transaction_rollback, "ROLLBACK");
  // Each entity table's five statements are built from its table and id column names; for
  // tree_table the select is "SELECT tree_id, data_json FROM trees WHERE world_id = ?1".
  for (const EntityTable* table : {&tree_table, &item_pile_table, &character_table}) {
    const std::string name = table->table;
    const std::string id = table->id_column;
    const std::string insert =
        "INSERT INTO " + name + " (world_id, " + id + ", data_json, updated_at) VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP)";
    set(table->select, "SELECT " + id + ", data_json FROM " + name + " WHERE world_id = ?1");
    set(table->clear, "DELETE FROM " + name + " WHERE world_id = ?1");
    set(table->insert, insert);
    set(table->upsert, insert + " ON CONFLICT(world_id, " + id +
                           ") DO UPDATE SET data_json = excluded.data_json, "
                           "updated_at = CURRENT_TIMESTAMP");
    set(table->remove, "DELETE FROM " + name + " WHERE world_id = ?1 AND " + id + " = ?2");
  }
  return texts;
}

}  // namespace

PreparedStatements::PreparedStatements(SQLite::Database& connection) {
  const auto texts = statement_texts();
  statements_.reserve(statement_count);
  // The texts run in StatementId order, so the statement at vector index i is the one operator[]
  // returns for id i.
  for (const std::string& text : texts) {
    if (text.empty()) throw std::logic_error("a store statement has no text");
    statements_.emplace_back(connection, text);
  }
}

StatementScope::~StatementScope() {
  // used &= used - 1 clears the lowest set bit and countr_zero gives its index, so only used
  // statements are visited; used = 0b1010 resets ids 1 and then 3.
  for (std::uint32_t used = used_; used != 0; used &= used - 1) {
    SQLite::Statement& statement = prepared_[static_cast<StatementId>(std::countr_zero(used))];
    // tryReset returns a code instead of throwing, and a throw from clearBindings is dropped,
    // because a destructor must not throw.
    statement.tryReset();
    try {
      statement.clearBindings();
    } catch (...) {
    }
  }
}

namespace {

// Runs one of the transaction's statements and leaves it reset; a failure
// throws what Database::exec threw for the same text (SQLite's message and
// code), taken before the reset.
void run(SQLite::Database& connection, SQLite::Statement& statement) {
  // tryExecuteStep returns SQLite's code instead of throwing, so the statement can still be reset
  // before the error leaves.
  const int result = statement.tryExecuteStep();
  if (result == SQLITE_DONE) {
    statement.reset();
    return;
  }
  SQLite::Exception error(connection.getHandle(), result);
  statement.tryReset();
  throw error;
}

// As `run`, for the destructor's rollback: failures are dropped.
void try_run(SQLite::Statement& statement) noexcept {
  statement.tryExecuteStep();
  statement.tryReset();
}

}  // namespace

Transaction::Transaction(SQLite::Database& connection, PreparedStatements& prepared)
    : connection_(connection), prepared_(prepared) {
  // When BEGIN fails the constructor throws, the destructor never runs, and no rollback is
  // attempted.
  run(connection_, prepared_[StatementId::transaction_begin]);
}

Transaction::~Transaction() {
  // commit clears open_, so a committed or already handled transaction is never rolled back here.
  if (open_) try_run(prepared_[StatementId::transaction_rollback]);
}

void Transaction::commit() {
  // Cleared first, so whether COMMIT succeeds or fails, the destructor no longer rolls back; a
  // failed COMMIT is handled by the catch below.
  open_ = false;
  try {
    run(connection_, prepared_[StatementId::transaction_commit]);
  } catch (...) {
    // A busy commit leaves the transaction open; its error is the one to
    // report.
    if (sqlite3_get_autocommit(connection_.getHandle()) == 0) try_run(prepared_[StatementId::transaction_rollback]);
    // try_run drops any rollback failure, so the error rethrown is always COMMIT's.
    throw;
  }
}

}  // namespace orvel::persistence::detail
