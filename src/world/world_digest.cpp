// The canonical byte dump of chunks and trees behind the world digest.
#include "world/world_digest.hpp"

#include <algorithm>
#include <bit>
#include <string_view>
#include <vector>

namespace orvel::world {

namespace {

// Byte-wise FNV-1a over 64 bits; integers are fed least significant byte first, so the digest is
// the same whatever the machine's byte order.
class Fnv1a64 {
 public:
  void bytes(std::string_view data) {
    for (const char c : data) byte(static_cast<unsigned char>(c));
  }
  void u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) byte(static_cast<unsigned char>(value >> shift));
  }
  void u64(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) byte(static_cast<unsigned char>(value >> shift));
  }
  void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
  // The float's bit pattern is hashed, so 0.0 and -0.0 give different digests.
  void f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
  // The length goes first so neighbouring strings can't run together: "ab" then "c" hashes
  // differently from "a" then "bc".
  void text(std::string_view value) {
    u64(value.size());
    bytes(value);
  }
  std::uint64_t value() const { return state_; }

 private:
  void byte(unsigned char b) {
    state_ ^= b;
    state_ *= 0x100000001B3ull;
  }
  std::uint64_t state_ = 0xCBF29CE484222325ull;
};

}  // namespace

std::uint64_t terrain_and_trees_digest(const World& world) {
  // Chunks are sorted by z, then x, because the unordered_map's order is unspecified; trees come
  // from a std::map and so already run in id order.
  std::vector<const TerrainChunk*> chunks;
  chunks.reserve(world.chunks.size());
  for (const auto& [coord, chunk] : world.chunks) chunks.push_back(&chunk);
  std::sort(chunks.begin(), chunks.end(), [](const TerrainChunk* a, const TerrainChunk* b) {
    return a->z != b->z ? a->z < b->z : a->x < b->x;
  });

  Fnv1a64 hash;
  // Each list and array is prefixed with its length, so a shorter list followed by more data can't
  // hash like a longer one.
  hash.u64(chunks.size());
  for (const TerrainChunk* chunk : chunks) {
    hash.i32(chunk->x);
    hash.i32(chunk->z);
    hash.u32(chunk->size);
    hash.u64(chunk->corner_heights.size());
    for (const std::int32_t height : chunk->corner_heights) hash.i32(height);
    hash.u64(chunk->tile_materials.size());
    for (const std::string& material : chunk->tile_materials) hash.text(material);
  }
  hash.u64(world.trees.size());
  for (const auto& [id, tree] : world.trees) {
    hash.text(tree.tree_id);
    hash.text(tree.species);
    hash.i32(tree.tile.x);
    hash.i32(tree.tile.z);
    hash.f32(tree.jitter[0]);
    hash.f32(tree.jitter[1]);
    hash.f32(tree.yaw);
    hash.f32(tree.scale);
    hash.f32(tree.tilt_angle);
    hash.f32(tree.tilt_direction);
    hash.text(tree.state);
    hash.f32(tree.fall_yaw);
  }
  return hash.value();
}

}  // namespace orvel::world
