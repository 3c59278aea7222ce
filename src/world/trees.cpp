// Tree sites, forest placement and the tree list sent to clients. Hashes are
// unsigned 32-bit and wrap; every float is single precision in the order
// written, so a seed always grows the same forest.
#include "world/trees.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "protocol/entities_codec.hpp"
#include "protocol/json_writer.hpp"
#include "world/float_build_checks.hpp"
#include "world/parallel_for.hpp"
#include "world/terrain_queries.hpp"
#include "world/value_noise.hpp"

namespace orvel::world {

namespace {

// The forest's own hash constants; unrelated to the terrain lattice's.
constexpr std::uint32_t kTileX = 0x165667B1u;
// The tile hash mixes both constants into the seed with XOR, and the products wrap modulo 2^32, so
// negative tile coordinates hash as their unsigned bit patterns.
constexpr std::uint32_t kTileZ = 0x27D4EB2Fu;

// Salts of the forest density layers and of the per-tile draws.
constexpr std::uint32_t kBroadDensitySalt = 0xB5DA3F91u;
// Each draw XORs its own salt into the same tile hash, so one tile gets a different value for
// every property.
constexpr std::uint32_t kMediumDensitySalt = 0x69BB289Fu;
constexpr std::uint32_t kFineDensitySalt = 0x6DADD5A5u;
constexpr std::uint32_t kAcceptSalt = 0x71A082ABu;
constexpr std::uint32_t kOrderSalt = 0x895090CFu;
constexpr std::uint32_t kSpeciesSalt = 0x952897E1u;
constexpr std::uint32_t kJitterXSalt = 0xCD8A4DB5u;
constexpr std::uint32_t kJitterZSalt = 0xD17CFABBu;
constexpr std::uint32_t kYawSalt = 0x7D7889BDu;
constexpr std::uint32_t kScaleSalt = 0x816B36C3u;
constexpr std::uint32_t kTiltAngleSalt = 0xD96254C7u;
constexpr std::uint32_t kTiltDirectionSalt = 0x855DE3C9u;
constexpr std::uint32_t kFallYawSalt = 0xE147AED3u;

// Trees keep clear of the spawn area: this many tiles around the centre.
constexpr std::int64_t kClearingRadius = 10;
// Compared with the generator's height at the tile centre, in height steps and not world units.
constexpr std::int32_t kMinSiteHeight = 34;
// In radians, compared with the arctangent of the tile's gradient magnitude.
constexpr float kMaxSiteSlopeAngle = 0.45f;
// Acceptance rises from 6% at the density floor by this much at full density.
// Taken in single precision, one unit in the last place below 0.36f.
constexpr float kDensitySpan = 0.42f - 0.06f;
// Guards the rounding described above: the span must come out just below 0.36f.
static_assert(kDensitySpan < 0.36f);

constexpr float kTwoPi = 6.2831855f;
constexpr float kMaxTilt = 0.05235988f;  // three degrees
constexpr float kJitterFraction = 0.32f;

// Wrapping unsigned multiplication gives the same hash for a tile on every build.
std::uint32_t tile_hash(std::uint32_t seed, std::int32_t x, std::int32_t z) noexcept {
  return seed ^ (static_cast<std::uint32_t>(x) * kTileX) ^ (static_cast<std::uint32_t>(z) * kTileZ);
}

// The density of the forest at a tile, 0..1, from three layers of noise.
float forest_density(std::int32_t seed, float x, float z) noexcept {
  const auto layer = [&](float frequency, std::uint32_t salt) {
    return tree_value_noise(seed, x * frequency, z * frequency, salt);
  };
  // The weights sum to 1, so the density stays within the range of the noise layers.
  return (0.55f * layer(0.085f, kBroadDensitySalt) + 0.35f * layer(0.24f, kMediumDensitySalt)) +
         0.1f * layer(0.48f, kFineDensitySalt);
}

// Whether the forest density and the tile's own draw let a tree grow there.
bool passes_density(std::int32_t seed, std::int32_t x, std::int32_t z) noexcept {
  const float density = forest_density(seed, static_cast<float>(x), static_cast<float>(z));
  // Written as a negated >= so a NaN density also fails.
  if (!(density >= 0.5f)) return false;
  // Maps density 0.5..1 onto 0..1. For example, density 0.75 gives excess 0.5 and threshold 0.06 +
  // 0.18 = 0.24, so the tile passes only when its draw is at most 0.24.
  const float excess = detail::clamp01((density - 0.5f) + (density - 0.5f));
  const float threshold = excess * kDensitySpan + 0.06f;
  return threshold >= seeded_hash01(tile_hash(static_cast<std::uint32_t>(seed), x, z) ^ kAcceptSalt);
}

bool outside_clearing(const World& world, std::int32_t x, std::int32_t z) noexcept {
  // Integer halving of the map size; the 64-bit values keep x - cx from overflowing. On a 100-tile
  // map the centre is 50, so tiles 40..60 on that axis lie inside the clearing.
  const std::int64_t cx = tiles_x(world) / 2;
  const std::int64_t cz = tiles_y(world) / 2;
  return std::max(std::abs(x - cx), std::abs(z - cz)) > kClearingRadius;
}

// A null material means no stored chunk holds the tile, and no tree grows there.
bool grows_on(const std::string* material) noexcept {
  return material != nullptr && (*material == "dirt" || *material == "grass");
}

// The slope of the tile from the generator's corner heights, as an angle.
bool gentle_enough(const World& world, float x, float z, const TerrainSampler& terrain) {
  const auto corner = [&](float dx, float dz) {
    return static_cast<float>(terrain(x + dx, z + dz).height) * world.height_step;
  };
  const float h00 = corner(0.0f, 0.0f);
  const float h10 = corner(1.0f, 0.0f);
  const float h01 = corner(0.0f, 1.0f);
  const float h11 = corner(1.0f, 1.0f);
  // Averages the height change along x across the tile's two edges and divides by the tile size.
  // For example, h00 = 0, h10 = 2, h01 = 0, h11 = 2 with tile_size 4 gives gx = 0.5 and gz = 0.
  // The arctangent is about 0.464, which is above 0.45, so the site is rejected.
  const float gx = ((std::fabs(h11 - h01) + std::fabs(h00 - h10)) * 0.5f) / world.tile_size;
  const float gz = ((std::fabs(h11 - h10) + std::fabs(h01 - h00)) * 0.5f) / world.tile_size;
  return atanf(std::sqrt(gz * gz + gx * gx)) <= kMaxSiteSlopeAngle;
}

// The thresholds split the draw range into 20% spruce, 25% oak, 25% maple and 30% birch.
std::string_view species_for(float draw) noexcept {
  if (draw < 0.2f) return "spruce";
  if (draw < 0.45f) return "oak";
  if (draw < 0.7f) return "maple";
  return "birch";
}

protocol::TreeInstance grow_tree(const World& world, GridCoord tile) {
  // Every property comes from this one per-tile hash, so a given seed and tile always give the
  // same tree.
  const std::uint32_t h = tile_hash(static_cast<std::uint32_t>(world.map_seed), tile.x, tile.z);
  const auto draw = [h](std::uint32_t salt) { return seeded_hash01(h ^ salt); };
  const auto jitter = [&](std::uint32_t salt) {
    // Both calls use the same salt and return the same value, so this is 2·draw − 1, in -1..1.
    return ((draw(salt) + draw(salt)) - 1.0f) * world.tile_size * kJitterFraction;
  };
  protocol::TreeInstance tree;
  tree.species = std::string(species_for(draw(kSpeciesSalt)));
  // The id embeds the tile, so there is at most one id per tile; plant_forest stores trees under
  // this id.
  tree.tree_id = tree.species + "-" + std::to_string(tile.x) + "-" + std::to_string(tile.z);
  tree.tile = tile;
  tree.jitter = {jitter(kJitterXSalt), jitter(kJitterZSalt)};
  tree.yaw = draw(kYawSalt) * kTwoPi;
  // Scale falls in 8..11.
  tree.scale = draw(kScaleSalt) * 3.0f + 8.0f;
  tree.tilt_angle = draw(kTiltAngleSalt) * kMaxTilt;
  tree.tilt_direction = draw(kTiltDirectionSalt) * kTwoPi;
  tree.state = default_tree_state();
  tree.fall_yaw = draw(kFallYawSalt) * kTwoPi;
  return tree;
}

// Candidates are ranked by a per-tile hash and not by scan position, so the cap keeps a
// seed-dependent scatter of trees instead of only the first rows. The stable sort leaves tied keys
// in row-major order.
void plant_forest(World& world, const TerrainSampler& terrain, unsigned threads) {
  const std::vector<GridCoord> candidates = tree_candidates(world, terrain, threads);
  const auto seed = static_cast<std::uint32_t>(world.map_seed);
  std::vector<std::pair<float, GridCoord>> ordered;
  ordered.reserve(candidates.size());
  for (const GridCoord tile : candidates) {
    ordered.emplace_back(seeded_hash01(tile_hash(seed, tile.x, tile.z) ^ kOrderSalt), tile);
  }
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (ordered.size() > kMaxPlacedTrees) ordered.resize(kMaxPlacedTrees);
  for (const auto& [key, tile] : ordered) {
    protocol::TreeInstance tree = grow_tree(world, tile);
    // The id is copied before the move, because the tree itself is moved into the map.
    std::string id = tree.tree_id;
    world.trees.insert_or_assign(std::move(id), std::move(tree));
  }
}

}  // namespace

// The lambda captures the seed and sizes by value, so the sampler does not refer to the world
// afterwards.
TerrainSampler world_generator(const World& world) {
  return [seed = world.map_seed, count_x = tiles_x(world), count_y = tiles_y(world)](float x, float z) {
    return terrain_sample(seed, count_x, count_y, x, z);
  };
}

// The masked low bits XOR the 16 high bits, which stays below 2^31. Scaling by 2^-31 therefore
// gives a value in [0, 1).
float seeded_hash01(std::uint32_t value) noexcept {
  value = value ^ (value >> 13);
  value = value * 0x4BF19F61u;
  const std::uint32_t r = (value & 0x7FFFFFFFu) ^ (value >> 16);
  return static_cast<float>(r) * 0x1p-31f;
}

float tree_value_noise(std::int32_t seed, float x, float z, std::uint32_t salt) noexcept {
  const auto useed = static_cast<std::uint32_t>(seed);
  // Lattice points are hashed with the tile constants; the salt keeps each density layer distinct.
  return detail::value_noise_over(x, z, [useed, salt](std::uint32_t i, std::uint32_t j) {
    return seeded_hash01(useed ^ (i * kTileX) ^ (j * kTileZ) ^ salt);
  });
}

// Builds a fresh sampler on every call; loops pass one sampler through the other overload instead.
bool is_tree_site(const World& world, std::int32_t x, std::int32_t z) {
  return is_tree_site(world, x, z, world_generator(world));
}

// The tests are pure, so the cheap ones run first.
bool is_tree_site(const World& world, std::int32_t x, std::int32_t z, const TerrainSampler& terrain) {
  if (!outside_clearing(world, x, z)) return false;
  if (!grows_on(stored_tile_material(world, x, z))) return false;
  const float fx = static_cast<float>(x);
  const float fz = static_cast<float>(z);
  // The centre sample decides the river, beach and height tests; the slope test samples the four
  // corners.
  const TerrainSample centre = terrain(fx + 0.5f, fz + 0.5f);
  if (centre.river || centre.beach || centre.height < kMinSiteHeight) return false;
  return gentle_enough(world, fx, fz, terrain);
}

std::vector<std::string> invalid_tree_ids(const World& world) { return invalid_tree_ids(world, world_generator(world)); }

// Ids are collected first so the caller can erase them after the iteration over world.trees has
// finished.
std::vector<std::string> invalid_tree_ids(const World& world, const TerrainSampler& terrain) {
  std::vector<std::string> ids;
  for (const auto& [id, tree] : world.trees) {
    if (!is_tree_site(world, tree.tile.x, tree.tile.z, terrain)) ids.push_back(tree.tree_id);
  }
  return ids;
}

std::vector<GridCoord> tree_candidates(const World& world, const TerrainSampler& terrain, unsigned threads) {
  // Tile coordinates are signed; a world too wide for them has none.
  const std::uint32_t count_x = tiles_x(world);
  const std::uint32_t count_y = tiles_y(world);
  if (!validate_world_dimensions(world)) return {};
  // One vector per row lets threads fill disjoint rows without sharing. Concatenating the rows in
  // order then gives z-then-x order whatever the thread count.
  std::vector<std::vector<GridCoord>> rows(count_y);
  parallel_for(count_y, threads, [&](std::size_t row) {
    const auto z = static_cast<std::int32_t>(row);
    for (std::uint32_t column = 0; column < count_x; ++column) {
      const auto x = static_cast<std::int32_t>(column);
      // The density test runs first because it needs no stored tiles or terrain.
      if (passes_density(world.map_seed, x, z) && is_tree_site(world, x, z, terrain)) rows[row].push_back(GridCoord{x, z});
    }
  });
  std::vector<GridCoord> candidates;
  for (const std::vector<GridCoord>& row : rows) candidates.insert(candidates.end(), row.begin(), row.end());
  return candidates;
}

void generate_trees(World& world) { generate_trees(world, default_generation_threads()); }

void generate_trees(World& world, unsigned threads) { generate_trees(world, world_generator(world), threads); }

void generate_trees(World& world, const TerrainSampler& terrain, unsigned threads) {
  // Existing trees on sites that no longer qualify are removed. A new forest is planted only when
  // none survive or there were none to start with.
  if (!world.trees.empty()) {
    for (const std::string& id : invalid_tree_ids(world, terrain)) world.trees.erase(id);
    if (!world.trees.empty()) return;
  }
  plant_forest(world, terrain, threads);
}

std::string default_tree_state() { return "standing"; }

std::vector<nlohmann::json> trees_to_json_sorted(const World& world) {
  std::vector<const protocol::TreeInstance*> trees;
  trees.reserve(world.trees.size());
  for (const auto& [id, tree] : world.trees) trees.push_back(&tree);
  // Orders by z, then x. The stable sort keeps map order for trees on the same tile, so clients
  // receive a repeatable list.
  std::stable_sort(trees.begin(), trees.end(), [](const auto* a, const auto* b) {
    return a->tile.z != b->tile.z ? a->tile.z < b->tile.z : a->tile.x < b->tile.x;
  });
  std::vector<nlohmann::json> values;
  values.reserve(trees.size());
  for (const protocol::TreeInstance* tree : trees) values.push_back(protocol::encode_value(*tree));
  return values;
}

}  // namespace orvel::world
