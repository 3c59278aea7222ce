// World store speed: saving and loading a world of the default size, cave
// document writes, and single character writes (on their own and in a batch
// of one) against raw SQLite writes of the same rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_temp_dir.hpp"
#include "persistence/default_world.hpp"
#include "persistence/world_store.hpp"
#include "protocol/entities_codec.hpp"
#include "world/caves.hpp"

namespace {

using orvel::persistence::WorldStore;

using orvel::bench::TempDir;

// The default world as start-up saves it: 12 by 12 chunks of 32 tiles, the
// 2200 trees of a full forest and a few characters.
orvel::world::World default_sized_world() {
  // Each chunk of the loaded default world is replaced by a generated one below, while the world's
  // other fields stay as default_world made them.
  orvel::world::World world = orvel::persistence::default_world("local");
  const char* materials[] = {"grass", "dirt", "sand", "rock"};
  // With n tiles per side, a chunk holds (n + 1) × (n + 1) corner heights and n × n tile
  // materials; for n = 32 that is 1,089 heights and 1,024 materials.
  const std::uint32_t n = world.chunk_tiles_per_side;
  for (std::int32_t cz = 0; cz < static_cast<std::int32_t>(world.chunks_y); ++cz) {
    for (std::int32_t cx = 0; cx < static_cast<std::int32_t>(world.chunks_x); ++cx) {
      orvel::world::TerrainChunk chunk{cx, cz, n, {}, {}};
      // The heights lie in -300..599: (i × 37 + cx) mod 900 minus 300, e.g. i = 1 in chunk cx = 0
      // gives 37 - 300 = -263.
      for (std::uint32_t i = 0; i < (n + 1) * (n + 1); ++i)
        chunk.corner_heights.push_back(static_cast<std::int32_t>((i * 37 + static_cast<std::uint32_t>(cx)) % 900) - 300);
      // The material index is (i / 7 + i mod 5) mod 4; for i = 8 it is (1 + 3) mod 4 = 0, so
      // "grass".
      for (std::uint32_t i = 0; i < n * n; ++i) chunk.tile_materials.emplace_back(materials[(i / 7 + i % 5) % 4]);
      world.chunks[{cx, cz}] = chunk;
    }
  }
  for (int i = 0; i < 2200; ++i) {
    orvel::protocol::TreeInstance tree;
    // Dropping the leading digit of 100000 + i pads the number to five digits: i = 42 gives
    // "100042", then "tree-00042".
    tree.tree_id = "tree-" + std::to_string(100000 + i).substr(1);
    tree.species = i % 2 == 0 ? "spruce" : "birch";
    // No two trees share a tile: x is i mod 384, and z is 61 × (i / 384) mod 384, which for i
    // below 2200 is one of 0, 61, 122, 183, 244 or 305. For example, i = 400 gives tile (16, 61).
    tree.tile = {i % 384, i / 384 * 61 % 384};
    tree.jitter = {0.3141f, -0.2718f};
    tree.yaw = 2.2360679f;
    tree.scale = 1.0734f;
    tree.tilt_angle = 0.0431f;
    tree.tilt_direction = 5.123f;
    world.trees[tree.tree_id] = tree;
  }
  // These eight characters are default-constructed; only their map keys carry the player names.
  for (int i = 0; i < 8; ++i) world.characters["player-" + std::to_string(i)] = {};
  return world;
}

// Every sample carries the same position, skills and inventory; only the id differs, so the
// encoded rows differ only by their id.
orvel::protocol::CharacterState sample_character(int i) {
  orvel::protocol::CharacterState character;
  character.character_id = "player-" + std::to_string(i);
  character.position = {12.75f, 3.125f, -40.5f};
  character.skills["mining"].xp = 152.5f;
  character.skills["forestry"].xp = 33.25f;
  character.inventory = {{"shovel", 1}, {"log", 12}, {"stone", 40}};
  return character;
}

// A failed open throws, so a broken setup stops the run before any timing starts instead of being
// reported as a skipped benchmark.
std::unique_ptr<WorldStore> open_or_throw(const std::string& path) {
  auto store = WorldStore::open(path);
  if (!store) throw std::runtime_error(store.error().message);
  return std::move(*store);
}

void BM_SaveDefaultWorld(benchmark::State& state) {
  TempDir dir;
  auto store = open_or_throw(dir.file("world.sqlite3"));
  const auto world = default_sized_world();
  for (auto _ : state) {
    if (!store->save_all(world)) state.SkipWithError("save failed");
  }
  // The row counter is one more than the chunk, tree and character counts added together.
  state.counters["rows"] = static_cast<double>(1 + world.chunks.size() + world.trees.size() + world.characters.size());
}
BENCHMARK(BM_SaveDefaultWorld)->Unit(benchmark::kMillisecond);

void BM_LoadDefaultWorld(benchmark::State& state) {
  TempDir dir;
  auto store = open_or_throw(dir.file("world.sqlite3"));
  if (!store->save_all(default_sized_world())) throw std::runtime_error("save failed");
  // The world is saved once before the loop, so every iteration loads the same rows.
  for (auto _ : state) {
    auto loaded = store->load("local");
    if (!loaded) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadDefaultWorld)->Unit(benchmark::kMillisecond);

// A cave document as the shard writes it after a stroke: one mine of a
// straight tunnel of `cells` cells, linked.
nlohmann::json tunnel_caves(std::int64_t cells) {
  // The tunnel is built as one entrance with cells - 1 extensions, so that it holds cells cells;
  // an argument of 100 gives 99 extensions.
  nlohmann::json chain = nlohmann::json::object();
  chain["tile"] = nlohmann::json::array({0, 0});
  chain["extensions"] = cells - 1;
  nlohmann::json legacy = nlohmann::json::object();
  legacy["entrances"] = nlohmann::json::array({chain});
  // The legacy layout is read with a tile size of 2.0 and written back through to_json, so
  // update_caves gets the layout to_json produces, not the legacy input.
  auto system = orvel::world::CaveSystem::from_json(legacy, 2.0f);
  system.link_all_cells();
  return system.to_json();
}

// `update_caves` of a document of that many cells: the check that it reads
// whole, its text and one autocommit write.
void BM_UpdateCaves(benchmark::State& state) {
  TempDir dir;
  auto store = open_or_throw(dir.file("world.sqlite3"));
  // The cave updates name the world "local", which is saved here before any update runs.
  if (!store->save_all(orvel::persistence::default_world("local"))) throw std::runtime_error("save failed");
  const nlohmann::json caves = tunnel_caves(state.range(0));
  for (auto _ : state) {
    if (!store->update_caves("local", caves)) state.SkipWithError("update failed");
  }
}
BENCHMARK(BM_UpdateCaves)->Arg(100)->Arg(1'000)->Unit(benchmark::kMillisecond);

constexpr int characters = 64;

std::vector<orvel::protocol::CharacterState> sample_characters() {
  std::vector<orvel::protocol::CharacterState> rows;
  for (int i = 0; i < characters; ++i) rows.push_back(sample_character(i));
  return rows;
}

void BM_UpsertCharacter(benchmark::State& state) {
  TempDir dir;
  auto store = open_or_throw(dir.file("world.sqlite3"));
  if (!store->save_all(orvel::persistence::default_world("local"))) throw std::runtime_error("save failed");
  const auto rows = sample_characters();
  // The index cycles through the 64 rows; for example, iteration 70 writes player-6. After the
  // first 64 iterations, each upsert meets a row it wrote before.
  std::size_t i = 0;
  for (auto _ : state) {
    if (!store->upsert_character("local", rows[i++ % rows.size()])) state.SkipWithError("upsert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertCharacter);

// One character in a batch of its own, as the shard stores a command's rows:
// the upsert inside its own transaction. The batches are made in advance.
void BM_WriteBatchCharacter(benchmark::State& state) {
  TempDir dir;
  auto store = open_or_throw(dir.file("world.sqlite3"));
  if (!store->save_all(orvel::persistence::default_world("local"))) throw std::runtime_error("save failed");
  std::vector<orvel::persistence::WriteBatch> batches;
  // Each batch is built in place and takes its row by move from the temporary vector, so the loop
  // times only write_batch.
  for (auto& row : sample_characters()) batches.emplace_back().upsert_character(std::move(row));
  std::size_t i = 0;
  for (auto _ : state) {
    if (!store->write_batch("local", batches[i++ % batches.size()])) state.SkipWithError("batch failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteBatchCharacter);

// The yardstick: the same rows through the C API on a connection with the
// store's settings, every statement prepared once, as the store prepares
// them: the same statements, the same bound bytes and the same
// transactions, without the store's lock, checks and error handling.
enum class RawText : bool { in_advance, each_write };
enum class RawTransaction : bool { autocommit, begin_commit };

sqlite3_stmt* prepare_or_throw(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  return statement;
}

// The statement is reset after every step so the same prepared statement can run again in the next
// iteration; only SQLITE_DONE counts as success.
bool step_done(sqlite3_stmt* statement) {
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

void raw_sqlite_upserts(benchmark::State& state, RawText text_made, RawTransaction transaction) {
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  {
    auto store = open_or_throw(path);
    if (!store->save_all(orvel::persistence::default_world("local"))) throw std::runtime_error("save failed");
  }
  sqlite3* db = nullptr;
  // NOMUTEX drops SQLite's per-connection locking; this connection is only used from the
  // benchmark's thread.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  sqlite3_extended_result_codes(db, 1);
  // Writes that find the database locked wait for up to 5,000 ms before failing.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* upsert = prepare_or_throw(
      db,
      "INSERT INTO characters (world_id, character_id, data_json, updated_at) VALUES (?1, ?2, ?3, "
      "CURRENT_TIMESTAMP) ON CONFLICT(world_id, character_id) DO UPDATE SET data_json = "
      "excluded.data_json, updated_at = CURRENT_TIMESTAMP");
  // BEGIN DEFERRED takes no lock until the upsert writes, like a transaction opened for a batch of
  // one.
  sqlite3_stmt* begin = prepare_or_throw(db, "BEGIN DEFERRED");
  sqlite3_stmt* commit = prepare_or_throw(db, "COMMIT");
  const bool in_transaction = transaction == RawTransaction::begin_commit;
  const auto rows = sample_characters();
  std::vector<std::string> texts;
  for (const auto& row : rows) texts.push_back(orvel::protocol::encode_text(row));
  std::size_t i = 0;
  std::string text;
  for (auto _ : state) {
    const std::size_t row = i++ % rows.size();
    const std::string& id = rows[row].character_id;
    // The text is kept outside the loop because SQLITE_STATIC binds without copying, so the bytes
    // must stay valid until the step has run.
    if (text_made == RawText::each_write) text = orvel::protocol::encode_text(rows[row]);
    const std::string& data = text_made == RawText::each_write ? text : texts[row];
    if (in_transaction && !step_done(begin)) state.SkipWithError(sqlite3_errmsg(db));
    // The length 5 is the byte length of "local", so SQLite does not need to scan for a
    // terminator.
    sqlite3_bind_text(upsert, 1, "local", 5, SQLITE_STATIC);
    sqlite3_bind_text(upsert, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_text(upsert, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    if (!step_done(upsert)) state.SkipWithError(sqlite3_errmsg(db));
    if (in_transaction && !step_done(commit)) state.SkipWithError(sqlite3_errmsg(db));
  }
  state.SetItemsProcessed(state.iterations());
  // The statements are finalized before the connection is closed, because sqlite3_close refuses to
  // close a connection that still has unfinalized statements.
  sqlite3_finalize(commit);
  sqlite3_finalize(begin);
  sqlite3_finalize(upsert);
  sqlite3_close(db);
}

void BM_RawSqliteUpsertCharacter(benchmark::State& state) {
  // This is the lower bound: no encoding and no transaction, only the bind and the step.
  raw_sqlite_upserts(state, RawText::in_advance, RawTransaction::autocommit);
}
BENCHMARK(BM_RawSqliteUpsertCharacter);

void BM_RawSqliteUpsertCharacterWithText(benchmark::State& state) {
  // This is the counterpart of BM_UpsertCharacter: the row is encoded within the timed write, as
  // the store must do it.
  raw_sqlite_upserts(state, RawText::each_write, RawTransaction::autocommit);
}
BENCHMARK(BM_RawSqliteUpsertCharacterWithText);

void BM_RawSqliteBatchCharacterWithText(benchmark::State& state) {
  // This is the counterpart of BM_WriteBatchCharacter: the row is encoded and upserted inside its
  // own BEGIN and COMMIT.
  raw_sqlite_upserts(state, RawText::each_write, RawTransaction::begin_commit);
}
BENCHMARK(BM_RawSqliteBatchCharacterWithText);

}  // namespace

BENCHMARK_MAIN();
