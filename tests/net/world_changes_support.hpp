// World changes of every kind, scaffold entries, two small cave systems and
// the areas the interest filter and the fan-out tests send them to.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/state/registries.hpp"
#include "protocol/world_delta.hpp"
#include "world/caves.hpp"

namespace orvel::net::testing {

using nlohmann::json;
using protocol::ChunkCoord;
using protocol::WorldDelta;

// Each builder wraps one WorldDelta alternative; the fixed corner, tile, height and material let
// tests vary only the chunk.
inline WorldDelta corner_change(ChunkCoord chunk) { return {WorldDelta::TerrainCornerHeightChanged{chunk, {1, 2}, 7}}; }
inline WorldDelta tile_change(ChunkCoord chunk) { return {WorldDelta::TileMaterialChanged{chunk, {3, 4}, "dirt"}}; }
// The position stays raw JSON so a test can pass a well-formed or a malformed one; the pile id is
// always "pile-1".
inline WorldDelta pile_spawned(json position) {
  json pile = json::object();
  pile["item_pile_id"] = "pile-1";
  pile["position"] = std::move(position);
  return {WorldDelta::ItemPileSpawned{std::move(pile)}};
}
// The tile is raw JSON for the same reason, under the fixed tree id "oak-1-1".
inline WorldDelta tree_updated(json tile) {
  json tree = json::object();
  tree["tree_id"] = "oak-1-1";
  tree["tile"] = std::move(tile);
  return {WorldDelta::TreeUpdated{std::move(tree)}};
}
// The coordinates are JSON values, not numbers, so a test can also build tiles with wrongly typed
// x or z.
inline json tile_xz(json x, json z) {
  json tile = json::object();
  tile["x"] = std::move(x);
  tile["z"] = std::move(z);
  return tile;
}
inline WorldDelta tree_removed(std::string id) { return {WorldDelta::TreeRemoved{std::move(id)}}; }
// The first field is always "local" and the new state is the JSON string "open".
inline WorldDelta entity_changed(std::string id) { return {WorldDelta::EntityStateChanged{"local", std::move(id), protocol::JsonText::of_value(json("open"))}}; }
inline WorldDelta inventory(std::string character) {
  return {WorldDelta::InventoryUpdated{std::move(character), {{"log", 2}}}};
}
inline WorldDelta skills(std::string character) {
  return {WorldDelta::SkillsUpdated{std::move(character), {{"mining", "Mining", 12.5f, 1}}}};
}

// The scaffold entry has the fixed id "s" and takes its tile as raw JSON.
inline json scaffold(json tile) {
  json entry = json::object();
  entry["id"] = "s";
  entry["tile"] = std::move(tile);
  return entry;
}

inline const InterestSet origin{{0, 0}};
inline const InterestSet empty_set{};

// Two mines: one under chunk (0, 0), one far away in chunk (3, 3).
inline world::CaveSystem two_mines() {
  world::CaveSystem system;
  // The two mines differ in tile, side and owner name; both are opened at time 0.
  system.open_mine({5, 5}, protocol::CardinalSide::north, "alice", 0.0f);
  system.open_mine({100, 100}, protocol::CardinalSide::east, "bob", 0.0f);
  return system;
}

// Each call builds a new cave system and serialises it, so callers never share one.
inline protocol::JsonText two_mine_caves() { return protocol::JsonText::of_value(two_mines().to_json()); }

}  // namespace orvel::net::testing
