// The world store against real database files: opening, loading, saving and
// writing through, and surviving a killed server.
#include "persistence/world_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "persistence/default_world.hpp"
#include "protocol/entities_codec.hpp"
#include "store_test_support.hpp"
#include "protocol/json_writer.hpp"
#include "world/caves.hpp"

namespace orvel::persistence {

// The store's own connection, which the store opens to its tests.
class WorldStoreTestAccess {
 public:
  static SQLite::Database& connection(WorldStore& store) { return store.connection_; }
};

namespace {

using nlohmann::json;
using testing::TempDir;

// --- Opening: directory, schema and its migration, connection settings, the
// server's lock, and files the store must refuse.

std::string schema_of(const std::string& path) {
  // Lists every schema object in the order it was created, as its name and its SQL. Autoindexes
  // have no SQL, and they print as the name followed by an empty value.
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement rows(db, "SELECT name, sql FROM sqlite_master ORDER BY rowid");
  std::string out;
  while (rows.executeStep()) out += rows.getColumn(0).getString() + ": " + rows.getColumn(1).getString() + "\n";
  return out;
}

// The exact CREATE text that SQLite keeps, with one autoindex for each TEXT or composite primary
// key. caves_json has a default, because SQLite adds a NOT NULL column to an existing table only
// when the column has a non-null default.
constexpr const char* expected_schema = R"(worlds: CREATE TABLE worlds (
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
)
sqlite_autoindex_worlds_1: 
terrain_chunks: CREATE TABLE terrain_chunks (
  world_id TEXT NOT NULL,
  x INTEGER NOT NULL,
  z INTEGER NOT NULL,
  size INTEGER NOT NULL,
  corner_heights_json TEXT NOT NULL,
  tile_materials_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, x, z),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
)
sqlite_autoindex_terrain_chunks_1: 
trees: CREATE TABLE trees (
  world_id TEXT NOT NULL,
  tree_id TEXT NOT NULL,
  data_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, tree_id),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
)
sqlite_autoindex_trees_1: 
item_piles: CREATE TABLE item_piles (
  world_id TEXT NOT NULL,
  item_pile_id TEXT NOT NULL,
  data_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, item_pile_id),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
)
sqlite_autoindex_item_piles_1: 
characters: CREATE TABLE characters (
  world_id TEXT NOT NULL,
  character_id TEXT NOT NULL,
  data_json TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (world_id, character_id),
  FOREIGN KEY (world_id) REFERENCES worlds(world_id) ON DELETE CASCADE
)
sqlite_autoindex_characters_1: 
)";

// None of a, b or c exists beforehand, so the store must create the whole chain of directories.
// The journal mode is read on a separate read-only connection, because WAL mode is kept in the
// file itself.
TEST(WorldStoreOpen, CreatesTheDirectoryChainAndTheSchemaOnce) {
  TempDir dir;
  const std::string path = dir.file("a/b/c/world.sqlite3");
  {
    auto store = testing::open_store(path);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->database_path(), path);
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(schema_of(path), expected_schema);
  {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
  }
  // A second open changes nothing.
  { ASSERT_NE(testing::open_store(path), nullptr); }
  EXPECT_EQ(schema_of(path), expected_schema);
}

// Builds the worlds table as it was before caves_json, with two rows, and then opens the store
// twice. SQLite rejects a second ADD COLUMN of the same name, so a store that added the column
// again would fail the second round.
TEST(WorldStoreOpen, AddsTheCavesColumnToAnOlderDatabaseOnce) {
  TempDir dir;
  const std::string path = dir.file("old.sqlite3");
  {
    auto db = testing::raw_connection(path);
    db.exec(
        "CREATE TABLE worlds (world_id TEXT PRIMARY KEY, map_seed INTEGER NOT NULL, "
        "chunk_tiles_per_side INTEGER NOT NULL, chunks_x INTEGER NOT NULL, chunks_y INTEGER NOT NULL, "
        "tile_size REAL NOT NULL, height_step REAL NOT NULL, structures_json TEXT NOT NULL, "
        "updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    db.exec("INSERT INTO worlds (world_id, map_seed, chunk_tiles_per_side, chunks_x, chunks_y, tile_size, "
            "height_step, structures_json) VALUES ('local', 7, 32, 12, 12, 2.0, 0.05, '{}'), "
            "('other', 8, 32, 12, 12, 2.0, 0.05, '{}')");
  }
  for (int round = 0; round < 2; ++round) {
    auto store = testing::open_store(path);
    ASSERT_NE(store, nullptr);
    auto loaded = store->load("local");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->world.caves.document(), nlohmann::json::parse(R"({"entrances":[]})"));
    EXPECT_EQ(loaded->world.map_seed, 7);
  }
  auto db = testing::raw_connection(path);
  SQLite::Statement columns(db, "SELECT name FROM pragma_table_info('worlds')");
  std::vector<std::string> names;
  while (columns.executeStep()) names.push_back(columns.getColumn(0).getString());
  // The nine original columns plus caves_json make ten. ADD COLUMN puts the new column last.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.back(), "caves_json");
  SQLite::Statement caves(db, "SELECT caves_json FROM worlds ORDER BY world_id");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(caves.executeStep());
    EXPECT_EQ(caves.getColumn(0).getString(), R"({"entrances":[]})");
  }
}

// The path has no directory part, so there is no parent to create. EXPECT is used instead of
// ASSERT so that the working directory, which the whole process shares, is always restored.
TEST(WorldStoreOpen, OpensAFileInTheCurrentDirectory) {
  TempDir dir;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    auto store = testing::open_store("world.sqlite3");
    EXPECT_NE(store, nullptr);
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("world.sqlite3")));
}

// Nothing else can open a database in memory, so it takes no lock.
TEST(WorldStoreOpen, InMemoryDatabasesWork) {
  // Each ":memory:" connection has a database of its own. The second store opens without a lock
  // conflict and finds nothing the first one saved.
  auto first = testing::open_store(":memory:");
  auto second = testing::open_store(":memory:");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->save_all(testing::sample_world()));
  auto loaded = first->load("local");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->world, testing::sample_world());
  auto empty = second->load("local");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->stored);
}

// Debian's SQLite does not enforce foreign keys unless the connection asks.
TEST(WorldStoreOpen, RowsNeedTheirWorldsRow) {
  // Writes rows under a world id that has no worlds row. Each write must fail with the extended
  // code for foreign keys, and because the sample world was never saved here, all five tables must
  // stay empty.
  TempDir dir;
  auto store = testing::open_store(dir.file("world.sqlite3"));
  ASSERT_NE(store, nullptr);
  const world::World world = testing::sample_world();
  const std::vector<world::TerrainChunk> chunks = {world.chunks.begin()->second};
  const std::vector<StoreResult<void>> results = {
      store->upsert_chunks("nowhere", chunks),
      store->upsert_character("nowhere", world.characters.begin()->second),
      store->upsert_tree("nowhere", world.trees.begin()->second),
      store->write_batch("nowhere", WriteBatch().upsert_tree(world.trees.begin()->second)),
  };
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StoreErrorKind::database);
    EXPECT_EQ(result.error().sqlite_code, SQLITE_CONSTRAINT_FOREIGNKEY) << result.error().message;
    EXPECT_NE(result.error().message.find("FOREIGN KEY constraint failed"), std::string::npos);
  }
  EXPECT_EQ(testing::dump_rows(dir.file("world.sqlite3")), "worlds:\nterrain_chunks:\ntrees:\nitem_piles:\ncharacters:\n");
}

// The other connection takes the write lock with BEGIN IMMEDIATE and releases it after 300 ms. The
// store's write must wait within its 5000 ms busy timeout and then succeed, not fail as busy. The
// thread is joined before the result is checked.
TEST(WorldStoreOpen, AWriteWaitsForAnotherConnectionsTransaction) {
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->save_all(testing::sample_world()));
  auto other = testing::raw_connection(path);
  other.exec("BEGIN IMMEDIATE");
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.exec("COMMIT");
  });
  const auto result = store->upsert_character("local", testing::sample_world().characters.begin()->second);
  release.join();
  EXPECT_TRUE(result) << result.error().message;
}

// Synchronisation, foreign keys and the busy wait belong to the connection,
// not to the file, so they are read back on the store's own connection.
TEST(WorldStoreOpen, ItsConnectionHasTheStoresSettings) {
  struct Case {
    const char* pragma;
    const char* value;
  };
  const Case cases[] = {
      {"PRAGMA journal_mode", "wal"},
      {"PRAGMA synchronous", "1"},  // NORMAL
      {"PRAGMA foreign_keys", "1"},
      {"PRAGMA busy_timeout", "5000"},
  };
  TempDir dir;
  // A new file, then the same file opened again.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    auto store = testing::open_store(dir.file("world.sqlite3"));
    ASSERT_NE(store, nullptr);
    SQLite::Database& connection = WorldStoreTestAccess::connection(*store);
    for (const auto& c : cases) EXPECT_EQ(connection.execAndGet(c.pragma).getString(), c.value) << c.pragma;
  }
}

// A write that can't take the write lock, and a commit that finds another
// connection still reading (a file system without shared memory keeps the
// rollback journal, where readers hold the commit off), fail as busy and are
// rolled back whole: no row changes and the store's next write starts a
// transaction of its own.
TEST(WorldStoreSave, ABusyTransactionIsRolledBack) {
  struct Case {
    const char* name;
    const char* journal_mode;
    const char* other;  // what the other connection holds
    std::function<StoreResult<void>(WorldStore&)> write;
  };
  // Changes both a tree and a character, so a batch that was only partly rolled back would show up
  // in the dump.
  const auto batch = [](WorldStore& s) {
    auto tree = testing::sample_world().trees.at("tree-000001");
    tree.yaw = 0.25f;
    auto character = testing::sample_world().characters.at("player-1");
    character.position[0] = 7.5f;
    return s.write_batch("local", WriteBatch().upsert_tree(tree).upsert_character(character));
  };
  const auto chunks = [](WorldStore& s) {
    // A chunk of size 1 at (7, 3), with 2*2 = 4 corner heights and one material.
    const std::vector<world::TerrainChunk> list = {{7, 3, 1, {1, 2, 3, 4}, {"rock"}}};
    return s.upsert_chunks("local", list);
  };
  const auto save = [](WorldStore& s) {
    world::World world = testing::sample_world();
    world.map_seed = 77;
    return s.save_all(world);
  };
  // In rollback-journal mode, this open read transaction holds a shared lock, and the store needs
  // that lock gone before it can commit.
  const char* reading = "BEGIN; SELECT count(*) FROM characters";
  const Case cases[] = {
      {"batch waiting for another writer", "wal", "BEGIN EXCLUSIVE", batch},
      {"batch committing while another connection reads", "delete", reading, batch},
      {"chunks committing while another connection reads", "delete", reading, chunks},
      {"save committing while another connection reads", "delete", reading, save},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("world.sqlite3");
    auto store = testing::open_store(path);
    ASSERT_TRUE(store->save_all(testing::sample_world()));
    SQLite::Database& connection = WorldStoreTestAccess::connection(*store);
    // Cuts the store's busy wait to 50 ms, so that each case fails quickly instead of waiting the
    // full 5000 ms.
    connection.setBusyTimeout(50);
    // The journal mode is switched on the store's connection before the other connection opens.
    // The assertion checks that SQLite really took the new mode.
    ASSERT_EQ(connection.execAndGet(std::string("PRAGMA journal_mode = ") + c.journal_mode).getString(),
              c.journal_mode);
    const std::string before = testing::dump_rows(path);
    auto other = testing::raw_connection(path);
    other.exec(c.other);
    const auto result = c.write(*store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StoreErrorKind::database);
    // Masking with 0xff strips the extended bits of the result code, so any busy variant matches
    // the primary SQLITE_BUSY.
    EXPECT_EQ(result.error().sqlite_code & 0xff, SQLITE_BUSY) << result.error().message;
    EXPECT_NE(result.error().message.find("database is locked"), std::string::npos) << result.error().message;
    // A nonzero autocommit means the store's connection has no transaction left open after the
    // failure.
    EXPECT_NE(sqlite3_get_autocommit(connection.getHandle()), 0);
    other.exec("ROLLBACK");
    // Once the other connection rolls back its lock, the rows must match the dump taken before.
    // The same write is then repeated, and it must succeed and change rows, which shows the store
    // starts a new transaction.
    EXPECT_EQ(testing::dump_rows(path), before);
    const auto again = c.write(*store);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_NE(testing::dump_rows(path), before);
  }
}

// The child opens the same path in another process while `first` still holds the file. The text it
// reports starts with the number of the error kind, followed by the message, which must name the
// lock file.
TEST(WorldStoreOpen, ASecondServerOnTheSameFileIsRefused) {
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  {
    auto first = testing::open_store(path);
    ASSERT_NE(first, nullptr);
    const std::string in_child = testing::run_in_child(
        [&] {
          auto second = WorldStore::open(path);
          if (second) return std::string("opened");
          return std::to_string(static_cast<int>(second.error().kind)) + " " + second.error().message;
        },
        false);
    EXPECT_EQ(in_child.substr(0, 2), std::to_string(static_cast<int>(StoreErrorKind::in_use)) + " ") << in_child;
    EXPECT_NE(in_child.find("already open in another server process"), std::string::npos) << in_child;
    EXPECT_NE(in_child.find("world.sqlite3.lock"), std::string::npos) << in_child;

    // A second open in this very process is refused as well while `first` is still open.
    const auto same_process = WorldStore::open(path);
    ASSERT_FALSE(same_process);
    EXPECT_EQ(same_process.error().kind, StoreErrorKind::in_use);
  }
  // The lock goes with the store.
  EXPECT_NE(testing::open_store(path), nullptr);
}

// In the first case the file is read-only. In the second the directory is read-only, so no file
// can be created beside the database. The check runs as nobody because root ignores permission
// bits. The file's bytes must not change.
TEST(WorldStoreOpen, ADatabaseThatCanOnlyBeReadIsRefusedAtOpen) {
  struct Case {
    const char* name;
    mode_t file_mode;
    mode_t directory_mode;
  };
  const Case cases[] = {
      {"read-only file", 0444, 0777},
      {"read-only directory", 0666, 0555},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.file("data");
    const std::string path = folder + "/world.sqlite3";
    {
      auto store = testing::open_store(path);
      ASSERT_NE(store, nullptr);
      ASSERT_TRUE(store->save_all(testing::sample_world()));
    }
    ::chmod(path.c_str(), c.file_mode);
    ::chmod((path + ".lock").c_str(), 0666);
    ::chmod(folder.c_str(), c.directory_mode);
    // The lock file is opened to every user, so the child is stopped by the database file or its
    // directory, not by the lock file.
    const std::string before = testing::file_bytes(path);
    const std::string in_child = testing::run_in_child(
        [&] {
          auto store = WorldStore::open(path);
          if (store) return std::string("opened");
          return std::to_string(static_cast<int>(store.error().kind)) + " " + store.error().message;
        },
        true);
    EXPECT_EQ(in_child.substr(0, 2), std::to_string(static_cast<int>(StoreErrorKind::read_only)) + " ") << in_child;
    EXPECT_EQ(testing::file_bytes(path), before);
  }
}

// The file holds plain text, so SQLite reports SQLITE_NOTADB. The message must name the file, and
// the unchanged bytes show the store neither initialised nor overwrote it.
TEST(WorldStoreOpen, RefusesFilesItCannotUse) {
  TempDir dir;
  const std::string not_a_database = dir.file("notes.sqlite3");
  testing::write_file(not_a_database, "These are my notes, not a database. They go on for a while............\n");
  const std::string before = testing::file_bytes(not_a_database);
  const auto refused = WorldStore::open(not_a_database);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::database);
  EXPECT_EQ(refused.error().sqlite_code, SQLITE_NOTADB);
  EXPECT_NE(refused.error().message.find("file is not a database"), std::string::npos) << refused.error().message;
  EXPECT_NE(refused.error().message.find("notes.sqlite3"), std::string::npos) << refused.error().message;
  EXPECT_EQ(testing::file_bytes(not_a_database), before);

  // A directory that can't be made because a file stands in its place.
  testing::write_file(dir.file("plain"), "x");
  // "plain" is a regular file, so the directory plain/sub can't be created, and the open fails as
  // a file system error before any database is touched.
  const auto no_directory = WorldStore::open(dir.file("plain/sub/world.sqlite3"));
  ASSERT_FALSE(no_directory);
  EXPECT_EQ(no_directory.error().kind, StoreErrorKind::file_system);
  EXPECT_NE(no_directory.error().message.find("cannot create the directory"), std::string::npos);
}

// --- Loading: the default world, stored rows taken as they are, unreadable
// documents replaced and reported, rows that fail the load with a named
// cause, and one consistent state while another process writes.

// A database holding the sample world (and another world beside it), with
// no connection left open.
std::string saved_sample(const TempDir& dir) {
  // Saves "local" and a second world, "other", with seed 99, so that tests can check that only
  // "local" is read or changed. The store is destroyed on return, which releases its lock before
  // the caller opens the file again. EXPECT is used because ASSERT can't return from a function
  // that returns a value.
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  EXPECT_TRUE(store->save_all(testing::sample_world()));
  world::World other = testing::sample_world("other");
  other.map_seed = 99;
  EXPECT_TRUE(store->save_all(other));
  return path;
}

// Turns foreign keys off for this connection, so that damaging updates, such as renaming a world
// id, are not refused by the cascade rules.
void change_rows(const std::string& path, const std::string& sql) {
  auto db = testing::raw_connection(path);
  db.exec("PRAGMA foreign_keys = OFF");
  db.exec(sql);
}

// Loading a world that has no row gives the defaults with stored set to false. The dump of empty
// tables afterwards shows that the load does not save the default world.
TEST(WorldStoreLoad, AnEmptyDatabaseGivesTheDefaultWorldAndStaysEmpty) {
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  auto loaded = store->load("local");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_FALSE(loaded->stored);
  EXPECT_TRUE(loaded->replaced_documents.empty());
  const world::World& world = loaded->world;
  EXPECT_EQ(world.world_id, "local");
  EXPECT_EQ(world.map_seed, 12345);
  EXPECT_EQ(world.chunk_tiles_per_side, 32u);
  EXPECT_EQ(world.chunks_x, 12u);
  EXPECT_EQ(world.chunks_y, 12u);
  EXPECT_EQ(world.tile_size, 2.0f);
  EXPECT_EQ(world.height_step, 0.05f);
  EXPECT_TRUE(world.chunks.empty() && world.trees.empty() && world.item_piles.empty() && world.characters.empty());
  EXPECT_EQ(world.structures, json::parse(R"({"scaffolds":[],"surface_scaffolds":[]})"));
  EXPECT_EQ(world.caves.document(), json::parse(R"({"cells":[],"connections":[],"mines":[],"version":3,"walls":[]})"));
  EXPECT_EQ(testing::dump_rows(path), "worlds:\nterrain_chunks:\ntrees:\nitem_piles:\ncharacters:\n");
}

// The "other" world sits in the same tables, and none of its rows may leak into the loaded world.
TEST(WorldStoreLoad, ReadsOnlyTheRequestedWorld) {
  TempDir dir;
  const std::string path = saved_sample(dir);
  auto store = testing::open_store(path);
  auto loaded = store->load("local");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_TRUE(loaded->stored);
  EXPECT_EQ(loaded->world, testing::sample_world());
}

// A document that does not parse, and a cave document that parses but would
// not be read whole (a changed version number, a changed letter in a key, a
// null where a float belongs), is replaced by its fallback and reported with
// the reason, so that start-up can keep the stored text before it saves.
TEST(WorldStoreLoad, UnreadableDocumentsAreReplacedAndReported) {
  // The start of a version-3 cell object, ending in a comma. Each case appends its last field,
  // which may be correct, misspelled or null.
  const std::string cell = R"({"ceiling_height":2.0999999046325684,"cell_id":"c","created_at_tick":0,)"
                           R"("created_by":null,"front_side":"north","kind":"tunnel","mine_id":"m","tile":{"x":0,"z":0},)";
  // A whole cell with a valid floor_height, which must load as stored.
  const std::string sound = R"({"cells":[)" + cell + R"("floor_height":0.0}],"version":3})";
  struct Case {
    std::string column;
    std::string stored;
    std::string loaded;
    bool replaced;
    std::string reason;  // checked when not empty
  };
  // Replaced documents fall back to the default structures or to {"entrances":[]}. "null" parses
  // and is kept. The last case has leading space and a repeated key: the later value of b is kept,
  // and keys come back in sorted order.
  const Case cases[] = {
      {"structures_json", "{\"scaffolds\":[", R"({"scaffolds":[],"surface_scaffolds":[]})", true, ""},
      {"caves_json", "not json", R"({"entrances":[]})", true, ""},
      {"structures_json", "null", "null", false, ""},
      {"caves_json", sound, sound, false, ""},
      {"caves_json", R"({"entrances":[{"tile":[1,2]}]})", R"({"entrances":[{"tile":[1,2]}]})", false, ""},
      {"caves_json", "[1,2]", R"({"entrances":[]})", true,
       "invalid type: sequence, expected a cave document (a map)"},
      {"caves_json", R"({"cells":[)" + cell + R"("floor_height":0.0}],"version":4})", R"({"entrances":[]})", true,
       "a document whose version is integer `4` is read as the legacy layout, which has no field `cells`"},
      {"caves_json", R"({"cells":[)" + cell + R"("floor_heigth":0.0}],"version":3})", R"({"entrances":[]})", true,
       "cells[0]: unknown field `floor_heigth`, expected one of `cell_id`, `mine_id`, `tile`, `floor_height`, "
       "`ceiling_height`, `kind`, `front_side`, `created_by`, `created_at_tick`"},
      {"caves_json", R"({"cells":[)" + cell + R"("floor_height":null}],"version":3})", R"({"entrances":[]})", true,
       "cells[0].floor_height: invalid type: null, expected f32"},
      {"structures_json", " {\"b\":1,\"a\":[],\"b\":2}\n", R"({"a":[],"b":2})", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column + " = " + c.stored);
    TempDir dir;
    const std::string path = saved_sample(dir);
    {
      auto db = testing::raw_connection(path);
      // The column name is joined into the SQL, and the value is bound as ?1, so the stored text
      // reaches the file byte for byte.
      SQLite::Statement update(db, std::string("UPDATE worlds SET ") + c.column + " = ?1 WHERE world_id = 'local'");
      update.bind(1, c.stored);
      update.exec();
    }
    auto store = testing::open_store(path);
    auto loaded = store->load("local");
    ASSERT_TRUE(loaded) << loaded.error().message;
    world::World expected = testing::sample_world();
    // The expected world differs from the sample only in the one column the case changed.
    if (c.column == "caves_json") {
      expected.caves = world::WorldCaves(json::parse(c.loaded));
    } else {
      expected.structures = json::parse(c.loaded);
    }
    EXPECT_EQ(loaded->world, expected);
    if (c.replaced) {
      ASSERT_EQ(loaded->replaced_documents.size(), 1u);
      EXPECT_EQ(loaded->replaced_documents[0].column, c.column);
      EXPECT_EQ(loaded->replaced_documents[0].stored_text, c.stored);
      // A parse error is always given for a replaced document, even in cases that don't check its
      // wording.
      EXPECT_FALSE(loaded->replaced_documents[0].parse_error.empty());
      if (!c.reason.empty()) {
        EXPECT_EQ(loaded->replaced_documents[0].parse_error, c.reason);
      }
    } else {
      EXPECT_TRUE(loaded->replaced_documents.empty());
    }
  }
}

// Stored values are kept even when they disagree with the records. The tree row's key becomes the
// map key while its record keeps its own id. A chunk of size 7 keeps its single corner height with
// no check of counts. An INTEGER tile_size of 2 is read as 2.0f.
TEST(WorldStoreLoad, TakesRowsAsTheyAreStored) {
  TempDir dir;
  const std::string path = saved_sample(dir);
  change_rows(path,
              "UPDATE worlds SET tile_size = 2, height_step = 1 WHERE world_id = 'local';"
              "UPDATE trees SET tree_id = 'renamed' WHERE tree_id = 'tree-000001';"
              "UPDATE terrain_chunks SET corner_heights_json = '[5]', size = 7 WHERE x = 1;");
  auto store = testing::open_store(path);
  auto loaded = store->load("local");
  ASSERT_TRUE(loaded) << loaded.error().message;
  const world::World& world = loaded->world;
  EXPECT_EQ(world.tile_size, 2.0f);
  EXPECT_EQ(world.height_step, 1.0f);
  ASSERT_TRUE(world.trees.contains("renamed"));
  EXPECT_EQ(world.trees.at("renamed").tree_id, "tree-000001");
  EXPECT_FALSE(world.trees.contains("tree-000001"));
  const auto& chunk = world.chunks.at({1, 0});
  EXPECT_EQ(chunk.size, 7u);
  EXPECT_EQ(chunk.corner_heights, std::vector<std::int32_t>{5});
  EXPECT_EQ(chunk.tile_materials.size(), 4u);
}

// Each row fails the whole load with its table, row and column named, and
// the load writes nothing.
TEST(WorldStoreLoad, ABadRowFailsTheLoadWithItsCause) {
  // place is what must follow "loading world \"local\": ", and cause must appear after it. A null
  // place means the load must succeed. 2147483648 is 2³¹ and 4294967296 is 2³², each one past the
  // largest value of its type. Numbers beyond the float range, such as -1e300 and 1e39, read as
  // infinities.
  struct Case {
    const char* sql;
    const char* place;
    const char* cause;
  };
  const Case cases[] = {
      {"UPDATE worlds SET map_seed = 2147483648", "table worlds, row \"local\", column map_seed",
       "2147483648 does not fit a signed 32-bit integer"},
      {"UPDATE worlds SET chunks_x = -1", "table worlds, row \"local\", column chunks_x",
       "-1 does not fit an unsigned 32-bit integer"},
      {"UPDATE worlds SET chunk_tiles_per_side = 4294967296",
       "table worlds, row \"local\", column chunk_tiles_per_side", "4294967296 does not fit"},
      {"UPDATE worlds SET map_seed = 'seed'", "table worlds, row \"local\", column map_seed",
       "expected an INTEGER, found TEXT \"seed\""},
      {"UPDATE worlds SET chunks_y = 1.5", "table worlds, row \"local\", column chunks_y",
       "expected an INTEGER, found REAL 1.5"},
      {"UPDATE worlds SET tile_size = 'big'", "table worlds, row \"local\", column tile_size",
       "expected a REAL or an INTEGER, found TEXT \"big\""},
      {"UPDATE worlds SET height_step = x'00'", "table worlds, row \"local\", column height_step",
       "found BLOB of 1 bytes"},
      {"UPDATE worlds SET structures_json = x'7b7d'", "table worlds, row \"local\", column structures_json",
       "expected TEXT, found BLOB of 2 bytes"},
      {"UPDATE worlds SET caves_json = CAST(x'7bff7d' AS TEXT)", "table worlds, row \"local\", column caves_json",
       "the text \"{\\xFF}\" is not valid UTF-8"},
      {"UPDATE worlds SET world_id = CAST(x'6c6f63616cff' AS TEXT) WHERE world_id = 'other'",
       nullptr, nullptr},  // another world's bad row is never read
      // Every column of the row is read before its dimensions are checked.
      {"UPDATE worlds SET chunk_tiles_per_side = 0, caves_json = x'7b7d'", "table worlds, row \"local\", column caves_json",
       "expected TEXT, found BLOB of 2 bytes"},
      {"UPDATE worlds SET chunk_tiles_per_side = 0", "table worlds, row \"local\"",
       "chunk_tiles_per_side must be at least 1, got 0"},
      {"UPDATE worlds SET chunk_tiles_per_side = 65536, chunks_y = 65536", "table worlds, row \"local\"",
       "chunks_y 65536 is 4294967296 tiles"},
      {"UPDATE worlds SET tile_size = 0", "table worlds, row \"local\"", "tile_size must be a finite number above 0, got 0.0"},
      {"UPDATE worlds SET height_step = -1e300", "table worlds, row \"local\"", "height_step must be a finite number above 0, got -inf"},
      {"UPDATE terrain_chunks SET x = 1.5 WHERE x = 1", "table terrain_chunks, row (REAL 1.5, 0), column x",
       "expected an INTEGER"},
      {"UPDATE terrain_chunks SET z = 2147483648 WHERE x = 1",
       "table terrain_chunks, row (1, 2147483648), column z", "does not fit"},
      {"UPDATE terrain_chunks SET size = -1 WHERE x = 1", "table terrain_chunks, row (1, 0), column size",
       "-1 does not fit"},
      {"UPDATE terrain_chunks SET corner_heights_json = 'not json' WHERE x = 1",
       "table terrain_chunks, row (1, 0), column corner_heights_json", ""},
      {"UPDATE terrain_chunks SET corner_heights_json = '[1,2.5]' WHERE x = 1",
       "table terrain_chunks, row (1, 0), column corner_heights_json", "i32"},
      {"UPDATE terrain_chunks SET tile_materials_json = '{\"a\":\"b\"}' WHERE x = 1",
       "table terrain_chunks, row (1, 0), column tile_materials_json", "a sequence"},
      {"UPDATE terrain_chunks SET tile_materials_json = x'5b5d' WHERE x = 1",
       "table terrain_chunks, row (1, 0), column tile_materials_json", "found BLOB of 2 bytes"},
      // Both list texts are read before the size and before either is decoded.
      {"UPDATE terrain_chunks SET size = -1, tile_materials_json = x'5b5d' WHERE x = 1",
       "table terrain_chunks, row (1, 0), column tile_materials_json", "found BLOB of 2 bytes"},
      {"UPDATE terrain_chunks SET corner_heights_json = 'not json', tile_materials_json = x'5b5d' WHERE x = 1",
       "table terrain_chunks, row (1, 0), column tile_materials_json", "expected TEXT, found BLOB"},
      {"UPDATE trees SET data_json = '{\"tree_id\":\"tree-000001\"}' WHERE tree_id = 'tree-000001'",
       "table trees, row \"tree-000001\", column data_json", "missing field `species`"},
      {"UPDATE trees SET tree_id = x'74' WHERE tree_id = 'tree-000002'",
       "table trees, row BLOB of 1 bytes, column tree_id", "expected TEXT"},
      {"UPDATE item_piles SET data_json = CAST(x'7bff' AS TEXT)", "table item_piles, row \"pile-1\", column data_json",
       "not valid UTF-8"},
      {"UPDATE item_piles SET data_json = '{\"item_pile_id\":\"pile-1\",\"position\":[0,0,0],\"rotation_y\":0}'",
       "table item_piles, row \"pile-1\", column data_json", "missing field `items`"},
      {"UPDATE characters SET data_json = '[]'", "table characters, row \"player-1\", column data_json",
       "struct CharacterState"},
      {"UPDATE characters SET data_json = '{\"character_id\":\"player-1\",\"position\":[null,0,0]}'",
       "table characters, row \"player-1\", column data_json", "f32"},
      {"UPDATE characters SET data_json = 42", "table characters, row \"player-1\", column data_json",
       "struct CharacterState"},
      // A number beyond the float range reads as an infinity that no save
      // could write back.
      {"UPDATE trees SET data_json = json_set(data_json, '$.yaw', 1e39) WHERE tree_id = 'tree-000002'",
       "table trees, row \"tree-000002\", column data_json", "yaw is not a finite number"},
      {"UPDATE item_piles SET data_json = json_set(data_json, '$.position[1]', -1e39)",
       "table item_piles, row \"pile-1\", column data_json", "position[1] is not a finite number"},
      {"UPDATE characters SET data_json = json_set(data_json, '$.skills.mining.xp', 1e300)",
       "table characters, row \"player-1\", column data_json", "skills.mining.xp is not a finite number"},
  };
  // Every case starts from a fresh saved sample. The store is closed before the bytes are compared
  // again, so the comparison covers anything the store could have written during the failed load.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    const std::string path = saved_sample(dir);
    change_rows(path, c.sql);
    const std::string before = testing::file_bytes(path);
    {
      auto store = testing::open_store(path);
      ASSERT_NE(store, nullptr);
      auto loaded = store->load("local");
      if (c.place == nullptr) {
        EXPECT_TRUE(loaded) << loaded.error().message;
      } else {
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind, StoreErrorKind::bad_row);
        const std::string prefix = std::string("loading world \"local\": ") + c.place + ": ";
        EXPECT_EQ(loaded.error().message.substr(0, prefix.size()), prefix) << loaded.error().message;
        EXPECT_NE(loaded.error().message.find(c.cause, prefix.size()), std::string::npos) << loaded.error().message;
      }
    }
    EXPECT_EQ(testing::file_bytes(path), before);
  }
}

// Another process rewrites the world over and over; every load must give
// one committed state: the seed and every character from the same write.
TEST(WorldStoreLoad, ReadsOneCommittedStateWhileAnotherProcessWrites) {
  // With 200 characters and 500 extra trees, each load takes long enough for the writer's commits
  // to land while it runs. The map keys are distinct, while every record's id is "c".
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  world::World world = testing::sample_world();
  world.map_seed = 0;
  world.characters.clear();
  protocol::CharacterState unnamed;
  unnamed.character_id = "c";
  for (int i = 0; i < 200; ++i) world.characters[std::to_string(i)] = unnamed;
  for (int i = 0; i < 500; ++i) {
    protocol::TreeInstance tree = world.trees.begin()->second;
    tree.tree_id = "t-" + std::to_string(i);
    world.trees[tree.tree_id] = tree;
  }
  auto store = testing::open_store(path);
  ASSERT_TRUE(store->save_all(world));

  std::atomic<bool> stop = false;
  std::atomic<int> writes = 0;
  std::thread writer([&] {
    auto db = testing::raw_connection(path);
    SQLite::Statement seed(db, "UPDATE worlds SET map_seed = ?1 WHERE world_id = 'local'");
    SQLite::Statement characters(db, "UPDATE characters SET data_json = ?1 WHERE world_id = 'local'");
    // Generation g sets map_seed to g and every character's position[0] to g in a single
    // transaction. A load that mixed two commits would show a character whose x differs from the
    // seed. The statements are prepared once and reset after each step so they can be used again.
    for (int generation = 1; !stop; ++generation) {
      protocol::CharacterState character;
      character.character_id = "c";
      character.position[0] = static_cast<float>(generation);
      db.exec("BEGIN IMMEDIATE");
      seed.bind(1, generation);
      seed.exec();
      seed.reset();
      characters.bind(1, protocol::encode_text(character));
      characters.exec();
      characters.reset();
      db.exec("COMMIT");
      ++writes;
    }
  });
  int mixed = 0;
  for (int round = 0; round < 10; ++round) {
    auto loaded = store->load("local");
    ASSERT_TRUE(loaded) << loaded.error().message;
    for (const auto& [id, character] : loaded->world.characters) {
      // The break counts a load at most once, however many of its characters disagree.
      if (character.position[0] != static_cast<float>(loaded->world.map_seed)) {
        ++mixed;
        break;
      }
    }
  }
  stop = true;
  writer.join();
  // At least one write must have committed, or the loads proved nothing about reading during
  // writes.
  EXPECT_GT(writes.load(), 0);
  EXPECT_EQ(mixed, 0);
}

// --- Saving and writing through: what ends up stored, rows updated in place,
// transactions that store all or nothing, and records the store refuses
// because they could not be loaded again.

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// NaN and the infinities are values that no row could be loaded from again, so writes that hold
// them must be refused.
constexpr float inf = std::numeric_limits<float>::infinity();

// Gives -1 when no row matches. An UPDATE keeps a row's rowid, while a delete followed by an
// insert gives the row a new one.
std::int64_t rowid_of(const std::string& path, const std::string& table, const std::string& where) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  SQLite::Statement row(db, "SELECT rowid FROM " + table + " WHERE " + where);
  return row.executeStep() ? row.getColumn(0).getInt64() : -1;
}

// The first column of the first row, as text, read on a separate read-only connection.
std::string column_of(const std::string& path, const std::string& sql) {
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  return db.execAndGet(sql).getString();
}

// Returns an empty world on failure, so the caller's comparison fails as well. It also requires a
// stored row and no replaced documents, because every world these tests save must read back whole.
world::World load_or_fail(WorldStore& store, std::string_view world_id) {
  auto loaded = store.load(world_id);
  if (!loaded) {
    ADD_FAILURE() << loaded.error().message;
    return {};
  }
  EXPECT_TRUE(loaded->stored);
  EXPECT_TRUE(loaded->replaced_documents.empty());
  return std::move(loaded->world);
}

// A load that fails part way through its rows leaves no read open and no
// transaction behind: the same store then writes, commits and loads.
TEST(WorldStoreLoad, TheStoreWorksOnAfterAFailedLoad) {
  // Damages one row in the worlds table, one in terrain_chunks and one in characters. After the
  // failed load, the repair must commit through the same store, leave no transaction open, and
  // give back exactly the sample world.
  struct Case {
    const char* name;
    const char* damage;
    std::function<StoreResult<void>(WorldStore&)> repair;
  };
  const world::World sample = testing::sample_world();
  const Case cases[] = {
      {"the world's row", "UPDATE worlds SET map_seed = 'seed' WHERE world_id = 'local'",
       [&](WorldStore& s) { return s.save_all(sample); }},
      {"a chunk row", "UPDATE terrain_chunks SET size = -1 WHERE world_id = 'local'",
       [&](WorldStore& s) {
         std::vector<world::TerrainChunk> chunks;
         for (const auto& [coord, chunk] : sample.chunks) chunks.push_back(chunk);
         // Upserting every chunk overwrites the row whose size was set to -1.
         return s.upsert_chunks("local", chunks);
       }},
      {"a character row", "UPDATE characters SET data_json = '{' WHERE world_id = 'local' AND character_id = 'player-1'",
       [&](WorldStore& s) { return s.upsert_character("local", sample.characters.at("player-1")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = saved_sample(dir);
    change_rows(path, c.damage);
    auto store = testing::open_store(path);
    const auto failed = store->load("local");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, StoreErrorKind::bad_row);
    const auto repaired = c.repair(*store);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_NE(sqlite3_get_autocommit(WorldStoreTestAccess::connection(*store).getHandle()), 0);
    EXPECT_EQ(load_or_fail(*store, "local"), sample);
  }
}

// All forty seeds share one store, and many of their worlds are "local", so each save must fully
// replace the rows of the world saved before it for the loads to compare equal.
TEST(WorldStoreSave, RandomWorldsLoadBackEqual) {
  TempDir dir;
  auto store = testing::open_store(dir.file("world.sqlite3"));
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    const world::World world = testing::random_world(seed);
    const auto saved = store->save_all(world);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(load_or_fail(*store, world.world_id), world);
  }
}

// Shrinks "local" in every table and changes every dimension. The counts show that a save deletes
// the rows its world no longer has, and "other" must stay as saved. The caves text comes back with
// its keys sorted, mines before version.
TEST(WorldStoreSave, ReplacesWhatWasStoredForThatWorldOnly) {
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  ASSERT_TRUE(store->save_all(testing::sample_world("other")));
  ASSERT_TRUE(store->save_all(testing::sample_world()));

  world::World world = testing::sample_world();
  world.chunks.clear();
  world.trees.erase("tree-000001");
  world.item_piles.clear();
  world.characters.clear();
  world.map_seed = -7;
  world.chunk_tiles_per_side = 16;
  world.chunks_x = 3;
  world.chunks_y = 4;
  world.tile_size = 1.5f;
  world.height_step = 0.25f;
  world.structures = json::array({1, 2});
  world.caves = world::WorldCaves(json::parse(R"({"version":3,"mines":[]})"));
  ASSERT_TRUE(store->save_all(world));
  EXPECT_EQ(load_or_fail(*store, "local"), world);
  EXPECT_EQ(column_of(path, "SELECT count(*) FROM terrain_chunks WHERE world_id = 'local'"), "0");
  EXPECT_EQ(column_of(path, "SELECT count(*) FROM trees WHERE world_id = 'local'"), "1");
  EXPECT_EQ(column_of(path, "SELECT count(*) FROM characters WHERE world_id = 'local'"), "0");
  world.trees.clear();
  ASSERT_TRUE(store->save_all(world));
  EXPECT_EQ(column_of(path, "SELECT count(*) FROM trees WHERE world_id = 'local'"), "0");
  EXPECT_EQ(load_or_fail(*store, "other"), testing::sample_world("other"));
  EXPECT_EQ(column_of(path, "SELECT caves_json FROM worlds WHERE world_id = 'local'"),
            R"({"mines":[],"version":3})");
}

// Entity rows go under the map's keys, chunk rows under the chunks' own
// coordinates, whatever the records or keys say besides.
TEST(WorldStoreSave, WritesEntitiesUnderTheirKeysAndChunksUnderTheirOwnCoordinates) {
  // The tree is filed under map key "key-tree" while its record still says tree-000001. The chunk
  // is put under map key {7, 7} but still carries x = 1, z = 0. Rows follow the map key for
  // entities and the chunk's own fields for chunks, and loading rebuilds the keys from the rows.
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  world::World world = testing::sample_world();
  world.trees["key-tree"] = world.trees.at("tree-000001");
  world.trees.erase("tree-000001");
  world.chunks[{7, 7}] = world.chunks.at({1, 0});
  world.chunks.erase({1, 0});
  ASSERT_TRUE(store->save_all(world));
  EXPECT_EQ(column_of(path, "SELECT group_concat(tree_id) FROM (SELECT tree_id FROM trees ORDER BY tree_id)"),
            "key-tree,tree-000002");
  EXPECT_EQ(column_of(path, "SELECT count(*) FROM terrain_chunks WHERE x = 1 AND z = 0"), "1");
  EXPECT_EQ(column_of(path, "SELECT count(*) FROM terrain_chunks WHERE x = 7"), "0");
  const world::World loaded = load_or_fail(*store, "local");
  EXPECT_EQ(loaded.trees.at("key-tree").tree_id, "tree-000001");
  EXPECT_TRUE(loaded.chunks.contains({1, 0}));
}

// Times are left out of the dumps because the second save may change updated_at. Everything else
// must be identical.
TEST(WorldStoreSave, SavingTwiceUpdatesTheWorldsRowInPlace) {
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  ASSERT_TRUE(store->save_all(testing::sample_world()));
  const std::int64_t rowid = rowid_of(path, "worlds", "world_id = 'local'");
  const std::string rows = testing::dump_rows(path, false);
  ASSERT_TRUE(store->save_all(testing::sample_world()));
  EXPECT_EQ(testing::dump_rows(path, false), rows);
  // A replacing insert would have given the row a new rowid (and cascaded
  // through every table of the world).
  EXPECT_EQ(rowid_of(path, "worlds", "world_id = 'local'"), rowid);
}

// Each failure leaves every row as it was, `updated_at` included.
TEST(WorldStoreSave, AFailedWriteChangesNothing) {
  // Each case gives the write, the error kind it must fail with, and a piece of the message. The
  // dump with times, taken before the write, must equal the one after.
  struct Case {
    const char* name;
    std::function<StoreResult<void>(WorldStore&)> write;
    StoreErrorKind kind;
    const char* message;
  };
  // A copy of the sample world with one change made by the given function.
  const auto with = [](const std::function<void(world::World&)>& change) {
    world::World world = testing::sample_world();
    change(world);
    return world;
  };
  const auto character = [] { return testing::sample_world().characters.at("player-1"); };
  const auto tree = [] { return testing::sample_world().trees.at("tree-000001"); };
  // A chunk of size 1 at (x, 3), with four corner heights and the given material.
  const auto chunk = [](std::int32_t x, const char* material) {
    world::TerrainChunk c{x, 3, 1, {1, 2, 3, 4}, {material}};
    return c;
  };
  // A cave system holding an infinite height writes null there.
  const auto infinite_floor_records = [&] {
    // A floor at infinity. The case that uses these records is refused while they are checked, and
    // when turned into a document they give null, which the document case then refuses on reading
    // back.
    world::CaveSystem caves;
    caves.open_mine({1, 2}, world::CardinalSide::north, "player-1", inf);
    return caves;
  };
  const auto caves_with_infinite_floor = [&] { return infinite_floor_records().to_json(); };
  // Records found unwritable before their text is written.
  const auto records_holding_nan = [&] {
    world::CaveSystem caves;
    caves.connections.push_back({"k", "a", "b", world::CardinalSide::north, nan});
    return world::WorldCaves(std::move(caves));
  };
  const auto caves_holding_nan = [&] {
    // The fifth entry of the connection is replaced by NaN, so the document itself holds a value
    // that has no JSON number.
    json caves = json::parse(R"({"version":3,"connections":[["k","a","b","north",0.0]]})");
    caves["connections"][0][4] = static_cast<double>(nan);
    return caves;
  };
  const Case cases[] = {
      {"two chunks with the same coordinates",
       [&](WorldStore& s) {
         return s.save_all(with([](world::World& w) {
           auto copy = w.chunks.at({0, 0});
           // The copy keeps x = 0 and z = 0, so the second insert hits the terrain_chunks primary
           // key and the whole save, with its earlier deletes and inserts, is rolled back.
           w.chunks[{9, 9}] = copy;
         }));
       },
       StoreErrorKind::database, "saving world \"local\": table terrain_chunks, row (0, 0): UNIQUE constraint failed"},
      {"tree with a NaN yaw",
       [&](WorldStore& s) { return s.save_all(with([](world::World& w) { w.trees["tree-000002"].yaw = nan; })); },
       StoreErrorKind::refused_write, "saving world \"local\": tree \"tree-000002\": yaw is not a finite number"},
      {"item pile with an infinite height",
       [&](WorldStore& s) {
         return s.save_all(with([](world::World& w) { w.item_piles["pile-1"].position[1] = inf; }));
       },
       StoreErrorKind::refused_write, "item pile \"pile-1\": position[1] is not a finite number"},
      {"character with a NaN skill",
       [&](WorldStore& s) {
         return s.save_all(with([](world::World& w) { w.characters["player-1"].skills["mining"].xp = nan; }));
       },
       StoreErrorKind::refused_write, "character \"player-1\": skills.mining.xp is not a finite number"},
      {"infinite tile size",
       [&](WorldStore& s) { return s.save_all(with([](world::World& w) { w.tile_size = inf; })); },
       StoreErrorKind::refused_write, "saving world \"local\": tile_size must be a finite number above 0, got inf"},
      {"chunk side of 0",
       [&](WorldStore& s) { return s.save_all(with([](world::World& w) { w.chunk_tiles_per_side = 0; })); },
       StoreErrorKind::refused_write, "chunk_tiles_per_side must be at least 1, got 0"},
      {"cave document holding an infinite height",
       [&](WorldStore& s) { return s.save_all(with([&](world::World& w) { w.caves = world::WorldCaves(caves_with_infinite_floor()); })); },
       StoreErrorKind::refused_write,
       "saving world \"local\": table worlds, row \"local\", column caves_json: cells[0].ceiling_height: "
       "invalid type: null, expected f32"},
      {"cave records holding an infinite height",
       [&](WorldStore& s) {
         return s.save_all(with([&](world::World& w) { w.caves = world::WorldCaves(infinite_floor_records()); }));
       },
       StoreErrorKind::refused_write,
       "saving world \"local\": table worlds, row \"local\", column caves_json: cells[0].floor_height is not a "
       "finite number"},
      {"batch with cave records holding a NaN after a sound character",
       [&](WorldStore& s) {
         return s.write_batch("local", WriteBatch().upsert_character(character()).update_caves(records_holding_nan()));
       },
       StoreErrorKind::refused_write,
       "writing to world \"local\": table worlds, row \"local\", column caves_json: connections[0].slope_degrees "
       "is not a finite number"},
      {"cave document that would not be read whole",
       [&](WorldStore& s) {
         return s.save_all(with([](world::World& w) { w.caves = world::WorldCaves(json::parse(R"({"version":4,"cells":[]})")); }));
       },
       StoreErrorKind::refused_write, "column caves_json: a document whose version is integer `4`"},
      {"caves update holding a NaN",
       [&](WorldStore& s) { return s.update_caves("local", caves_holding_nan()); },
       StoreErrorKind::refused_write,
       "writing to world \"local\": table worlds, row \"local\", column caves_json: connections[0].slope_degrees "
       "is not a finite number"},
      {"batch with an unreadable cave document after a sound character",
       [&](WorldStore& s) {
         return s.write_batch("local", WriteBatch().upsert_character(character()).update_caves(caves_with_infinite_floor()));
       },
       StoreErrorKind::refused_write, "column caves_json: cells[0].ceiling_height: invalid type: null, expected f32"},
      {"character refused by the database",
       [&](WorldStore& s) {
         // The new character's id matches the trigger installed below, so the database aborts the
         // insert partway through the save.
         return s.save_all(with([](world::World& w) { w.characters["refused"].character_id = "refused"; }));
       },
       StoreErrorKind::database, "table characters, row \"refused\": refused by the test"},
      {"upsert of a character with an infinite hp",
       [&](WorldStore& s) {
         auto c = character();
         c.stats.hp.current = -inf;
         return s.upsert_character("local", c);
       },
       StoreErrorKind::refused_write,
       "writing to world \"local\": character \"player-1\": stats.hp.current is not a finite number"},
      {"upsert of a tree with a NaN jitter",
       [&](WorldStore& s) {
         auto t = tree();
         t.jitter[0] = nan;
         return s.upsert_tree("local", t);
       },
       StoreErrorKind::refused_write, "tree \"tree-000001\": jitter[0] is not a finite number"},
      {"upsert of a character whose id is not UTF-8",
       [&](WorldStore& s) {
         auto c = character();
         c.character_id = "bad\xff";
         return s.upsert_character("local", c);
       },
       StoreErrorKind::refused_write, "table characters, row \"bad\\xFF\", column character_id"},
      // The text is checked where the writer met a string beyond ASCII; a
      // float that is not finite is still named first.
      {"upsert of a character whose item id is not UTF-8",
       [&](WorldStore& s) {
         auto c = character();
         c.inventory.push_back({"\xe2\x82", 1});
         return s.upsert_character("local", c);
       },
       StoreErrorKind::refused_write,
       "writing to world \"local\": table characters, row \"player-1\", column data_json: the text "
       "\"{\\\"character_id\\\":\\\"player-1\\\""},
      {"upsert of a character with a NaN position and a skill name that is not UTF-8",
       [&](WorldStore& s) {
         auto c = character();
         c.position[0] = nan;
         c.skills["\xff"].xp = 1.0f;
         // The position is NaN and the skill name is not UTF-8. The NaN must be the one named.
         return s.upsert_character("local", c);
       },
       StoreErrorKind::refused_write, "writing to world \"local\": character \"player-1\": position[0] is not a finite number"},
      {"upsert of a tree whose state is not UTF-8",
       [&](WorldStore& s) {
         auto t = tree();
         t.state = "fallen\xed\xa0\x80";
         return s.upsert_tree("local", t);
       },
       StoreErrorKind::refused_write, "table trees, row \"tree-000001\", column data_json: the text "},
      {"save of a tree whose species is not UTF-8",
       [&](WorldStore& s) { return s.save_all(with([](world::World& w) { w.trees["tree-000002"].species = "\xc0\xaf"; })); },
       StoreErrorKind::refused_write, "saving world \"local\": table trees, row \"tree-000002\", column data_json: the text "},
      {"batch with a character whose skill name is not UTF-8 after a sound tree",
       [&](WorldStore& s) {
         auto c = character();
         c.skills["\xf8"].xp = 1.0f;
         return s.write_batch("local", WriteBatch().upsert_tree(tree()).upsert_character(c));
       },
       StoreErrorKind::refused_write,
       "writing to world \"local\": table characters, row \"player-1\", column data_json: the text "},
      {"chunks of which the second has a material that is not UTF-8",
       [&](WorldStore& s) {
         const std::vector<world::TerrainChunk> chunks = {chunk(7, "grass"), chunk(8, "\xc0")};
         // The first chunk is valid, but it must not be stored either, because the second chunk's
         // material fails the whole call.
         return s.upsert_chunks("local", chunks);
       },
       StoreErrorKind::refused_write, "table terrain_chunks, row (8, 3), column tile_materials_json"},
      {"structures with text that is not UTF-8",
       [&](WorldStore& s) { return s.update_structures("local", json::array({"\xed\xa0\x80"})); },
       StoreErrorKind::refused_write, "table worlds, row \"local\", column structures_json"},
      {"batch with a NaN tree after a sound character",
       [&](WorldStore& s) {
         auto t = tree();
         t.scale = nan;
         return s.write_batch("local", WriteBatch().upsert_character(character()).upsert_tree(t));
       },
       StoreErrorKind::refused_write, "tree \"tree-000001\": scale is not a finite number"},
      {"batch whose last write the database refuses",
       [&](WorldStore& s) {
         auto c = character();
         c.character_id = "refused";
         // The batch runs one write of each kind before the character that the trigger refuses,
         // and all six earlier writes must be undone.
         return s.write_batch("local", WriteBatch()
                                           .upsert_tree(tree())
                                           .delete_tree("tree-000002")
                                           .delete_item_pile("pile-1")
                                           .upsert_chunk(chunk(0, "rock"))
                                           .update_structures(json::array())
                                           .update_caves(json::parse(R"({"version":3})"))
                                           .upsert_character(c));
       },
       StoreErrorKind::database, "refused by the test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("world.sqlite3");
    auto store = testing::open_store(path);
    ASSERT_TRUE(store->save_all(testing::sample_world()));
    // The trigger is created through a separate connection after the sample is saved, so the
    // sample save is not affected. It aborts any insert of a character with the id "refused".
    testing::raw_connection(path).exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON characters WHEN NEW.character_id = 'refused' "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    const std::string before = testing::dump_rows(path);
    const auto result = c.write(*store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
    EXPECT_EQ(testing::dump_rows(path), before);
  }
}

// Upserts one existing chunk and one new chunk, updates player-1 and adds player-2. It deletes a
// tree that does not exist and deletes the same pile twice, and both still succeed. Updates to the
// world "nowhere" succeed without creating a worlds row, which the count of 1 shows. The rowids
// show that rows are updated in place.
TEST(WorldStoreSave, WriteThroughUpdatesRowsInPlace) {
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  world::World world = testing::sample_world();
  ASSERT_TRUE(store->save_all(world));
  const auto chunk_row = rowid_of(path, "terrain_chunks", "x = 0 AND z = 0");
  const auto character_row = rowid_of(path, "characters", "character_id = 'player-1'");
  const auto tree_row = rowid_of(path, "trees", "tree_id = 'tree-000001'");

  const std::vector<world::TerrainChunk> chunks = {{0, 0, 1, {9, 8, 7, 6}, {"packed_dirt"}},
                                                   {5, -5, 1, {1, 1, 1, 1}, {"sand"}}};
  ASSERT_TRUE(store->upsert_chunks("local", chunks));
  for (const auto& chunk : chunks) world.chunks[{chunk.x, chunk.z}] = chunk;

  protocol::CharacterState character = world.characters.at("player-1");
  character.inventory.push_back({"log", 4});
  ASSERT_TRUE(store->upsert_character("local", character));
  world.characters["player-1"] = character;
  character.character_id = "player-2";
  ASSERT_TRUE(store->upsert_character("local", character));
  world.characters["player-2"] = character;

  protocol::TreeInstance tree = world.trees.at("tree-000001");
  tree.state = "fallen";
  ASSERT_TRUE(store->upsert_tree("local", tree));
  world.trees["tree-000001"] = tree;
  ASSERT_TRUE(store->delete_tree("local", "tree-000002"));
  world.trees.erase("tree-000002");
  ASSERT_TRUE(store->delete_tree("local", "no-such-tree"));
  ASSERT_TRUE(store->delete_item_pile("local", "pile-1"));
  world.item_piles.erase("pile-1");
  ASSERT_TRUE(store->delete_item_pile("local", "pile-1"));

  const json structures = json::parse(R"({"surface_scaffolds":[],"scaffolds":[{"tile":[1,2],"height":1.5}]})");
  ASSERT_TRUE(store->update_structures("local", structures));
  world.structures = structures;
  ASSERT_TRUE(store->update_caves("local", json::parse(R"({"version":3})")));
  world.caves = world::WorldCaves(json::parse(R"({"version":3})"));
  ASSERT_TRUE(store->update_caves("nowhere", json::object()));
  ASSERT_TRUE(store->update_structures("nowhere", json::object()));

  EXPECT_EQ(load_or_fail(*store, "local"), world);
  EXPECT_EQ(column_of(path, "SELECT structures_json FROM worlds WHERE world_id = 'local'"),
            R"({"scaffolds":[{"height":1.5,"tile":[1,2]}],"surface_scaffolds":[]})");
  EXPECT_EQ(column_of(path, "SELECT count(*) FROM worlds"), "1");
  EXPECT_EQ(rowid_of(path, "terrain_chunks", "x = 0 AND z = 0"), chunk_row);
  EXPECT_EQ(rowid_of(path, "characters", "character_id = 'player-1'"), character_row);
  EXPECT_EQ(rowid_of(path, "trees", "tree_id = 'tree-000001'"), tree_row);
}

// One batch holds a write of every kind. The expected world is changed in the same way, and an
// empty batch must succeed too.
TEST(WorldStoreSave, ABatchStoresAllItsWrites) {
  TempDir dir;
  auto store = testing::open_store(dir.file("world.sqlite3"));
  world::World world = testing::sample_world();
  ASSERT_TRUE(store->save_all(world));
  protocol::CharacterState character = world.characters.at("player-1");
  character.skills["forestry"].xp = 3.0f;
  protocol::TreeInstance tree = world.trees.at("tree-000002");
  tree.state = "fallen";
  world::TerrainChunk chunk = world.chunks.at({1, 0});
  chunk.tile_materials[0] = "packed_dirt";
  WriteBatch batch;
  batch.upsert_character(character)
      .upsert_tree(tree)
      .delete_tree("tree-000001")
      .delete_item_pile("pile-1")
      .upsert_chunk(chunk)
      .update_structures(json::object())
      .update_caves(json::parse(R"({"entrances":[{"tile":[4,5]}]})"));
  const auto written = store->write_batch("local", batch);
  ASSERT_TRUE(written) << written.error().message;
  world.characters["player-1"] = character;
  world.trees["tree-000002"] = tree;
  world.trees.erase("tree-000001");
  world.item_piles.erase("pile-1");
  world.chunks[{1, 0}] = chunk;
  world.structures = json::object();
  world.caves = world::WorldCaves(json::parse(R"({"entrances":[{"tile":[4,5]}]})"));
  EXPECT_EQ(load_or_fail(*store, "local"), world);
  EXPECT_TRUE(store->write_batch("local", WriteBatch()));
}

// Every statement an operation runs, its transaction's BEGIN, COMMIT and
// ROLLBACK too, was prepared when the store opened: no operation prepares
// one. SQLite calls the authorizer while it prepares a statement, so the
// calls count preparations; setting it expires the prepared statements, so a
// first round of the operations prepares them again before the counted one.
TEST(WorldStoreSave, OperationsPrepareNoStatement) {
  // The captureless lambda converts to the C function pointer that sqlite3_set_authorizer takes.
  // It counts into `preparations` through the user data pointer, and returns SQLITE_OK so that
  // every statement is still allowed.
  TempDir dir;
  auto store = testing::open_store(dir.file("world.sqlite3"));
  const world::World world = testing::sample_world();
  ASSERT_TRUE(store->save_all(world));
  int preparations = 0;
  sqlite3* handle = WorldStoreTestAccess::connection(*store).getHandle();
  sqlite3_set_authorizer(
      handle,
      [](void* count, int, const char*, const char*, const char*, const char*) {
        ++*static_cast<int*>(count);
        return SQLITE_OK;
      },
      &preparations);
  const std::vector<world::TerrainChunk> chunks = {world.chunks.at({1, 0})};
  protocol::CharacterState refused = world.characters.at("player-1");
  // An infinite height that is refused inside the batch's transaction, so that the rollback path
  // is counted too.
  refused.position[1] = std::numeric_limits<float>::infinity();
  const auto operations = [&] {
    EXPECT_TRUE(store->save_all(world));
    EXPECT_TRUE(store->load("local"));
    EXPECT_TRUE(store->upsert_character("local", world.characters.at("player-1")));
    EXPECT_TRUE(store->upsert_tree("local", world.trees.at("tree-000001")));
    EXPECT_TRUE(store->upsert_chunks("local", chunks));
    EXPECT_TRUE(store->update_structures("local", world.structures));
    EXPECT_TRUE(store->update_caves("local", json::parse(R"({"entrances":[]})")));
    EXPECT_TRUE(store->delete_tree("local", "tree-000002"));
    EXPECT_TRUE(store->delete_item_pile("local", "pile-1"));
    EXPECT_TRUE(store->write_batch("local", WriteBatch()
                                                .upsert_character(world.characters.at("player-1"))
                                                .upsert_tree(world.trees.at("tree-000002"))
                                                .delete_tree("tree-000001")
                                                .delete_item_pile("pile-1")
                                                .upsert_chunk(chunks[0])
                                                .update_structures(world.structures)
                                                .update_caves(world.caves)));
    // Refused inside its transaction, which is rolled back.
    EXPECT_FALSE(store->write_batch("local", WriteBatch().upsert_character(refused)));
  };
  operations();
  // The first round prepares again the statements that setting the authorizer expired. The count
  // is reset before the second round, which must prepare none. The authorizer is removed at the
  // end.
  preparations = 0;
  operations();
  EXPECT_EQ(preparations, 0);
  sqlite3_set_authorizer(handle, nullptr, nullptr);
}

// The world's cave records are stored as the text of their document, the
// text shared with the batch rather than copied, and load back as that
// document.
TEST(WorldStoreSave, CaveRecordsAreStoredAsTheTextOfTheirDocument) {
  // Opens two mines, one with a creator and one without. The stored column must equal the text of
  // the records' document exactly.
  TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  auto store = testing::open_store(path);
  world::World world = testing::sample_world();
  world::CaveSystem caves;
  caves.open_mine({3, 4}, world::CardinalSide::west, "player-1", 2.1f);
  caves.open_mine({-3, 4}, world::CardinalSide::south, std::nullopt, -0.3f);
  world.caves = world::WorldCaves(caves);
  ASSERT_TRUE(store->save_all(world));
  const std::string select = "SELECT caves_json FROM worlds WHERE world_id = 'local'";
  EXPECT_EQ(column_of(path, select), protocol::to_text(caves.to_json()));
  EXPECT_EQ(load_or_fail(*store, "local"), world);

  // caves_for_change gives records that can be changed. A wall, found by its id, is mined before
  // the batch takes the caves.
  world::CaveRecords& records = world::caves_for_change(world);
  records.mine_wall(*records.caves().minable_wall("cave-cell-000000-wall-0"), -20.0f, 5, world.tile_size);
  WriteBatch batch;
  batch.update_caves(world.caves);
  const auto& update = std::get<WriteBatch::CavesUpdate>(batch.writes().front());
  // same_text checks that the batch holds the records' own text, not an equal copy, and that it
  // found nothing unwritable in it.
  EXPECT_TRUE(update.text.same_text(records.text()));
  EXPECT_FALSE(update.unwritable);
  ASSERT_TRUE(store->write_batch("local", batch));
  EXPECT_EQ(column_of(path, select), protocol::to_text(records.system().to_json()));
  const world::World loaded = load_or_fail(*store, "local");
  // The loaded caves hold a parsed document and compare equal to the changed world.
  EXPECT_NE(loaded.caves.held_document(), nullptr);
  EXPECT_EQ(loaded, world);
}

// --- A server killed at any moment leaves a database that is sound, loads, and
// holds every write it had reported as committed, each batch whole or not at
// all.

constexpr int slots = 4;

// Batch `n` sets every slot character to n and adds tree "t-n".
WriteBatch numbered_batch(std::int64_t n) {
  // Every batch overwrites the same four slot characters with the quantity n, and adds one new
  // tree, "t-n". After batches 0 to k are stored, all slots read k and there are k + 1 numbered
  // trees.
  WriteBatch batch;
  for (int slot = 0; slot < slots; ++slot) {
    protocol::CharacterState character;
    character.character_id = "slot-" + std::to_string(slot);
    character.inventory = {{"batch", static_cast<std::uint32_t>(n)}};
    batch.upsert_character(character);
  }
  protocol::TreeInstance tree;
  tree.tree_id = "t-" + std::to_string(n);
  tree.species = "birch";
  batch.upsert_tree(tree);
  return batch;
}

// Runs in the child: writes batches from `first` on and reports each one
// after its commit, until it is killed.
[[noreturn]] void write_until_killed(const std::string& path, std::int64_t first, int report) {
  // Exit statuses 2 to 4 mark the writer's own failures, so the parent can tell them from a kill.
  // A number is sent only after write_batch has reported its commit. The 8-byte write to a pipe is
  // atomic, so the parent always reads whole numbers.
  auto store = WorldStore::open(path);
  if (!store) ::_exit(2);
  for (std::int64_t n = first;; ++n) {
    if (!(*store)->write_batch("local", numbered_batch(n))) ::_exit(3);
    if (::write(report, &n, sizeof n) != sizeof n) ::_exit(4);
  }
}

TEST(WorldStoreCrash, KilledWritersLeaveWholeCommittedBatches) {
  testing::TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  {
    auto store = testing::open_store(path);
    ASSERT_TRUE(store->save_all(testing::sample_world()));
  }
  // The fixed seed makes the sleep times, and so the moments of the kills, the same from run to
  // run.
  std::mt19937 random(20240611);
  // The numbers continue from one round to the next, so the trees of all earlier writers stay
  // consecutive from 0.
  std::int64_t next = 0;  // the first batch the next writer writes
  int kills_after_a_commit = 0;
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      // write_until_killed never returns, so the child never runs the rest of the test.
      write_until_killed(path, next, fds[1]);
    }
    ::close(fds[1]);
    // Every other round waits for the writer's first commit before the kill
    // is timed, so that a busy machine still kills after commits.
    std::int64_t reported = next - 1;
    std::int64_t n = 0;
    // Even rounds wait for the first report before the random sleep of 0 to 30 ms.
    if (round % 2 == 0 && ::read(fds[0], &n, sizeof n) == sizeof n) reported = n;
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The writer must have died from the kill. A normal exit means it failed on its own with one
    // of the statuses 2 to 4.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself with status " << WEXITSTATUS(status);

    while (::read(fds[0], &n, sizeof n) == sizeof n) reported = n;
    ::close(fds[0]);
    // The 25 even rounds count here whenever their first report arrived, so the final check for
    // more than 25 needs at least one odd round to kill after a commit as well.
    if (reported >= next) ++kills_after_a_commit;

    {
      // A new connection opens the file read-write, so SQLite can recover what the killed writer
      // left behind before the integrity check runs.
      SQLite::Database db(path, SQLite::OPEN_READWRITE);
      ASSERT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
    }
    auto store = testing::open_store(path);
    ASSERT_NE(store, nullptr);
    auto loaded = store->load("local");
    ASSERT_TRUE(loaded) << loaded.error().message;
    const world::World& world = loaded->world;

    // The last stored batch, from the slots, which must all agree.
    std::int64_t stored = -1;
    // The quantity held by slot-0 gives the last stored batch. It stays -1 when no batch was ever
    // stored, and then no slot may exist.
    if (world.characters.contains("slot-0")) stored = world.characters.at("slot-0").inventory.at(0).quantity;
    for (int slot = 0; slot < slots; ++slot) {
      const auto found = world.characters.find("slot-" + std::to_string(slot));
      ASSERT_EQ(found != world.characters.end(), stored >= 0);
      if (stored >= 0) {
        ASSERT_EQ(found->second.inventory.at(0).quantity, stored);
      }
    }
    // Every reported batch must be stored. The stored batch can be ahead of the reported one when
    // the kill came between a commit and its report.
    ASSERT_GE(stored, reported);
    // Exactly the trees of batches 0 to `stored`.
    ASSERT_EQ(world.trees.size(), static_cast<std::size_t>(stored + 1) + testing::sample_world().trees.size());
    for (std::int64_t b = 0; b <= stored; ++b) ASSERT_TRUE(world.trees.contains("t-" + std::to_string(b))) << b;
    // The next writer goes on from the batch after the last one stored, so the numbering stays
    // consecutive.
    next = stored + 1;
  }
  // Most kills should land after some commits; otherwise the test proved little.
  EXPECT_GT(kills_after_a_commit, 25);
}

}  // namespace
}  // namespace orvel::persistence
