// The store's rows: the checks that refuse a value before it is written, the
// writes of single rows, and the reads of stored rows into the world. Each
// fails with a Fault that names the table, row and column.
#pragma once

#include <SQLiteCpp/Statement.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/store_statements.hpp"
#include "persistence/world_store.hpp"
#include "persistence/write_batch.hpp"
#include "world/world.hpp"

namespace orvel::persistence::detail {

// --- checks, made before a statement runs ---

void require_world_id(std::string_view world_id);
// For the records of the three entity tables.
template <class Record>
void refuse_non_finite(const Record& record, const EntityTable& table, std::string_view id);
// A cave document the load would replace by its fallback: given, or found
// (the reason) before its text was written.
void refuse_unreadable_caves(std::string_view world_id, const nlohmann::json& caves);
void refuse_unwritable_caves(std::string_view world_id, const std::optional<std::string>& unwritable);
// Everything that makes a world unloadable, or that its load would replace.
void check_world_for_saving(const world::World& world);
// Refused records of a batch, so that they stop it before its first write.
void check_batch(std::string_view world_id, const WriteBatch& batch);

// --- writing ---

// `statement` is the chunk insert or upsert.
void write_chunk_row(SQLite::Statement& statement, const std::string& world_id, const world::TerrainChunk& chunk);
void write_world_row(StatementScope& statements, const world::World& world);
// `update` replaces the document `column` of the world's row.
void write_document(StatementScope& statements, StatementId update, const char* column, const std::string& world_id,
                    const nlohmann::json& document);
// The same for a document's finished text.
void write_document_text(StatementScope& statements, StatementId update, const char* column,
                         const std::string& world_id, const std::string& text);
void write_character(StatementScope& statements, const std::string& world_id,
                     const protocol::CharacterState& character);
void write_tree(StatementScope& statements, const std::string& world_id, const protocol::TreeInstance& tree);
void delete_entity_row(StatementScope& statements, const EntityTable& table, const std::string& world_id,
                       const std::string& id);
// Deletes every row of one table that belongs to the world.
void clear_rows(StatementScope& statements, StatementId clear_id, const char* table, const std::string& world_id);
// Clears one entity table for the world and writes one row per map entry,
// under the entry's key.
template <class Record>
void replace_entity_rows(StatementScope& statements, const EntityTable& table, const std::string& world_id,
                         const std::map<std::string, Record>& records);
// Every write of the batch, in order.
void write_batch_rows(StatementScope& statements, const std::string& world_id, const WriteBatch& batch);

// --- reading ---

// The world's row into `loaded`; false when there is none.
bool read_world_row(SQLite::Statement& statement, const std::string& world_id, LoadedWorld& loaded);
void load_terrain_chunks(SQLite::Statement& statement, const std::string& world_id, world::World& world);
// The rows of one entity table into the map of its records, under the id
// column's value.
template <class Record>
void load_entity_rows(StatementScope& statements, const EntityTable& table, const std::string& world_id,
                      std::map<std::string, Record>& records);

}  // namespace orvel::persistence::detail
