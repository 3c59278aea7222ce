// The world store's operations: opening, the load, the whole-world save and
// the write-through operations. The schema, the statements and the rows are
// in store_schema, store_statements and store_rows.
#include "persistence/world_store.hpp"

#include <sqlite3.h>

#include <SQLiteCpp/Exception.h>

#include <exception>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "persistence/default_world.hpp"
#include "persistence/store_fault.hpp"
#include "persistence/store_rows.hpp"
#include "persistence/store_schema.hpp"
#include "persistence/store_statements.hpp"
#include "persistence/stored_values.hpp"

namespace orvel::persistence {

using namespace detail;
using enum TransactionMode;
using world::TerrainChunk;
using world::World;

namespace {

// Runs one operation's body and turns every failure into its error value,
// with the operation's context (made only on failure) in front of the cause.
template <class Context, class Body>
auto guarded(Context&& context, Body&& body) -> StoreResult<decltype(body())> {
  // The SQLite code defaults to 0 for failures that carry none, such as internal ones.
  const auto error = [&](StoreErrorKind kind, std::string_view cause, int code = 0) {
    return std::unexpected(StoreError{kind, context() + ": " + std::string(cause), code});
  };
  try {
    // A void body has no value to return, so it is run and an empty success is returned.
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

// Members start in declaration order, so connection_ has already been moved in when the prepared
// statements are built against it.
WorldStore::WorldStore(std::string database_path, DatabaseLock lock, SQLite::Database connection)
    : database_path_(std::move(database_path)),
      lock_(std::move(lock)),
      connection_(std::move(connection)),
      statements_(std::make_unique<PreparedStatements>(connection_)) {}

WorldStore::~WorldStore() = default;

StoreResult<std::unique_ptr<WorldStore>> WorldStore::open(std::string_view database_path) {
  const std::string path(database_path);
  return guarded([&] { return "opening the world database " + quote_text(path); }, [&] {
    // A bare file name has an empty parent and creates nothing. For example, "data/world.db"
    // creates "data".
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (!directory.empty()) {
      std::error_code error;
      // The error_code overload does not throw, and a directory that already exists is not an
      // error.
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
    // The lock file is named after the name SQLite resolved, plus ".lock". For example,
    // "/srv/world.db" gives "/srv/world.db.lock".
    if (file != nullptr && *file != '\0') {
      // Checked before the lock is taken, so an unwritable file fails before any lock file is
      // made.
      require_writable(connection.getHandle(), file);
      auto acquired = DatabaseLock::acquire(std::string(file) + ".lock");
      // Rethrown as a Fault so that guarded reports the lock's own error kind.
      if (!acquired) throw Fault{std::move(acquired.error())};
      lock = std::move(*acquired);
    }
    configure_connection(connection);
    ensure_schema(connection);
    // Plain new is used because the constructor is private, which make_unique could not reach.
    return std::unique_ptr<WorldStore>(new WorldStore(path, std::move(lock), std::move(connection)));
  });
}

StoreResult<LoadedWorld> WorldStore::load(std::string_view world_id) {
  const std::string id(world_id);
  // The mutex is held for the whole guarded run, including building an error on failure.
  std::lock_guard lock(mutex_);
  return guarded([&] { return "loading world " + quote_text(id); }, [&] {
    // One read transaction: the rows all come from one committed state even
    // when another process writes meanwhile.
    Transaction transaction(connection_, *statements_);
    StatementScope statements(*statements_);
    LoadedWorld loaded;
    // No world row: the read transaction is committed and the default world returned with stored
    // left false, so nothing is written.
    if (!read_world_row(statements.get(StatementId::world_select), id, loaded)) {
      transaction.commit();
      loaded.world = default_world(id);
      return loaded;
    }
    load_terrain_chunks(statements.get(StatementId::chunk_select), id, loaded.world);
    load_entity_rows(statements, tree_table, id, loaded.world.trees);
    load_entity_rows(statements, item_pile_table, id, loaded.world.item_piles);
    load_entity_rows(statements, character_table, id, loaded.world.characters);
    transaction.commit();
    // Set only once the commit has returned. A throwing commit goes to guarded's error instead.
    loaded.stored = true;
    return loaded;
  });
}

StoreResult<void> WorldStore::save_all(const World& world) {
  std::lock_guard lock(mutex_);
  return guarded([&] { return "saving world " + quote_text(world.world_id); }, [&] {
    // Checked before the transaction starts, so a refused world writes nothing.
    check_world_for_saving(world);
    Transaction transaction(connection_, *statements_);
    StatementScope statements(*statements_);
    write_world_row(statements, world);
    // Clearing first removes chunks the world no longer holds, and it lets the loop use plain
    // inserts.
    clear_rows(statements, StatementId::chunk_clear, "terrain_chunks", world.world_id);
    auto& insert = statements.get(StatementId::chunk_insert);
    for (const auto& [coord, chunk] : world.chunks) write_chunk_row(insert, world.world_id, chunk);
    replace_entity_rows(statements, tree_table, world.world_id, world.trees);
    replace_entity_rows(statements, item_pile_table, world.world_id, world.item_piles);
    replace_entity_rows(statements, character_table, world.world_id, world.characters);
    // A throw at any earlier step skips this commit.
    transaction.commit();
  });
}

template <class Body>
StoreResult<void> WorldStore::write_through(std::string_view world_id, TransactionMode mode, Body&& body) {
  const std::string id(world_id);
  std::lock_guard lock(mutex_);
  return guarded([&] { return "writing to world " + quote_text(id); }, [&] {
    // The id is checked before any transaction is opened.
    require_world_id(id);
    std::optional<Transaction> transaction;
    // In single_statement mode no transaction is opened, and the one statement commits on its own
    // under SQLite's autocommit.
    if (mode == one_transaction) transaction.emplace(connection_, *statements_);
    {
      StatementScope statements(*statements_);
      body(statements, id);
    }
    if (transaction) transaction->commit();
  });
}

StoreResult<void> WorldStore::upsert_chunks(std::string_view world_id, std::span<const TerrainChunk> chunks) {
  // One transaction, so a failure part way through stores none of the chunks.
  return write_through(world_id, one_transaction, [&](StatementScope& statements, const std::string& id) {
    auto& upsert = statements.get(StatementId::chunk_upsert);
    for (const auto& chunk : chunks) write_chunk_row(upsert, id, chunk);
  });
}

StoreResult<void> WorldStore::update_caves(std::string_view world_id, const nlohmann::json& caves) {
  return write_through(world_id, single_statement, [&](StatementScope& statements, const std::string& id) {
    // Runs before the write, so a refused document leaves the stored text as it was.
    refuse_unreadable_caves(id, caves);
    write_document(statements, StatementId::caves_update, "caves_json", id, caves);
  });
}

StoreResult<void> WorldStore::update_structures(std::string_view world_id, const nlohmann::json& structures) {
  return write_through(world_id, single_statement, [&](StatementScope& statements, const std::string& id) {
    // Unlike caves, the structures document is written with no check first.
    write_document(statements, StatementId::structures_update, "structures_json", id, structures);
  });
}

StoreResult<void> WorldStore::upsert_character(std::string_view world_id, const protocol::CharacterState& character) {
  return write_through(world_id, single_statement, [&](StatementScope& statements, const std::string& id) {
    write_character(statements, id, character);
  });
}

StoreResult<void> WorldStore::upsert_tree(std::string_view world_id, const protocol::TreeInstance& tree) {
  return write_through(world_id, single_statement, [&](StatementScope& statements, const std::string& id) {
    write_tree(statements, id, tree);
  });
}

StoreResult<void> WorldStore::delete_tree(std::string_view world_id, std::string_view tree_id) {
  return write_through(world_id, single_statement, [&](StatementScope& statements, const std::string& id) {
    // The id is copied into a std::string for delete_entity_row.
    delete_entity_row(statements, tree_table, id, std::string(tree_id));
  });
}

StoreResult<void> WorldStore::delete_item_pile(std::string_view world_id, std::string_view item_pile_id) {
  return write_through(world_id, single_statement, [&](StatementScope& statements, const std::string& id) {
    delete_entity_row(statements, item_pile_table, id, std::string(item_pile_id));
  });
}

StoreResult<void> WorldStore::write_batch(std::string_view world_id, const WriteBatch& batch) {
  return write_through(world_id, one_transaction, [&](StatementScope& statements, const std::string& id) {
    // Refused records stop the batch before its first write.
    check_batch(id, batch);
    // Writes run in the batch's order inside the caller's single transaction.
    write_batch_rows(statements, id, batch);
  });
}

}  // namespace orvel::persistence
