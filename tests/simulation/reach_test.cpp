// The reach rule for every kind of target.
#include "simulation/actions/reach.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character_test_support.hpp"
#include "rules_test_support.hpp"

namespace orvel::simulation::actions {
namespace {

using protocol::CardinalSide;
using protocol::TargetRef;
using testing::action;
using testing::corner_target;
using testing::tile_target;

// A quiet NaN, used both as a tile size, where it falls to the smallest radius, and as a
// coordinate, where it puts any measured target out of reach.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The radius is three times the tile size, with the tile size raised to 0.001 first: 2 gives 6 and
// 0.5 gives 1.5, while zero, 0.001, a negative size and NaN all give 3 × 0.001 = 0.003.
TEST(Reach, RadiusIsThreeTilesOfAtLeastAThousandth) {
  struct Case {
    float tile_size, radius;
  };
  for (const Case& c : std::vector<Case>{{2.0f, 6.0f}, {0.5f, 1.5f}, {0.0f, 0.003f}, {0.001f, 0.003f},
                                         {-4.0f, 0.003f}, {kNaN, 0.003f}}) {
    EXPECT_EQ(reach_radius(c.tile_size), c.radius) << c.tile_size;
  }
}

// The flat 2 × 2 world of 4-tile chunks: world tile (x, z) has its centre at
// (2x − 7, 2z − 7) and world corner (x, z) lies at (2x − 8, 2z − 8).
world::World reach_world() {
  // Besides the flat world, one pile and one tree sit far off at (7, 7): the pile by its position,
  // the tree by its tile (7, 7), whose centre is 2·7 − 7 = 7 on each axis.
  world::World world = testing::flat_world(0);
  protocol::ItemPile pile;
  pile.item_pile_id = "far_pile";
  pile.position = {7.0f, 0.0f, 7.0f};
  world.item_piles.emplace(pile.item_pile_id, pile);
  protocol::TreeInstance tree;
  tree.tree_id = "far_tree";
  tree.tile = {7, 7};
  world.trees.emplace(tree.tree_id, tree);
  return world;
}

// Distance is taken in the x–z plane only, and reach includes its edge. A character at (5, −1) is
// exactly 6 from the centre (−1, −1) of tile (3, 3), the radius for tile size 2, so it reaches; at
// 5.0001 it does not. Borders, cave walls and readable wall or surface ids are measured to their
// tile's centre. Targets with nothing to locate (a missing pile, an entity that is no tree, an
// unreadable part id) count as in reach, even from a NaN position.
TEST(Reach, EachKindOfTargetIsMeasuredToItsPointInThePlane) {
  const TargetRef tile_3_3 = tile_target({0, 0}, {3, 3});       // centre (-1, -1)
  const TargetRef tile_4_4 = tile_target({1, 1}, {0, 0});       // centre (1, 1)
  const TargetRef corner_4_4 = corner_target({0, 0}, {4, 4});   // point (0, 0)
  struct Case {
    const char* name;
    float x, y, z;
    TargetRef target;
    bool in_reach;
  };
  const std::vector<Case> cases{
      {"exactly 6.0 away", 5.0f, 0.0f, -1.0f, tile_3_3, true},
      {"6.0001 away", 5.0001f, 0.0f, -1.0f, tile_3_3, false},
      {"height plays no part", 5.0f, 500.0f, -1.0f, tile_3_3, true},
      {"along z", -1.0f, 0.0f, -7.0f, tile_3_3, true},
      // A corner lies half a tile off the centres of its four tiles.
      {"corner in reach, its tile not", -5.9f, 0.0f, 0.0f, corner_4_4, true},
      {"the tile of that corner", -5.9f, 0.0f, 0.0f, tile_4_4, false},
      {"tile in reach, its corner not", 7.0f, 0.0f, 1.0f, tile_4_4, true},
      {"the corner of that tile", 7.0f, 0.0f, 1.0f, corner_4_4, false},
      {"a border is reached through its tile", 5.0f, 0.0f, -1.0f, testing::border_target({0, 0}, {3, 3}), true},
      {"a border beyond reach", 5.5f, 0.0f, -1.0f, testing::border_target({0, 0}, {3, 3}), false},
      {"a cave wall through its tile", 5.5f, 0.0f, -1.0f,
       testing::cave_wall_target({0, 0}, {3, 3}, CardinalSide::west), false},
      {"a wall side at its tile", 5.0f, 0.0f, -1.0f, testing::structure_part_target("wall_scaffold:3:3", "north"),
       true},
      {"a wall side far away", -7.0f, 0.0f, -7.0f, testing::structure_part_target("wall_scaffold:7:7", "north"),
       false},
      {"a surface far away", -7.0f, 0.0f, -7.0f,
       testing::structure_part_target("surface_scaffold:ceiling:7:7", "target"), false},
      {"an unreadable structure part", -7.0f, 0.0f, -7.0f, testing::structure_part_target("wall_scaffold:7", "north"),
       true},
      {"a pile far away", -7.0f, 0.0f, -7.0f, testing::item_pile_target("far_pile"), false},
      {"a pile near", 7.0f, 0.0f, 2.0f, testing::item_pile_target("far_pile"), true},
      {"no such pile", -7.0f, 0.0f, -7.0f, testing::item_pile_target("gone"), true},
      {"a tree far away", -7.0f, 0.0f, -7.0f, testing::entity_target("far_tree"), false},
      {"an entity that is no tree", -7.0f, 0.0f, -7.0f, testing::entity_target("player-7"), true},
      {"NaN x", kNaN, 0.0f, -1.0f, tile_3_3, false},
      {"NaN z", -1.0f, 0.0f, kNaN, corner_4_4, false},
      {"NaN x, nothing to measure", kNaN, 0.0f, kNaN, testing::item_pile_target("gone"), true},
      {"infinite x", std::numeric_limits<float>::infinity(), 0.0f, -1.0f, tile_3_3, false},
  };
  // Each case gets a fresh world with its character placed at (x, z) and raised to y, which the
  // plane measure ignores.
  for (const Case& c : cases) {
    world::World world = reach_world();
    auto who = testing::character("c", c.x, c.z);
    who.position[1] = c.y;
    world.characters.emplace("c", who);
    EXPECT_EQ(target_in_reach(world, "c", c.target), c.in_reach) << c.name;
    // A character id that is not in the world is out of reach for every target, including those
    // with nothing to measure.
    EXPECT_FALSE(target_in_reach(world, "ghost", c.target)) << c.name;
  }
}

// With tile size 0 every tile centre collapses to the origin and the radius falls to its floor of
// 0.003, so a character 0.002 away is in reach and one 0.004 away is not.
TEST(Reach, ATileSizeOfZeroReachesAlmostNothing) {
  world::World world = testing::flat_world(0);
  world.tile_size = 0.0f;  // every point at the origin
  world.characters.emplace("on", testing::character("on", 0.002f, 0.0f));
  world.characters.emplace("off", testing::character("off", 0.004f, 0.0f));
  EXPECT_TRUE(target_in_reach(world, "on", tile_target({0, 0}, {3, 3})));
  EXPECT_FALSE(target_in_reach(world, "off", tile_target({0, 0}, {3, 3})));
}

}  // namespace
}  // namespace orvel::simulation::actions
