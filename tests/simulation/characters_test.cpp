// Characters: login with the starter kit, item grants, movement reports with
// the recovery of fallen characters, the correction of a world load, the
// cave test, the re-keying of ids at start-up, and a restart that finds
// every character as it was.
#include "simulation/characters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "character_test_support.hpp"
#include "simulation/inventory.hpp"
#include "simulation/shard.hpp"
#include "simulation/skills.hpp"
#include "world/caves.hpp"
#include "world/terrain_queries.hpp"

namespace orvel::simulation {
namespace {

using Stacks = std::vector<protocol::ItemStack>;
// NaN and infinity feed the cases in which positions and stats must be refused or tolerated.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// The flat test world's ground, and where a character stands on it.
constexpr float kGround = 3.0f;
// Standing height, 0.15 above the ground, so 3.15; recovery and correction both put characters
// here.
constexpr float kStand = kGround + 0.15f;
// The middle tile (4, 4) is centred on (1, 1); tile (6, 6) on (5, 5) holds a cave.
const Position kSpawn{1.0f, kStand, 1.0f};
// The starter kit in the order login returns it: six stacks, hence items=6 in the log.
const Stacks kKit{{"shovel", 1}, {"pickaxe", 1}, {"axe", 1}, {"hammer", 1}, {"torch", 1}, {"carving_knife", 1}};
// Each stat pair at 100 of 100; a new character starts with these.
const protocol::CharacterStats kFullStats{{100.0f, 100.0f}, {100.0f, 100.0f}};

// The mine's tile (6, 6) spans 4 to 6 on x and z, so a position such as (5, y, 5) is in a cave.
// Its floor sits at ground height and it records no creator.
world::World world_with_cave() {
  world::World world = testing::flat_world();
  world::CaveSystem caves;
  caves.open_mine(world::GridCoord{6, 6}, protocol::CardinalSide::south, std::nullopt, kGround);
  world.caves = world::WorldCaves(caves);
  return world;
}

// Only id, position and inventory are set; stats and skills keep their defaults.
protocol::CharacterState character_at(const std::string& id, Position position, Stacks inventory = kKit) {
  protocol::CharacterState character;
  character.character_id = id;
  character.position = position;
  character.inventory = std::move(inventory);
  return character;
}

// Exact equality, NaN equal to NaN.
bool same(const Position& a, const Position& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

TEST(Characters, FirstLoginMakesACharacterWithTheKit) {
  testing::ShardOnDisk disk;
  testing::LogCapture log;
  // Login returns the inventory, here the whole kit.
  EXPECT_EQ(Login::perform(disk.shard(), {"Newbie"}), kKit);
  const protocol::CharacterState made = disk.shard().world().characters.at("Newbie");
  EXPECT_EQ(made.character_id, "Newbie");
  // New characters appear on the middle tile at standing height: (1, 3.15, 1).
  EXPECT_EQ(made.position, kSpawn);
  EXPECT_EQ(made.stats, kFullStats);
  EXPECT_TRUE(made.skills.empty());
  EXPECT_EQ(log.matching({" INFO orvel_simulation::inventory: character logged in", "character_id=\"Newbie\"",
                          "items=6"})
                .size(),
            1u);
  // Reopening shows the new character reached the store exactly as made.
  EXPECT_EQ(disk.reopen().characters.at("Newbie"), made);
}

TEST(Characters, LaterLoginChangesNothing) {
  Shard shard(testing::flat_world(), nullptr);
  Login::perform(shard, {"c"});
  GiveItem::perform(shard, {"c", "log", 2});
  // Pending is cleared so the next login can be shown to write nothing.
  shard.pending().clear();
  testing::LogCapture log;
  // The kit plus the granted logs make seven stacks; nothing is added again.
  EXPECT_EQ(Login::perform(shard, {"c"}).size(), 7u);
  EXPECT_TRUE(shard.pending().empty());
  EXPECT_EQ(log.matching({"character logged in", "items=7"}).size(), 1u);
}

TEST(Characters, LoginRepairsKitAndOrigin) {
  struct Case {
    const char* name;
    protocol::CharacterState stored;
    Position position;  // after the login
    Stacks inventory;   // after the login
    bool written;
  };
  // A kit with no hammer but with logs, and below it a kit whose hammer stack is empty.
  const Stacks without_hammer{{"shovel", 1}, {"pickaxe", 1}, {"axe", 1}, {"log", 9}, {"torch", 1}, {"carving_knife", 1}};
  const Stacks empty_hammer{{"shovel", 1}, {"hammer", 0}, {"pickaxe", 1}, {"axe", 1}, {"torch", 1}, {"carving_knife", 1}};
  const Position away{2.0f, 9.0f, 2.0f};
  // A missing hammer is appended at the end and an empty one is topped up where it stands. A
  // position within 0.001 of the origin on every axis, edge included, moves to spawn, while 0.002
  // or NaN stays. `written` is true only when login changed something.
  const std::vector<Case> cases = {
      {"complete", character_at("c", away), away, kKit, false},
      {"hammer_appended", character_at("c", away, without_hammer), away,
       {{"shovel", 1}, {"pickaxe", 1}, {"axe", 1}, {"log", 9}, {"torch", 1}, {"carving_knife", 1}, {"hammer", 1}},
       true},
      {"empty_hammer_topped_up", character_at("c", away, empty_hammer), away,
       {{"shovel", 1}, {"hammer", 1}, {"pickaxe", 1}, {"axe", 1}, {"torch", 1}, {"carving_knife", 1}}, true},
      {"near_origin", character_at("c", {0.0005f, 0.0f, -0.0009f}), kSpawn, kKit, true},
      {"at_origin_edge", character_at("c", {0.001f, -0.001f, 0.0f}), kSpawn, kKit, true},
      {"off_origin", character_at("c", {0.002f, 0.0f, 0.0f}), {0.002f, 0.0f, 0.0f}, kKit, false},
      {"nan_is_not_origin", character_at("c", {kNaN, 0.0f, 0.0f}), {kNaN, 0.0f, 0.0f}, kKit, false},
  };
  for (const Case& c : cases) {
    Shard shard(testing::flat_world(), nullptr);
    shard.world().characters.emplace("c", c.stored);
    EXPECT_EQ(Login::perform(shard, {"c"}), c.inventory) << c.name;
    const protocol::CharacterState& after = shard.world().characters.at("c");
    EXPECT_TRUE(same(after.position, c.position)) << c.name;
    EXPECT_EQ(after.inventory, c.inventory) << c.name;
    // Only a repair leaves the character pending.
    EXPECT_EQ(!shard.pending().empty(), c.written) << c.name;
  }
}

TEST(Characters, GiveItem) {
  testing::ShardOnDisk disk;
  Shard& shard = disk.shard();
  // The first grant makes c with 3 logs; the 5 more below make one stack of 8.
  GiveItem::perform(shard, {"c", "log", 3});
  testing::LogCapture log;
  EXPECT_EQ(GiveItem::perform(shard, {"c", "log", 5}), (Stacks{{"log", 8}}));
  EXPECT_EQ(log.matching({" INFO orvel_simulation::inventory: item granted", "character_id=\"c\"", "item_id=\"log\"",
                          "quantity=5"})
                .size(),
            1u);
  // A grant of nothing still makes the character, without any kit.
  EXPECT_EQ(GiveItem::perform(shard, {"d", "log", 0}), Stacks{});
  // Reopening reads both characters back from the file.
  const world::World stored = disk.reopen();
  EXPECT_EQ(stored.characters.at("c").inventory, (Stacks{{"log", 8}}));
  // "d" stands at spawn with an empty inventory.
  EXPECT_EQ(stored.characters.at("d"), character_at("d", kSpawn, {}));
}

TEST(Characters, MovementReports) {
  struct Case {
    const char* name;
    std::optional<Position> before;  // none: a new character
    Position reported;
    Position stored;
    bool recovered;
  };
  const Position before{2.0f, 5.0f, 2.0f};
  // Heights more than 10 below the ground are recovered to 3.15 on the same x and z with one
  // warning, as are NaN and -inf; 3.0 - 10 = -7.0 is kept but -7.001 is not. Over a cave tile or
  // off the map there is no ground to recover to, so the report stands.
  const std::vector<Case> cases = {
      {"on_ground", before, {1.0f, 4.0f, -3.0f}, {1.0f, 4.0f, -3.0f}, false},
      {"fallen", before, {1.0f, -1000.0f, 1.0f}, {1.0f, kStand, 1.0f}, true},
      {"exactly_ten_below", before, {1.0f, kGround - 10.0f, 1.0f}, {1.0f, kGround - 10.0f, 1.0f}, false},
      {"just_past_ten_below", before, {1.0f, -7.001f, 1.0f}, {1.0f, kStand, 1.0f}, true},
      {"height_nan", before, {1.0f, kNaN, 1.0f}, {1.0f, kStand, 1.0f}, true},
      {"height_infinite", before, {1.0f, -kInf, 1.0f}, {1.0f, kStand, 1.0f}, true},
      {"in_cave_far_below", before, {5.0f, -1000.0f, 5.0f}, {5.0f, -1000.0f, 5.0f}, false},
      {"off_map", before, {100.0f, -1000.0f, 0.0f}, {100.0f, -1000.0f, 0.0f}, false},
      // Not-a-number positions can't be stored: the character stays put.
      {"x_nan_kept_where_it_was", before, {kNaN, 3.0f, 1.0f}, before, false},
      {"x_nan_new_character_at_spawn", std::nullopt, {kNaN, 3.0f, 1.0f}, kSpawn, false},
      {"in_cave_height_nan", before, {5.0f, kNaN, 5.0f}, before, false},
      {"z_infinite", before, {1.0f, 3.0f, kInf}, before, false},
  };
  for (const Case& c : cases) {
    Shard shard(world_with_cave(), nullptr);
    if (c.before) shard.world().characters.emplace("c", character_at("c", *c.before));
    testing::LogCapture log;
    const Position returned = SyncCharacterState::perform(shard, {"c", c.reported, std::nullopt});
    EXPECT_EQ(returned, c.stored) << c.name;
    EXPECT_EQ(shard.world().characters.at("c").position, c.stored) << c.name;
    // Every report leaves the character pending, even one that is refused or changes nothing.
    EXPECT_FALSE(shard.pending().empty()) << c.name;
    const auto warnings =
        log.matching({" WARN orvel_simulation::characters: fallen character recovered to terrain surface",
                      "character_id=\"c\""});
    EXPECT_EQ(warnings.size(), c.recovered ? 1u : 0u) << c.name;
  }
}

TEST(Characters, RecoveryWarningNamesBothPositions) {
  Shard shard(testing::flat_world(), nullptr);
  testing::LogCapture log;
  SyncCharacterState::perform(shard, {"c", {1.5f, -1000.0f, kNaN}, std::nullopt});  // no ground: kept as spawn
  SyncCharacterState::perform(shard, {"c", {1.5f, kNaN, -2.0f}, std::nullopt});
  // Only the second report logs, since the first had no ground to recover to.
  ASSERT_EQ(log.lines().size(), 1u);
  // The warning prints NaN as NaN and whole numbers with one decimal.
  EXPECT_NE(log.lines()[0].find("from=[1.5, NaN, -2.0] to=[1.5, 3.15, -2.0]"), std::string::npos) << log.lines()[0];
}

TEST(Characters, ReportedStats) {
  const protocol::CharacterStats tired{{80.0f, 100.0f}, {12.5f, 90.0f}};
  struct Case {
    const char* name;
    std::optional<protocol::CharacterStats> reported;
    protocol::CharacterStats stored;
  };
  // Reported stats replace the stored pair whole; one NaN or infinite value refuses them all,
  // leaving a new character's full stats.
  const std::vector<Case> cases = {
      {"none", std::nullopt, kFullStats},
      {"replaced_whole", tired, tired},
      {"nan_refused", protocol::CharacterStats{{kNaN, 100.0f}, {12.5f, 90.0f}}, kFullStats},
      {"infinite_refused", protocol::CharacterStats{{80.0f, 100.0f}, {12.5f, kInf}}, kFullStats},
  };
  for (const Case& c : cases) {
    Shard shard(testing::flat_world(), nullptr);
    SyncCharacterState::perform(shard, {"c", kSpawn, c.reported});
    EXPECT_EQ(shard.world().characters.at("c").stats, c.stored) << c.name;
  }
}

TEST(Characters, WorldLoadCorrection) {
  struct Case {
    const char* name;
    Position before;
    Position after;
  };
  // Up to 0.0005 below standing height is tolerated and a whole unit below is raised. Off the map
  // or with NaN x the character goes to spawn; over a cave it is left where it is.
  const std::vector<Case> cases = {
      {"just_below_tolerated", {1.0f, kStand - 0.0005f, 1.0f}, {1.0f, kStand - 0.0005f, 1.0f}},
      {"one_below_raised", {1.0f, kStand - 1.0f, 1.0f}, {1.0f, kStand, 1.0f}},
      {"above_left", {1.0f, 50.0f, 1.0f}, {1.0f, 50.0f, 1.0f}},
      {"off_map_to_spawn", {100.0f, 3.0f, 0.0f}, kSpawn},
      {"no_x_to_spawn", {kNaN, 3.0f, 1.0f}, kSpawn},
      {"height_nan_raised", {1.0f, kNaN, 1.0f}, {1.0f, kStand, 1.0f}},
      {"in_cave_left", {5.0f, -100.0f, 5.0f}, {5.0f, -100.0f, 5.0f}},
  };
  for (const Case& c : cases) {
    Shard shard(world_with_cave(), nullptr);
    shard.world().characters.emplace("c", character_at("c", c.before));
    testing::LogCapture log;
    correct_character_position(shard, "c");
    EXPECT_TRUE(same(shard.world().characters.at("c").position, c.after)) << c.name;
    // Whether it moved decides both the pending write and the warning.
    const bool moved = !same(c.before, c.after);
    EXPECT_EQ(!shard.pending().empty(), moved) << c.name;
    EXPECT_EQ(log.matching({" WARN orvel_simulation::characters: character position corrected to terrain surface",
                            "character_id=\"c\"", "from=[", "to=["})
                  .size(),
              moved ? 1u : 0u)
        << c.name;
  }
  Shard shard(world_with_cave(), nullptr);
  // An unknown id creates nothing and leaves nothing pending.
  correct_character_position(shard, "nobody");
  EXPECT_TRUE(shard.world().characters.empty());
  EXPECT_TRUE(shard.pending().empty());
}

TEST(Characters, InCave) {
  const world::World world = world_with_cave();
  // Tile (6, 6) covers [4, 6) on x and z: 4 and 5.999 are in, 6 and 3.999 are out. Height is not
  // looked at, even when NaN. NaN or infinite x or z, and points on or past the world's edges, are
  // out.
  const std::vector<std::pair<Position, bool>> cases = {
      {{5.0f, -50.0f, 5.0f}, true},    {{4.0f, 0.0f, 4.0f}, true},      {{5.999f, 0.0f, 5.999f}, true},
      {{6.0f, 0.0f, 5.0f}, false},     {{3.999f, 0.0f, 5.0f}, false},   {{1.0f, 0.0f, 1.0f}, false},
      {{kNaN, 0.0f, 5.0f}, false},     {{5.0f, 0.0f, kInf}, false},     {{5.0f, kNaN, 5.0f}, true},
      {{8.0f, 0.0f, 5.0f}, false},     {{-8.0f, 0.0f, -8.0f}, false},   {{-8.001f, 0.0f, 0.0f}, false},
  };
  for (const auto& [position, in_cave] : cases) {
    EXPECT_EQ(is_in_cave(world, position), in_cave) << position[0] << "," << position[1] << "," << position[2];
  }
  world::World odd = world;
  // A tile size that is zero, negative, NaN or infinite finds no cave.
  for (const float tile_size : {0.0f, -2.0f, kNaN, kInf}) {
    odd.tile_size = tile_size;
    EXPECT_FALSE(is_in_cave(odd, {5.0f, 0.0f, 5.0f})) << tile_size;
  }
  odd = world;
  // With no chunks along x there is no cave to find.
  odd.chunks_x = 0;
  EXPECT_FALSE(is_in_cave(odd, {5.0f, 0.0f, 5.0f}));
}

TEST(Characters, PositionComparisons) {
  // Near zero means within 0.001 of 0 on each axis, inclusive: 0.001 passes and 0.0011 fails; NaN
  // and infinity fail.
  const std::vector<std::pair<Position, bool>> near_zero = {
      {{0.0f, 0.0f, 0.0f}, true},      {{0.001f, -0.001f, 0.001f}, true}, {{0.0011f, 0.0f, 0.0f}, false},
      {{0.0f, 0.0f, -0.002f}, false},  {{kNaN, 0.0f, 0.0f}, false},       {{0.0f, -kInf, 0.0f}, false},
  };
  for (const auto& [position, expected] : near_zero) EXPECT_EQ(vec3_near_zero(position), expected) << position[0];
  struct Pair {
    Position a;
    Position b;
    bool equal;
  };
  // Equal within a small tolerance: 0.0005 apart is equal, 0.002 is not. NaN or infinity is never
  // equal, even to itself.
  const std::vector<Pair> pairs = {
      {{1.0f, 2.0f, 3.0f}, {1.0005f, 2.0f, 2.9995f}, true},
      {{1.0f, 2.0f, 3.0f}, {1.0f, 2.002f, 3.0f}, false},
      {{1.0f, kNaN, 3.0f}, {1.0f, kNaN, 3.0f}, false},
      {{1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, kNaN}, false},
      {{kInf, 2.0f, 3.0f}, {kInf, 2.0f, 3.0f}, false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(vec3_approx_eq(p.a, p.b), p.equal) << p.a[0] << " " << p.b[0];
    // Checked both ways round, so the comparison must be symmetric.
    EXPECT_EQ(vec3_approx_eq(p.b, p.a), p.equal) << p.a[0] << " " << p.b[0];
  }
}

TEST(Characters, RekeyLowercase) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> stored;  // key, record id; inventories tell records apart
    std::vector<std::pair<std::string, std::string>> kept;    // new key, the original record id
    std::vector<std::string> dropped;
  };
  // New keys come from each record's character_id, not its old key, with ASCII letters lowered and
  // others kept (ÉLAN becomes Élan). When ids collide, a record whose id is already lower case
  // wins, else the first in byte order, as BOB sorts before Bob and bOb. Each loser is dropped
  // with a warning.
  const std::vector<Case> cases = {
      {"capitals_lowered", {{"Alice", "Alice"}}, {{"alice", "Alice"}}, {}},
      {"non_ascii_unchanged", {{"ÉLAN", "ÉLAN"}}, {{"Élan", "ÉLAN"}}, {}},
      {"old_key_discarded", {{"whatever", "Carol"}}, {{"carol", "Carol"}}, {}},
      {"lower_case_one_kept", {{"Bob", "Bob"}, {"bob", "bob"}}, {{"bob", "bob"}}, {"Bob"}},
      {"else_first_in_byte_order", {{"Bob", "Bob"}, {"BOB", "BOB"}, {"bOb", "bOb"}}, {{"bob", "BOB"}}, {"Bob", "bOb"}},
      {"record_ids_decide_not_keys", {{"a", "zed"}, {"b", "Zed"}}, {{"zed", "zed"}}, {"Zed"}},
      {"distinct_ids_all_kept", {{"Dan", "Dan"}, {"Eve", "Eve"}}, {{"dan", "Dan"}, {"eve", "Eve"}}, {}},
  };
  for (const Case& c : cases) {
    world::World world = testing::flat_world();
    for (const auto& [key, id] : c.stored) {
      // Each record holds one stack named after its id, so survivors can be told apart.
      world.characters.emplace(key, character_at(id, kSpawn, {{id, 1}}));
    }
    testing::LogCapture log;
    rekey_characters_lowercase(world);
    ASSERT_EQ(world.characters.size(), c.kept.size()) << c.name;
    for (const auto& [key, original] : c.kept) {
      ASSERT_TRUE(world.characters.contains(key)) << c.name << " " << key;
      const protocol::CharacterState& record = world.characters.at(key);
      // The kept record's id is rewritten to its new key.
      EXPECT_EQ(record.character_id, key) << c.name;
      EXPECT_EQ(record.inventory, (Stacks{{original, 1}})) << c.name;
    }
    // One warning per dropped record, in the order listed.
    ASSERT_EQ(log.lines().size(), c.dropped.size()) << c.name;
    for (std::size_t i = 0; i < c.dropped.size(); ++i) {
      EXPECT_NE(log.lines()[i].find(" WARN orvel_simulation::characters: "), std::string::npos) << c.name;
      EXPECT_NE(log.lines()[i].find("character_id=\"" + c.dropped[i] + "\""), std::string::npos)
          << c.name << ": " << log.lines()[i];
    }
  }
}

TEST(Characters, RestartFindsCharactersAsTheyWere) {
  testing::ShardOnDisk disk;
  Shard& shard = disk.shard();
  Login::perform(shard, {"c"});
  GiveItem::perform(shard, {"c", "log", 12});
  SyncCharacterState::perform(shard, {"c", {-3.5f, 7.25f, 2.0f}, protocol::CharacterStats{{61.5f, 100.0f}, {0.1f, 95.0f}}});
  // grant_skill_xp takes and returns an outcome, so the second grant builds on the first.
  ActionOutcome outcome = grant_skill_xp(shard, "c", "carpentry", 0.1f, ActionOutcome::success());
  outcome = grant_skill_xp(shard, "c", "digging", 450.0f, std::move(outcome));
  remove_items(shard, "c", "axe", 1);
  // Queues c so that the flush below writes it.
  shard.pending().character("c");
  shard.flush_pending();
  // The largest 32-bit quantity, granted after the flush, reaches the file only through reopen's
  // own flush.
  GiveItem::perform(shard, {"d", "dirt", 4294967295u});
  const world::World live = shard.world();
  const world::World stored = disk.reopen();
  EXPECT_EQ(stored.characters, live.characters);
  // The reported position is kept exactly.
  EXPECT_EQ(stored.characters.at("c").position, (Position{-3.5f, 7.25f, 2.0f}));
  // 0.1 xp survives the round trip bit for bit.
  EXPECT_EQ(stored.characters.at("c").skills.at("carpentry").xp, 0.1f);
}

}  // namespace
}  // namespace orvel::simulation
