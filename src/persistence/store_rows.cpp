// The store's rows: checks before a write, single-row writes and the reads
// of stored rows.
#include "persistence/store_rows.hpp"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "persistence/default_world.hpp"
#include "persistence/store_fault.hpp"
#include "persistence/stored_values.hpp"
#include "protocol/entities_codec.hpp"
#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "support/utf8.hpp"
#include "world/caves.hpp"

namespace orvel::persistence::detail {
namespace {

using world::TerrainChunk;
using world::World;

// "(x, z)". Appended piece by piece: GCC 12 at -O3 warns, falsely, of an
// overlap in `"(" + std::string`.
std::string coordinates(std::string_view x, std::string_view z) {
  std::string text = "(";
  text += x;
  text += ", ";
  text += z;
  text += ")";
  return text;
}

std::string chunk_name(std::int32_t x, std::int32_t z) { return coordinates(std::to_string(x), std::to_string(z)); }

// Text that the load would refuse is refused before it is written.
template <class Row>
void require_utf8(std::string_view text, const char* table, Row&& row, const char* column) {
  if (is_ascii(text)) return;
  if (auto fault = utf8_fault(text))
    fail(StoreErrorKind::refused_write, row_place(table, row(), column) + ": " + *fault);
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

// A record's row, its text written into `text`. The writer notes a float
// that is not finite and a string beyond ASCII as it meets them: the record
// is searched, to name the field, only when it holds such a float, and the
// text checked only when a string could have made it malformed UTF-8 (every
// byte the writer adds is ASCII).
template <class Record>
void write_entity_row(SQLite::Statement& statement, std::string& text, const EntityTable& table,
                      const std::string& world_id, const std::string& id, const Record& record) {
  protocol::TextNotes notes;
  text.clear();
  protocol::encode_text_noted(text, record, notes);
  if (notes.non_finite) refuse_non_finite(record, table, id);
  const auto row = [&] { return quote_text(id); };
  require_utf8(id, table.table, row, table.id_column);
  if (notes.beyond_ascii) require_utf8(text, table.table, row, "data_json");
  statement.bindNoCopy(1, world_id);
  statement.bindNoCopy(2, id);
  statement.bindNoCopy(3, text);
  execute_row(statement, [&] { return row_place(table.table, row()); });
}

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

}  // namespace

// --- checks ---

void require_world_id(std::string_view world_id) {
  if (is_ascii(world_id)) return;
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
void refuse_unwritable_caves(std::string_view world_id, const std::optional<std::string>& unwritable) {
  if (unwritable)
    fail(StoreErrorKind::refused_write, row_place("worlds", quote_text(world_id), "caves_json") + ": " + *unwritable);
}

void refuse_unreadable_caves(std::string_view world_id, const nlohmann::json& caves) {
  if (auto valid = world::validate_caves_document(caves); !valid) refuse_unwritable_caves(world_id, valid.error());
}

// Everything that makes a world unloadable, or that its load would replace,
// is refused before a statement runs.
void check_world_for_saving(const World& world) {
  require_world_id(world.world_id);
  if (auto valid = world::validate_world_dimensions(world); !valid) fail(StoreErrorKind::refused_write, valid.error());
  refuse_unwritable_caves(world.world_id, world.caves.unwritable());
  for (const auto& [id, tree] : world.trees) refuse_non_finite(tree, tree_table, id);
  for (const auto& [id, pile] : world.item_piles) refuse_non_finite(pile, item_pile_table, id);
  for (const auto& [id, character] : world.characters) refuse_non_finite(character, character_table, id);
}

void check_batch(std::string_view world_id, const WriteBatch& batch) {
  for (const auto& write : batch.writes()) {
    if (const auto* caves = std::get_if<WriteBatch::CavesUpdate>(&write))
      refuse_unwritable_caves(world_id, caves->unwritable);
    if (const auto* character = std::get_if<WriteBatch::CharacterUpsert>(&write))
      refuse_non_finite(character->character, character_table, character->character.character_id);
    if (const auto* tree = std::get_if<WriteBatch::TreeUpsert>(&write))
      refuse_non_finite(tree->tree, tree_table, tree->tree.tree_id);
  }
}

// --- writing ---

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

void delete_entity_row(StatementScope& statements, const EntityTable& table, const std::string& world_id,
                       const std::string& id) {
  auto& statement = statements.get(table.remove);
  statement.bindNoCopy(1, world_id);
  statement.bindNoCopy(2, id);
  execute_row(statement, [&] { return row_place(table.table, quote_text(id)); });
}

void write_document(StatementScope& statements, StatementId update, const char* column, const std::string& world_id,
                    const nlohmann::json& document) {
  write_document_text(statements, update, column, world_id, protocol::to_text(document));
}

void write_document_text(StatementScope& statements, StatementId update, const char* column,
                         const std::string& world_id, const std::string& text) {
  const auto row = [&] { return quote_text(world_id); };
  require_utf8(text, "worlds", row, column);
  auto& statement = statements.get(update);
  statement.bindNoCopy(1, world_id);
  statement.bindNoCopy(2, text);
  execute_row(statement, [&] { return row_place("worlds", row()); });
}

void write_character(StatementScope& statements, const std::string& world_id,
                     const protocol::CharacterState& character) {
  write_entity_row(statements.get(character_table.upsert), statements.row_text(), character_table, world_id,
                   character.character_id, character);
}

void write_tree(StatementScope& statements, const std::string& world_id, const protocol::TreeInstance& tree) {
  write_entity_row(statements.get(tree_table.upsert), statements.row_text(), tree_table, world_id, tree.tree_id, tree);
}

void write_world_row(StatementScope& statements, const World& world) {
  const auto row = [&] { return quote_text(world.world_id); };
  const std::string structures = protocol::to_text(world.structures);
  const protocol::JsonText caves_text = world.caves.text();
  const std::string& caves = caves_text.text();
  require_utf8(structures, "worlds", row, "structures_json");
  require_utf8(caves, "worlds", row, "caves_json");
  auto& statement = statements.get(StatementId::world_upsert);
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
void clear_rows(StatementScope& statements, StatementId clear_id, const char* table, const std::string& world_id) {
  auto& clear = statements.get(clear_id);
  clear.bindNoCopy(1, world_id);
  execute_row(clear, [&] { return "table " + std::string(table) + ", rows of world " + quote_text(world_id); });
}

// Clears one entity table for the world and writes one row per map entry,
// under the entry's key.
template <class Record>
void replace_entity_rows(StatementScope& statements, const EntityTable& table, const std::string& world_id,
                         const std::map<std::string, Record>& records) {
  clear_rows(statements, table.clear, table.table, world_id);
  auto& insert = statements.get(table.insert);
  for (const auto& [id, record] : records) write_entity_row(insert, statements.row_text(), table, world_id, id, record);
}

namespace {

// One write of a batch.
struct BatchWriter {
  StatementScope& statements;
  const std::string& world_id;

  void operator()(const WriteBatch::CharacterUpsert& write) const {
    write_character(statements, world_id, write.character);
  }
  void operator()(const WriteBatch::TreeUpsert& write) const { write_tree(statements, world_id, write.tree); }
  void operator()(const WriteBatch::TreeDeletion& write) const {
    delete_entity_row(statements, tree_table, world_id, write.tree_id);
  }
  void operator()(const WriteBatch::ItemPileDeletion& write) const {
    delete_entity_row(statements, item_pile_table, world_id, write.item_pile_id);
  }
  void operator()(const WriteBatch::ChunkUpsert& write) const {
    write_chunk_row(statements.get(StatementId::chunk_upsert), world_id, write.chunk);
  }
  void operator()(const WriteBatch::StructuresUpdate& write) const {
    write_document(statements, StatementId::structures_update, "structures_json", world_id, write.document);
  }
  void operator()(const WriteBatch::CavesUpdate& write) const {
    write_document_text(statements, StatementId::caves_update, "caves_json", world_id, write.text.text());
  }
};

}  // namespace

void write_batch_rows(StatementScope& statements, const std::string& world_id, const WriteBatch& batch) {
  const BatchWriter writer{statements, world_id};
  for (const auto& write : batch.writes()) std::visit(writer, write);
}

// --- reading ---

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
  world.caves = world::WorldCaves(read_document(caves, "caves_json", caves_parse_fallback,
                                               world::validate_caves_document, loaded.replaced_documents));
  statement.reset();
  return true;
}

void load_terrain_chunks(SQLite::Statement& statement, const std::string& world_id, World& world) {
  statement.bindNoCopy(1, world_id);
  while (statement.executeStep()) {
    const RowReader row("terrain_chunks", [&] {
      return coordinates(describe_value(statement.getColumn(0)), describe_value(statement.getColumn(1)));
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
void load_entity_rows(StatementScope& statements, const EntityTable& table, const std::string& world_id,
                      std::map<std::string, Record>& records) {
  auto& statement = statements.get(table.select);
  statement.bindNoCopy(1, world_id);
  while (statement.executeStep()) {
    const SQLite::Column id_column = statement.getColumn(0);
    const RowReader row(table.table, [&] {
      if (id_column.getType() != SQLITE_TEXT) return describe_value(id_column);
      return quote_text(std::string_view(id_column.getText(), static_cast<std::size_t>(id_column.getBytes())));
    });
    const std::string_view id = row.take(read_text(id_column), table.id_column);
    Record record = row.decoded(
        protocol::decode_text<Record>(row.take(read_text(statement.getColumn(1)), "data_json")), "data_json");
    // A number beyond the float range reads as an infinity, which no save
    // would write back: refused here, where the row can be named.
    if (auto field = protocol::non_finite_field(record))
      fail(StoreErrorKind::bad_row, row.place("data_json") + ": " + *field + " is not a finite number");
    records.insert_or_assign(std::string(id), std::move(record));
  }
  statement.reset();
}

template void refuse_non_finite(const protocol::TreeInstance&, const EntityTable&, std::string_view);
template void refuse_non_finite(const protocol::ItemPile&, const EntityTable&, std::string_view);
template void refuse_non_finite(const protocol::CharacterState&, const EntityTable&, std::string_view);
template void replace_entity_rows(StatementScope&, const EntityTable&, const std::string&,
                                  const std::map<std::string, protocol::TreeInstance>&);
template void replace_entity_rows(StatementScope&, const EntityTable&, const std::string&,
                                  const std::map<std::string, protocol::ItemPile>&);
template void replace_entity_rows(StatementScope&, const EntityTable&, const std::string&,
                                  const std::map<std::string, protocol::CharacterState>&);
template void load_entity_rows(StatementScope&, const EntityTable&, const std::string&,
                               std::map<std::string, protocol::TreeInstance>&);
template void load_entity_rows(StatementScope&, const EntityTable&, const std::string&,
                               std::map<std::string, protocol::ItemPile>&);
template void load_entity_rows(StatementScope&, const EntityTable&, const std::string&,
                               std::map<std::string, protocol::CharacterState>&);

}  // namespace orvel::persistence::detail
