// The world store: the one world of the server kept in an SQLite file, with
// its schema, the whole-world load and save, and the single-row writes the
// simulation makes while the server runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "persistence/database_lock.hpp"
#include "persistence/store_error.hpp"
#include "persistence/write_batch.hpp"
#include "protocol/entities.hpp"
#include "world/world.hpp"

namespace orvel::persistence {

namespace detail {
class PreparedStatements;
}  // namespace detail
enum class TransactionMode : std::uint8_t;

// A stored document that was replaced by its fallback in the loaded world:
// its text did not parse, or (caves) it would not be read whole (see
// world::validate_caves_document). Saving the world writes the fallback over
// the stored text, so start-up keeps `stored_text` before it saves.
struct ReplacedDocument {
  std::string column;       // "structures_json" or "caves_json"
  std::string stored_text;  // the text as it was stored
  std::string parse_error;  // why it was replaced: the parse error, or the place and fault of the damage
};

struct LoadedWorld {
  world::World world;
  // False when the database holds no row for the world and `world` is the
  // default world; nothing has been written then.
  bool stored = false;
  std::vector<ReplacedDocument> replaced_documents;
};

// Every operation takes the connection lock for its whole run, so calls from
// several threads are served one at a time. No operation throws: each
// returns its result or a StoreError naming the cause.
class WorldStore {
 public:
  // Creates the file's directory when missing, opens or creates the
  // database, takes the server's lock on it and makes sure the schema is
  // there. Fails when another server holds the database, when the file or
  // its directory can only be read, or when the file is not a database.
  static StoreResult<std::unique_ptr<WorldStore>> open(std::string_view database_path);

  WorldStore(const WorldStore&) = delete;
  WorldStore& operator=(const WorldStore&) = delete;
  ~WorldStore();

  // The path the store was opened with.
  const std::string& database_path() const noexcept { return database_path_; }

  // The stored world, read in one transaction so that it is one consistent
  // state; the default world when none is stored under `world_id`. Reads
  // only. A row that can't be read, or that holds a non-finite float, fails
  // the whole load with an error that names its table, row and column (and
  // field). A document that does not parse, or a cave document that would
  // not be read whole, is replaced by its fallback and reported.
  StoreResult<LoadedWorld> load(std::string_view world_id);

  // Replaces everything stored for the world's id with its content, in one
  // transaction: the world's row is updated in place, and chunk and entity
  // rows the world no longer holds are removed. Refuses, before writing, a
  // world its load would not give back: a non-finite float in a record, a
  // cave document that would not be read whole.
  StoreResult<void> save_all(const world::World& world);

  // Inserts or updates one row per chunk, all in one transaction.
  StoreResult<void> upsert_chunks(std::string_view world_id, std::span<const world::TerrainChunk> chunks);
  // Replace one document of the world's row; nothing happens (successfully)
  // when the world has no row. A cave document the load would replace (one
  // holding a non-finite float among them) is refused.
  StoreResult<void> update_caves(std::string_view world_id, const nlohmann::json& caves);
  StoreResult<void> update_structures(std::string_view world_id, const nlohmann::json& structures);
  // Insert or update the record's row under its own id. The world's row
  // must exist.
  StoreResult<void> upsert_character(std::string_view world_id, const protocol::CharacterState& character);
  StoreResult<void> upsert_tree(std::string_view world_id, const protocol::TreeInstance& tree);
  // Deleting a row that is not there succeeds.
  StoreResult<void> delete_tree(std::string_view world_id, std::string_view tree_id);
  StoreResult<void> delete_item_pile(std::string_view world_id, std::string_view item_pile_id);

  // Applies every write of the batch, in order, in one transaction: all are
  // stored or none.
  StoreResult<void> write_batch(std::string_view world_id, const WriteBatch& batch);

 private:
  // The tests' way to the connection: its settings after open, and a short
  // busy wait where a test makes a statement wait for another connection.
  friend class WorldStoreTestAccess;

  WorldStore(std::string database_path, DatabaseLock lock, SQLite::Database connection);

  // Runs `body` (statements, world id) as one write-through operation, in
  // the transaction `mode` names.
  template <class Body>
  StoreResult<void> write_through(std::string_view world_id, TransactionMode mode, Body&& body);

  std::string database_path_;
  // Declared before the connection so that it is released after it closes.
  DatabaseLock lock_;
  std::mutex mutex_;
  SQLite::Database connection_;
  // Every statement, prepared at open. Declared after the connection so
  // that its statements are finalised first.
  std::unique_ptr<detail::PreparedStatements> statements_;
};

}  // namespace orvel::persistence
