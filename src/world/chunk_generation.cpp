// Chunk generation. Each chunk samples its own corners once and takes the
// slope of a tile from them, and tree placement afterwards reads the samples
// taken here instead of sampling the same points again: a sample depends
// only on its point, so sharing it changes no height, material or tree.
#include "world/chunk_generation.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "world/parallel_for.hpp"
#include "world/trees.hpp"

namespace orvel::world {

namespace {

// Steepness (in height steps over a tile) beyond which bare rock shows.
constexpr std::int64_t kRockSlope = 20;
// Height (in steps) above which every tile is rock.
constexpr std::int32_t kRockHeight = 185;
// Lowlands and gentle slopes stay grassy.
constexpr std::int32_t kGrassHeight = 90;
constexpr std::int64_t kGrassSlope = 12;

// Up to this many tiles per side every corner and tile centre has an exact
// f32 coordinate, so a sample can be found again by its point.
constexpr std::uint32_t kMaxCachedSide = 1u << 22;

struct MapShape {
  std::int32_t seed = 0;
  std::uint32_t tiles_x = 0;
  std::uint32_t tiles_y = 0;
  std::uint32_t side = 0;
  std::uint32_t chunks_x = 0;
  std::uint32_t chunks_y = 0;
};

// Every corner and tile-centre sample of the map, by its point.
class SampleCache {
 public:
  explicit SampleCache(const MapShape& map)
      : tiles_x_(map.tiles_x),
        tiles_y_(map.tiles_y),
        corners_((std::size_t{map.tiles_x} + 1) * (std::size_t{map.tiles_y} + 1)),
        centres_(std::size_t{map.tiles_x} * map.tiles_y) {}

  // Each slot is written by exactly one chunk.
  void set_corner(std::uint32_t x, std::uint32_t z, const TerrainSample& sample) {
    corners_[x + z * (std::size_t{tiles_x_} + 1)] = sample;
  }
  void set_centre(std::uint32_t x, std::uint32_t z, const TerrainSample& sample) {
    centres_[x + z * std::size_t{tiles_x_}] = sample;
  }

  std::optional<TerrainSample> find(float x, float z) const {
    const float fx = std::floor(x);
    const float fz = std::floor(z);
    if (!(fx >= 0.0f && fz >= 0.0f)) return std::nullopt;
    const auto ix = static_cast<std::size_t>(fx);
    const auto iz = static_cast<std::size_t>(fz);
    if (x == fx && z == fz && ix <= tiles_x_ && iz <= tiles_y_) return corners_[ix + iz * (std::size_t{tiles_x_} + 1)];
    if (x - fx == 0.5f && z - fz == 0.5f && ix < tiles_x_ && iz < tiles_y_) return centres_[ix + iz * std::size_t{tiles_x_}];
    return std::nullopt;
  }

 private:
  std::uint32_t tiles_x_;
  std::uint32_t tiles_y_;
  std::vector<TerrainSample> corners_;
  std::vector<TerrainSample> centres_;
};

TerrainChunk build_chunk(const MapShape& map, std::uint32_t b, std::uint32_t a, SampleCache* cache) {
  const std::uint32_t n = map.side;
  const std::size_t row = std::size_t{n} + 1;
  // Tile-grid coordinates of the chunk's first corner, in f32 as the map has
  // always used them (exact for any side below 2^24 tiles).
  const float origin_x = static_cast<float>(b) * static_cast<float>(n);
  const float origin_z = static_cast<float>(a) * static_cast<float>(n);
  const auto sample = [&map](float x, float z) { return terrain_sample(map.seed, map.tiles_x, map.tiles_y, x, z); };
  // The chunk owns its corners below local n; the last chunk of a row or
  // column also owns those on the map's far edge.
  const std::uint32_t owned_x = b + 1 == map.chunks_x ? n : n - 1;
  const std::uint32_t owned_z = a + 1 == map.chunks_y ? n : n - 1;

  TerrainChunk chunk;
  chunk.x = static_cast<std::int32_t>(b);
  chunk.z = static_cast<std::int32_t>(a);
  chunk.size = n;
  chunk.corner_heights.reserve(row * row);
  for (std::uint32_t i = 0; i <= n; ++i) {
    const float z = static_cast<float>(i) + origin_z;
    for (std::uint32_t j = 0; j <= n; ++j) {
      const TerrainSample corner = sample(static_cast<float>(j) + origin_x, z);
      chunk.corner_heights.push_back(corner.height);
      if (cache != nullptr && j <= owned_x && i <= owned_z) cache->set_corner(b * n + j, a * n + i, corner);
    }
  }

  chunk.tile_materials.reserve(std::size_t{n} * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const float z = static_cast<float>(i) + origin_z;
    for (std::uint32_t j = 0; j < n; ++j) {
      const float x = static_cast<float>(j) + origin_x;
      const TerrainSample centre = sample(x + 0.5f, z + 0.5f);
      if (cache != nullptr) cache->set_centre(b * n + j, a * n + i, centre);
      const std::size_t corner = j + i * row;
      const std::int64_t h00 = chunk.corner_heights[corner];
      const std::int64_t h10 = chunk.corner_heights[corner + 1];
      const std::int64_t h01 = chunk.corner_heights[corner + row];
      const std::int64_t slope = std::abs(h10 - h00) + std::abs(h01 - h00);
      chunk.tile_materials.emplace_back(tile_material(centre, slope));
    }
  }
  return chunk;
}

}  // namespace

std::string_view tile_material(const TerrainSample& centre, std::int64_t slope) noexcept {
  if (centre.river) return "dirt";
  if (centre.beach) return "sand";
  if (slope > kRockSlope || centre.height > kRockHeight) return "rock";
  if (centre.lush) return "grass";
  if (centre.height <= kGrassHeight || slope <= kGrassSlope) return "grass";
  return "dirt";
}

void generate_terrain_chunks(World& world, unsigned threads) {
  if (!world.chunks.empty() || !validate_world_dimensions(world)) return;
  const MapShape map{world.map_seed, tiles_x(world), tiles_y(world), world.chunk_tiles_per_side,
                     world.chunks_x, world.chunks_y};
  const std::size_t columns = world.chunks_x;
  const std::size_t count = columns * world.chunks_y;
  std::optional<SampleCache> cache;
  if (map.tiles_x <= kMaxCachedSide && map.tiles_y <= kMaxCachedSide) cache.emplace(map);
  SampleCache* shared = cache ? &*cache : nullptr;

  std::vector<TerrainChunk> built(count);
  parallel_for(count, threads, [&](std::size_t index) {
    built[index] =
        build_chunk(map, static_cast<std::uint32_t>(index % columns), static_cast<std::uint32_t>(index / columns), shared);
  });
  world.chunks.reserve(count);
  for (TerrainChunk& chunk : built) {
    const ChunkCoord coord{chunk.x, chunk.z};
    world.chunks.emplace(coord, std::move(chunk));
  }
  built.clear();

  if (!cache) {
    generate_trees(world, threads);
    return;
  }
  const TerrainSampler generator = world_generator(world);
  const TerrainSampler remembered = [shared, &generator](float x, float z) {
    if (const std::optional<TerrainSample> known = shared->find(x, z)) return *known;
    return generator(x, z);
  };
  generate_trees(world, remembered, threads);
}

void generate_terrain_chunks(World& world) { generate_terrain_chunks(world, default_generation_threads()); }

}  // namespace orvel::world
