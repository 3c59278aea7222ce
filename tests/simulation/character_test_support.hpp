// Helpers of the character, inventory and skill tests: a small flat world,
// a shard whose store lives in a temporary file that a test can reopen, and
// a capture of the log's lines.
#pragma once

#include "shard_test_support.hpp"
#include "../persistence/store_test_support.hpp"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/world_store.hpp"
#include "simulation/shard.hpp"
#include "support/log.hpp"
#include "world/world.hpp"

namespace orvel::simulation::testing {

// 2 × 2 chunks of 4 tiles, 2 units a tile: x and z run from -8 to 8. Every
// corner at `height_steps` steps of 0.25, so the ground is flat at a height
// that floats hold exactly (12 steps: 3.0).
inline world::World flat_world(std::int32_t height_steps = 12) {
  world::World world;
  world.world_id = "local";
  world.chunk_tiles_per_side = 4;
  world.chunks_x = 2;
  world.chunks_y = 2;
  world.tile_size = 2.0f;
  world.height_step = 0.25f;
  world.structures = nlohmann::json::object();
  world.caves = world::WorldCaves(nlohmann::json::object());
  for (std::int32_t z = 0; z < 2; ++z) {
    for (std::int32_t x = 0; x < 2; ++x) {
      world::TerrainChunk chunk{x, z, 4, std::vector<std::int32_t>(25, height_steps),
                                std::vector<std::string>(16, "grass")};
      world.chunks.emplace(world::ChunkCoord{x, z}, std::move(chunk));
    }
  }
  return world;
}

using persistence::testing::TempDir;

// A shard over `world`, saved whole into a fresh store file first, as
// start-up does.
class ShardOnDisk {
 public:
  explicit ShardOnDisk(world::World world = flat_world()) : path_(dir_.file("world.db")) {
    auto store = persistence::WorldStore::open(path_);
    if (!store) throw std::runtime_error(store.error().message);
    std::shared_ptr<persistence::WorldStore> shared = std::move(*store);
    if (auto saved = shared->save_all(world); !saved) throw std::runtime_error(saved.error().message);
    shard_.emplace(std::move(world), std::move(shared));
  }

  Shard& shard() { return *shard_; }

  // Writes what is pending, closes the store and loads the world again
  // from the file, as a restarted server would.
  world::World reopen() {
    shard_->flush_pending();
    const std::string world_id = shard_->world().world_id;
    shard_.reset();
    auto store = persistence::WorldStore::open(path_);
    if (!store) throw std::runtime_error(store.error().message);
    auto loaded = (*store)->load(world_id);
    if (!loaded) throw std::runtime_error(loaded.error().message);
    return std::move(loaded->world);
  }

 private:
  TempDir dir_;
  std::string path_;
  std::optional<Shard> shard_;
};

// Collects every log line written while it lives.

}  // namespace orvel::simulation::testing
