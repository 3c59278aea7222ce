// Broadcasts and the interest filter: the filter's rules over every kind of
// world change, the trimmed documents, player visibility, and what each
// registered queue receives, byte for byte, from the fan-out.
#include "net/broadcast.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "protocol/json_reader.hpp"
#include "protocol/json_writer.hpp"
#include "world/caves.hpp"
#include "world/world_caves.hpp"

namespace orvel::net {
namespace {

namespace asio = boost::asio;
using nlohmann::json;
using protocol::ChunkCoord;
using protocol::WorldDelta;

WorldDelta corner_change(ChunkCoord chunk) { return {WorldDelta::TerrainCornerHeightChanged{chunk, {1, 2}, 7}}; }
WorldDelta tile_change(ChunkCoord chunk) { return {WorldDelta::TileMaterialChanged{chunk, {3, 4}, "dirt"}}; }
WorldDelta pile_spawned(json position) {
  json pile = json::object();
  pile["item_pile_id"] = "pile-1";
  pile["position"] = std::move(position);
  return {WorldDelta::ItemPileSpawned{std::move(pile)}};
}
WorldDelta tree_updated(json tile) {
  json tree = json::object();
  tree["tree_id"] = "oak-1-1";
  tree["tile"] = std::move(tile);
  return {WorldDelta::TreeUpdated{std::move(tree)}};
}
json tile_xz(json x, json z) {
  json tile = json::object();
  tile["x"] = std::move(x);
  tile["z"] = std::move(z);
  return tile;
}
WorldDelta tree_removed(std::string id) { return {WorldDelta::TreeRemoved{std::move(id)}}; }
WorldDelta entity_changed(std::string id) { return {WorldDelta::EntityStateChanged{"local", std::move(id), protocol::JsonText::of_value(json("open"))}}; }
WorldDelta inventory(std::string character) {
  return {WorldDelta::InventoryUpdated{std::move(character), {{"log", 2}}}};
}
WorldDelta skills(std::string character) {
  return {WorldDelta::SkillsUpdated{std::move(character), {{"mining", "Mining", 12.5f, 1}}}};
}

json scaffold(json tile) {
  json entry = json::object();
  entry["id"] = "s";
  entry["tile"] = std::move(tile);
  return entry;
}

const InterestSet origin{{0, 0}};
const InterestSet empty_set{};

TEST(InterestFilter, RulesOfEveryKind) {
  const std::string alice = "alice";
  const std::string bob = "bob";
  const std::string capital_alice = "Alice";
  constexpr double big = 1e300;
  const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    WorldDelta delta;
    const InterestSet* interest;
    const std::string* character;
    bool kept;
  };
  const Case cases[] = {
      {"corner in another chunk", corner_change({1, 0}), &origin, nullptr, false},
      {"corner in the area", corner_change({0, 0}), &origin, nullptr, true},
      {"corner, no area", corner_change({1, 0}), nullptr, nullptr, true},
      {"corner, empty area", corner_change({1, 0}), &empty_set, nullptr, true},
      {"tile in the area", tile_change({0, 0}), &origin, nullptr, true},
      {"tile in another chunk", tile_change({0, -1}), &origin, nullptr, false},
      {"structure placed", {WorldDelta::StructurePlaced{json::object()}}, &origin, nullptr, true},
      {"structure part updated", {WorldDelta::StructurePartUpdated{"st", "p", "d", 1, 2}}, &origin, nullptr, true},
      {"structure removed", {WorldDelta::StructureRemoved{"st"}}, &origin, nullptr, true},
      {"item pile removed", {WorldDelta::ItemPileRemoved{"pile-1"}}, &origin, nullptr, true},
      // Item piles: the tile is floor(coordinate / 2) with no centring offset.
      {"pile at x 63.9 (tile 31)", pile_spawned(json::array({63.9, 0.0, 10.0})), &origin, nullptr, true},
      {"pile at x 64.0 (tile 32)", pile_spawned(json::array({64.0, 0.0, 10.0})), &origin, nullptr, false},
      {"pile at x -0.5 (tile -1)", pile_spawned(json::array({-0.5, 0.0, 10.0})), &origin, nullptr, false},
      {"pile at z 64 as an integer", pile_spawned(json::array({1, 0, 64})), &origin, nullptr, false},
      {"pile with any y", pile_spawned(json::array({1, "high", 1})), &origin, nullptr, true},
      {"pile beyond every tile", pile_spawned(json::array({big, 0.0, 1.0})), &origin, nullptr, false},
      {"pile with two coordinates", pile_spawned(json::array({64.0, 0.0})), &origin, nullptr, true},
      {"pile with a text coordinate", pile_spawned(json::array({"64", 0.0, 10.0})), &origin, nullptr, true},
      {"pile with an object position", pile_spawned(tile_xz(64, 64)), &origin, nullptr, true},
      {"pile value not an object", {WorldDelta::ItemPileSpawned{json::array({64, 0, 64})}}, &origin, nullptr, true},
      // Trees by their value's tile.
      {"tree in chunk (1, 0)", tree_updated(tile_xz(40, 7)), &origin, nullptr, false},
      {"tree in the area", tree_updated(tile_xz(3, 4)), &origin, nullptr, true},
      {"tree tile -1", tree_updated(tile_xz(-1, 4)), &origin, nullptr, false},
      {"tree tile low 32 bits 3", tree_updated(tile_xz(std::int64_t{0x100000003}, 4)), &origin, nullptr, true},
      {"tree tile low 32 bits 40", tree_updated(tile_xz(std::int64_t{0x100000028}, 4)), &origin, nullptr, false},
      {"tree tile beyond 64 bits", tree_updated(tile_xz(u64_max, 40)), &origin, nullptr, true},
      {"tree tile fraction", tree_updated(tile_xz(40.0, 7)), &origin, nullptr, true},
      {"tree tile missing z", tree_updated(json::object({{"x", 40}})), &origin, nullptr, true},
      {"tree tile as array", tree_updated(json::array({40, 7})), &origin, nullptr, true},
      // Removed trees by their id: species, x and z joined by "-".
      {"removed tree x 40 z 7", tree_removed("oak-40-7"), &origin, nullptr, false},
      {"removed tree x 3 z 4", tree_removed("oak-3-4"), &origin, nullptr, true},
      {"removed tree of two fields", tree_removed("40-7"), &origin, nullptr, false},
      {"removed tree with a plus sign", tree_removed("oak-+40-7"), &origin, nullptr, false},
      {"removed tree of one field", tree_removed("oak"), &origin, nullptr, true},
      {"removed tree with a letter", tree_removed("oak-x-7"), &origin, nullptr, true},
      {"removed tree with an empty field", tree_removed("oak-40-"), &origin, nullptr, true},
      {"removed tree beyond 32 bits", tree_removed("oak-2147483648-7"), &origin, nullptr, true},
      {"removed tree at the 32-bit limit", tree_removed("oak-2147483647-7"), &origin, nullptr, false},
      // Scaffold entities by their id.
      {"wall scaffold 3 4", entity_changed("wall_scaffold:3:4"), &origin, nullptr, true},
      {"wall scaffold 40 4", entity_changed("wall_scaffold:40:4"), &origin, nullptr, false},
      {"wall scaffold 40 4 with more fields", entity_changed("wall_scaffold:40:4:north"), &origin, nullptr, false},
      {"wall scaffold with a letter", entity_changed("wall_scaffold:a:4"), &origin, nullptr, true},
      {"wall scaffold of two fields", entity_changed("wall_scaffold:40"), &origin, nullptr, true},
      {"surface scaffold 5 70", entity_changed("surface_scaffold:floor:5:70"), &origin, nullptr, false},
      {"surface scaffold 5 7", entity_changed("surface_scaffold:floor:5:7"), &origin, nullptr, true},
      {"surface scaffold of five fields", entity_changed("surface_scaffold:floor:5:70:x"), &origin, nullptr, true},
      {"other entity", entity_changed("door:40:4"), &origin, nullptr, true},
      {"entity word in other case", entity_changed("Wall_scaffold:40:4"), &origin, nullptr, true},
      // Inventory and skills go to their own player only, wherever it looks.
      {"own inventory", inventory("alice"), &origin, &alice, true},
      {"own inventory, no area", inventory("alice"), nullptr, &alice, true},
      {"other's inventory", inventory("alice"), nullptr, &bob, false},
      {"inventory before hello", inventory("alice"), nullptr, nullptr, false},
      {"inventory, name differs in case", inventory("alice"), nullptr, &capital_alice, false},
      {"own skills", skills("bob"), &empty_set, &bob, true},
      {"other's skills", skills("bob"), &origin, &alice, false},
      {"structures snapshot, no area", {WorldDelta::StructuresSnapshotChanged{json::object({{"x", 1}})}}, nullptr,
       nullptr, true},
      {"caves snapshot, empty area",
       {WorldDelta::CavesSnapshotChanged{protocol::JsonText::of_value(json::object({{"x", 1}}))}}, &empty_set,
       nullptr, true},
  };
  for (const auto& c : cases) {
    const auto result = filter_world_delta_for_player(c.delta, c.interest, c.character);
    EXPECT_EQ(result.has_value(), c.kept) << c.what;
    if (result) {
      EXPECT_EQ(*result, c.delta) << c.what;
    }
  }
}

TEST(InterestFilter, StructuresSnapshotKeepsOnlyScaffoldsInTheArea) {
  json structures = json::object();
  structures["structures"] = json::array({json::object({{"id", "st-1"}})});
  structures["scaffolds"] = json::array({scaffold(json::array({3, 2})), scaffold(json::array({40, 2})),
                                         scaffold(json::array({3.5, 2})), scaffold(json::array({31, 31, 9})),
                                         scaffold(json::array({-1, 0})), scaffold(json::array({3})),
                                         json::object({{"id", "no tile"}}), json("text")});
  structures["surface_scaffolds"] = json::array({scaffold(json::array({0, 0}))});

  const auto trimmed = filter_world_delta_for_player({WorldDelta::StructuresSnapshotChanged{structures}}, &origin, nullptr);
  ASSERT_TRUE(trimmed.has_value());
  json expected = json::object();
  expected["scaffolds"] = json::array({scaffold(json::array({3, 2})), scaffold(json::array({31, 31, 9}))});
  expected["surface_scaffolds"] = json::array({scaffold(json::array({0, 0}))});
  EXPECT_EQ(std::get<WorldDelta::StructuresSnapshotChanged>(trimmed->value).structures, expected);

  // Missing arrays, arrays of another type and a value that is no object all
  // give two empty arrays.
  json empty_pair = json::object({{"scaffolds", json::array()}, {"surface_scaffolds", json::array()}});
  const json odd_values[] = {json::object(), json::object({{"scaffolds", 5}, {"surface_scaffolds", "x"}}),
                             json::array({1, 2}), json(nullptr)};
  for (const auto& value : odd_values) {
    const auto result = filter_world_delta_for_player({WorldDelta::StructuresSnapshotChanged{value}}, &origin, nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::get<WorldDelta::StructuresSnapshotChanged>(result->value).structures, empty_pair)
        << protocol::to_text(value);
  }
}

TEST(InterestFilter, ScaffoldInInterest) {
  struct Case {
    json entry;
    bool in;
  };
  const Case cases[] = {
      {scaffold(json::array({31, 31})), true},
      {scaffold(json::array({32, 0})), false},
      {scaffold(json::array({3.5, 2})), false},
      {scaffold(json::array({std::int64_t{0x100000000}, 0})), true},  // low 32 bits are 0
      {scaffold(json::array({std::numeric_limits<std::uint64_t>::max(), 0})), false},
      {scaffold(json::array({0})), false},
      {scaffold(json::object({{"x", 0}, {"z", 0}})), false},
      {json::array({0, 0}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scaffold_in_interest(origin, c.entry), c.in) << protocol::to_text(c.entry);
  }
  EXPECT_FALSE(scaffold_in_interest(empty_set, scaffold(json::array({0, 0}))));
}

// Two mines: one under chunk (0, 0), one far away in chunk (3, 3).
world::CaveSystem two_mines() {
  world::CaveSystem system;
  system.open_mine({5, 5}, protocol::CardinalSide::north, "alice", 0.0f);
  system.open_mine({100, 100}, protocol::CardinalSide::east, "bob", 0.0f);
  return system;
}

protocol::JsonText two_mine_caves() { return protocol::JsonText::of_value(two_mines().to_json()); }

TEST(InterestFilter, CavesSnapshotIsCutToTheArea) {
  const protocol::JsonText caves = two_mine_caves();
  const auto trimmed = filter_world_delta_for_player({WorldDelta::CavesSnapshotChanged{caves}}, &origin, nullptr);
  ASSERT_TRUE(trimmed.has_value());
  const json cut = std::get<WorldDelta::CavesSnapshotChanged>(trimmed->value).caves.value();
  const json* cells = cut.is_object() && cut.contains("cells") ? &cut["cells"] : nullptr;
  ASSERT_NE(cells, nullptr);
  ASSERT_EQ(cells->size(), 1U);
  EXPECT_EQ(protocol::to_text((*cells)[0]["tile"]), R"({"x":5,"z":5})");
  EXPECT_EQ(cut["mines"].size(), 1U);

  // An area without caves keeps none; the whole document for no area.
  const InterestSet far{{9, 9}};
  const auto none = filter_world_delta_for_player({WorldDelta::CavesSnapshotChanged{caves}}, &far, nullptr);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(std::get<WorldDelta::CavesSnapshotChanged>(none->value).caves.value()["cells"].empty());
  const auto whole = filter_world_delta_for_player({WorldDelta::CavesSnapshotChanged{caves}}, nullptr, nullptr);
  EXPECT_EQ(std::get<WorldDelta::CavesSnapshotChanged>(whole->value).caves, caves);
}

TEST(PlayerVisibility, ByTheViewersArea) {
  const Registries::PlayerChunkMap chunks{{"alice", {0, 0}}, {"bob", {2, 2}}, {"carol", {0, 0}}};
  struct Case {
    const char* viewer;
    const InterestSet* interest;
    const char* candidate;
    bool visible;
  };
  const InterestSet far{{2, 2}};
  const Case cases[] = {
      {"alice", &origin, "alice", true}, {"bob", &origin, "bob", true},   // one's own record, wherever it is
      {"alice", &origin, "bob", false},  {"alice", &origin, "carol", true}, {"alice", &origin, "dave", true},
      {"alice", nullptr, "bob", true},   {"alice", &empty_set, "bob", true}, {"alice", &far, "bob", true},
      {"alice", &far, "carol", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(player_visible_to(c.viewer, c.interest, chunks, c.candidate), c.visible)
        << c.viewer << " sees " << c.candidate;
  }

}

protocol::PlayerSnapshot idle_snapshot(const std::string& name) {
  return protocol::PlayerSnapshot{name, {}, 0.0f, {}, "idle", std::nullopt};
}

// The names a viewer's list holds, each as often as it is listed.
std::multiset<std::string> listed_names(std::string_view viewer, const InterestSet* interest,
                                        Registries::PlayerList& list) {
  std::multiset<std::string> names;
  for (const auto& snapshot : visible_player_snapshots(viewer, interest, *list.player_chunks, *list.player_states)) {
    names.insert(snapshot.character_id);
  }
  return names;
}

// The chunk index gives exactly the players that `player_visible_to` passes,
// each once, through arrivals, moves, snapshots without a chunk and departures;
// the sorted ids follow every arrival and departure.
TEST(PlayerVisibility, TheIndexAgreesWithTheRule) {
  using Chunk = std::optional<ChunkCoord>;
  struct Step {
    const char* name;
    Chunk chunk;
    bool leaves;
  };
  const Step steps[] = {
      {"carol", ChunkCoord{0, 0}, false}, {"bob", ChunkCoord{2, 2}, false},  {"dave", std::nullopt, false},
      {"alice", ChunkCoord{1, 1}, false}, {"ab", ChunkCoord{0, 0}, false},    {"a", std::nullopt, false},
      {"bob", std::nullopt, false},  // keeps (2, 2)
      {"dave", ChunkCoord{0, 0}, false},  // leaves the players without a chunk
      {"carol", ChunkCoord{2, 2}, false}, {"ab", std::nullopt, true},         {"a", std::nullopt, true},
      {"a", std::nullopt, false},         {"zed", std::nullopt, true},  // never there
      {"carol", ChunkCoord{2, 2}, false}, {"alice", ChunkCoord{0, 0}, false},
  };
  const InterestSet far{{2, 2}};
  const InterestSet wide{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  const InterestSet* interests[] = {nullptr, &empty_set, &origin, &far, &wide};

  Registries registries;
  for (const Step& step : steps) {
    {
      const Registries::PlayerList list = registries.lock_player_list();
      if (step.leaves) {
        list.forget(step.name);
      } else {
        list.record(step.name, step.chunk, idle_snapshot(step.name));
      }
    }
    Registries::PlayerList list = registries.lock_player_list();
    std::vector<std::string> ids;
    for (const auto& entry : list.player_states->snapshots()) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(list.player_states->sorted_ids(), ids) << "after " << step.name;
    for (const InterestSet* interest : interests) {
      for (const std::string& viewer : ids) {
        std::multiset<std::string> expected;
        for (const std::string& candidate : ids) {
          if (player_visible_to(viewer, interest, list.player_chunks->chunks(), candidate)) expected.insert(candidate);
        }
        EXPECT_EQ(listed_names(viewer, interest, list), expected) << viewer << " after " << step.name;
      }
    }
  }
  const Registries::PlayerList list = registries.lock_player_list();
  EXPECT_EQ(list.player_states->sorted_ids(), (std::vector<std::string>{"a", "alice", "bob", "carol", "dave"}));
  EXPECT_EQ(list.player_chunks->by_chunk().size(), 2U);  // (0, 0) and (2, 2): emptied chunks are dropped
}

// Registered queues drained by the test itself: no sockets.
class Fanout : public ::testing::Test {
 protected:
  struct Connection {
    ConnectionId id;
    std::optional<InterestSet> interest;
    std::optional<std::string> character;
    std::shared_ptr<OutQueue> queue;
  };

  Connection& connect(std::optional<InterestSet> interest, std::optional<std::string> character) {
    const ConnectionId id = state.next_connection_id();
    auto queue = OutQueue::create(io.get_executor());
    state.registries().connections.with([&](auto& map) { map[id] = queue; });
    if (interest) state.registries().interests.with([&](auto& map) { map[id] = *interest; });
    if (character) state.registries().connection_characters.with([&](auto& map) { map[id] = *character; });
    connections.push_back({id, std::move(interest), std::move(character), std::move(queue)});
    return connections.back();
  }

  std::vector<OutText> received(const std::shared_ptr<OutQueue>& queue) {
    std::vector<OutText> texts;
    if (queue->unsent_bytes() == 0) return texts;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto batch = co_await queue->next_batch();
          if (batch) texts = batch->texts();
        },
        asio::detached);
    io.restart();
    io.run();
    return texts;
  }

  static std::uint64_t sequence_of(const std::string& text) {
    const auto at = text.find(R"("sequence":)") + 11;
    return std::stoull(text.substr(at));
  }

  // What the connection should receive, built from the filter one change at
  // a time and the envelope writer.
  static std::optional<std::string> expected_text(const std::vector<WorldDelta>& deltas, const Connection& c,
                                                  std::uint64_t sequence) {
    std::vector<WorldDelta> kept;
    for (const auto& delta : deltas) {
      if (auto f = filter_world_delta_for_player(delta, c.interest ? &*c.interest : nullptr,
                                                 c.character ? &*c.character : nullptr)) {
        kept.push_back(std::move(*f));
      }
    }
    if (kept.empty()) return std::nullopt;
    return protocol::ServerEnvelope{std::nullopt, 0, sequence,
                                    protocol::ServerMessage{protocol::WorldDeltaPayload{std::move(kept)}}}
        .to_text();
  }

  asio::io_context io;
  ServerState state = ServerState::create(simulation::SimulationHandle{});
  std::vector<Connection> connections;  // reserved in each test so that references stay
};

TEST_F(Fanout, EachConnectionReceivesItsFilteredListByteForByte) {
  connections.reserve(64);
  const std::optional<InterestSet> areas[] = {std::nullopt,
                                              InterestSet{},
                                              InterestSet{{0, 0}},
                                              InterestSet{{0, 0}, {1, 0}},
                                              InterestSet{{1, 0}, {0, 0}},
                                              InterestSet{{3, 3}},
                                              InterestSet{{9, 9}}};
  const std::optional<std::string> characters[] = {std::nullopt, "alice", "bob", "alice"};
  for (const auto& area : areas) {
    for (const auto& character : characters) connect(area, character);
  }
  json structures = json::object();
  structures["scaffolds"] = json::array({scaffold(json::array({3, 2})), scaffold(json::array({40, 2}))});
  structures["surface_scaffolds"] = json::array({scaffold(json::array({100, 100}))});
  structures["structures"] = json::array();
  const std::vector<WorldDelta> deltas = {
      corner_change({0, 0}),
      inventory("alice"),
      {WorldDelta::CavesSnapshotChanged{two_mine_caves()}},
      tile_change({1, 0}),
      skills("bob"),
      {WorldDelta::StructuresSnapshotChanged{structures}},
      tree_removed("oak-100-100"),
      entity_changed("wall_scaffold:40:4"),
      {WorldDelta::StructureRemoved{"st-9"}},
      inventory("carol"),
  };
  broadcast_world_deltas(state, deltas);

  std::set<std::uint64_t> sequences;
  std::size_t receiving = 0;
  for (const auto& c : connections) {
    const auto texts = received(c.queue);
    const auto probe = expected_text(deltas, c, 0);
    if (!probe) {
      EXPECT_TRUE(texts.empty()) << c.id;
      continue;
    }
    ASSERT_EQ(texts.size(), 1U) << c.id;
    const std::uint64_t sequence = sequence_of(texts[0].str());
    EXPECT_EQ(texts[0].str(), *expected_text(deltas, c, sequence)) << c.id;
    sequences.insert(sequence);
    ++receiving;
  }
  // One number per receiving connection, no two alike, none for the others.
  ASSERT_EQ(receiving, 28U);  // the structure removal reaches everyone
  EXPECT_EQ(sequences.size(), receiving);
  EXPECT_EQ(*sequences.begin(), 1U);
  EXPECT_EQ(*sequences.rbegin(), receiving);
  EXPECT_EQ(state.take_sequence(), receiving + 1);
}

// A caves change that comes with the records its text was written from is
// cut from them, byte for byte as the filter cuts it from its text, for
// connections watching different areas; the records, not the text, are what
// is cut.
TEST_F(Fanout, ACavesChangeWithItsRecordsIsCutForEachAreaAsFromItsText) {
  connections.reserve(8);
  const auto& near = connect(InterestSet{{0, 0}}, "alice");
  const auto& far = connect(InterestSet{{3, 3}, {2, 3}}, "bob");
  const auto& nowhere = connect(InterestSet{{9, 9}}, std::nullopt);
  const auto& everywhere = connect(std::nullopt, std::nullopt);
  const world::CaveRecords records(two_mines());
  const world::CavesSnapshot snapshot = records.snapshot();
  const std::vector<WorldDelta> deltas = {{WorldDelta::CavesSnapshotChanged{snapshot.text}}, inventory("alice")};
  broadcast_world_deltas(state, deltas, snapshot);

  const auto cells_of = [](const std::string& text) {
    const json message = *protocol::parse_value(text);
    std::vector<std::string> tiles;
    for (const auto& cell : message["payload"]["deltas"][0]["caves"]["cells"]) tiles.push_back(protocol::to_text(cell["tile"]));
    return tiles;
  };
  const struct {
    const Connection* connection;
    std::vector<std::string> cells;
  } expected[] = {
      {&near, {R"({"x":5,"z":5})"}},
      {&far, {R"({"x":100,"z":100})"}},
      {&nowhere, {}},
      {&everywhere, {R"({"x":5,"z":5})", R"({"x":100,"z":100})"}},
  };
  for (const auto& e : expected) {
    const auto texts = received(e.connection->queue);
    ASSERT_EQ(texts.size(), 1U) << e.connection->id;
    EXPECT_EQ(texts[0].str(), *expected_text(deltas, *e.connection, sequence_of(texts[0].str()))) << e.connection->id;
    EXPECT_EQ(cells_of(texts[0].str()), e.cells) << e.connection->id;
  }

  // Records that differ from the text (never so in the server) show which
  // of the two the cut is made from.
  world::CaveSystem more = two_mines();
  more.open_mine({6, 6}, protocol::CardinalSide::south, "carol", 0.0f);
  broadcast_world_deltas(state, deltas, world::CavesSnapshot{snapshot.text, std::make_shared<world::CaveSystem>(more)});
  const auto texts = received(near.queue);
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(cells_of(texts[0].str()), (std::vector<std::string>{R"({"x":5,"z":5})", R"({"x":6,"z":6})"}));
  // A snapshot of another text is passed over: the change is read from its own.
  broadcast_world_deltas(state, deltas, world::CaveRecords(more).snapshot());
  EXPECT_EQ(cells_of(received(near.queue).at(0).str()), (std::vector<std::string>{R"({"x":5,"z":5})"}));
}

TEST_F(Fanout, ConnectionWithNothingKeptReceivesNothing) {
  connections.reserve(4);
  const auto& far = connect(InterestSet{{9, 9}}, "bob");
  const auto& near = connect(InterestSet{{0, 0}}, std::nullopt);
  broadcast_world_deltas(state, {corner_change({0, 0}), inventory("alice")});
  EXPECT_TRUE(received(far.queue).empty());
  const auto texts = received(near.queue);
  ASSERT_EQ(texts.size(), 1U);
  EXPECT_EQ(texts[0].str(),
            R"({"request_id":null,"server_tick":0,"sequence":1,"type":"world_delta","payload":{"deltas":[)"
            R"({"kind":"terrain_corner_height_changed","chunk":{"x":0,"z":0},"corner":{"x":1,"z":2},"height":7}]}})");
}

TEST_F(Fanout, EmptyListTakesNoNumberButAMessageToNobodyTakesOne) {
  broadcast_world_deltas(state, {});
  broadcast_message(state, protocol::ServerMessage{protocol::WorldTimePayload{}});
  EXPECT_EQ(state.take_sequence(), 2U);
}

TEST_F(Fanout, MessageIsWrittenOnceAndSharedByEveryReceiver) {
  connections.reserve(8);
  for (int i = 0; i < 5; ++i) connect(std::nullopt, std::nullopt);
  connections[2].queue->close();  // its writer has ended: dropped, still registered
  broadcast_message(state, protocol::ServerMessage{protocol::WorldTimePayload{3, 0.5f, 1800.0f}});
  std::vector<OutText> texts;
  for (const auto& c : connections) {
    const auto got = received(c.queue);
    if (c.queue->is_closed()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1U);
    texts.push_back(got[0]);
  }
  ASSERT_EQ(texts.size(), 4U);
  for (const auto& t : texts) EXPECT_EQ(t.body().get(), texts[0].body().get());
  EXPECT_EQ(texts[0].str(),
            R"({"request_id":null,"server_tick":0,"sequence":1,"type":"world_time","payload":{"day":3,"time_of_day":0.5,"day_length_seconds":1800.0}})");
  EXPECT_EQ(state.registries().connections.with([](auto& map) { return map.size(); }), 5U);
}

TEST_F(Fanout, ConcurrentBroadcastsArriveInOneOrderEverywhere) {
  connections.reserve(16);
  for (int i = 0; i < 12; ++i) connect(i % 3 == 0 ? std::optional<InterestSet>{InterestSet{{0, 0}}} : std::nullopt,
                                       std::nullopt);
  constexpr int threads = 4;
  constexpr int per_thread = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const std::string marker = std::to_string(t) + ":" + std::to_string(i);
        if (i % 2 == 0) {
          broadcast_message(state, protocol::ServerMessage{protocol::ChatMessagePayload{"server", marker, "system"}});
        } else {
          broadcast_world_deltas(state, {entity_changed("marker:" + marker)});
        }
      }
    });
  }
  for (auto& s : senders) s.join();

  // With the sequence numbers taken out, every connection holds the same
  // list of broadcasts in the same order.
  std::vector<std::vector<std::string>> orders;
  for (const auto& c : connections) {
    std::vector<std::string> order;
    for (const auto& text : received(c.queue)) {
      std::string without = text.str();
      const auto at = without.find(R"("sequence":)") + 11;
      without.erase(at, without.find(',', at) - at);
      order.push_back(std::move(without));
    }
    EXPECT_EQ(order.size(), static_cast<std::size_t>(threads * per_thread));
    orders.push_back(std::move(order));
  }
  for (const auto& order : orders) EXPECT_EQ(order, orders[0]);
}

}  // namespace
}  // namespace orvel::net
