// Pending rows: the write batch they make from the world as it stands, their
// split and merge, and the shard's flush of them into a store that refuses
// a row.
#include "simulation/pending_rows.hpp"

#include <gtest/gtest.h>

#include <SQLiteCpp/Statement.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "../persistence/store_test_support.hpp"
#include "shard_test_support.hpp"
#include "simulation/shard.hpp"
#include "support/log.hpp"

namespace orvel::simulation {
namespace {

namespace st = orvel::simulation::testing;
namespace pt = orvel::persistence::testing;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// One line per write, with what tells the stored state apart.
std::vector<std::string> describe(const persistence::WriteBatch& batch) {
  std::vector<std::string> lines;
  for (const auto& write : batch.writes()) {
    lines.push_back(std::visit(
        Overloaded{
            [](const persistence::WriteBatch::ChunkUpsert& w) {
              return "chunk " + std::to_string(w.chunk.x) + "," + std::to_string(w.chunk.z) + " " +
                     w.chunk.tile_materials.at(0);
            },
            [](const persistence::WriteBatch::TreeUpsert& w) { return "tree " + w.tree.tree_id + " " + w.tree.state; },
            [](const persistence::WriteBatch::TreeDeletion& w) { return "delete tree " + w.tree_id; },
            [](const persistence::WriteBatch::ItemPileDeletion& w) { return "delete pile " + w.item_pile_id; },
            [](const persistence::WriteBatch::CharacterUpsert& w) {
              return "character " + w.character.character_id + " " +
                     std::to_string(static_cast<int>(w.character.position[0]));
            },
            [](const persistence::WriteBatch::StructuresUpdate& w) { return "structures " + w.document.at("v").dump(); },
            [](const persistence::WriteBatch::CavesUpdate& w) { return "caves " + w.text.value().at("v").dump(); },
        },
        write));
  }
  return lines;
}

world::World sample() {
  world::World world = st::small_world();
  world::TerrainChunk chunk;
  chunk.x = 1;
  chunk.z = 0;
  chunk.size = 1;
  chunk.corner_heights = {0, 0, 0, 0};
  chunk.tile_materials = {"grass"};
  world.chunks[{1, 0}] = chunk;
  protocol::TreeInstance tree;
  tree.tree_id = "t1";
  tree.state = "standing";
  world.trees["t1"] = tree;
  protocol::ItemPile pile;
  pile.item_pile_id = "p1";
  world.item_piles["p1"] = pile;
  protocol::CharacterState character;
  character.character_id = "a";
  character.position = {3.0f, 0.0f, 0.0f};
  world.characters["a"] = character;
  world.structures = nlohmann::json{{"v", 1}};
  world.caves = world::WorldCaves(nlohmann::json{{"v", 2}});
  return world;
}

// The batch holds each marked row once, in a fixed order, as the world holds
// it when the batch is made; a tree gone from the world is deleted, a chunk
// or character gone is skipped, a pile still in the world is kept.
TEST(PendingRows, BatchTakesTheWorldAsItStands) {
  using Marks = std::function<void(PendingRows&, world::World&)>;
  const struct {
    const char* name;
    Marks marks;
    std::vector<std::string> writes;
  } cases[] = {
      {"nothing", [](PendingRows&, world::World&) {}, {}},
      {"chunk", [](PendingRows& p, world::World&) { p.chunk({1, 0}); }, {"chunk 1,0 grass"}},
      {"chunk not in the world", [](PendingRows& p, world::World&) { p.chunk({0, 0}); }, {}},
      {"tree", [](PendingRows& p, world::World&) { p.tree("t1"); }, {"tree t1 standing"}},
      {"tree cut down", [](PendingRows& p, world::World&) { p.tree("t2"); }, {"delete tree t2"}},
      {"pile removed", [](PendingRows& p, world::World&) { p.item_pile_removed("p2"); }, {"delete pile p2"}},
      {"pile back in the world", [](PendingRows& p, world::World&) { p.item_pile_removed("p1"); }, {}},
      {"character", [](PendingRows& p, world::World&) { p.character("a"); }, {"character a 3"}},
      {"character not in the world", [](PendingRows& p, world::World&) { p.character("b"); }, {}},
      {"documents", [](PendingRows& p, world::World&) { p.caves(); p.structures(); }, {"structures 1", "caves 2"}},
      {"changed after it was marked",
       [](PendingRows& p, world::World& w) {
         p.character("a");
         p.tree("t1");
         w.characters["a"].position[0] = 7.0f;
         w.trees["t1"].state = "fallen";
         w.caves = world::WorldCaves(nlohmann::json{{"v", 9}});
         p.caves();
       },
       {"tree t1 fallen", "character a 7", "caves 9"}},
      {"everything, marked twice, in another order",
       [](PendingRows& p, world::World&) {
         for (int twice = 0; twice < 2; ++twice) {
           p.caves();
           p.character("a");
           p.item_pile_removed("p2");
           p.tree("t2");
           p.tree("t1");
           p.structures();
           p.chunk({1, 0});
         }
       },
       {"chunk 1,0 grass", "tree t1 standing", "delete tree t2", "delete pile p2", "character a 3", "structures 1",
        "caves 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world::World world = sample();
    PendingRows pending;
    c.marks(pending, world);
    EXPECT_EQ(describe(pending.batch(world)), c.writes);
    // One row each when split, and merged back, the same batch.
    std::vector<std::string> split_writes;
    PendingRows merged;
    for (const PendingRows& row : pending.split()) {
      EXPECT_FALSE(row.empty());
      EXPECT_EQ(row.split().size(), 1u);
      for (auto& line : describe(row.batch(world))) split_writes.push_back(line);
      merged.merge(row);
    }
    EXPECT_EQ(split_writes, c.writes);
    EXPECT_EQ(describe(merged.batch(world)), c.writes);
    pending.clear();
    EXPECT_TRUE(pending.empty());
  }
}

std::vector<std::string> stored_character_ids(const std::string& path) {
  SQLite::Database raw = pt::raw_connection(path);
  SQLite::Statement rows(raw, "SELECT character_id FROM characters ORDER BY character_id");
  std::vector<std::string> ids;
  while (rows.executeStep()) ids.push_back(rows.getColumn(0).getString());
  return ids;
}

// A row the store refuses for what it holds (a float that is not finite)
// must not hold back the rows marked with it, nor every later transaction:
// the others are written, and the refused one waits for its next change.
TEST(ShardFlush, RowRefusedByTheStoreDoesNotHoldBackTheOthers) {
  pt::TempDir dir;
  const std::string path = dir.file("world.sqlite3");
  std::shared_ptr<persistence::WorldStore> store = pt::open_store(path);
  ASSERT_TRUE(store->save_all(st::small_world()));
  Shard shard(st::small_world(), store);
  st::LogCapture log;

  const auto set = [&shard](const std::string& id, float hp) {
    protocol::CharacterState& character = shard.world().characters[id];
    character.character_id = id;
    character.stats.hp.current = hp;
    shard.pending().character(id);
  };
  set("bad", std::numeric_limits<float>::infinity());
  set("good", 50.0f);
  shard.flush_pending("sync_character_state");
  EXPECT_TRUE(shard.pending().empty());
  EXPECT_EQ(stored_character_ids(path), std::vector<std::string>{"good"});
  const std::string refusal =
      "error=writing to world \"local\": character \"bad\": stats.hp.current is not a finite number\n";
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                " WARN orvel_simulation::shard: world store write failed operation=\"sync_character_state\" rows=2 " +
                    refusal,
                " WARN orvel_simulation::shard: world store write failed operation=\"sync_character_state\" rows=1 " +
                    refusal}));

  // The next command's rows go through without it.
  set("other", 1.0f);
  shard.flush_pending("give_item");
  EXPECT_EQ(stored_character_ids(path), (std::vector<std::string>{"good", "other"}));
  EXPECT_EQ(log.lines().size(), 2u);

  // Changed again, it is written.
  set("bad", 100.0f);
  shard.flush_pending("sync_character_state");
  EXPECT_EQ(stored_character_ids(path), (std::vector<std::string>{"bad", "good", "other"}));
  EXPECT_EQ(log.lines().size(), 2u);
}

// Without a store nothing is written and nothing stays pending.
TEST(ShardFlush, WithoutAStoreRowsAreDropped) {
  Shard shard(st::small_world(), nullptr);
  shard.pending().character("a");
  shard.pending().caves();
  shard.flush_pending();
  EXPECT_TRUE(shard.pending().empty());
}

}  // namespace
}  // namespace orvel::simulation
