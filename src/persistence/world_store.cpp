// The SQLite side of the world store: opening and schema, the load, the
// whole-world save and the write-through operations.
#include "persistence/world_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>

#include "persistence/default_world.hpp"
#include "persistence/stored_values.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "world/caves.hpp"
#include "world/world.hpp"

namespace orvel::persistence {
namespace {

using world::TerrainChunk;
using world::World;

constexpr int busy_timeout_ms = 5000;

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

constexpr const char* world_select_sql =
    "SELECT world_id, map_seed, chunk_tiles_per_side, chunks_x, chunks_y, tile_size, height_step, "
    "structures_json, caves_json FROM worlds WHERE world_id = ?1";
constexpr const char* world_upsert_sql =
    "INSERT INTO worlds (world_id, map_seed, chunk_tiles_per_side, chunks_x, chunks_y, tile_size, height_step, "
    "structures_json, caves_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, CURRENT_TIMESTAMP) "
    "ON CONFLICT(world_id) DO UPDATE SET map_seed = excluded.map_seed, "
    "chunk_tiles_per_side = excluded.chunk_tiles_per_side, chunks_x = excluded.chunks_x, "
    "chunks_y = excluded.chunks_y, tile_size = excluded.tile_size, height_step = excluded.height_step, "
    "structures_json = excluded.structures_json, caves_json = excluded.caves_json, "
    "updated_at = CURRENT_TIMESTAMP";
constexpr const char* caves_update_sql =
    "UPDATE worlds SET caves_json = ?2, updated_at = CURRENT_TIMESTAMP WHERE world_id = ?1";
constexpr const char* structures_update_sql =
    "UPDATE worlds SET structures_json = ?2, updated_at = CURRENT_TIMESTAMP WHERE world_id = ?1";
constexpr const char* chunk_select_sql =
    "SELECT x, z, size, corner_heights_json, tile_materials_json FROM terrain_chunks WHERE world_id = ?1";
constexpr const char* chunk_clear_sql = "DELETE FROM terrain_chunks WHERE world_id = ?1";
constexpr const char* chunk_insert_sql =
    "INSERT INTO terrain_chunks (world_id, x, z, size, corner_heights_json, tile_materials_json, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP)";
constexpr const char* chunk_upsert_sql =
    "INSERT INTO terrain_chunks (world_id, x, z, size, corner_heights_json, tile_materials_json, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, CURRENT_TIMESTAMP) ON CONFLICT(world_id, x, z) DO UPDATE SET "
    "size = excluded.size, corner_heights_json = excluded.corner_heights_json, "
    "tile_materials_json = excluded.tile_materials_json, updated_at = CURRENT_TIMESTAMP";

// One of the three tables that hold an entity record per row, with its
// statements.
struct EntityTable {
  const char* table;
  const char* id_column;
  const char* record;  // what a message calls one row's record
  std::string select_sql;
  std::string clear_sql;
  std::string insert_sql;
  std::string upsert_sql;
  std::string delete_sql;
};

EntityTable entity_table(const char* table, const char* id_column, const char* record) {
  const std::string name = table;
  const std::string id = id_column;
  const std::string insert = "INSERT INTO " + name + " (world_id, " + id +
                             ", data_json, updated_at) VALUES (?1, ?2, ?3, CURRENT_TIMESTAMP)";
  return {table,
          id_column,
          record,
          "SELECT " + id + ", data_json FROM " + name + " WHERE world_id = ?1",
          "DELETE FROM " + name + " WHERE world_id = ?1",
          insert,
          insert + " ON CONFLICT(world_id, " + id +
              ") DO UPDATE SET data_json = excluded.data_json, updated_at = CURRENT_TIMESTAMP",
          "DELETE FROM " + name + " WHERE world_id = ?1 AND " + id + " = ?2"};
}

const EntityTable& tree_table() {
  static const EntityTable table = entity_table("trees", "tree_id", "tree");
  return table;
}
const EntityTable& item_pile_table() {
  static const EntityTable table = entity_table("item_piles", "item_pile_id", "item pile");
  return table;
}
const EntityTable& character_table() {
  static const EntityTable table = entity_table("characters", "character_id", "character");
  return table;
}

// A failure inside an operation, carried out to the operation's entry point
// and returned from there as a value.
struct Fault {
  StoreError error;
};

[[noreturn]] void fail(StoreErrorKind kind, std::string message, int sqlite_code = 0) {
  throw Fault{StoreError{kind, std::move(message), sqlite_code}};
}

// "table trees, row "t-1", column data_json"
std::string row_place(std::string_view table, std::string_view row, std::string_view column = {}) {
  std::string place = "table " + std::string(table) + ", row " + std::string(row);
  if (!column.empty()) place += ", column " + std::string(column);
  return place;
}

std::string chunk_name(std::int32_t x, std::int32_t z) {
  return "(" + std::to_string(x) + ", " + std::to_string(z) + ")";
}

// Runs one operation's body and turns every failure into its error value,
// with the operation's context (made only on failure) in front of the cause.
template <class Context, class Body>
auto guarded(Context&& context, Body&& body) -> StoreResult<decltype(body())> {
  const auto error = [&](StoreErrorKind kind, std::string_view cause, int code = 0) {
    return std::unexpected(StoreError{kind, context() + ": " + std::string(cause), code});
  };
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return {};
    } else {
      return body();
    }
  } catch (const Fault& fault) {
    return error(fault.error.kind, fault.error.message, fault.error.sqlite_code);
  } catch (const SQLite::Exception& e) {
    return error(StoreErrorKind::database, e.what(), e.getExtendedErrorCode());
  } catch (const std::exception& e) {
    return error(StoreErrorKind::internal, e.what());
  }
}

}  // namespace

// The connection's prepared statements, kept for the store's life: preparing
// a statement costs more than running a single-row write. A statement is
// known by the address of its text, which is a constant of this file.
class StatementCache {
 public:
  explicit StatementCache(SQLite::Database& connection) : connection_(connection) {}

  SQLite::Statement& get(const char* sql) {
    for (auto& [text, statement] : prepared_)
      if (text == sql) return *statement;
    prepared_.emplace_back(sql, std::make_unique<SQLite::Statement>(connection_, sql));
    return *prepared_.back().second;
  }

 private:
  SQLite::Database& connection_;
  std::vector<std::pair<const char*, std::unique_ptr<SQLite::Statement>>> prepared_;
};

namespace {

// The statements one operation uses. They are reset and unbound when the
// operation ends, so that no read stays open and no parameter points at a
// text that is gone.
class Statements {
 public:
  explicit Statements(StatementCache& cache) : cache_(cache) {}
  Statements(const Statements&) = delete;
  Statements& operator=(const Statements&) = delete;
  ~Statements() {
    for (std::size_t i = 0; i < used_count_; ++i) {
      SQLite::Statement* statement = used_[i];
      statement->tryReset();
      try {
        statement->clearBindings();
      } catch (...) {
      }
    }
  }

  SQLite::Statement& get(const char* sql) {
    SQLite::Statement& statement = cache_.get(sql);
    const auto end = used_.begin() + static_cast<std::ptrdiff_t>(used_count_);
    if (std::find(used_.begin(), end, &statement) == end) {
      // An operation uses at most the nine statements of a whole save.
      if (used_count_ == used_.size()) throw std::logic_error("an operation used too many statements");
      used_[used_count_++] = &statement;
    }
    return statement;
  }
  // Only for the entity tables' statement texts, which live as long as the
  // process: the cache knows a text by its address.
  SQLite::Statement& get(const std::string& sql) { return get(sql.c_str()); }

 private:
  StatementCache& cache_;
  std::array<SQLite::Statement*, 12> used_{};
  std::size_t used_count_ = 0;
};

// "BEGIN DEFERRED" ... "COMMIT", rolled back when the operation leaves early.
class Transaction {
 public:
  explicit Transaction(SQLite::Database& connection) : connection_(connection) { connection_.exec("BEGIN DEFERRED"); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (open_) connection_.tryExec("ROLLBACK");
  }

  void commit() {
    open_ = false;
    try {
      connection_.exec("COMMIT");
    } catch (...) {
      // A busy commit leaves the transaction open; its error is the one to report.
      if (sqlite3_get_autocommit(connection_.getHandle()) == 0) connection_.tryExec("ROLLBACK");
      throw;
    }
  }

 private:
  SQLite::Database& connection_;
  bool open_ = true;
};

// --- writing ---

// Text that the load would refuse is refused before it is written.
template <class Row>
void require_utf8(std::string_view text, const char* table, Row&& row, const char* column) {
  if (auto fault = utf8_fault(text)) fail(StoreErrorKind::refused_write, row_place(table, row(), column) + ": " + *fault);
}

void require_world_id(std::string_view world_id) {
  if (auto fault = utf8_fault(world_id)) fail(StoreErrorKind::refused_write, "world id: " + *fault);
}

template <class Record>
void refuse_non_finite(const Record& record, const EntityTable& table, std::string_view id) {
  if (auto field = protocol::non_finite_field(record)) {
    fail(StoreErrorKind::refused_write,
         std::string(table.record) + " " + quote_text(id) + ": " + *field + " is not a finite number");
  }
}

// A cave document the load would replace by its fallback (one holding a
// non-finite float among them) is not written.
void refuse_unreadable_caves(std::string_view world_id, const nlohmann::json& caves) {
  if (auto valid = world::validate_caves_document(caves); !valid)
    fail(StoreErrorKind::refused_write, row_place("worlds", quote_text(world_id), "caves_json") + ": " + valid.error());
}

// Runs a bound write; a refusal by SQLite names the row.
template <class Place>
void execute_row(SQLite::Statement& statement, Place&& place) {
  try {
    statement.exec();
  } catch (const SQLite::Exception& e) {
    statement.tryReset();
    fail(StoreErrorKind::database, place() + ": " + e.what(), e.getExtendedErrorCode());
  }
  statement.reset();
}

void write_chunk_row(SQLite::Statement& statement, const std::string& world_id, const TerrainChunk& chunk) {
  const auto row = [&] { return chunk_name(chunk.x, chunk.z); };
  const std::string heights = protocol::encode_corner_heights(chunk.corner_heights);
  const std::string materials = protocol::encode_tile_materials(chunk.tile_materials);
  require_utf8(materials, "terrain_chunks", row, "tile_materials_json");
  statement.bindNoCopy(1, world_id);
  statement.bind(2, std::int64_t{chunk.x});
  statement.bind(3, std::int64_t{chunk.z});
  statement.bind(4, std::int64_t{chunk.size});
  statement.bindNoCopy(5, heights);
  statement.bindNoCopy(6, materials);
  execute_row(statement, [&] { return row_place("terrain_chunks", row()); });
}

void write_entity_row(SQLite::Statement& statement, const EntityTable& table, const std::string& world_id,
                      const std::string& id, const std::string& text) {
  const auto row = [&] { return quote_text(id); };
  require_utf8(id, table.table, row, table.id_column);
  require_utf8(text, table.table, row, "data_json");
  statement.bindNoCopy(1, world_id);
  statement.bindNoCopy(2, id);
  statement.bindNoCopy(3, text);
  execute_row(statement, [&] { return row_place(table.table, row()); });
}

void delete_entity_row(Statements& statements, const EntityTable& table, const std::string& world_id,
                       const std::string& id) {
  auto& statement = statements.get(table.delete_sql);
  statement.bindNoCopy(1, world_id);
  statement.bindNoCopy(2, id);
  execute_row(statement, [&] { return row_place(table.table, quote_text(id)); });
}

void write_document(Statements& statements, const char* sql, const char* column, const std::string& world_id,
                    const nlohmann::json& document) {
  const auto row = [&] { return quote_text(world_id); };
  const std::string text = protocol::to_text(document);
  require_utf8(text, "worlds", row, column);
  auto& statement = statements.get(sql);
  statement.bindNoCopy(1, world_id);
  statement.bindNoCopy(2, text);
  execute_row(statement, [&] { return row_place("worlds", row()); });
}

void write_character(Statements& statements, const std::string& world_id, const protocol::CharacterState& character) {
  write_entity_row(statements.get(character_table().upsert_sql), character_table(), world_id, character.character_id,
                   character.to_json_text());
}

void write_tree(Statements& statements, const std::string& world_id, const protocol::TreeInstance& tree) {
  write_entity_row(statements.get(tree_table().upsert_sql), tree_table(), world_id, tree.tree_id,
                   tree.to_json_text());
}

void write_world_row(Statements& statements, const World& world) {
  const auto row = [&] { return quote_text(world.world_id); };
  const std::string structures = protocol::to_text(world.structures);
  const std::string caves = protocol::to_text(world.caves);
  require_utf8(structures, "worlds", row, "structures_json");
  require_utf8(caves, "worlds", row, "caves_json");
  auto& statement = statements.get(world_upsert_sql);
  statement.bindNoCopy(1, world.world_id);
  statement.bind(2, std::int64_t{world.map_seed});
  statement.bind(3, std::int64_t{world.chunk_tiles_per_side});
  statement.bind(4, std::int64_t{world.chunks_x});
  statement.bind(5, std::int64_t{world.chunks_y});
  statement.bind(6, static_cast<double>(world.tile_size));
  statement.bind(7, static_cast<double>(world.height_step));
  statement.bindNoCopy(8, structures);
  statement.bindNoCopy(9, caves);
  execute_row(statement, [&] { return row_place("worlds", row()); });
}

// Deletes every row of one table that belongs to the world.
void clear_rows(Statements& statements, const char* sql, const char* table, const std::string& world_id) {
  auto& clear = statements.get(sql);
  clear.bindNoCopy(1, world_id);
  execute_row(clear, [&] { return "table " + std::string(table) + ", rows of world " + quote_text(world_id); });
}

// Clears one entity table for the world and writes one row per map entry,
// under the entry's key.
template <class Record>
void replace_entity_rows(Statements& statements, const EntityTable& table, const std::string& world_id,
                         const std::map<std::string, Record>& records) {
  clear_rows(statements, table.clear_sql.c_str(), table.table, world_id);
  auto& insert = statements.get(table.insert_sql);
  for (const auto& [id, record] : records) write_entity_row(insert, table, world_id, id, record.to_json_text());
}

// Everything that makes a world unloadable, or that its load would replace,
// is refused before a statement runs.
void check_world_for_saving(const World& world) {
  require_world_id(world.world_id);
  if (auto valid = world::validate_world_dimensions(world); !valid) fail(StoreErrorKind::refused_write, valid.error());
  refuse_unreadable_caves(world.world_id, world.caves);
  for (const auto& [id, tree] : world.trees) refuse_non_finite(tree, tree_table(), id);
  for (const auto& [id, pile] : world.item_piles) refuse_non_finite(pile, item_pile_table(), id);
  for (const auto& [id, character] : world.characters) refuse_non_finite(character, character_table(), id);
}

// One write of a batch.
struct BatchWriter {
  Statements& statements;
  const std::string& world_id;

  void operator()(const WriteBatch::CharacterUpsert& write) const {
    write_character(statements, world_id, write.character);
  }
  void operator()(const WriteBatch::TreeUpsert& write) const { write_tree(statements, world_id, write.tree); }
  void operator()(const WriteBatch::TreeDeletion& write) const {
    delete_entity_row(statements, tree_table(), world_id, write.tree_id);
  }
  void operator()(const WriteBatch::ItemPileDeletion& write) const {
    delete_entity_row(statements, item_pile_table(), world_id, write.item_pile_id);
  }
  void operator()(const WriteBatch::ChunkUpsert& write) const {
    write_chunk_row(statements.get(chunk_upsert_sql), world_id, write.chunk);
  }
  void operator()(const WriteBatch::StructuresUpdate& write) const {
    write_document(statements, structures_update_sql, "structures_json", world_id, write.document);
  }
  void operator()(const WriteBatch::CavesUpdate& write) const {
    write_document(statements, caves_update_sql, "caves_json", world_id, write.document);
  }
};

void check_batch(std::string_view world_id, const WriteBatch& batch) {
  for (const auto& write : batch.writes()) {
    if (const auto* caves = std::get_if<WriteBatch::CavesUpdate>(&write)) refuse_unreadable_caves(world_id, caves->document);
    if (const auto* character = std::get_if<WriteBatch::CharacterUpsert>(&write))
      refuse_non_finite(character->character, character_table(), character->character.character_id);
    if (const auto* tree = std::get_if<WriteBatch::TreeUpsert>(&write))
      refuse_non_finite(tree->tree, tree_table(), tree->tree.tree_id);
  }
}

// --- reading ---

// Reads the columns of one stored row; every failure names the table, the
// row and the column. `Name` gives the row's name, built only on failure.
template <class Name>
class RowReader {
 public:
  RowReader(const char* table, Name name) : table_(table), name_(std::move(name)) {}

  template <class T>
  T take(std::expected<T, std::string> value, const char* column) const {
    if (!value) fail(StoreErrorKind::bad_row, place(column) + ": " + value.error());
    return *std::move(value);
  }

  template <class T>
  T decoded(std::expected<T, protocol::JsonError> value, const char* column) const {
    if (!value) fail(StoreErrorKind::bad_row, place(column) + ": " + value.error().to_string());
    return *std::move(value);
  }

  std::string place(const char* column = "") const { return row_place(table_, name_(), column); }

 private:
  const char* table_;
  Name name_;
};

// A stored document's text; one that does not parse, or that `check` refuses
// (one that would not be read whole), is replaced by its fallback and
// reported with the reason.
nlohmann::json read_document(std::string_view text, const char* column, nlohmann::json (*fallback)(),
                             std::expected<void, std::string> (*check)(const nlohmann::json&),
                             std::vector<ReplacedDocument>& replaced) {
  auto parsed = protocol::parse_value(text);
  if (!parsed) {
    replaced.push_back({column, std::string(text), parsed.error().to_string()});
    return fallback();
  }
  if (check != nullptr) {
    if (auto valid = check(*parsed); !valid) {
      replaced.push_back({column, std::string(text), std::move(valid.error())});
      return fallback();
    }
  }
  return *std::move(parsed);
}

// The world's row into `loaded`; false when there is none.
bool read_world_row(SQLite::Statement& statement, const std::string& world_id, LoadedWorld& loaded) {
  statement.bindNoCopy(1, world_id);
  if (!statement.executeStep()) {
    statement.reset();
    return false;
  }
  const RowReader row("worlds", [&] { return quote_text(world_id); });
  World& world = loaded.world;
  world.world_id = row.take(read_text(statement.getColumn(0)), "world_id");
  world.map_seed = row.take(read_i32(statement.getColumn(1)), "map_seed");
  world.chunk_tiles_per_side = row.take(read_u32(statement.getColumn(2)), "chunk_tiles_per_side");
  world.chunks_x = row.take(read_u32(statement.getColumn(3)), "chunks_x");
  world.chunks_y = row.take(read_u32(statement.getColumn(4)), "chunks_y");
  world.tile_size = row.take(read_f32(statement.getColumn(5)), "tile_size");
  world.height_step = row.take(read_f32(statement.getColumn(6)), "height_step");
  const std::string_view structures = row.take(read_text(statement.getColumn(7)), "structures_json");
  const std::string_view caves = row.take(read_text(statement.getColumn(8)), "caves_json");
  if (auto valid = world::validate_world_dimensions(world); !valid)
    fail(StoreErrorKind::bad_row, row.place() + ": " + valid.error());
  // The store never looks inside the structures; the caves must read whole.
  world.structures =
      read_document(structures, "structures_json", structures_parse_fallback, nullptr, loaded.replaced_documents);
  world.caves = read_document(caves, "caves_json", caves_parse_fallback, world::validate_caves_document,
                              loaded.replaced_documents);
  statement.reset();
  return true;
}

void load_terrain_chunks(SQLite::Statement& statement, const std::string& world_id, World& world) {
  statement.bindNoCopy(1, world_id);
  while (statement.executeStep()) {
    const RowReader row("terrain_chunks", [&] {
      return "(" + describe_value(statement.getColumn(0)) + ", " + describe_value(statement.getColumn(1)) + ")";
    });
    TerrainChunk chunk;
    chunk.x = row.take(read_i32(statement.getColumn(0)), "x");
    chunk.z = row.take(read_i32(statement.getColumn(1)), "z");
    // Every column is read before either list is decoded: a row's storage
    // faults are reported before its list faults.
    const std::string_view heights = row.take(read_text(statement.getColumn(3)), "corner_heights_json");
    const std::string_view materials = row.take(read_text(statement.getColumn(4)), "tile_materials_json");
    chunk.size = row.take(read_u32(statement.getColumn(2)), "size");
    chunk.corner_heights = row.decoded(protocol::decode_corner_heights(heights), "corner_heights_json");
    chunk.tile_materials = row.decoded(protocol::decode_tile_materials(materials), "tile_materials_json");
    const world::ChunkCoord key{chunk.x, chunk.z};
    world.chunks.insert_or_assign(key, std::move(chunk));
  }
  statement.reset();
}

// The rows of one entity table into the map of its records, under the id
// column's value.
template <class Record>
void load_entity_rows(Statements& statements, const EntityTable& table, const std::string& world_id,
                      std::map<std::string, Record>& records) {
  auto& statement = statements.get(table.select_sql);
  statement.bindNoCopy(1, world_id);
  while (statement.executeStep()) {
    const SQLite::Column id_column = statement.getColumn(0);
    const RowReader row(table.table, [&] {
      if (id_column.getType() != SQLITE_TEXT) return describe_value(id_column);
      return quote_text(std::string_view(id_column.getText(), static_cast<std::size_t>(id_column.getBytes())));
    });
    const std::string_view id = row.take(read_text(id_column), table.id_column);
    Record record = row.decoded(Record::from_json_text(row.take(read_text(statement.getColumn(1)), "data_json")),
                                "data_json");
    // A number beyond the float range reads as an infinity, which no save
    // would write back: refused here, where the row can be named.
    if (auto field = protocol::non_finite_field(record))
      fail(StoreErrorKind::bad_row, row.place("data_json") + ": " + *field + " is not a finite number");
    records.insert_or_assign(std::string(id), std::move(record));
  }
  statement.reset();
}

// --- opening ---

void configure(SQLite::Database& connection) {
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

// The server writes the file and keeps its journal beside it, so a file or
// directory it can only read is refused now rather than at the first save.
void require_writable(sqlite3* handle, const std::string& file) {
  if (sqlite3_db_readonly(handle, "main") == 1)
    fail(StoreErrorKind::read_only, "the file can only be opened for reading");
  const std::string directory = std::filesystem::path(file).parent_path().string();
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) {
    fail(StoreErrorKind::read_only, "its directory " + quote_text(directory) +
                                        " can't be written, so SQLite can't keep its journal there: " +
                                        std::strerror(errno));
  }
}

}  // namespace

WorldStore::WorldStore(std::string database_path, DatabaseLock lock, SQLite::Database connection)
    : database_path_(std::move(database_path)),
      lock_(std::move(lock)),
      connection_(std::move(connection)),
      statements_(std::make_unique<StatementCache>(connection_)) {}

WorldStore::~WorldStore() = default;

StoreResult<std::unique_ptr<WorldStore>> WorldStore::open(std::string_view database_path) {
  const std::string path(database_path);
  return guarded([&] { return "opening the world database " + quote_text(path); }, [&] {
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (!directory.empty()) {
      std::error_code error;
      std::filesystem::create_directories(directory, error);
      if (error) {
        fail(StoreErrorKind::file_system,
             "cannot create the directory " + quote_text(directory.string()) + ": " + error.message());
      }
    }
    // Released after the connection closes, on every way out.
    DatabaseLock lock;
    SQLite::Database connection(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI |
                                          SQLite::OPEN_NOMUTEX,
                                busy_timeout_ms);
    // Empty for in-memory and temporary databases, which no other process can open.
    const char* file = sqlite3_db_filename(connection.getHandle(), "main");
    if (file != nullptr && *file != '\0') {
      require_writable(connection.getHandle(), file);
      auto acquired = DatabaseLock::acquire(std::string(file) + ".lock");
      if (!acquired) throw Fault{std::move(acquired.error())};
      lock = std::move(*acquired);
    }
    configure(connection);
    ensure_schema(connection);
    return std::unique_ptr<WorldStore>(new WorldStore(path, std::move(lock), std::move(connection)));
  });
}

StoreResult<LoadedWorld> WorldStore::load(std::string_view world_id) {
  const std::string id(world_id);
  std::lock_guard lock(mutex_);
  return guarded([&] { return "loading world " + quote_text(id); }, [&] {
    // One read transaction: the rows all come from one committed state even
    // when another process writes meanwhile.
    Transaction transaction(connection_);
    Statements statements(*statements_);
    LoadedWorld loaded;
    if (!read_world_row(statements.get(world_select_sql), id, loaded)) {
      transaction.commit();
      loaded.world = default_world(id);
      return loaded;
    }
    load_terrain_chunks(statements.get(chunk_select_sql), id, loaded.world);
    load_entity_rows(statements, tree_table(), id, loaded.world.trees);
    load_entity_rows(statements, item_pile_table(), id, loaded.world.item_piles);
    load_entity_rows(statements, character_table(), id, loaded.world.characters);
    transaction.commit();
    loaded.stored = true;
    return loaded;
  });
}

StoreResult<void> WorldStore::save_all(const World& world) {
  std::lock_guard lock(mutex_);
  return guarded([&] { return "saving world " + quote_text(world.world_id); }, [&] {
    check_world_for_saving(world);
    Transaction transaction(connection_);
    Statements statements(*statements_);
    write_world_row(statements, world);
    clear_rows(statements, chunk_clear_sql, "terrain_chunks", world.world_id);
    auto& insert = statements.get(chunk_insert_sql);
    for (const auto& [coord, chunk] : world.chunks) write_chunk_row(insert, world.world_id, chunk);
    replace_entity_rows(statements, tree_table(), world.world_id, world.trees);
    replace_entity_rows(statements, item_pile_table(), world.world_id, world.item_piles);
    replace_entity_rows(statements, character_table(), world.world_id, world.characters);
    transaction.commit();
  });
}

template <class Body>
StoreResult<void> WorldStore::write_through(std::string_view world_id, bool one_transaction, Body&& body) {
  const std::string id(world_id);
  std::lock_guard lock(mutex_);
  return guarded([&] { return "writing to world " + quote_text(id); }, [&] {
    require_world_id(id);
    std::optional<Transaction> transaction;
    if (one_transaction) transaction.emplace(connection_);
    {
      Statements statements(*statements_);
      body(statements, id);
    }
    if (transaction) transaction->commit();
  });
}

StoreResult<void> WorldStore::upsert_chunks(std::string_view world_id, std::span<const TerrainChunk> chunks) {
  return write_through(world_id, true, [&](Statements& statements, const std::string& id) {
    auto& upsert = statements.get(chunk_upsert_sql);
    for (const auto& chunk : chunks) write_chunk_row(upsert, id, chunk);
  });
}

StoreResult<void> WorldStore::update_caves(std::string_view world_id, const nlohmann::json& caves) {
  return write_through(world_id, false, [&](Statements& statements, const std::string& id) {
    refuse_unreadable_caves(id, caves);
    write_document(statements, caves_update_sql, "caves_json", id, caves);
  });
}

StoreResult<void> WorldStore::update_structures(std::string_view world_id, const nlohmann::json& structures) {
  return write_through(world_id, false, [&](Statements& statements, const std::string& id) {
    write_document(statements, structures_update_sql, "structures_json", id, structures);
  });
}

StoreResult<void> WorldStore::upsert_character(std::string_view world_id, const protocol::CharacterState& character) {
  return write_through(world_id, false, [&](Statements& statements, const std::string& id) {
    refuse_non_finite(character, character_table(), character.character_id);
    write_character(statements, id, character);
  });
}

StoreResult<void> WorldStore::upsert_tree(std::string_view world_id, const protocol::TreeInstance& tree) {
  return write_through(world_id, false, [&](Statements& statements, const std::string& id) {
    refuse_non_finite(tree, tree_table(), tree.tree_id);
    write_tree(statements, id, tree);
  });
}

StoreResult<void> WorldStore::delete_tree(std::string_view world_id, std::string_view tree_id) {
  return write_through(world_id, false, [&](Statements& statements, const std::string& id) {
    delete_entity_row(statements, tree_table(), id, std::string(tree_id));
  });
}

StoreResult<void> WorldStore::delete_item_pile(std::string_view world_id, std::string_view item_pile_id) {
  return write_through(world_id, false, [&](Statements& statements, const std::string& id) {
    delete_entity_row(statements, item_pile_table(), id, std::string(item_pile_id));
  });
}

StoreResult<void> WorldStore::write_batch(std::string_view world_id, const WriteBatch& batch) {
  return write_through(world_id, true, [&](Statements& statements, const std::string& id) {
    // Refused records stop the batch before its first write.
    check_batch(id, batch);
    const BatchWriter writer{statements, id};
    for (const auto& write : batch.writes()) std::visit(writer, write);
  });
}

}  // namespace orvel::persistence
