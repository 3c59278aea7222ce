// What the action rule tests share: targets and requests, the expected world
// changes, and the one rules fixture with its table of refusals, which every
// action family extends with its own rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/client_messages.hpp"
#include "protocol/coords.hpp"
#include "protocol/entities.hpp"
#include "protocol/world_delta.hpp"
#include "world/world.hpp"

namespace orvel::simulation::testing {

protocol::TargetRef tile_target(protocol::ChunkCoord chunk, protocol::GridCoord local);
protocol::TargetRef corner_target(protocol::ChunkCoord chunk, protocol::GridCoord local);
protocol::TargetRef border_target(protocol::ChunkCoord chunk, protocol::GridCoord local);
protocol::TargetRef cave_wall_target(protocol::ChunkCoord chunk, protocol::GridCoord local, protocol::CardinalSide side);
protocol::TargetRef structure_part_target(const std::string& structure_id, const std::string& part_id);
protocol::TargetRef item_pile_target(const std::string& item_pile_id);
protocol::TargetRef entity_target(const std::string& entity_id);

protocol::ActionRequest action(const std::string& action_id, protocol::TargetRef target,
                               nlohmann::json params = nullptr);

// A character at a world position holding the stacks.
protocol::CharacterState character(const std::string& id, float x, float z,
                                   std::vector<protocol::ItemStack> inventory = {});

// Expected world changes.
protocol::WorldDelta corner_changed(protocol::ChunkCoord chunk, protocol::GridCoord corner, std::int32_t height);
protocol::WorldDelta material_changed(protocol::ChunkCoord chunk, protocol::GridCoord tile, const std::string& material);
protocol::WorldDelta inventory_changed(const std::string& character_id, std::vector<protocol::ItemStack> items);
// One skill's summary after the award (the character had no other skill).
protocol::WorldDelta skill_changed(const std::string& character_id, const std::string& skill_id, float xp);

// The rules fixture: the 2 × 2 world of 4-tile chunks (2 units a tile, so
// world tile (x, z) has its centre at (2x − 7, 2z − 7)) with chunk (1, 1)
// missing, every corner at 0 except as listed in the .cpp, trees in three
// states and a pile beside the worker, and characters placed for every
// refusal of the table. Families add what their refusals need.
world::World rules_world();
// A tile's material in one of the fixture's 4-tile chunks.
void set_material(world::World& world, protocol::ChunkCoord chunk, protocol::GridCoord tile,
                  const std::string& material);

// One refusal: who asks for what, the code and sentence that come back, the
// reason the list of available actions shows for the same action on the same
// target (empty when the list does not offer that action there), and the
// warning the rule logs, as "target: message fields" (empty for a quiet one).
struct RefusalCase {
  std::string name;
  std::string character_id;
  protocol::ActionRequest request;
  std::string code;
  std::string message;
  std::string listed_reason;
  std::string warning = {};
};

// Every refusal of the pre-check and of every written rule, on rules_world().
std::vector<RefusalCase> refusal_cases();

// A free JSON value read from its text by the project's reader; a text that
// does not read is a fault of the test itself.
nlohmann::json json_value(std::string_view text);

// The building family's part of the fixture and of the table
// (building_refusal_support.cpp).
void add_building_fixture(world::World& world);
std::vector<RefusalCase> building_refusal_cases();

}  // namespace orvel::simulation::testing
