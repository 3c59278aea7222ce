// Every structures accessor fed random JSON values of every type, nested, with
// huge integers and floats where integers belong, shaped often enough like a
// real document that the deeper paths are reached. None may throw or read
// out of bounds (the sanitizers watch), and a few laws must hold throughout.
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../world/test_worlds.hpp"
#include "simulation/structures/document.hpp"

namespace orvel::simulation {
namespace {

using nlohmann::json;

// Builds JSON values from a seeded mt19937_64, so every run yields the same sequence and a failing
// round can be replayed by its number. document builds lists of wall_entry and surface_entry.
// These fill in tile and part_state and sometimes fall back to value. Each fallback passes a
// smaller depth, and value turns into a scalar at depth 0, so nesting stays bounded.
class RandomJson {
 public:
  explicit RandomJson(std::uint64_t seed) : rng_(seed) {}

  // Uniform in [0, n - 1]; every caller passes n of at least 1.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }

  // A small table holding both int32 ends makes random tiles and probe coordinates collide often,
  // so finders do hit matches.
  std::int32_t coordinate() {
    static constexpr std::int32_t kCoords[] = {0, 1, 2, -1, 12, -3, std::numeric_limits<std::int32_t>::max(),
                                               std::numeric_limits<std::int32_t>::min()};
    return kCoords[below(std::size(kCoords))];
  }

  // Mixes the member names the accessors read with "" and "x", so random objects often resemble
  // real entries.
  std::string key() {
    static const char* const kKeys[] = {"scaffolds", "surface_scaffolds", "tile", "wall_states", "wall_designs",
                                        "kind", "structure_state", "build_progress", "build_required", "design_id",
                                        "north", "east", "south", "west", "floor", "ceiling", "", "x"};
    return kKeys[below(std::size(kKeys))];
  }

  // Case 0 gives a coordinate as a signed integer. Cases 1 to 4 give integers outside int32 or
  // int64. Case 5 gives a whole float. Cases 6 and 7 give non-integral or huge floats. The default
  // gives small integers from -2 to 9.
  json number() {
    switch (below(9)) {
      case 0: return json(static_cast<std::int64_t>(coordinate()));
      case 1: return json(std::numeric_limits<std::int64_t>::min());
      case 2: return json(std::numeric_limits<std::uint64_t>::max());
      case 3: return json(std::uint64_t{1} << 63);
      case 4: return json(std::uint64_t{2147483648u});
      case 5: return json(static_cast<double>(coordinate()));  // a whole number written as a float
      case 6: return json(-0.5);
      case 7: return json(1e300);
      default: return json(static_cast<std::int64_t>(below(12)) - 2);
    }
  }

  json scalar() {
    switch (below(5)) {
      case 0: return json(nullptr);
      case 1: return json(below(2) == 0);
      case 2: return number();
      case 3: return json(key());
      // A string given with an explicit length, which no key or kind name equals.
      default: return json(std::string("\xff\x00z", 3));
    }
  }

  // Arrays of 0 to 3 elements, a third of them possibly non-coordinate numbers; one time in six,
  // any value replaces the array.
  json tile() {
    json tile = json::array();
    const std::uint64_t length = below(4);
    for (std::uint64_t i = 0; i < length; ++i) tile.push_back(below(3) == 0 ? number() : json(coordinate()));
    return below(6) == 0 ? value(2) : tile;
  }

  // One time in five, the result is any value. Otherwise it is an object in which each counter
  // appears two times in three, usually as an unsigned 0 to 11 that has_build_progress can read.
  json part_state(int depth) {
    if (below(5) == 0) return value(depth);
    json state = json::object();
    if (below(3) != 0) state["build_progress"] = below(3) == 0 ? number() : json(below(12));
    if (below(3) != 0) state["build_required"] = below(3) == 0 ? number() : json(below(12));
    if (below(2) != 0) state["design_id"] = key();
    return state;
  }

  json wall_entry(int depth) {
    if (below(8) == 0) return value(depth);
    json entry = json::object();
    entry["tile"] = tile();
    if (below(4) != 0) {
      json states = json::object();
      // Each side is included half the time, so entries often lack the side being probed.
      for (const auto side : kWallSides) {
        if (below(2) == 0) states[std::string(side)] = part_state(depth - 1);
      }
      entry["wall_states"] = below(6) == 0 ? value(depth - 1) : states;
    }
    return entry;
  }

  json surface_entry(int depth) {
    if (below(8) == 0) return value(depth);
    json entry = json::object();
    entry["tile"] = tile();
    if (below(6) != 0) entry["kind"] = below(4) == 0 ? scalar() : json(below(2) == 0 ? "floor" : "ceiling");
    // A third of the states are the empty planned object, which structure_state_of treats as no
    // state.
    if (below(4) != 0) entry["structure_state"] = below(3) == 0 ? json::object() : part_state(depth - 1);
    return entry;
  }

  // Any value, down to `depth` levels of nesting.
  json value(int depth) {
    if (depth <= 0) return scalar();
    switch (below(4)) {
      case 0: return scalar();
      case 1: {
        json array = json::array();
        const std::uint64_t length = below(4);
        for (std::uint64_t i = 0; i < length; ++i) array.push_back(value(depth - 1));
        return array;
      }
      default: {
        json object = json::object();
        const std::uint64_t length = below(4);
        for (std::uint64_t i = 0; i < length; ++i) object[key()] = value(depth - 1);
        return object;
      }
    }
  }

  // A document: mostly the right shape with wrong parts here and there.
  json document() {
    // One document in ten is any value at all, often not an object, to exercise the repair and
    // refusal paths.
    if (below(10) == 0) return value(4);
    json document = json::object();
    for (const char* list : {"scaffolds", "surface_scaffolds"}) {
      if (below(8) == 0) {
        document[list] = value(3);
        continue;
      }
      json entries = json::array();
      const std::uint64_t length = below(6);
      for (std::uint64_t i = 0; i < length; ++i) {
        // The second letter tells "scaffolds" from "surface_scaffolds", which share the first.
        entries.push_back(list[0] == 's' && list[1] == 'c' ? wall_entry(3) : surface_entry(3));
      }
      document[list] = entries;
    }
    if (below(4) == 0) document[key()] = value(2);
    return document;
  }

 private:
  std::mt19937_64 rng_;
};

// Counts 0 for non-objects, matching what wall_state_mut leaves after replacing such a wall_states
// with {}.
std::size_t member_count(const json& value) { return value.is_object() ? value.size() : 0; }

// Each round draws two documents and the probe arguments; the fixed seed makes every round
// reproducible.
TEST(StructuresProperty, AccessorsAcceptAnyValue) {
  RandomJson random(20240611);
  const world::World terrain = world::testing::uniform_world(4, 2, 2, "packed_dirt");
  for (int round = 0; round < 4000; ++round) {
    const json document = random.document();
    const json other = random.document();
    const std::int32_t x = random.coordinate();
    const std::int32_t z = random.coordinate();
    const std::string side(kWallSides[random.below(4)]);
    const std::string kind = random.below(5) == 0 ? random.key() : (random.below(2) == 0 ? "floor" : "ceiling");
    // Lists hold at most 5 entries, so indexes 5 and 6 and the size_t maximum all probe past the
    // end.
    const std::size_t index = random.below(3) == 0 ? std::numeric_limits<std::size_t>::max() : random.below(7);
    SCOPED_TRACE(testing::Message() << "round " << round);

    EXPECT_NO_THROW({
      // Read-only accessors on the document and on whatever its lists hold.
      const auto wall = find_wall_scaffold(document, x, z);
      const auto surface = find_surface_scaffold(document, x, z, kind);
      (void)scaffold_has_started_wall(document, index);
      (void)surface_scaffold_started(document, index);
      (void)has_surface_scaffold_at(document, x, z);
      const auto walls = wall_progress_by_key(document);
      const auto surfaces = surface_progress_by_key(document);
      (void)surface_scaffolds_supported(document);
      (void)started_structures_removed(document, other);
      for (const json* value : {&document, &other}) {
        (void)entry_tile(*value);
        (void)scaffold_tile_key(*value);
        (void)wall_state(*value, side);
        (void)structure_state_of(*value);
        (void)any_wall_side_started(*value);
        (void)has_build_progress(*value);
        (void)is_fully_built(*value);
        (void)counter_value(*value, "build_progress");
      }
      if (document.is_object()) {
        for (const auto& [name, list] : document.items()) {
          if (!list.is_array()) continue;
          for (const json& entry : list) {
            (void)entry_tile(entry);
            (void)scaffold_tile_key(entry);
            (void)any_wall_side_started(entry);
            if (const json* state = wall_state(entry, side)) {
              (void)has_build_progress(*state);
              (void)is_fully_built(*state);
            }
            if (const json* state = structure_state_of(entry)) (void)is_fully_built(*state);
          }
        }
      }

      // A document never removes its own started work.
      EXPECT_FALSE(started_structures_removed(document, document));
      // Emptying it removes exactly the started parts.
      bool any_started = false;
      for (const auto& [key, progress] : walls) any_started = any_started || progress > 0;
      for (const auto& [key, progress] : surfaces) any_started = any_started || progress > 0;
      EXPECT_EQ(started_structures_removed(document, json::object()), any_started);

      // The mutable accessors agree with the finders and repair only what they need.
      json copy = document;
      json* found_wall = wall_scaffold_mut(copy, x, z);
      EXPECT_EQ(found_wall != nullptr, wall.has_value());
      if (found_wall != nullptr) {
        EXPECT_TRUE(entry_on_tile(*found_wall, x, z));
        // Read before the mutable call, which may repair wall_states to {}.
        const std::size_t sides_before = member_count(found_wall->value("wall_states", json()));
        const bool had_side = wall_state(*found_wall, side) != nullptr;
        json* state = wall_state_mut(*found_wall, side);
        // The mutable accessor finds the side exactly when the reader does, and adds none: the
        // member count is unchanged.
        EXPECT_EQ(state != nullptr, had_side);
        EXPECT_TRUE(found_wall->at("wall_states").is_object());
        EXPECT_EQ(found_wall->at("wall_states").size(), sides_before);
      }
      json* found_surface = surface_scaffold_mut(copy, x, z, kind);
      EXPECT_EQ(found_surface != nullptr, surface.has_value());

      json repaired = document;
      json& list = random.below(2) == 0 ? scaffolds_mut(repaired) : surface_scaffolds_mut(repaired);
      EXPECT_TRUE(list.is_array());
      EXPECT_TRUE(repaired.is_object());
      if (document.is_object()) {
        for (const auto& [name, member] : document.items()) {
          // Repair keeps every member that was already an array or is not one of the two lists;
          // only a non-array list may be replaced.
          if (member.is_array() || (name != "scaffolds" && name != "surface_scaffolds")) {
            EXPECT_EQ(repaired.at(name), member) << name;
          }
        }
      }

      // Planning reads the world's document, whatever it holds.
      world::World world = terrain;
      world.structures = document;
      (void)can_plan_surface_scaffold(world, kind, 0, 0, random.below(2) == 0 ? 0 : 5, 1);
    });
  }
}

// Builds ids from 1 to 5 pieces joined by ':', mixing prefixes, kinds, signs, zero-padded and
// out-of-range numbers, float text and whitespace.
TEST(StructuresProperty, TargetsParseOnlyInTheirOwnForm) {
  RandomJson random(77);
  static const char* const kPieces[] = {"wall_scaffold", "surface_scaffold", "floor", "ceiling", "",  "+", "-",
                                        "007",           "-0",               "5",     "2147483648", "-2147483648",
                                        "1e3",           " 1",               "x"};
  for (int round = 0; round < 20000; ++round) {
    std::string id;
    const std::uint64_t pieces = 1 + random.below(5);
    for (std::uint64_t i = 0; i < pieces; ++i) {
      if (i > 0) id += ':';
      id += kPieces[random.below(std::size(kPieces))];
    }
    const std::string part = random.below(2) == 0 ? std::string(kWallSides[random.below(4)]) : "target";
    const protocol::TargetRef target{protocol::TargetRef::StructurePart{"", id, part}};
    const auto wall = parse_wall_part_target(target);
    const auto surface = parse_surface_part_target(target);
    // No id may parse in both forms.
    EXPECT_FALSE(wall && surface) << id;
    // What parses names the same part as the id the server writes for it.
    if (wall) {
      EXPECT_EQ(parse_wall_part_target({protocol::TargetRef::StructurePart{"", wall_structure_id(wall->x, wall->z), part}}),
                wall)
          << id;
    }
    if (surface) {
      EXPECT_EQ(parse_surface_part_target(
                    {protocol::TargetRef::StructurePart{"", surface_structure_id(surface->kind, surface->x, surface->z), part}}),
                surface)
          << id;
    }
  }
}

}  // namespace
}  // namespace orvel::simulation
