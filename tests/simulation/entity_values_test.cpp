// The message values of entities, written through the project's writer and
// compared byte for byte with golden texts.
#include "simulation/entity_values.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/entities_codec.hpp"
#include "protocol/json_writer.hpp"

namespace orvel::simulation {
namespace {

// Non-finite floats, used to show that each is written as null.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Only the id is set. The golden text shows the defaults: hp and stamina at 100 of 100, and no
// skills or items.
protocol::CharacterState new_character(std::string id) {
  protocol::CharacterState character;
  character.character_id = std::move(id);
  return character;
}

// The golden texts show that keys are written in sorted order (carpentry before woodcutting,
// whatever the insertion order). Floats are widened to double digits, so 0.1f becomes
// 0.10000000149011612 and 1e-7f becomes 1.0000000116860974e-7. Whole floats keep ".0".
TEST(EntityValues, GoldenTexts) {
  protocol::CharacterState fresh = new_character("ann");
  fresh.position = {1.5f, kNaN, -2.0f};

  protocol::CharacterState skilled = new_character("bo");
  skilled.position = {0.1f, 100.0f, -kInf};
  skilled.stats.hp = {55.5f, 100.0f};
  skilled.stats.stamina = {kInf, 0.0f};
  skilled.skills["woodcutting"].xp = 3.0f;
  skilled.skills["digging"].xp = 0.1f;
  skilled.skills["carpentry"].xp = kNaN;
  // The largest 32-bit quantity is written as a plain integer, with no float rounding.
  skilled.inventory = {{"shovel", 1}, {"log", 4294967295u}};

  protocol::ItemPile pile;
  pile.item_pile_id = "pile-1";
  // A stack of quantity 0 is written as it is, not dropped.
  pile.items = {{"log", 3}, {"stone", 0}};
  pile.position = {-0.5f, 12.25f, 1e-7f};
  pile.rotation_y = 1.5707964f;

  protocol::ItemPile empty_pile;
  // An empty id is still written as "". A default pile's position comes out as zeros.
  empty_pile.item_pile_id = "";
  empty_pile.rotation_y = kNaN;

  protocol::TreeInstance tree;
  tree.tree_id = "pine--3--40";
  tree.species = "pine";
  tree.tile = {-3, -40};
  tree.jitter = {0.25f, -0.1f};
  tree.yaw = 6.2831855f;
  tree.scale = 1.0f;
  tree.tilt_angle = 0.05f;
  tree.tilt_direction = kInf;
  tree.state = "fallen";
  tree.fall_yaw = -1.5f;

  struct Case {
    const char* name;
    nlohmann::json value;
    std::string golden;
  };
  const std::vector<Case> cases{
      {"new character", character_value(fresh),
       R"({"character_id":"ann","inventory":[],"position":[1.5,null,-2.0],"skills":{},)"
       R"("stats":{"hp":{"current":100.0,"maximum":100.0},"stamina":{"current":100.0,"maximum":100.0}}})"},
      {"character with skills and items", character_value(skilled),
       R"({"character_id":"bo","inventory":[{"item_id":"shovel","quantity":1},{"item_id":"log","quantity":4294967295}],)"
       R"("position":[0.10000000149011612,100.0,null],)"
       R"("skills":{"carpentry":{"xp":null},"digging":{"xp":0.10000000149011612},"woodcutting":{"xp":3.0}},)"
       R"("stats":{"hp":{"current":55.5,"maximum":100.0},"stamina":{"current":null,"maximum":0.0}}})"},
      {"item pile", item_pile_value(pile),
       R"({"item_pile_id":"pile-1","items":[{"item_id":"log","quantity":3},{"item_id":"stone","quantity":0}],)"
       R"("position":[-0.5,12.25,1.0000000116860974e-7],"rotation_y":1.5707963705062866})"},
      {"empty item pile", item_pile_value(empty_pile),
       R"({"item_pile_id":"","items":[],"position":[0.0,0.0,0.0],"rotation_y":null})"},
      {"tree", tree_value(tree),
       R"({"fall_yaw":-1.5,"jitter":[0.25,-0.10000000149011612],"scale":1.0,"species":"pine","state":"fallen",)"
       R"("tile":{"x":-3,"z":-40},"tilt_angle":0.05000000074505806,"tilt_direction":null,"tree_id":"pine--3--40",)"
       R"("yaw":6.2831854820251465})"},
      {"item stack", item_stack_value({"axe", 2}), R"({"item_id":"axe","quantity":2})"},
      {"skill", character_skill_value({0.5f}), R"({"xp":0.5})"},
      {"stat value", character_stat_value({kNaN, 7.0f}), R"({"current":null,"maximum":7.0})"},
      {"stats", character_stats_value(protocol::CharacterStats{}),
       R"({"hp":{"current":100.0,"maximum":100.0},"stamina":{"current":100.0,"maximum":100.0}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(protocol::to_text(c.value), c.golden) << c.name;
}

// Integer fields stay integers in the value, so tile x reads back as exactly −7. Float fields stay
// floats, and item quantity is unsigned.
TEST(EntityValues, NumbersAreTypedAsTheirRecordFields) {
  protocol::TreeInstance tree;
  tree.tile = {-7, 2147483647};
  const nlohmann::json value = tree_value(tree);
  EXPECT_TRUE(value["tile"]["x"].is_number_integer());
  EXPECT_EQ(value["tile"]["x"].get<std::int64_t>(), -7);
  EXPECT_TRUE(value["yaw"].is_number_float());

  const nlohmann::json stack = item_stack_value({"log", 4294967295u});
  EXPECT_TRUE(stack["quantity"].is_number_unsigned());
}

TEST(EntityValues, DifferFromTheStoredRowTexts) {
  protocol::ItemPile pile;
  pile.item_pile_id = "p";
  pile.rotation_y = 1.5707964f;
  // The row keeps declared key order and the float's own 32-bit text.
  EXPECT_EQ(protocol::encode_text(pile), R"({"item_pile_id":"p","items":[],"position":[0.0,0.0,0.0],"rotation_y":1.5707964})");
  // The pile's keys are already in sorted order, so the two texts differ only in rotation_y: the
  // widened double digits here versus 1.5707964 in the row.
  EXPECT_EQ(protocol::to_text(item_pile_value(pile)),
            R"({"item_pile_id":"p","items":[],"position":[0.0,0.0,0.0],"rotation_y":1.5707963705062866})");
}

}  // namespace
}  // namespace orvel::simulation
