// The message values of the live world's entities: the free JSON values that
// the world snapshot, tree changes and pile changes carry. Keys sorted, 32-bit
// floats widened exactly to doubles (null when not finite), 64-bit integers.
// They are not the stored row texts (`protocol::encode_text`), which keep
// the declared key order and 32-bit float text.
#pragma once

#include <nlohmann/json.hpp>

#include "protocol/entities.hpp"

namespace orvel::simulation {

// {"item_id","quantity"}.
nlohmann::json item_stack_value(const protocol::ItemStack& stack);
// {"item_pile_id","items","position":[x,y,z],"rotation_y"}.
nlohmann::json item_pile_value(const protocol::ItemPile& pile);
// {"fall_yaw","jitter","scale","species","state","tile":{"x","z"},"tilt_angle",
// "tilt_direction","tree_id","yaw"}: the value of the world's sorted tree
// list (world::trees_to_json_sorted), so the snapshot's trees and a tree
// change agree.
nlohmann::json tree_value(const protocol::TreeInstance& tree);
// {"xp"}.
nlohmann::json character_skill_value(const protocol::CharacterSkill& skill);
// {"current","maximum"}.
nlohmann::json character_stat_value(const protocol::CharacterStatValue& stat);
// {"hp","stamina"}.
nlohmann::json character_stats_value(const protocol::CharacterStats& stats);
// {"character_id","inventory","position":[x,y,z],"skills":{id:{"xp"}},"stats"}.
nlohmann::json character_value(const protocol::CharacterState& character);

}  // namespace orvel::simulation
