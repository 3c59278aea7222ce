// The store's statements, each prepared once when the store opens and known
// by its name, the statements one operation has used, and its transaction.
#pragma once

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvel::persistence {

// Whether a write-through operation runs in SQLite's own transaction of its
// single statement or in one transaction around all of its statements.
enum class TransactionMode : std::uint8_t {
  single_statement,
  one_transaction,
};

}  // namespace orvel::persistence

namespace orvel::persistence::detail {

enum class StatementId : std::uint8_t {
  world_select,
  world_upsert,
  caves_update,
  structures_update,
  chunk_select,
  chunk_clear,
  chunk_insert,
  chunk_upsert,
  tree_select,
  tree_clear,
  tree_insert,
  tree_upsert,
  tree_delete,
  item_pile_select,
  item_pile_clear,
  item_pile_insert,
  item_pile_upsert,
  item_pile_delete,
  character_select,
  character_clear,
  character_insert,
  character_upsert,
  character_delete,
  // The transaction's own statements, prepared once like the others:
  // parsing and preparing them for every batch is a quarter of the work of a
  // one-row batch. Run by Transaction only.
  transaction_begin,
  transaction_commit,
  transaction_rollback,
  count,
};

inline constexpr std::size_t statement_count = static_cast<std::size_t>(StatementId::count);
static_assert(statement_count <= 32, "StatementScope keeps the statements it used in 32 bits");

// One of the three tables that hold an entity record per row, with its
// statements.
struct EntityTable {
  const char* table;
  const char* id_column;
  const char* record;  // what a message calls one row's record
  StatementId select;  // id, data_json of the world's rows
  StatementId clear;   // every row of the world
  StatementId insert;  // world id, id, data_json
  StatementId upsert;  // world id, id, data_json
  StatementId remove;  // world id, id
};

inline constexpr EntityTable tree_table{"trees",
                                        "tree_id",
                                        "tree",
                                        StatementId::tree_select,
                                        StatementId::tree_clear,
                                        StatementId::tree_insert,
                                        StatementId::tree_upsert,
                                        StatementId::tree_delete};
inline constexpr EntityTable item_pile_table{"item_piles",
                                             "item_pile_id",
                                             "item pile",
                                             StatementId::item_pile_select,
                                             StatementId::item_pile_clear,
                                             StatementId::item_pile_insert,
                                             StatementId::item_pile_upsert,
                                             StatementId::item_pile_delete};
inline constexpr EntityTable character_table{"characters",
                                             "character_id",
                                             "character",
                                             StatementId::character_select,
                                             StatementId::character_clear,
                                             StatementId::character_insert,
                                             StatementId::character_upsert,
                                             StatementId::character_delete};

// Every statement of the store, prepared on its connection for the store's
// life: preparing a statement costs more than running a single-row write.
// Destroyed before the connection closes.
class PreparedStatements {
 public:
  // Prepares them all; throws SQLite::Exception when one can't be.
  explicit PreparedStatements(SQLite::Database& connection);

  SQLite::Statement& operator[](StatementId id) noexcept { return statements_[static_cast<std::size_t>(id)]; }

  // The string an entity row's text is written into, bound to the statement
  // without a copy: kept, so that a write does not allocate it anew.
  std::string& row_text() noexcept { return row_text_; }

 private:
  std::vector<SQLite::Statement> statements_;  // indexed by StatementId
  std::string row_text_;
};

// The statements one operation uses. They are reset and unbound when the
// operation ends, so that no read stays open and no parameter points at a
// text that is gone.
class StatementScope {
 public:
  explicit StatementScope(PreparedStatements& prepared) noexcept : prepared_(prepared) {}
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
  ~StatementScope();

  SQLite::Statement& get(StatementId id) noexcept {
    used_ |= std::uint32_t{1} << static_cast<std::size_t>(id);
    return prepared_[id];
  }
  std::string& row_text() noexcept { return prepared_.row_text(); }

 private:
  PreparedStatements& prepared_;
  std::uint32_t used_ = 0;  // bit i: StatementId i
};

// "BEGIN DEFERRED" ... "COMMIT", rolled back when the operation leaves early;
// each of the three a prepared statement of the store.
class Transaction {
 public:
  Transaction(SQLite::Database& connection, PreparedStatements& prepared);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  void commit();

 private:
  SQLite::Database& connection_;
  PreparedStatements& prepared_;
  bool open_ = true;
};

}  // namespace orvel::persistence::detail
