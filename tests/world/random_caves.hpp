// Random cave systems for the cave tests: any records, odd floats, texts
// that need escapes, ids at the ends of their ranges.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "world/caves.hpp"

namespace orvel::world::testing {

// The same seed gives the same sequence of systems, so a failing case can be rebuilt from its
// seed.
class RandomCaves {
 public:
  explicit RandomCaves(std::uint32_t seed) : random_(seed) {}

  // Each list length is drawn with 0 included, so empty lists appear too.
  CaveSystem system() {
    CaveSystem system;
    for (int i = pick(0, 4); i > 0; --i) system.mines.push_back(mine());
    for (int i = pick(0, 12); i > 0; --i) system.cells.push_back(cell());
    for (int i = pick(0, 20); i > 0; --i) system.walls.push_back(wall());
    for (int i = pick(0, 8); i > 0; --i) system.connections.push_back(connection());
    return system;
  }

 private:
  // uniform_int_distribution includes both ends.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::int32_t i32() {
    // Draws over the whole int32 range, so both extremes can appear.
    return std::uniform_int_distribution<std::int32_t>(std::numeric_limits<std::int32_t>::min(),
                                                       std::numeric_limits<std::int32_t>::max())(random_);
  }
  // One draw in four counts down from the maximum, so values near the top of the range turn up far
  // more often than plain draws would give.
  std::uint64_t u64() { return pick(0, 3) == 0 ? std::numeric_limits<std::uint64_t>::max() - random_() : random_(); }
  // Any finite float, tiny, huge and negative zero included.
  float f32() {
    for (;;) {
      // Random bits are reinterpreted as a float; NaN and infinite patterns are drawn again, so
      // the loop ends once a finite pattern comes up.
      const auto bits = static_cast<std::uint32_t>(random_());
      const float value = std::bit_cast<float>(bits);
      if (std::isfinite(value)) return value;
    }
  }
  std::string text() {
    static const std::string pieces[] = {"cave-cell-", "mine", "\"", "\\", "é", "\n", "0", "wall", "\x01", "/"};
    std::string result;
    // Zero to four pieces, so the empty string is possible.
    for (int i = pick(0, 4); i > 0; --i) result += pieces[static_cast<std::size_t>(pick(0, 9))];
    return result;
  }
  // Absent half of the time.
  std::optional<std::string> maybe_text() { return pick(0, 1) == 0 ? std::nullopt : std::optional(text()); }
  GridCoord tile() { return {i32(), i32()}; }
  CardinalSide side() { return static_cast<CardinalSide>(pick(0, 3)); }

  Mine mine() { return {text(), text(), tile(), maybe_text(), u64()}; }
  CaveCell cell() {
    // The enum casts draw values 0 to 1 for the kind and 0 to 3 for sides and wall states.
    return {text(), text(), tile(), f32(), f32(), static_cast<CaveCellKind>(pick(0, 1)), side(), maybe_text(), u64()};
  }
  CaveWall wall() {
    return {text(), text(), side(), tile(), f32(), static_cast<CaveWallState>(pick(0, 3)), u64(), u64(), f32(),
            maybe_text()};
  }
  CaveConnection connection() { return {text(), text(), text(), side(), f32()}; }

  // 64-bit Mersenne Twister, seeded from the 32-bit seed.
  std::mt19937_64 random_;
};

}  // namespace orvel::world::testing
