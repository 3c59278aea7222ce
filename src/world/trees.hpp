// The forest: which tiles can carry a tree, deterministic placement from the
// map seed, pruning of trees whose tile stopped being a tree site, and the
// list of trees as JSON values for the world snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/entities.hpp"
#include "world/terrain_sample.hpp"
#include "world/world.hpp"

namespace orvel::world {

// Where the forest reads the terrain's heights and flags from: the world's
// generator in the server, anything in a test. Called from several threads.
using TerrainSampler = std::function<TerrainSample(float x, float z)>;

// The world's own generator.
TerrainSampler world_generator(const World& world);

// The most trees a new forest has.
inline constexpr std::size_t kMaxPlacedTrees = 2200;

// Hash of a 32-bit value to 0..1.
float seeded_hash01(std::uint32_t value) noexcept;

// Value noise of the forest density, 0..1; the salt picks the layer.
float tree_value_noise(std::int32_t seed, float x, float z, std::uint32_t salt) noexcept;

// Whether tile (x, z) can carry a tree: away from the spawn area, on dry
// ground of at least 34 steps that is neither river nor beach, stored as
// "dirt" or "grass", and not too steep.
bool is_tree_site(const World& world, std::int32_t x, std::int32_t z);
bool is_tree_site(const World& world, std::int32_t x, std::int32_t z, const TerrainSampler& terrain);

// Ids of the stored trees whose tile is not a tree site, in id order.
std::vector<std::string> invalid_tree_ids(const World& world);
std::vector<std::string> invalid_tree_ids(const World& world, const TerrainSampler& terrain);

// Every tile that is a tree site and passes the forest density, in scan
// order (rows by z, tiles by x): the tiles a new forest is drawn from.
std::vector<GridCoord> tree_candidates(const World& world, const TerrainSampler& terrain, unsigned threads);

// Drops the stored trees off tree sites; when none is left, places a new
// forest: the first kMaxPlacedTrees candidates in a seeded order, each with
// its species, offset, rotation, size and lean drawn from its tile.
void generate_trees(World& world);
void generate_trees(World& world, unsigned threads);
void generate_trees(World& world, const TerrainSampler& terrain, unsigned threads);

// "standing": a tree that has not been felled.
std::string default_tree_state();

// Every tree as a free JSON value (the codec's, keys sorted, floats widened
// exactly), ordered by tile z, then tile x.
std::vector<nlohmann::json> trees_to_json_sorted(const World& world);

}  // namespace orvel::world
